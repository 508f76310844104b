/*
 * Parses the settings' integers. Blanks are trimmed, an optional sign is read, and then "$" or
 * "0x" selects hexadecimal digits. The digits are accumulated with a range check at each digit.
 * The result is formed as a 32-bit pattern and negated in unsigned arithmetic, so "-2147483648"
 * needs no signed overflow. IniIntegerOr gives a fallback where parsing fails.
 */
#include "platform/ini/IniNumber.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);

  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }

  bool hex = false;
  if (!text.empty() && text.front() == '$') {
    hex = true;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    hex = true;
    text.remove_prefix(2);
  }
  // An empty text, or a sign or prefix with no digits after it, is refused.
  if (text.empty()) return std::nullopt;

  // Accumulated in 64 bits and checked at each digit, so no length of
  // digits can overflow.
  std::uint64_t value = 0;
  // The decimal limit is 2147483647, or 2147483648 when negative; hexadecimal allows any 32-bit
  // pattern.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  for (char c : text) {
    int digit = hex ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    if (value > limit) return std::nullopt;
  }

  std::uint32_t pattern = static_cast<std::uint32_t>(value);
  // Unsigned negation wraps: "-$FFFFFFFF" gives 1, and "-2147483648" gives 0x80000000, which
  // converts to the lowest int32.
  if (negative) pattern = 0u - pattern;
  return static_cast<std::int32_t>(pattern);
}

std::int32_t IniIntegerOr(std::string_view text, std::int32_t fallback) {
  return ParseIniInteger(text).value_or(fallback);
}
