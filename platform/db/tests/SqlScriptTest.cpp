/*
 * Checks SplitSqlScript. A script is cut at semicolons outside quotes and comments, and each piece
 * is trimmed. A comment stays with the statement that follows it, and pieces that are empty or
 * hold only comments are dropped.
 */
#include "platform/db/SqlScript.h"

#include <gtest/gtest.h>

namespace {

TEST(SqlScriptTest, SplitsOnSemicolonsOutsideQuotesAndComments) {
  std::string script =
      "-- heading; not a statement\n"
      "create table t (a varchar(5));\n"
      "insert into t values ('a;b');  /* ; */\n"
      "insert into t values (\"x;\");\n"
      ";;\n"
      "select 1 from t";
  // The ";;" line gives no pieces, and the trailing comment after the first insert opens the next
  // piece.
  std::vector<std::string> expected = {"-- heading; not a statement\ncreate table t (a varchar(5))", "insert into t values ('a;b')",
                                       "/* ; */\ninsert into t values (\"x;\")", "select 1 from t"};
  EXPECT_EQ(SplitSqlScript(script), expected);
}

TEST(SqlScriptTest, CommentsAndBlanksAloneGiveNoStatement) {
  EXPECT_TRUE(SplitSqlScript("  -- only a comment\n /* and ; another */ ;\n").empty());
}

}  // namespace
