// Code page 936 both ways: any bytes to UTF-16 and back, any UTF-16 units
// to code page 936; what converts must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/com/Exception.h"
#include "platform/com/fuzz/FuzzSeeds.h"
#include "platform/text/CodePage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteFuzzSeed("gbk", "\x01\xD6\xD0\xCE\xC4 abc \xAA\xA1\xFE\xFE\x81\x40");
  WriteFuzzSeed("utf16", std::string_view("\x00\x4E\x2D\x4E\x00\xE0\x3D\xD8\x00\xDE\x41\x00", 12));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::u16string wide = AnsiToWide(bytes);
  try {
    std::string back = WideToAnsi(wide);
    // Well-formed text round-trips; bad bytes became U+FFFD, which has no
    // code page 936 form.
    if (back != bytes) std::abort();
  } catch (const Exception&) {
  }
  (void)AnsiToUtf8(bytes);

  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  try {
    std::string ansi = WideToAnsi(units);
    if (AnsiToWide(ansi) != units) std::abort();
  } catch (const Exception&) {
  }
  try {
    (void)Utf8ToAnsi(bytes);
  } catch (const Exception&) {
  }
  return 0;
}
