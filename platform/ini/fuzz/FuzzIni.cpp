// Feeds arbitrary bytes to the ini reader as a settings file, and the
// value it finds to the number rules.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/ini/IniFile.h"
#include "platform/ini/IniNumber.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      fmemopen(const_cast<std::uint8_t*>(data), size, "rb"), &std::fclose);
  if (!file) return 0;
  std::string value = ReadIniString(file.get(), "QuarvService", "ServerPort");
  if (value.size() > kMaxIniValue) __builtin_trap();
  (void)ParseIniInteger(value);
  (void)ParseIniInteger(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
