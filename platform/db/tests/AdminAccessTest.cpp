// An administrator's Firebird tools reach the database while a connection
// of the system holds it open in this process.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/data/DataSet.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DbMessages.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/testing/TestDatabase.h"

namespace {

using ::testing::HasSubstr;

struct ToolRun {
  int status;
  std::string output;
};

// Runs isql-fb on `database` with `script` as its input, bounded in time.
// `engineFolder` empty: the tool's own settings (the system's firebird.conf).
ToolRun Isql(const std::string& engineFolder, const std::string& database, const std::string& script) {
  std::string input = database + ".sql";
  FILE* f = fopen(input.c_str(), "w");
  if (!f) return {-1, "cannot write " + input};
  fputs(script.c_str(), f);
  fclose(f);
  std::string env = engineFolder.empty() ? "env -u FIREBIRD " : "env FIREBIRD='" + engineFolder + "' ";
  std::string command = env + "timeout 60 isql-fb -q -u SYSDBA -p masterkey -i '" + input + "' '" +
                        database + "' 2>&1";
  ToolRun run{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return run;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) run.output += buffer;
  run.status = pclose(p);
  return run;
}

class AdminAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.ExecScript("insert into bgrou (gid) values (41)");
    db_.Configure(connection_);
    connection_.Execute("select count(*) from bgrou", nullptr);  // holds the file open from here on
    ASSERT_TRUE(connection_.Connected());
  }

  TestDatabase db_;
  TSQLConnection connection_;
};

TEST_F(AdminAccessTest, IsqlWithTheSystemsEngineSettingsReadsAndWritesMeanwhile) {
  ToolRun run = Isql(TestDatabase::EngineFolder(), db_.Path(),
                     "select 'gid=' || gid from bgrou;\n"
                     "insert into bgrou (gid) values (42);\n"
                     "commit;\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("gid=41"));

  std::unique_ptr<TDataSet> rows;
  connection_.Execute("select gid from bgrou where gid = 42", nullptr, &rows);
  EXPECT_EQ(rows->RecordCount(), 1);
}

TEST_F(AdminAccessTest, ToolInTheExclusiveModeIsTurnedAwayWithoutHarm) {
  ToolRun run = Isql("/nonexistent-quarv-engine-folder", db_.Path(), "select gid from bgrou;\n");
  EXPECT_THAT(run.output, HasSubstr("incompatible"));
  // The system's connection goes on working.
  EXPECT_EQ(connection_.Execute("insert into bgrou (gid) values (43)", nullptr), 1);
}

// gfix on the test database with the system's engine settings.
int Gfix(const TestDatabase& db, const std::string& action) {
  std::string command = "env FIREBIRD='" + TestDatabase::EngineFolder() + "' timeout 60 gfix -user SYSDBA " +
                        action + " '" + db.Path() + "' 2>&1";
  return std::system(command.c_str());
}

// The message of what `body` raises; raising nothing fails the test.
template <typename F>
std::string ErrorOf(F&& body) {
  try {
    body();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing was raised";
  return {};
}

TEST_F(AdminAccessTest, ConnectionReopensAfterTheDatabaseWasShutDown) {
  std::string env = "env FIREBIRD='" + TestDatabase::EngineFolder() + "' timeout 60 gfix -user SYSDBA ";
  ASSERT_EQ(std::system((env + "-shut full -force 0 '" + db_.Path() + "' 2>&1").c_str()), 0);
  try {
    connection_.Execute("select count(*) from bgrou", nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("shutdown"));
  }
  EXPECT_FALSE(connection_.Connected());
  ASSERT_EQ(std::system((env + "-online '" + db_.Path() + "' 2>&1").c_str()), 0);
  EXPECT_EQ(connection_.Execute("insert into bgrou (gid) values (44)", nullptr), 1);
}

// A transaction lost with its attachment is not forgotten: statements stay
// out of it (none is committed on its own in its place), and its commit or
// rollback fails, once, with the message that says so.
TEST_F(AdminAccessTest, LostTransactionFailsItsEndAndKeepsStatementsOut) {
  enum class End { Commit, Rollback };
  const TTransactionDesc desc{1, 0, xilReadCommitted, 0};
  for (End end : {End::Commit, End::Rollback}) {
    SCOPED_TRACE(end == End::Commit ? "commit" : "rollback");
    connection_.StartTransaction(desc);
    connection_.Execute("insert into bgrou (gid) values (50)", nullptr);
    ASSERT_EQ(Gfix(db_, "-shut full -force 0"), 0);
    EXPECT_THAT(ErrorOf([&] { connection_.Execute("insert into bgrou (gid) values (51)", nullptr); }),
                HasSubstr("shutdown"));
    ASSERT_EQ(Gfix(db_, "-online"), 0);

    EXPECT_TRUE(connection_.InTransaction());
    EXPECT_EQ(ErrorOf([&] { connection_.Execute("insert into bgrou (gid) values (52)", nullptr); }),
              db_messages::kTransactionLost);
    std::unique_ptr<TDataSet> rows;
    EXPECT_EQ(ErrorOf([&] { connection_.Execute("select gid from bgrou", nullptr, &rows); }),
              db_messages::kTransactionLost);
    EXPECT_EQ(ErrorOf([&] { connection_.StartTransaction(desc); }), db_messages::kTransactionLost);
    if (end == End::Commit) {
      EXPECT_EQ(ErrorOf([&] { connection_.Commit(desc); }), db_messages::kTransactionLost);
    } else {
      EXPECT_EQ(ErrorOf([&] { connection_.Rollback(desc); }), db_messages::kTransactionLost);
    }

    // Ended: the connection serves again, and has no transaction to end.
    EXPECT_FALSE(connection_.InTransaction());
    EXPECT_EQ(ErrorOf([&] { connection_.Commit(desc); }), db_messages::kNoActiveTransaction);
    auto left = db_.Query("select list(gid) from bgrou");
    EXPECT_EQ(left->Fields(0).AsString(), "41");
  }
  EXPECT_EQ(connection_.Execute("insert into bgrou (gid) values (53)", nullptr), 1);
}

// When the commit itself finds the attachment gone, it reports that, and
// the transaction is over.
TEST_F(AdminAccessTest, CommitThatFindsTheAttachmentGoneReportsIt) {
  const TTransactionDesc desc{1, 0, xilReadCommitted, 0};
  connection_.StartTransaction(desc);
  connection_.Execute("insert into bgrou (gid) values (60)", nullptr);
  ASSERT_EQ(Gfix(db_, "-shut full -force 0"), 0);
  std::string message = ErrorOf([&] { connection_.Commit(desc); });
  EXPECT_FALSE(message.empty());
  ASSERT_EQ(Gfix(db_, "-online"), 0);
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(connection_.Execute("insert into bgrou (gid) values (61)", nullptr), 1);
  EXPECT_EQ(db_.Query("select list(gid) from bgrou")->Fields(0).AsString(), "41,61");
}

}  // namespace
