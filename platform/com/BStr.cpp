/*
 * Implements BSTR allocation over malloc and converts between UTF-8 and UTF-16. Every allocator
 * ends in AllocateBytes, which stores a 32-bit byte length before the characters and two zero
 * bytes after. SysStringByteLen reads that prefix back, and SysFreeString steps back over it to
 * free the whole block. Both converters replace malformed input with U+FFFD instead of failing.
 */
#include "platform/com/BStr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Layout: [uint32 byte length][characters][two 0 bytes]; the BSTR points
// at the characters. The header keeps the characters 4-byte aligned.
BSTR AllocateBytes(const void* source, std::size_t byteLength) {
  // Rejects lengths too large for the 32-bit prefix with room for header and terminator; such
  // requests return null, as a failed malloc does.
  if (byteLength > std::numeric_limits<std::uint32_t>::max() - 8) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + byteLength + 2));
  if (!block) return nullptr;
  auto length = static_cast<std::uint32_t>(byteLength);
  std::memcpy(block, &length, sizeof length);
  unsigned char* chars = block + sizeof length;
  // A null source yields a zero-filled string of the requested length, not null.
  if (source)
    std::memcpy(chars, source, byteLength);
  else
    std::memset(chars, 0, byteLength);
  // Two zero bytes terminate the block as a wide string even after an odd byte length from
  // SysAllocStringByteLen.
  chars[byteLength] = 0;
  chars[byteLength + 1] = 0;
  return reinterpret_cast<BSTR>(chars);
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  std::size_t n = 0;
  while (text[n]) ++n;
  // Counting stops at the first zero character, so the stored length excludes the terminator.
  return AllocateBytes(text, n * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  return AllocateBytes(text, std::size_t{length} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) {
  return AllocateBytes(bytes, byteLength);
}

BSTR SysAllocStringView(std::u16string_view text) {
  return AllocateBytes(text.data(), text.size() * sizeof(OLECHAR));
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t length;
  std::memcpy(&length, reinterpret_cast<unsigned char*>(text) - sizeof length, sizeof length);
  return length;
}

// An odd byte length drops its last byte: 5 bytes report 2 characters.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    std::size_t extra;
    // The lead byte gives the number of continuation bytes and its own payload bits; a stray
    // continuation byte or a byte of 0xF8 and above falls to the else branch.
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // Rejects truncated sequences, overlong forms (C0 80 decodes to 0, below kMin[1] = 0x80),
    // values past U+10FFFF and surrogates; only the lead byte is consumed, so the following bytes
    // are read again.
    if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // Example: U+1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200
      // = 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate followed by a low one combines into one code point; an unpaired surrogate
    // becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}
