/*
 * Formats 32-bit values as hex and codes UTF-16 strings as an LE32 unit count then LE16 units.
 */
#include "platform/broker/WireCoding.h"

#include <cstdio>

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

void WireWriter::Utf16(std::u16string_view s) {
  U32(static_cast<uint32_t>(s.size()));
  uint8_t* p = Grow(2 * s.size());
  for (char16_t c : s) {
    PutLE16(p, static_cast<uint16_t>(c));
    p += 2;
  }
}

std::u16string WireReader::Utf16(const char* what) {
  uint32_t n = U32(what);
  // Bounding the count by the bytes left throws before a forged count allocates a large string.
  if (n > Left() / 2) throw EBrokerProtocol(std::string("truncated block: ") + what);
  const uint8_t* p = Take(size_t(n) * 2, what);
  std::u16string s(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(GetLE16(p + 2 * i));
  return s;
}
