// pellsrv-client, run as a real process against an installation of the
// built library: the table it prints, and how it fails.
#include <stdlib.h>

#include <fstream>

#include "platform/db/SQLConnection.h"
#include "server/Messages.h"
#include "server/tests/SurfaceFixture.h"

namespace surface {
namespace {

const std::string Client = QUARV_PELLSRV_CLIENT;

using ComClientProgramTest = SurfaceFixture;

TEST_F(ComClientProgramTest, PrintsTheRowsAndTheOnlineReport) {
  ProcessResult r = RunProcess(Client, {"demo", "demo", "select id, name, qty from goods order by id"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string table =
      "ID | NAME | QTY\n"
      "---+------+----\n"
      "1  | 苹果 | 10\n"
      "2  | pear | 20\n"
      "3  | plum | 30\n"
      "(3 rows)\n";
  EXPECT_EQ(r.output.substr(0, table.size()), table) << r.output;
  // One module in the client's process, its user logged in once.
  const std::string report = r.output.substr(std::min(table.size(), r.output.size()));
  EXPECT_EQ(report.rfind("OnlineQty: 1,", 0), 0u) << report;
  EXPECT_EQ(report.substr(report.size() - std::string(DemoName).size() - 2), "," + std::string(DemoName) + "\n")
      << report;
}

// The client started as an administrator starts it, without the tests'
// engine settings: the library points the engine at its own DB folder,
// which has no copy of the character-set module until the library makes it.
TEST_F(ComClientProgramTest, GbkColumnWorksThroughTheLibraryInItsOwnFolder) {
  const fs::path db = Install().Folder() / "DB";
  ASSERT_FALSE(fs::exists(db / "intl"));
  {
    TSQLConnection c;
    c.SetVendorLib("gds32.dll");
    c.Params().Add("User_Name=SYSDBA");
    c.Params().Add("DataBase=" + (db / "DB.FDB").string());
    c.Execute("create table fruit (id integer, name varchar(20) character set GBK)", nullptr);
  }
  auto client = [&](const char* sql) {
    return RunProcess("/usr/bin/env", {"-u", "FIREBIRD", Client, "demo", "demo", sql});
  };
  ProcessResult wrote = client(
      "execute block returns (n integer) as begin insert into fruit values (1, '苹果');"
      " insert into fruit values (2, '梨'); insert into fruit values (3, '香蕉'); n = 3; suspend; end");
  ASSERT_EQ(wrote.exitCode, 0) << wrote.output;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(db / "intl" / "libfbintl.so")));

  ProcessResult found = client("select id, name from fruit where name = '梨'");
  ASSERT_EQ(found.exitCode, 0) << found.output;
  EXPECT_EQ(found.output.rfind("ID | NAME\n---+-----\n2  | 梨\n(1 row)\n", 0), 0u) << found.output;
  // In the order of the code page 936 bytes: 梨 C0E6, 苹果 C6BB, 香蕉 CFE3.
  ProcessResult sorted = client("select id, name, cast(name as varchar(20) character set octets) as raw from fruit order by name");
  ASSERT_EQ(sorted.exitCode, 0) << sorted.output;
  EXPECT_EQ(sorted.output.rfind("ID | NAME | RAW\n"
                                "---+------+-----\n"
                                "2  | 梨   | 梨\n"
                                "1  | 苹果 | 苹果\n"
                                "3  | 香蕉 | 香蕉\n(3 rows)\n",
                                0),
            0u)
      << sorted.output;
}

TEST_F(ComClientProgramTest, BinaryAndNullValuesAreShownAsSuch) {
  ProcessResult r =
      RunProcess(Client, {"demo", "demo", "select gid, purview, cast(null as integer) as nothing from bgrou where gid = 1"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("1   | 0x0100000000000000 | NULL\n"), std::string::npos) << r.output;
}

TEST_F(ComClientProgramTest, FailuresAreReportedWithANonZeroExit) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"wrong password", {"demo", "wrong", "select 1 from rdb$database"}, 1,
       "pellsrv-client: login failed: 登录失败：用户名密码错误或没有登录权限！ (0x8000FFFF, Pellsrv.PellServer)\n"},
      {"bad SQL", {"demo", "demo", "select nothing from nowhere"}, 1, "pellsrv-client: the query failed: "},
      {"a statement without rows", {"demo", "demo", "update goods set qty = 1"}, 1,
       "pellsrv-client: the query failed: Cursor not returned from Query (0x8000FFFF, Pellsrv.DSObj)\n"},
      // Statements that would end the transaction Firebird runs them in are
      // refused, not run into a crash of the client's process.
      {"commit", {"demo", "demo", "commit"}, 1,
       "pellsrv-client: the query failed: Statements that start or end a transaction"},
      {"rollback retain", {"demo", "demo", "rollback retain"}, 1,
       "pellsrv-client: the query failed: Statements that start or end a transaction"},
      {"missing argument", {"demo", "demo"}, 2, "usage: pellsrv-client USERCODE PASSWORD SQL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = RunProcess(Client, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }

  // Without a registration the class cannot be found.
  const std::string empty = (Install().Root() / "empty.reg").string();
  setenv("QUARV_REGISTRY", empty.c_str(), 1);
  ProcessResult r = RunProcess(Client, {"demo", "demo", "select 1 from rdb$database"});
  setenv("QUARV_REGISTRY", Install().RegistryPath().c_str(), 1);
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_NE(r.output.find("Pellsrv.PellServer is not registered in " + empty), std::string::npos) << r.output;

  // A damaged registry is not a missing registration: the runtime's text says why.
  const std::string damaged = (Install().Root() / "damaged.reg").string();
  {
    std::ofstream out(damaged, std::ios::binary);
    out << "QUARV REGISTRY 1\n[Pellsrv.PellServer\n";
  }
  setenv("QUARV_REGISTRY", damaged.c_str(), 1);
  r = RunProcess(Client, {"demo", "demo", "select 1 from rdb$database"});
  setenv("QUARV_REGISTRY", Install().RegistryPath().c_str(), 1);
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_NE(r.output.find("pellsrv-client: cannot look up Pellsrv.PellServer: Cannot read the registry: The "
                          "registry file " + damaged + " is damaged (line 2: bad key line)"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("not registered"), std::string::npos) << r.output;
}

// A password file that others may read is not used, and the operator hears
// of it: on the library's standard error, and in the error of a login whose
// database cannot be opened. The password shows nowhere.
TEST_F(ComClientProgramTest, APasswordFileOthersMayReadIsNamedAndNotUsed) {
  const fs::path conf = Install().Folder() / "Pellsrv.conf";
  const std::string notice = conf.string() + ": the Password line is not used: group or others may read the file (mode 0644)";
  std::ofstream(conf) << "Password = exposed-pw\n";
  fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  ProcessResult r = RunProcess(Client, {"demo", "demo", "select 1 from rdb$database"});
  EXPECT_EQ(r.exitCode, 0) << r.output;  // the embedded engine checks no password
  EXPECT_NE(r.output.find("Pellsrv: " + notice), std::string::npos) << r.output;

  fs::remove(Install().Folder() / "DB" / "DB.FDB");
  r = RunProcess(Client, {"demo", "demo", "select 1 from rdb$database"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("pellsrv-client: login failed: I/O error"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(std::string("\n") + msg::kPasswordNotUsed + " (0x8000FFFF, Pellsrv.PellServer)\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("exposed-pw"), std::string::npos) << r.output;

  // Made private, the file is used without a word.
  fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write);
  r = RunProcess(Client, {"demo", "demo", "select 1 from rdb$database"});
  EXPECT_EQ(r.output.find("Pellsrv: "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("was not used"), std::string::npos) << r.output;
}

#ifdef QUARV_DEMO_DB
// The road of the README's run command: the demo database made beside the
// library, the library registered, the demo user logged in.
TEST(ComClientDemoTest, DemoUserLogsInToTheDemoDatabase) {
  PellsrvInstall install;
  fs::path folder = install.Root() / "demo";
  fs::create_directories(folder);
  ProcessResult made = RunProcess(QUARV_DEMO_DB, {folder.string()});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  fs::copy_file(BuiltLibrary, folder / "Pellsrv.so");
  ProcessResult reg = RunProcess(RegTool, {(folder / "Pellsrv.so").string()});
  ASSERT_EQ(reg.exitCode, 0) << reg.output;
  ProcessResult r = RunProcess(Client, {"demo", "demo", "select code, name from bempl order by uid"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("demo    | 演示用户\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("OnlineQty: 1,"), std::string::npos) << r.output;
}
#endif

}  // namespace
}  // namespace surface
