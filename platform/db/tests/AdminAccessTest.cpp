// An administrator's Firebird tools reach the database while a connection
// of the system holds it open in this process.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/data/DataSet.h"
#include "platform/db/DatabaseError.h"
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

}  // namespace
