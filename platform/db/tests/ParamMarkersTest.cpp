/*
 * Table-driven checks of ReplaceParamMarkers. Each case gives input SQL, the text expected with
 * every marker turned into "?", and the marker names in order of appearance. The cases cover
 * repeated names, names with digits and "$", colons inside quoted strings and quoted identifiers
 * with doubled quotes, line and block comments, a lone colon, high bytes in names and strings, an
 * unterminated quote and empty input.
 */
#include "platform/db/ParamMarkers.h"

#include <gtest/gtest.h>

namespace {

struct MarkerCase {
  const char* sql;
  const char* text;
  // Names keep duplicates and the letter case as written, so ":x,:x" yields two entries "x".
  std::vector<std::string> names;
};

class ParamMarkersTest : public ::testing::TestWithParam<MarkerCase> {};

// Both the rewritten text and the name list must match, so a marker that is skipped and a marker
// that is wrongly replaced both fail here.
TEST_P(ParamMarkersTest, ReplacesMarkersOutsideQuotesAndComments) {
  const MarkerCase& c = GetParam();
  TMarkedSql marked = ReplaceParamMarkers(c.sql);
  EXPECT_EQ(marked.text, c.text);
  EXPECT_EQ(marked.names, c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParamMarkersTest,
    ::testing::Values(
        MarkerCase{"select * from t where a = :a and b=:B", "select * from t where a = ? and b=?",
                   {"a", "B"}},
        MarkerCase{"insert into t values (:x,:x, :y_1$)", "insert into t values (?,?, ?)",
                   {"x", "x", "y_1$"}},
        MarkerCase{"select ':no', \"col:no\" from t where a=:a", "select ':no', \"col:no\" from t where a=?",
                   {"a"}},
        MarkerCase{"select 'it''s :no' from t where a=:a", "select 'it''s :no' from t where a=?", {"a"}},
        MarkerCase{"select \"a\"\":no\" from t", "select \"a\"\":no\" from t", {}},
        MarkerCase{"select 1 -- :no\nfrom t where a=:a /* :no\n:no */ and b=:b",
                   "select 1 -- :no\nfrom t where a=? /* :no\n:no */ and b=?", {"a", "b"}},
        MarkerCase{"select a : b, c from t", "select a : b, c from t", {}},
        MarkerCase{"select '\xD6\xD0:no' from t where n=:\xD6\xD0", "select '\xD6\xD0:no' from t where n=?",
                   {"\xD6\xD0"}},
        MarkerCase{"select 'open :no", "select 'open :no", {}},
        MarkerCase{"", "", {}}));

}  // namespace
