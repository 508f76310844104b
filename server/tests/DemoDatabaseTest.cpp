// pellsrv-demo-db, run as the administrator runs it, and the library
// serving what it made: the demo user logs in, the user without the right
// is refused.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/tests/PellsrvFixture.h"

namespace pellsrv_test {
namespace {

namespace fs = std::filesystem;

// The tool's exit status; `arguments` as the shell reads them. Without the
// engine settings of this process, as an administrator starts it.
int RunTool(const std::string& arguments, const std::string& shellPrefix = {}) {
  std::string command = shellPrefix + "env -u FIREBIRD '" + QUARV_DEMO_DB + "' " + arguments + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DemoDatabaseTest : public PellsrvTest {
 protected:
  void SetUp() override {
    PellsrvTest::SetUp();
    folder_ = fs::path(db_.Folder()) / "demo";
    ASSERT_EQ(RunTool("'" + folder_.string() + "'"), 0);
    // The connection is not open yet: it opens the demo file at first use.
    TStringList& params = Connection().Params();
    params.Delete(params.Count() - 1);
    params.Add("DataBase=" + (folder_ / "DB" / "DB.FDB").string());
  }
  fs::path folder_;
};

TEST_F(DemoDatabaseTest, MakesTheFilesAndRefusesToMakeThemAgain) {
  EXPECT_TRUE(fs::is_regular_file(folder_ / "DB" / "DB.FDB"));
  EXPECT_TRUE(fs::is_regular_file(folder_ / "DB" / "firebird.conf"));
  // The engine's character-set module, a copy (a link would not do).
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / "DB" / "intl" / "libfbintl.so")));
  auto size = fs::file_size(folder_ / "DB" / "DB.FDB");
  EXPECT_EQ(RunTool("'" + folder_.string() + "'"), 1);
  EXPECT_EQ(fs::file_size(folder_ / "DB" / "DB.FDB"), size);
  for (const char* usage : {"", "''", "a b"}) EXPECT_EQ(RunTool(usage), 2) << usage;
}

// Under a umask that takes nothing away, no one else may change the
// engine's settings or the database: the tool sets the modes itself.
TEST_F(DemoDatabaseTest, NothingItMakesIsWritableByOthersUnderAnOpenUmask) {
  const fs::path open = fs::path(folder_).parent_path() / "open-umask" / "deeper";
  ASSERT_EQ(RunTool("'" + open.string() + "'", "umask 000; "), 0);
  const struct {
    fs::path path;
    fs::perms expected;  // exactly, where the tool sets the mode
  } cases[] = {
      {open.parent_path(), fs::perms(0755)},
      {open, fs::perms(0755)},
      {open / "DB", fs::perms(0755)},
      {open / "DB" / "firebird.conf", fs::perms(0644)},
      {open / "DB" / "intl", fs::perms(0755)},
      {open / "DB" / "intl" / "libfbintl.so", fs::perms(0644)},
      {open / "DB" / "DB.FDB", fs::perms::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    fs::perms perms = fs::status(c.path).permissions();
    EXPECT_EQ(perms & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    if (c.expected != fs::perms::none) {
      EXPECT_EQ(perms, c.expected);
    }
  }
}

TEST_F(DemoDatabaseTest, DemoUserLogsInAndTheOtherIsRefused) {
  auto module = NewModule();
  auto refused = LoginAs(module, u"nologin", u"nologin");
  EXPECT_EQ(refused.error, "登录失败：用户名密码错误或没有登录权限！");
  auto login = LoginAs(module, u"demo", u"demo");
  ASSERT_TRUE(login.ok()) << login.error;
  OleVariant report;
  ASSERT_EQ(login.server->OnlineQty(report.Receive()), S_OK);
  EXPECT_EQ(BytesOf(report), "1,1,\xD1\xDD\xCA\xBE\xD3\xC3\xBB\xA7");  // 演示用户

  BStr uid(u"U0001"), oldPwd(u"demo"), newPwd(u"demo2");
  VARIANT_BOOL changed = VARIANT_FALSE;
  EXPECT_EQ(login.server->ChangePwd(uid.get(), oldPwd.get(), newPwd.get(), &changed), S_OK)
      << TakeErrorDescription();
  EXPECT_EQ(changed, VARIANT_TRUE);
  EXPECT_TRUE(LoginAs(NewModule(), u"demo", u"demo2").ok());
}

}  // namespace
}  // namespace pellsrv_test
