/*
 * Checks QuoteIdentifier, IsReservedWord and IsPlainIdentifier against fixed tables. Plain names
 * pass through unchanged, reserved words come back upper-cased inside double quotes, and every
 * other name is wrapped in double quotes with each embedded quote doubled.
 */
#include "platform/provider/SqlIdentifier.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/Exception.h"

namespace {

struct QuoteCase {
  std::string name;
  std::string written;
};

// The injection case X" = 1 OR "Y has two embedded quotes, each written twice, so the whole text
// stays one identifier rather than ending it early.
TEST(SqlIdentifierTest, PlainNamesStayAsTheyAreEverythingElseIsOneDelimitedIdentifier) {
  const QuoteCase cases[] = {
      {"ID", "ID"},
      {"name_1$", "name_1$"},
      {"Bempl", "Bempl"},
      // Reserved words would change the statement unquoted; upper case keeps
      // the column an unquoted name means.
      {"user", "\"USER\""},
      {"Value", "\"VALUE\""},
      {"current_date", "\"CURRENT_DATE\""},
      {"order", "\"ORDER\""},
      {"_x", "\"_x\""},
      {"$a", "\"$a\""},
      {"1abc", "\"1abc\""},
      {"a b", "\"a b\""},
      {"a-b", "\"a-b\""},
      {"X\" = 1 OR \"Y", "\"X\"\" = 1 OR \"\"Y\""},
      {"T; DROP TABLE OTHER; --", "\"T; DROP TABLE OTHER; --\""},
      {"\"", "\"\"\"\""},
      {"a'b", "\"a'b\""},
      {"x/*", "\"x/*\""},
      {"\xD6\xD0\xCE\xC4", "\"\xD6\xD0\xCE\xC4\""},  // GBK text
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuoteIdentifier(c.name), c.written);
  }
}

TEST(SqlIdentifierTest, ReservedWordsAreFoundWhateverTheirCase) {
  for (const char* word : {"select", "SELECT", "SeLeCt", "rdb$db_key", "ROW_COUNT", "where"}) {
    EXPECT_TRUE(IsReservedWord(word)) << word;
    EXPECT_FALSE(IsPlainIdentifier(word)) << word;
  }
  // SELECTS and SEL show that a reserved word must match the whole name, not just a prefix of it.
  for (const char* word : {"SELECTS", "NAME", "GID", "UID", "PWD", "SEL"}) {
    EXPECT_FALSE(IsReservedWord(word)) << word;
    EXPECT_TRUE(IsPlainIdentifier(word)) << word;
  }
}

TEST(SqlIdentifierTest, NamesNoIdentifierCanHoldAreRefused) {
  EXPECT_THROW(QuoteIdentifier(""), Exception);
  // Built with an explicit length so the NUL stays inside the name; a bare literal would stop at
  // the NUL and test "A".
  EXPECT_THROW(QuoteIdentifier(std::string("A\0B", 3)), Exception);
}

}  // namespace
