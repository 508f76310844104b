/*
 * Implements the code page 936 text rules, with CharLengthAt as the only place that splits text
 * into characters. UpperCaseAscii and SameTextAscii step by its result, so a trail byte never
 * changes case. Trim and QuotedStr work byte by byte.
 */
#include "platform/text/TextRules.h"

namespace {

// Unlike the comma-text blank, code 0 counts here, so Trim also removes zero bytes at both ends.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLeadByte(char c) {
  auto b = static_cast<unsigned char>(c);
  return b >= 0x81 && b <= 0xFE;
}
bool IsTrailByte(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

}  // namespace

std::size_t CharLengthAt(std::string_view text, std::size_t i) {
  // A lead byte at the end, or before a byte that is not a trail byte, counts as one character, so
  // it never takes the next byte with it: 0x81 0x30 is two characters.
  return IsLeadByte(text[i]) && i + 1 < text.size() && IsTrailByte(text[i + 1]) ? 2 : 1;
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string UpperCaseAscii(std::string_view text) {
  std::string result(text);
  for (size_t i = 0; i < result.size();) {
    size_t length = CharLengthAt(result, i);
    if (length == 1) result[i] = UpperAscii(result[i]);
    i += length;
  }
  return result;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Equal up to i, so both texts split into the same characters there.
  for (size_t i = 0; i < a.size();) {
    size_t length = CharLengthAt(a, i);
    if (length == 2) {
      // Texts of equal length with a lead byte at the same place: if b's next byte differs, the
      // pair mismatches anyway, so reading b with a's lengths stays correct.
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
    } else if (UpperAscii(a[i]) != UpperAscii(b[i])) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string QuotedStr(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '\'';
  for (char c : text) {
    // Each inner quote is doubled, so "it's" becomes 'it''s'.
    if (c == '\'') result += '\'';
    result += c;
  }
  result += '\'';
  return result;
}
