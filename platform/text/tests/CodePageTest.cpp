/*
 * Tests the code page 936 conversions against fixed byte tables. It checks exact conversion in all
 * four directions, zero bytes, and text longer than one converter buffer. It checks refusal that
 * names the code point for characters or UTF-8 that cannot convert, and one U+FFFD per bad byte
 * sequence. It also checks every character of the user-defined areas, both at their boundaries and
 * in order, and use from four threads at once.
 */
#include "platform/text/CodePage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/BStr.h"
#include "platform/com/Exception.h"

namespace {

// One text in its three forms; each test converts between the code page and each of the other two
// forms and compares the results exactly.
struct RoundTrip {
  const char* utf8;
  std::u16string wide;
  std::string ansi;
};

// The empty case returns an empty result without entering Convert's loop.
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
  // The zero byte in the middle must pass through both ways, as the conversions work on explicit
  // lengths.
  std::string ansi("a\0\xB5\xC7", 4);
  EXPECT_EQ(AnsiToWide(ansi), std::u16string(u"a\0登", 3));
  EXPECT_EQ(WideToAnsi(std::u16string(u"a\0登", 3)), ansi);

  // Longer than one pass of the converter's buffer in each direction.
  std::u16string wide;
  std::string bytes;
  // 5000 repetitions give 25000 code-page bytes and 30000 UTF-16 bytes, many times the 4096-byte
  // buffer, so Convert must keep looping after E2BIG.
  for (int i = 0; i < 5000; ++i) {
    wide += u"登录x";
    bytes += "\xB5\xC7\xC2\xBCx";
  }
  EXPECT_EQ(WideToAnsi(wide), bytes);
  EXPECT_EQ(AnsiToWide(bytes), wide);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(bytes)), bytes);
}

// Passes only when call throws Exception and its message contains part; no other exception type is
// caught here.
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
  // Each case must be refused by both WideToAnsi and Utf8ToAnsi, naming the character that fails.
  // U+1F600 is a surrogate pair in UTF-16, so its name shows that the pair was combined. In the
  // last case, é converts and only U+0100 is named.
  const std::vector<Case> cases = {
      {u"登录\U0001F600", "登录\U0001F600", "U+1F600"},
      {u"\u20A9", "\u20A9", "U+20A9"},   // won sign
      {u"a\uE766", "a\uE766", "U+E766"},  // private use past the user-defined areas
      {u"x\u00E9\u0100", "x\u00E9\u0100", "U+0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    ExpectThrowsWith([&] { WideToAnsi(c.wide); }, std::string("cannot represent: ") + c.named);
    ExpectThrowsWith([&] { Utf8ToAnsi(c.utf8); }, std::string("cannot represent: ") + c.named);
  }
  // Unpaired surrogates are named as the lone unit: WideToAnsi combines a high unit only when a
  // low unit follows it.
  ExpectThrowsWith([] { WideToAnsi(std::u16string(1, char16_t(0xD800))); }, "U+D800");
  ExpectThrowsWith([] { WideToAnsi(std::u16string({u'a', char16_t(0xDC00), u'b'})); }, "U+DC00");
}

TEST(CodePage, RefusesBytesThatAreNotUtf8) {
  // In order: a truncated two-byte sequence, a lead byte before a non-continuation byte, an
  // overlong form, an encoded surrogate, a lead byte above the U+10FFFF limit, and a byte that
  // starts no sequence.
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
      {"\xA1\x7F", u"\uFFFD\x7F"},                // 0x7F is no trail byte, not even there
      {"\xFE\xA0", u"\uFFFD"},                    // beside a user-defined area
      {"\xB5\xC7\xFF\xC2\xBC", u"登\uFFFD录"},
      {"\xFF\xFF\x81", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ansi));
    EXPECT_EQ(AnsiToWide(c.ansi), c.wide);
    // The expected UTF-8 is built from the expected UTF-16. U+FFFD becomes its three bytes, and
    // every other unit goes through the code page, so both bad-byte paths must agree.
    std::string utf8;
    for (char16_t ch : c.wide) {
      if (ch == 0xFFFD) utf8 += "\xEF\xBF\xBD";
      else utf8 += AnsiToUtf8(WideToAnsi(std::u16string(1, ch)));
    }
    EXPECT_EQ(AnsiToUtf8(c.ansi), utf8);
  }
}

// The user-defined areas, which glibc's table lacks, map row by row to the
// private-use characters U+E000-U+E765 in both directions.
TEST(CodePage, UserDefinedAreasMapToPrivateUseAtTheirBoundaries) {
  struct Case {
    const char* what;
    std::string ansi;
    char16_t wide;
  };
  // In the first two areas a row has 94 trail bytes (0xA1-0xFE), so 0xAAFE is 0xE000+93 = 0xE05D.
  // The third area has 96 (0x40-0xA0 without 0x7F), so 0xA17E is 0xE4C6+62 = 0xE504 and 0xA180
  // follows at 0xE505.
  const std::vector<Case> cases = {
      {"first of AAA1-AFFE", "\xAA\xA1", 0xE000},
      {"end of its first row", "\xAA\xFE", 0xE05D},
      {"start of its second row", "\xAB\xA1", 0xE05E},
      {"last of AAA1-AFFE", "\xAF\xFE", 0xE233},
      {"first of F8A1-FEFE", "\xF8\xA1", 0xE234},
      {"end of its first row", "\xF8\xFE", 0xE291},
      {"last of F8A1-FEFE", "\xFE\xFE", 0xE4C5},
      {"first of A140-A7A0", "\xA1\x40", 0xE4C6},
      {"before the 0x7F gap", "\xA1\x7E", 0xE504},
      {"after the 0x7F gap", "\xA1\x80", 0xE505},
      {"end of its first row", "\xA1\xA0", 0xE525},
      {"start of its second row", "\xA2\x40", 0xE526},
      {"last of A140-A7A0", "\xA7\xA0", 0xE765},
      // Neighbours outside the areas keep glibc's characters.
      {"below AAA1", "\xAA\xA0", 0x7371},
      {"after A1A0", "\xA1\xA1", 0x3000},
      {"after A7A0", "\xA7\xA1", 0x0410},
      {"before F8A1", "\xF7\xFE", 0x9F44},
      {"the euro sign", "\x80", 0x20AC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string wide(1, c.wide);
    const std::string utf8 = Utf16ToUtf8(wide);
    EXPECT_EQ(AnsiToWide(c.ansi), wide);
    EXPECT_EQ(AnsiToUtf8(c.ansi), utf8);
    EXPECT_EQ(WideToAnsi(wide), c.ansi);
    EXPECT_EQ(Utf8ToAnsi(utf8), c.ansi);
    // Inside text, between other characters.
    EXPECT_EQ(AnsiToWide("a" + c.ansi + "\xB5\xC7"), u"a" + wide + u"登");
    EXPECT_EQ(WideToAnsi(u"登" + wide + u"z"), "\xB5\xC7" + c.ansi + "z");
  }
}

TEST(CodePage, UserDefinedAreasAreWholeAndInOrder) {
  struct Area {
    unsigned firstLead, lastLead, firstTrail, lastTrail;
  };
  // Walks every pair in the order the private-use characters run, skipping trail 0x7F: 6×94 + 7×94
  // + 7×96 = 1894 pairs, matching U+E000-U+E765 one to one.
  const Area areas[] = {{0xAA, 0xAF, 0xA1, 0xFE}, {0xF8, 0xFE, 0xA1, 0xFE}, {0xA1, 0xA7, 0x40, 0xA0}};
  std::string ansi;
  for (const Area& a : areas)
    for (unsigned lead = a.firstLead; lead <= a.lastLead; ++lead)
      for (unsigned trail = a.firstTrail; trail <= a.lastTrail; ++trail) {
        if (trail == 0x7F) continue;
        ansi += static_cast<char>(lead);
        ansi += static_cast<char>(trail);
      }
  std::u16string expected;
  for (char16_t c = 0xE000; c <= 0xE765; ++c) expected += c;
  EXPECT_EQ(AnsiToWide(ansi), expected);
  EXPECT_EQ(WideToAnsi(expected), ansi);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(ansi)), ansi);
}

TEST(CodePage, ConvertsOnManyThreadsAtOnce) {
  const std::u16string wide = u"用户 admin 登录失败！€";
  const std::string ansi = WideToAnsi(wide);
  std::vector<std::thread> threads;
  // Each thread counts only in its own slot, so the threads share no counter.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (WideToAnsi(wide) != ansi || AnsiToWide(ansi) != wide ||
            AnsiToUtf8(Utf8ToAnsi("登录失败")) != "登录失败") {
          ++failures[t];
        }
        try {
          // A refused character on every pass checks that a failed conversion leaves the thread's
          // converter fit for the next call, through the reset at the start of Convert.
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
