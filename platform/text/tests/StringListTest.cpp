/*
 * Checks TStringList's comma-text format in both directions, its IndexOf that ignores ASCII case
 * only, and Delete's index check. Each table test builds a list with ListOf, runs one conversion
 * and compares the result with the expected text or items. SCOPED_TRACE names the input of a
 * failing case. The round-trip test feeds CommaText straight back into SetCommaText, so every item
 * set listed there must come back unchanged, including empty, quoted and blank-edged entries.
 */
#include "platform/text/StringList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Items = std::vector<std::string>;

// Adds the items in order through Add, so duplicates and empty strings are kept as given; an empty
// vector gives an empty list.
TStringList ListOf(const Items& items) {
  TStringList list;
  for (const auto& item : items) list.Add(item);
  return list;
}

// An item that holds a byte of code 32 or below, a comma or a double quote is written in double
// quotes, with each inner quote doubled; other bytes, such as 0x7F and high bytes, are written
// bare. An empty item is written as nothing between commas, except when it is the only item: then
// it becomes a pair of quotes, so that its text differs from the empty list's "".
TEST(StringList, WritesCommaText) {
  struct Case {
    Items items;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a", "b"}, "a,b"},
      {{"a", ""}, "a,"},
      {{"", ""}, ","},
      {{"", "a"}, ",a"},
      {{"a b"}, "\"a b\""},
      {{"tab\tx", "\x01"}, "\"tab\tx\",\"\x01\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"x,y", "z"}, "\"x,y\",z"},
      {{"it's", "a=b;c"}, "it's,a=b;c"},
      {{"\x7F"}, "\x7F"},
      // High bytes (the two bytes of a Chinese character) are not blanks.
      {{"\xB5\xC7\xC2\xBC", "\xA3\xA1"}, "\xB5\xC7\xC2\xBC,\xA3\xA1"},
      {{"admin", "admin", "Guest"}, "admin,admin,Guest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.items));
    EXPECT_EQ(ListOf(c.items).CommaText(), c.text);
  }
}

// Outside quotes, commas and bytes of code 32 or below split items, and blanks around an item are
// dropped. A quote opens only at the start of an item, so "ab\"cd" stays one item, while text
// right after a closing quote starts a new item, so "\"ab\"cd" gives two. "a," gives {"a", ""},
// but "a, " gives only {"a"}. An embedded NUL ends the text.
TEST(StringList, ReadsCommaText) {
  struct Case {
    std::string text;
    Items items;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"  \t\r\n", {}},
      {"orders, Order_Lines", {"orders", "Order_Lines"}},
      {"ORDER LINES", {"ORDER", "LINES"}},
      {"a\tb\nc\x01" "d", {"a", "b", "c", "d"}},
      {"  a  ,  b  ", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a , , b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {",", {"", ""}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},
      {"a ,", {"a", ""}},
      {"\"\"", {""}},
      {"\"a b\",\"c\"\"d\"", {"a b", "c\"d"}},
      {"\"x,y\" z", {"x,y", "z"}},
      {"\"\"\"\"", {"\""}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"ab\"cd", {"ab\"cd"}},
      // An unclosed quote takes the end of the text for its closing quote.
      {"\"abc", {"ab"}},
      {"\"a", {""}},
      {"\"", {""}},
      {"\"a\"\"b", {"a\""}},
      {std::string("a,b\0,c", 6), {"a", "b"}},
      {"\xB5\xC7\xC2\xBC,\xCA\xA7\xB0\xDC \x80", {"\xB5\xC7\xC2\xBC", "\xCA\xA7\xB0\xDC", "\x80"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // Seeds the list with an entry, so each case also shows that SetCommaText replaces the old
    // contents; "" must leave the list empty.
    TStringList list = ListOf({"left over"});
    list.SetCommaText(c.text);
    EXPECT_EQ(list.Items(), c.items);
  }
}

// Writing and then reading must give back every item set here, including an only empty item,
// blank-edged items and items made of quotes and commas.
TEST(StringList, CommaTextReadsBackAsWritten) {
  const std::vector<Items> lists = {
      {},
      {""},
      {"", ""},
      {"a", "", "b", ""},
      {"a b", "", "x,y", "\"q\"", " lead", "trail\t", "\xB5\xC7\xC2\xBC"},
      {"\"", "\"\"", ","},
  };
  for (const auto& items : lists) {
    SCOPED_TRACE(testing::PrintToString(items));
    // A fresh list, so only what SetCommaText read is compared.
    TStringList list;
    list.SetCommaText(ListOf(items).CommaText());
    EXPECT_EQ(list.Items(), items);
  }
}

// IndexOf returns the index of the first entry that equals the key under ASCII case folding, or -1
// when none does. Only a-z and A-Z fold, so a key whose high bytes differ from an entry's finds
// nothing.
TEST(StringList, IndexOfIgnoresAsciiCaseOnly) {
  TStringList list = ListOf({"Admin", "\xD3\xC3\xBB\xA7", "admin", "\xA3\xC1", "r\xE9sum\xE9"});
  EXPECT_EQ(list.IndexOf("ADMIN"), 0);  // the first of equal entries
  EXPECT_EQ(list.IndexOf("admin"), 0);
  EXPECT_EQ(list.IndexOf("\xD3\xC3\xBB\xA7"), 1);
  EXPECT_EQ(list.IndexOf("\xA3\xC1"), 3);
  // Fullwidth a (A3E1) is another character than fullwidth A (A3C1), and
  // bytes above 127 never fold.
  EXPECT_EQ(list.IndexOf("\xA3\xE1"), -1);
  EXPECT_EQ(list.IndexOf("R\xC9SUM\xC9"), -1);
  EXPECT_EQ(list.IndexOf("RESUME"), -1);
  // A prefix does not match; the whole entry must be equal.
  EXPECT_EQ(list.IndexOf("Admi"), -1);
  // Finds nothing because no entry is empty.
  EXPECT_EQ(list.IndexOf(""), -1);
}

// A trail byte in the letter range belongs to its two-byte character and is compared exactly,
// while a single-byte letter before the pair still folds: "X\xB0\x61" finds entry 2, but
// "X\xB0\x41" finds nothing.
TEST(StringList, IndexOfComparesDoubleByteCharactersExactly) {
  // Two characters whose trail bytes are 'A' and 'a' (code page 936).
  TStringList list = ListOf({"\xB0\x41", "\xB0\x61", "x\xB0\x61"});
  EXPECT_EQ(list.IndexOf("\xB0\x61"), 1);
  EXPECT_EQ(list.IndexOf("\xB0\x41"), 0);
  EXPECT_EQ(list.IndexOf("X\xB0\x61"), 2);
  EXPECT_EQ(list.IndexOf("X\xB0\x41"), -1);
}

// Delete removes the entry at the index and shifts the later ones down. Index 2 equals Count()
// after the first delete, so it throws std::out_of_range, and Count() still being 2 shows the list
// was left unchanged.
TEST(StringList, DeleteRemovesOneEntryAndChecksTheIndex) {
  TStringList list = ListOf({"a", "b", "c"});
  list.Delete(1);
  EXPECT_EQ(list.Items(), (Items{"a", "c"}));
  EXPECT_THROW(list.Delete(2), std::out_of_range);
  EXPECT_EQ(list.Count(), 2u);
}

}  // namespace
