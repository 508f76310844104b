/*
 * Checks ParseIniInteger and IniIntegerOr against one table of texts. A case with a value must
 * parse to exactly that value: an optional sign, decimal digits, or hex digits after "0x", "0X" or
 * "$", with surrounding spaces, tabs, CR and LF ignored. A case with nullopt must be rejected.
 * Decimal text must fit a signed 32-bit range, while hex text may use all 32 bits and wraps
 * ("$FFFFFFFF" gives -1). Leading zeros do not count towards overflow.
 */
#include "platform/ini/IniNumber.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Case {
  std::string text;
  std::optional<std::int32_t> value;
};

TEST(IniNumber, FollowsTheNumberRules) {
  const std::vector<Case> cases = {
      {"3000", 3000},
      {"  3000\t", 3000},
      {"\r\n 42 \r\n", 42},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"0", 0},
      {"0x1F90", 8080},
      {"0X1f90", 8080},
      {"$1F90", 8080},
      {"$1f90", 8080},
      {"-$10", -16},
      {"+0x10", 16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1},
      {"0x80000000", INT32_MIN},
      {"$00000000000000000001", 1},
      // Beyond 32 bits.
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$100000000", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
      // Not numbers.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"1F90", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"- 5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"$-5", std::nullopt},
      {"0x$5", std::nullopt},
      {"$0x5", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"--1", std::nullopt},
      {"#10", std::nullopt},
      {std::string("12\0", 3), std::nullopt},
      {"３０００", std::nullopt},  // full-width digits are no digits
  };
  for (const auto& c : cases) {
    // Names the failing text in the output, since one test runs every case.
    SCOPED_TRACE("text \"" + c.text + "\"");
    EXPECT_EQ(ParseIniInteger(c.text), c.value);
    // A rejected text must give the fallback 3000; for the "3000" cases the parsed value and the
    // fallback are the same number.
    EXPECT_EQ(IniIntegerOr(c.text, 3000), c.value.value_or(3000));
  }
}

}  // namespace
