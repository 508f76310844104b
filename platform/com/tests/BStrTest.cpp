/*
 * Checks the BSTR helpers. Allocation keeps an explicit length, so embedded nulls survive, and
 * adds a trailing terminator. A null pointer acts as an empty string. UTF-8 and UTF-16 conversion
 * round-trips, and ill-formed input becomes U+FFFD. The BStr owner deep-copies, and a move leaves
 * its source null.
 */
#include <gtest/gtest.h>

#include "platform/com/BStr.h"

namespace {

TEST(BStr, LengthPrefixAndTerminator) {
  BSTR s = SysAllocStringLen(u"a\0b", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  // Byte length is twice the character count: 3 UTF-16 units give 6 bytes.
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[1], u'\0');
  EXPECT_EQ(s[3], u'\0');
  SysFreeString(s);
}

TEST(BStr, NullIsEmpty) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_TRUE(BStrView(nullptr).empty());
  SysFreeString(nullptr);
}

TEST(BStr, ByteLengthMayBeOdd) {
  BSTR s = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  // Three bytes hold one whole UTF-16 unit, and the odd byte does not count toward the character
  // length.
  EXPECT_EQ(SysStringLen(s), 1u);
  SysFreeString(s);
}

TEST(BStr, Utf8RoundTrip) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"登录失败：用户名密码错误或没有登录权限！", u"登录失败：用户名密码错误或没有登录权限！"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(BStr, IllFormedUtf8BecomesReplacement) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), u"\uFFFD\uFFFD");  // cut short
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // lone surrogate
}

TEST(BStr, OwnerCopiesAndMoves) {
  BStr a(u"text");
  BStr b = a;
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(b.View(), u"text");
  BStr c = std::move(a);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(c.Utf8(), "text");
}

}  // namespace
