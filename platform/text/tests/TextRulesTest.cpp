/*
 * Checks the text helpers Trim, UpperCaseAscii, SameTextAscii and QuotedStr against tables of
 * input and expected output. The case rules fold single-byte ASCII letters only and leave the
 * trail byte of a two-byte character alone. For that reason the lead-byte test runs each pair in
 * both argument orders and also checks what UpperCaseAscii makes of the first. Trim and QuotedStr
 * look only at byte values.
 */
#include "platform/text/TextRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pair = std::pair<std::string, std::string>;

// Trim removes bytes of code 0 to 32 from both ends and keeps the ones inside; 0x7F lies above
// that range and stays. The NUL cases need the length-taking std::string constructor, since a C
// string would end at the first NUL.
TEST(TextRules, TrimRemovesCodes32AndBelowAtBothEnds) {
  const std::vector<Pair> cases = {
      {"", ""},
      {" \t\r\n\x01", ""},
      {"  a b  ", "a b"},
      {std::string("\0a\0", 3), "a"},
      {"\x1F" "x\x20", "x"},
      {"\x7Fx\x7F", "\x7Fx\x7F"},
      // The fullwidth space A1A1 is a character, not a blank.
      {"\xA1\xA1\xB5\xC7 ", "\xA1\xA1\xB5\xC7"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(testing::PrintToString(in));
    EXPECT_EQ(Trim(in), out);
  }
}

// Only a-z become A-Z. The neighbours '`' (0x60) and '{' (0x7B) lie just outside the range and
// stay as they are, and high bytes pass through unchanged.
TEST(TextRules, UpperCaseChangesOnlyAsciiLetters) {
  const std::vector<Pair> cases = {
      {"", ""},
      {"order_lines 9z", "ORDER_LINES 9Z"},
      {"`a{z@", "`A{Z@"},
      {"\xA3\xE1\xB5\xC7r\xE9", "\xA3\xE1\xB5\xC7R\xE9"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(UpperCaseAscii(in), out);
  }
}

// '@' and '`', like '[' and '{', differ by 0x20 as a letter pair does, but they are not letters,
// so they stay different. An ASCII letter after a two-byte character still folds.
TEST(TextRules, SameTextIgnoresAsciiCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const auto& c : std::vector<Case>{{"", "", true},
                                         {"Order", "ORDER", true},
                                         {"Order", "Orders", false},
                                         {"@", "`", false},
                                         {"[", "{", false},
                                         {"\xA3\xC1", "\xA3\xE1", false},
                                         {"\xB5\xC7x", "\xB5\xC7X", true}}) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SameTextAscii(c.a, c.b), c.same);
  }
}

// Code page 936 splits text into characters from its first byte: a lead
// byte 0x81-0xFE with a trail byte 0x40-0x7E or 0x80-0xFE is one character,
// whose trail byte may look like an ASCII letter and must not fold.
TEST(TextRules, CaseRulesFoldOnlySingleByteCharacters) {
  // what names the rule the case shows. upperOfA is UpperCaseAscii of a, which reveals which bytes
  // were read as single characters.
  struct Case {
    const char* what;
    std::string a, b;
    bool same;
    std::string upperOfA;
  };
  // Traced: in "\x81\x7F" "a", 0x7F is no trail byte, so 0x81 stands alone, 0x7F comes next, and
  // 'a' is a single character that folds. In "\x81\x81" "a", the two 0x81 bytes form one pair, and
  // 'a' then folds as well.
  const std::vector<Case> cases = {
      {"trail 0x41 against 0x61", "\xB0\x41", "\xB0\x61", false, "\xB0\x41"},
      {"trail 0x5A against 0x7A", "\xB0\x5A", "\xB0\x7A", false, "\xB0\x5A"},
      {"lowest lead byte 0x81", "\x81" "a", "\x81" "A", false, "\x81" "a"},
      {"highest lead byte 0xFE", "\xFE" "z", "\xFE" "Z", false, "\xFE" "z"},
      {"0x80 is a character of its own", "\x80" "a", "\x80" "A", true, "\x80" "A"},
      {"0xFF is a byte of its own", "\xFF" "a", "\xFF" "A", true, "\xFF" "A"},
      {"a lead byte before 0x7F stands alone", "\x81\x7F" "a", "\x81\x7F" "A", true, "\x81\x7F" "A"},
      {"a lead byte before a digit stands alone", "\x81" "0a", "\x81" "0A", true, "\x81" "0A"},
      {"a lead byte at the end stands alone", "a\x81", "A\x81", true, "A\x81"},
      {"the second byte of a pair is no lead byte", "\x81\x81" "a", "\x81\x81" "A", true, "\x81\x81" "A"},
      {"a letter after a pair folds", "\xB0\x41" "b", "\xB0\x41" "B", true, "\xB0\x41" "B"},
      {"a letter before a pair folds", "b\xB0\x61", "B\xB0\x61", true, "B\xB0\x61"},
      {"one pair differs among equal ones", "\xD3\xC3\xB0\x61x", "\xD3\xC3\xB0\x41X", false,
       "\xD3\xC3\xB0\x61X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SameTextAscii(c.a, c.b), c.same);
    // SameTextAscii must give the same answer with its arguments swapped.
    EXPECT_EQ(SameTextAscii(c.b, c.a), c.same);
    EXPECT_EQ(UpperCaseAscii(c.a), c.upperOfA);
  }
}

// QuotedStr puts single quotes around the text and doubles each single quote inside it; double
// quotes pass through. So "''" becomes six quotes: two outer ones plus each inner quote doubled.
TEST(TextRules, QuotedStrDoublesSingleQuotes) {
  const std::vector<Pair> cases = {
      {"", "''"},
      {"FOREIGN KEY", "'FOREIGN KEY'"},
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {"\"x\"", "'\"x\"'"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(QuotedStr(in), out);
  }
}

}  // namespace
