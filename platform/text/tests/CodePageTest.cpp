#include "platform/text/CodePage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Exception.h"

namespace {

struct RoundTrip {
  const char* utf8;
  std::u16string wide;
  std::string ansi;
};

const std::vector<RoundTrip> kRoundTrips = {
    {"", u"", ""},
    {"Login", u"Login", "Login"},
    {"登录失败", u"登录失败", "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC"},
    {"用户 admin 登录失败！", u"用户 admin 登录失败！",
     "\xD3\xC3\xBB\xA7 admin \xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC\xA3\xA1"},
    // The single byte 0x80 is the euro sign, as in the Windows table.
    {"€", u"€", "\x80"},
    {"·—―", u"·—―", "\xA1\xA4\xA1\xAA\xA8\x44"},
    {"Ａａ", u"Ａａ", "\xA3\xC1\xA3\xE1"},
};

TEST(CodePage, ConvertsBothWaysExactly) {
  for (const auto& c : kRoundTrips) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(WideToAnsi(c.wide), c.ansi);
    EXPECT_EQ(AnsiToWide(c.ansi), c.wide);
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi);
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8);
  }
}

TEST(CodePage, KeepsZeroBytesAndLongText) {
  std::string ansi("a\0\xB5\xC7", 4);
  EXPECT_EQ(AnsiToWide(ansi), std::u16string(u"a\0登", 3));
  EXPECT_EQ(WideToAnsi(std::u16string(u"a\0登", 3)), ansi);

  // Longer than one pass of the converter's buffer in each direction.
  std::u16string wide;
  std::string bytes;
  for (int i = 0; i < 5000; ++i) {
    wide += u"登录x";
    bytes += "\xB5\xC7\xC2\xBCx";
  }
  EXPECT_EQ(WideToAnsi(wide), bytes);
  EXPECT_EQ(AnsiToWide(bytes), wide);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(bytes)), bytes);
}

void ExpectThrowsWith(const std::function<void()>& call, const std::string& part) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected one naming " << part;
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(part), std::string::npos) << e.Message();
  }
}

TEST(CodePage, RefusesCharactersTheCodePageLacks) {
  struct Case {
    std::u16string wide;
    const char* utf8;
    const char* named;
  };
  const std::vector<Case> cases = {
      {u"登录\U0001F600", "登录\U0001F600", "U+1F600"},
      {u"\u20A9", "\u20A9", "U+20A9"},   // won sign
      {u"a\uE000", "a\uE000", "U+E000"},  // private use, mapped by Windows, not here
      {u"x\u00E9\u0100", "x\u00E9\u0100", "U+0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    ExpectThrowsWith([&] { WideToAnsi(c.wide); }, std::string("cannot represent: ") + c.named);
    ExpectThrowsWith([&] { Utf8ToAnsi(c.utf8); }, std::string("cannot represent: ") + c.named);
  }
  ExpectThrowsWith([] { WideToAnsi(std::u16string(1, char16_t(0xD800))); }, "U+D800");
  ExpectThrowsWith([] { WideToAnsi(std::u16string({u'a', char16_t(0xDC00), u'b'})); }, "U+DC00");
}

TEST(CodePage, RefusesBytesThatAreNotUtf8) {
  for (const char* bad : {"\xC3", "ab\xC3(", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\xFF"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    ExpectThrowsWith([&] { Utf8ToAnsi(bad); }, "not valid UTF-8");
  }
}

TEST(CodePage, ReplacesBadBytesByOneReplacementCharacterEach) {
  struct Case {
    std::string ansi;
    std::u16string wide;
  };
  const std::vector<Case> cases = {
      {"\xFF", u"\uFFFD"},
      {"a\x81", u"a\uFFFD"},                      // lead byte at the end
      {"\x81\x30", u"\uFFFD" u"0"},               // lead byte before a non-trail byte
      {"\xD7\xFA", u"\uFFFD"},                    // unassigned pair
      {"\xAA\xA1z", u"\uFFFDz"},                  // user-defined area
      {"\xB5\xC7\xFF\xC2\xBC", u"登\uFFFD录"},
      {"\xFF\xFF\x81", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ansi));
    EXPECT_EQ(AnsiToWide(c.ansi), c.wide);
    std::string utf8;
    for (char16_t ch : c.wide) {
      if (ch == 0xFFFD) utf8 += "\xEF\xBF\xBD";
      else utf8 += AnsiToUtf8(WideToAnsi(std::u16string(1, ch)));
    }
    EXPECT_EQ(AnsiToUtf8(c.ansi), utf8);
  }
}

TEST(CodePage, ConvertsOnManyThreadsAtOnce) {
  const std::u16string wide = u"用户 admin 登录失败！€";
  const std::string ansi = WideToAnsi(wide);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (WideToAnsi(wide) != ansi || AnsiToWide(ansi) != wide ||
            AnsiToUtf8(Utf8ToAnsi("登录失败")) != "登录失败") {
          ++failures[t];
        }
        try {
          WideToAnsi(u"\U0001F600");
          ++failures[t];
        } catch (const Exception&) {
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
