/*
 * Checks GUID text conversion: output is braced upper-case hex and parsing accepts either case.
 * Malformed text is refused: missing braces, too few digits, a wrong separator, a non-hex digit or
 * trailing characters. The wide-character CLSIDFromString and StringFromGUID2 use the same form.
 */
#include <gtest/gtest.h>

#include "platform/com/Guid.h"

namespace {

constexpr GUID kPellServer = {0x75342005, 0xDAE6, 0x4A19, {0x89, 0x93, 0x12, 0xE9, 0x0E, 0x48, 0x1F, 0xCD}};

TEST(Guid, TextFormIsBracedUpperCase) {
  EXPECT_EQ(GuidToString(kPellServer), "{75342005-DAE6-4A19-8993-12E90E481FCD}");
}

TEST(Guid, ParsesEitherCaseAndRoundTrips) {
  auto g = GuidFromString("{75342005-dae6-4a19-8993-12e90e481fcd}");
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, kPellServer);
  EXPECT_EQ(GuidFromString(GuidToString(*g)), kPellServer);
}

TEST(Guid, RefusesMalformedText) {
  for (const char* bad : {"", "75342005-DAE6-4A19-8993-12E90E481FCD", "{75342005-DAE6-4A19-8993-12E90E481FC}",
                          "{75342005-DAE6-4A19-8993_12E90E481FCD}", "{75342005-DAE6-4A19-8993-12E90E481FCG}",
                          "{75342005-DAE6-4A19-8993-12E90E481FCD}x"})
    EXPECT_FALSE(GuidFromString(bad)) << bad;
}

TEST(Guid, WideForms) {
  CLSID c;
  EXPECT_EQ(CLSIDFromString(u"{75342005-DAE6-4A19-8993-12E90E481FCD}", &c), S_OK);
  EXPECT_EQ(c, kPellServer);
  EXPECT_EQ(CLSIDFromString(u"Pellsrv.PellServer", &c), CO_E_CLASSSTRING);
  OLECHAR buffer[39];
  // The buffer must hold 38 characters plus the terminator, and the return counts both; with room
  // for only 38 it returns 0.
  EXPECT_EQ(StringFromGUID2(kPellServer, buffer, 39), 39);
  EXPECT_EQ(std::u16string(buffer), u"{75342005-DAE6-4A19-8993-12E90E481FCD}");
  EXPECT_EQ(StringFromGUID2(kPellServer, buffer, 38), 0);
}

}  // namespace
