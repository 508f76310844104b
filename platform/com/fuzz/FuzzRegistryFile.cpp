// The registry file parser, fed any bytes as the file: every call reads it
// or raises RegistryError, and a file that reads is written back whole.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com/Registry.h"
#include "platform/com/fuzz/FuzzSeeds.h"

namespace {

std::string& FilePath() {
  static std::string* path = [] {
    char pattern[] = "/tmp/fuzz-registry-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) std::abort();
    return new std::string(std::string(folder) + "/registry.reg");
  }();
  return *path;
}

void Walk(const Registry& reg, const std::string& key, int depth) {
  for (const auto& [name, data] : reg.Values(key)) (void)reg.GetValue(key, name);
  if (depth > 3) return;
  for (const std::string& sub : reg.SubKeys(key)) Walk(reg, key.empty() ? sub : key + "\\" + sub, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteFuzzSeed("file",
                "QUARV REGISTRY 1\n; a comment\n\n[CLSID]\n\n[CLSID\\{C}]\n@=\"Pellsrv \\\"PellServer\\\"\"\n"
                "\"Sockets\"=\"1\\x41\\t\"\n\n[A\\B\\C]\n\"x\"=\"y\"\n\nEND\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = FilePath();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  Registry reg(path);
  try {
    Walk(reg, "", 0);
    reg.SetValue("Fuzz\\Key", "v", "d");  // rewrites the whole file
    if (reg.GetValue("Fuzz\\Key", "v") != "d") std::abort();
  } catch (const RegistryError&) {
  }
  return 0;
}
