#include "platform/text/TextRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pair = std::pair<std::string, std::string>;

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
