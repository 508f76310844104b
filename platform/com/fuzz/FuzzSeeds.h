// Seeds a fuzz target writes for itself: when $QUARV_FUZZ_SEEDS names a
// folder (scripts/fuzz passes its fresh corpus), LLVMFuzzerInitialize puts
// small valid inputs there before libFuzzer reads the corpus.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

inline void WriteFuzzSeed(std::string_view name, std::string_view bytes) {
  const char* folder = std::getenv("QUARV_FUZZ_SEEDS");
  if (!folder || !*folder) return;
  std::string path = std::string(folder) + "/seed-" + std::string(name);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

inline void WriteFuzzSeed(std::string_view name, const void* data, std::size_t size) {
  WriteFuzzSeed(name, std::string_view(static_cast<const char*>(data), size));
}
