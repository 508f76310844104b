#include "platform/text/CodePage.h"

#include <iconv.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/com/Exception.h"

namespace {

constexpr const char* kAnsi = "CP936";
constexpr const char* kUtf8 = "UTF-8";
// char16_t text is in host order; naming the order keeps iconv from adding
// or expecting a byte-order mark.
constexpr const char* kWide =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

enum class Direction { WideToAnsi, AnsiToWide, Utf8ToAnsi, AnsiToUtf8, Count };

class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      throw Exception(std::string("The conversion from ") + from + " to " + to +
                      " is not available: " + std::strerror(errno));
    }
  }
  ~Converter() { iconv_close(handle_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t Handle() const { return handle_; }

 private:
  iconv_t handle_;
};

// An iconv_t must not be used by two threads at once; one set per thread
// avoids both a lock and an iconv_open per call.
iconv_t ThreadConverter(Direction direction) {
  thread_local std::array<std::unique_ptr<Converter>, static_cast<size_t>(Direction::Count)>
      converters;
  auto& slot = converters[static_cast<size_t>(direction)];
  if (!slot) {
    switch (direction) {
      case Direction::WideToAnsi: slot = std::make_unique<Converter>(kAnsi, kWide); break;
      case Direction::AnsiToWide: slot = std::make_unique<Converter>(kWide, kAnsi); break;
      case Direction::Utf8ToAnsi: slot = std::make_unique<Converter>(kAnsi, kUtf8); break;
      case Direction::AnsiToUtf8: slot = std::make_unique<Converter>(kUtf8, kAnsi); break;
      case Direction::Count: break;
    }
  }
  return slot->Handle();
}

// What to do with input iconv refused at some position: skip that many
// bytes and put `replacement` in the output (a handler that cannot go on
// throws instead).
struct BadInput {
  size_t skip;
  std::string replacement;
};

template <class OnBad>
std::string Convert(Direction direction, std::string_view input, OnBad onBad) {
  iconv_t cd = ThreadConverter(direction);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a previous failure may have left state
  std::string out;
  out.reserve(input.size() * 2);
  char buffer[4096];
  // iconv's signature takes non-const input although it never writes it.
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  while (inLeft > 0) {
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    int error = errno;
    out.append(buffer, static_cast<size_t>(o - buffer));
    if (r != static_cast<size_t>(-1)) break;
    if (error == E2BIG) continue;
    if (error != EILSEQ && error != EINVAL) {
      throw Exception(std::string("Text conversion failed: ") + std::strerror(error));
    }
    size_t position = static_cast<size_t>(in - input.data());
    BadInput bad = onBad(input, position);
    out.append(bad.replacement);
    in += bad.skip;
    inLeft -= bad.skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

// The user-defined areas of the system's code page, which glibc's table
// leaves out: each maps row by row (lead byte by lead byte, trail bytes in
// order) to the private-use characters from `first` on.
struct UserArea {
  unsigned char firstLead, lastLead, firstTrail, lastTrail;
  uint32_t first;
};
constexpr UserArea kUserAreas[] = {
    {0xAA, 0xAF, 0xA1, 0xFE, 0xE000},  // to U+E233
    {0xF8, 0xFE, 0xA1, 0xFE, 0xE234},  // to U+E4C5
    {0xA1, 0xA7, 0x40, 0xA0, 0xE4C6},  // to U+E765; 0x7F is no trail byte
};
constexpr unsigned char kEuroByte = 0x80;
constexpr uint32_t kEuro = 0x20AC;

unsigned TrailIndex(const UserArea& area, unsigned char trail) {
  unsigned index = trail - area.firstTrail;
  return trail > 0x7F && area.firstTrail < 0x7F ? index - 1 : index;
}
unsigned RowLength(const UserArea& area) { return TrailIndex(area, area.lastTrail) + 1; }

// The private-use character of a byte pair in a user-defined area, or 0.
uint32_t UserAreaChar(unsigned char lead, unsigned char trail) {
  for (const UserArea& area : kUserAreas) {
    if (lead < area.firstLead || lead > area.lastLead || trail < area.firstTrail || trail > area.lastTrail ||
        trail == 0x7F) {
      continue;
    }
    return area.first + (lead - area.firstLead) * RowLength(area) + TrailIndex(area, trail);
  }
  return 0;
}

// The byte pair of a private-use character of the user-defined areas, or
// an empty string.
std::string UserAreaBytes(uint32_t cp) {
  for (const UserArea& area : kUserAreas) {
    unsigned rows = area.lastLead - area.firstLead + 1u;
    if (cp < area.first || cp >= area.first + rows * RowLength(area)) continue;
    unsigned offset = cp - area.first;
    auto lead = static_cast<unsigned char>(area.firstLead + offset / RowLength(area));
    unsigned trail = area.firstTrail + offset % RowLength(area);
    if (area.firstTrail < 0x7F && trail >= 0x7F) ++trail;
    return {static_cast<char>(lead), static_cast<char>(trail)};
  }
  return {};
}

// The bytes of a character that the system's code page has and glibc's
// table lacks, or an empty string.
std::string ExtraAnsiBytes(uint32_t cp) {
  if (cp == kEuro) return std::string(1, static_cast<char>(kEuroByte));
  return UserAreaBytes(cp);
}

std::string Utf8Of(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string WideOf(uint32_t cp) {
  auto unit = static_cast<char16_t>(cp);
  return std::string(reinterpret_cast<const char*>(&unit), sizeof unit);
}

std::string CodePointName(uint32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

[[noreturn]] void ThrowUnmappable(uint32_t cp) {
  throw Exception("The text holds a character that code page 936 cannot represent: " +
                  CodePointName(cp));
}

bool IsLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
bool IsTrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }

// Bytes glibc refused: a character of the system's code page that its
// table lacks, given in the output form by `encode`, or else U+FFFD.
template <class Encode>
BadInput ReadBadAnsi(std::string_view input, size_t position, Encode encode) {
  auto lead = static_cast<unsigned char>(input[position]);
  bool pair = IsLeadByte(lead) && position + 1 < input.size() &&
              IsTrailByte(static_cast<unsigned char>(input[position + 1]));
  if (pair) {
    uint32_t cp = UserAreaChar(lead, static_cast<unsigned char>(input[position + 1]));
    return {2u, encode(cp ? cp : 0xFFFD)};
  }
  return {1u, encode(lead == kEuroByte ? kEuro : 0xFFFD)};
}

// One code point of strict UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF) at `position`, or -1.
long DecodeUtf8(std::string_view text, size_t position) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = at(position);
  size_t length;
  uint32_t cp;
  uint32_t minimum;
  if (b0 < 0x80) return b0;
  if (b0 >= 0xC2 && b0 <= 0xDF) { length = 2; cp = b0 & 0x1F; minimum = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { length = 3; cp = b0 & 0x0F; minimum = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { length = 4; cp = b0 & 0x07; minimum = 0x10000; }
  else return -1;
  if (text.size() - position < length) return -1;
  for (size_t i = 1; i < length; ++i) {
    unsigned char b = at(position + i);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return static_cast<long>(cp);
}

std::string_view AsBytes(std::u16string_view text) {
  return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

}  // namespace

std::string WideToAnsi(std::u16string_view text) {
  return Convert(Direction::WideToAnsi, AsBytes(text),
                 [&](std::string_view, size_t position) -> BadInput {
                   size_t unit = position / sizeof(char16_t);
                   uint32_t cp = text[unit];
                   if (std::string bytes = ExtraAnsiBytes(cp); !bytes.empty()) {
                     return {sizeof(char16_t), std::move(bytes)};
                   }
                   if (cp >= 0xD800 && cp <= 0xDBFF && unit + 1 < text.size() &&
                       text[unit + 1] >= 0xDC00 && text[unit + 1] <= 0xDFFF) {
                     cp = 0x10000 + ((cp - 0xD800) << 10) + (text[unit + 1] - 0xDC00);
                   }
                   ThrowUnmappable(cp);
                 });
}

std::u16string AnsiToWide(std::string_view text) {
  std::string bytes = Convert(Direction::AnsiToWide, text, [](std::string_view input, size_t position) {
    return ReadBadAnsi(input, position, WideOf);
  });
  std::u16string result(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(result.data(), bytes.data(), result.size() * sizeof(char16_t));
  return result;
}

std::string Utf8ToAnsi(std::string_view text) {
  return Convert(Direction::Utf8ToAnsi, text,
                 [](std::string_view input, size_t position) -> BadInput {
                   long cp = DecodeUtf8(input, position);
                   if (cp < 0) {
                     throw Exception("The text is not valid UTF-8 (at byte " +
                                     std::to_string(position) + ")");
                   }
                   if (std::string bytes = ExtraAnsiBytes(static_cast<uint32_t>(cp)); !bytes.empty()) {
                     return {Utf8Of(static_cast<uint32_t>(cp)).size(), std::move(bytes)};
                   }
                   ThrowUnmappable(static_cast<uint32_t>(cp));
                 });
}

std::string AnsiToUtf8(std::string_view text) {
  return Convert(Direction::AnsiToUtf8, text, [](std::string_view input, size_t position) {
    return ReadBadAnsi(input, position, Utf8Of);
  });
}
