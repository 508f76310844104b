/*
 * Converts between text and the packet's value forms: exact decimal text from unscaled 64-bit
 * integers and back with half-away rounding, whole-text integer and double parsing, SQL date and
 * time text into day numbers and time units, and rescaling of unscaled decimals between scales.
 * Pow10 underlies the scale arithmetic and covers 0 to 18, the largest powers of ten an int64
 * holds. The two Format overloads put arguments into the data layer's message templates.
 */
#include "platform/data/Conversions.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/data/SqlDateTime.h"

namespace conv {

std::int64_t Pow10(int n) {
  static constexpr std::int64_t table[19] = {1,
                                             10,
                                             100,
                                             1000,
                                             10000,
                                             100000,
                                             1000000,
                                             10000000,
                                             100000000,
                                             1000000000,
                                             10000000000,
                                             100000000000,
                                             1000000000000,
                                             10000000000000,
                                             100000000000000,
                                             1000000000000000,
                                             10000000000000000,
                                             100000000000000000,
                                             1000000000000000000};
  // Out-of-range exponents are clamped rather than read past the table: Pow10(-2) is 1 and
  // Pow10(25) is 10^18.
  return table[n < 0 ? 0 : (n > 18 ? 18 : n)];
}

std::string DecimalText(std::int64_t unscaled, int scale) {
  // Unsigned magnitude, so that INT64_MIN has one too.
  std::uint64_t magnitude = unscaled < 0 ? 0 - static_cast<std::uint64_t>(unscaled)
                                         : static_cast<std::uint64_t>(unscaled);
  // 2^64 - 1 has 20 digits, so 24 characters always suffice and the error code can be ignored.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude);
  (void)ec;
  std::string all(digits, end);
  if (scale > 0) {
    // Pads so that at least one digit stays before the point: 5 at scale 3 becomes "0005", giving
    // whole "0" and fraction "005", so "0.005".
    if (all.size() <= static_cast<std::size_t>(scale))
      all.insert(0, static_cast<std::size_t>(scale) + 1 - all.size(), '0');
    std::string whole = all.substr(0, all.size() - scale);
    std::string fraction = all.substr(all.size() - scale);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // A fraction that was all zeros leaves no point: 12300 at scale 2 gives "123".
    all = fraction.empty() ? whole : whole + '.' + fraction;
  }
  return unscaled < 0 ? '-' + all : all;
}

bool ParseDecimal(std::string_view text, int scale, std::int64_t& unscaled) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Magnitudes up to 2^63 so that the most negative value parses too.
  const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  std::uint64_t value = 0;
  int digits = 0, fractionDigits = 0;
  bool point = false, pastScale = false, roundUp = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    // Anything else, including a second point, an exponent or a blank, refuses the whole text.
    if (c < '0' || c > '9') return false;
    ++digits;
    // Digits past the scale are counted but not added: "1.235" at scale 2 builds 123 and the 5
    // sets roundUp, giving 124, while "1.2349" stays 123 because only the 4 is looked at.
    if (point && fractionDigits == scale) {
      // The first digit past the scale decides the rounding.
      if (!pastScale) roundUp = c >= '5';
      pastScale = true;
      continue;
    }
    if (point) ++fractionDigits;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + d <= limit without overflowing the unsigned arithmetic.
    if (value > (limit - d) / 10) return false;
    value = value * 10 + d;
  }
  // A sign or a point with no digit at all is refused.
  if (digits == 0) return false;
  // Pads missing fraction digits: "1.5" at scale 3 is 15, then 150, then 1500.
  for (; fractionDigits < scale; ++fractionDigits) {
    if (value > limit / 10) return false;
    value *= 10;
  }
  if (roundUp) {
    if (value >= limit) return false;
    ++value;
  }
  // Negating in unsigned arithmetic lets a magnitude of 2^63 become INT64_MIN.
  unscaled = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
  return true;
}

bool ParseInt64(std::string_view text, std::int64_t& value) {
  // std::from_chars takes a leading minus but not a plus, so the plus is dropped first; the result
  // is true only when the whole, non-empty text was consumed.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool ParseDouble(std::string_view text, double& value) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string DoubleText(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

namespace {

bool Digits(std::string_view text, std::size_t at, std::size_t count, std::uint32_t& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  return true;
}

// Only the exact form YYYY-MM-DD; a date is kept only when decoding its day number gives back the
// same month and day, since the 1..31 check alone lets through days a month does not have.
bool ParseDate(std::string_view t, std::int32_t& days) {
  std::uint32_t y, m, d;
  if (t.size() != 10 || t[4] != '-' || t[7] != '-' || !Digits(t, 0, 4, y) || !Digits(t, 5, 2, m) ||
      !Digits(t, 8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31)
    return false;
  days = EncodeSqlDate(static_cast<std::int32_t>(y), static_cast<std::int32_t>(m),
                       static_cast<std::int32_t>(d));
  TCalendarDate back = DecodeSqlDate(days);
  return back.month == static_cast<std::int32_t>(m) && back.day == static_cast<std::int32_t>(d);
}

bool ParseTime(std::string_view t, std::uint32_t& time) {
  std::uint32_t h, mi, s, f = 0;
  if (t.size() < 8 || t[2] != ':' || t[5] != ':' || !Digits(t, 0, 2, h) || !Digits(t, 3, 2, mi) ||
      !Digits(t, 6, 2, s) || h > 23 || mi > 59 || s > 59)
    return false;
  if (t.size() > 8) {
    // A point needs at least one digit after it; each further digit is worth a tenth of the one
    // before, so ".5" adds half of kTimeUnitsPerSecond.
    if (t[8] != '.' || t.size() == 9) return false;
    std::string_view fraction = t.substr(9);
    std::uint32_t scale = kTimeUnitsPerSecond;
    for (char c : fraction) {
      if (c < '0' || c > '9') return false;
      scale /= 10;
      f += static_cast<std::uint32_t>(c - '0') * scale;  // digits past the fourth add 0
    }
  }
  time = EncodeSqlTime(h, mi, s, f);
  return true;
}

}  // namespace

bool ParseSqlDateTime(std::string_view text, TStorageKind kind, std::int32_t& days,
                      std::uint32_t& time) {
  // Zeroed first so that a date without a time part yields time 0, and a time kind yields days 0.
  days = 0;
  time = 0;
  if (kind == TStorageKind::Time) return ParseTime(text, time);
  std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return ParseDate(text, days);
  return ParseDate(text.substr(0, blank), days) && ParseTime(text.substr(blank + 1), time);
}

bool Rescale(std::int64_t unscaled, int from, int to, std::int64_t& out) {
  if (to >= from) {
    // Growing by more than 18 digits overflows for anything but zero.
    if (to - from > 18) return unscaled == 0 ? (out = 0, true) : false;
    std::int64_t f = Pow10(to - from);
    // Dividing the limits by the factor tests the product for overflow before it is formed.
    if (unscaled > std::numeric_limits<std::int64_t>::max() / f ||
        unscaled < std::numeric_limits<std::int64_t>::min() / f)
      return false;
    out = unscaled * f;
    return true;
  }
  if (from - to > 18) {
    out = 0;
    return true;
  }
  std::int64_t f = Pow10(from - to);
  std::int64_t q = unscaled / f, r = unscaled % f;
  // Half away from zero: 12350 from scale 3 to scale 1 has q 123 and r 50, and 100 >= 100 gives
  // 124; -12350 gives -124; 12349 stays 123.
  if (r >= 0 ? r * 2 >= f : -r * 2 >= f) q += unscaled < 0 ? -1 : 1;
  out = q;
  return true;
}

std::string Format(std::string_view format, std::string_view a) {
  std::string out(format);
  std::size_t p = out.find("%s");
  if (p != std::string::npos) out.replace(p, 2, a);
  return out;
}

std::string Format(std::string_view format, std::string_view a, std::string_view b) {
  std::string out(format);
  std::size_t p = out.find("%s");
  if (p != std::string::npos) {
    out.replace(p, 2, a);
    // Searches again only after the inserted first argument, so a "%s" inside it is not replaced
    // by the second.
    p = out.find("%s", p + a.size());
    if (p != std::string::npos) out.replace(p, 2, b);
  }
  return out;
}

}  // namespace conv
