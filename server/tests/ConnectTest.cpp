// The shared connection: who makes it, who holds it, when it goes; the
// identifier that SetDBConnection accepts; the online-user list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "server/Messages.h"
#include "server/PellsrvConf.h"
#include "server/tests/PellsrvFixture.h"

namespace pellsrv_test {
namespace {

// The live connection's identifier and the singleton instance, seen through
// one extra reference that is given back at once. REQUIRES: a module lives,
// so that the probe neither makes nor frees a connection.
struct Probe {
  std::int32_t id;
  TConnect* instance;
};
Probe ProbeLive() {
  TConnect* c = TConnect::Create();
  Probe p{c->FConnection.Id(), c};
  c->Destroy();
  return p;
}

class ConnectTest : public PellsrvTest {};

TEST_F(ConnectTest, ModulesShareOneConnectionThatTheLastOfThemGivesUp) {
  hold_.Release();  // the modules alone hold it here
  auto a = NewModule();
  Probe first = ProbeLive();
  EXPECT_EQ(TSingleton::AdjustCount(0), 1);
  EXPECT_EQ(SharedConnectionHolders(), 2);  // TConnect and A's server object
  auto b = NewModule();
  EXPECT_EQ(TSingleton::AdjustCount(0), 2);
  auto c = NewModule();
  EXPECT_EQ(TSingleton::AdjustCount(0), 3);
  EXPECT_EQ(SharedConnectionHolders(), 4);

  struct Step {
    ComPtr<IPellServer>* module;
    int countAfter;
    int holdersAfter;
  };
  for (Step step : {Step{&b, 2, 3}, Step{&a, 1, 2}, Step{&c, 0, 0}}) {
    Probe p = step.countAfter ? ProbeLive() : first;
    EXPECT_EQ(p.id, first.id);
    EXPECT_EQ(p.instance, first.instance);
    step.module->Reset();
    EXPECT_EQ(TSingleton::AdjustCount(0), step.countAfter);
    EXPECT_EQ(SharedConnectionHolders(), step.holdersAfter);
  }
  EXPECT_FALSE(TConnect::FindConnection(first.id)) << "the freed connection is still found";
}

TEST_F(ConnectTest, DataObjectOutlivingItsModuleKeepsTheConnectionUntilItGoes) {
  AddGroup(1, "01 00 00 00 00 00 00 00");
  AddUser("U1", "demo", "demo", "Demo", 1);
  db_.ExecScript("create table t (id integer)");
  auto module = NewModule();
  hold_.Release();
  auto login = LoginAs(module, u"demo", u"demo");
  ASSERT_TRUE(login.ok()) << login.error;
  ComPtr<IDSObj> dsobj = DataObjectOf(login.server);
  const std::int32_t id = ProbeLive().id;

  login = {};
  module.Reset();
  EXPECT_EQ(TSingleton::AdjustCount(0), 0);
  EXPECT_EQ(SharedConnectionHolders(), 1);
  EXPECT_EQ(Exec(dsobj, "insert into t values (1)"), 1);
  EXPECT_EQ(ScalarThrough(dsobj, "select count(*) from t"), "1");

  // A new first module takes the surviving connection instead of making one.
  auto again = NewModule();
  EXPECT_EQ(ProbeLive().id, id);
  EXPECT_EQ(SharedConnectionHolders(), 3);
  dsobj.Reset();
  EXPECT_EQ(SharedConnectionHolders(), 2);
  again.Reset();
  EXPECT_EQ(SharedConnectionHolders(), 0);
  EXPECT_FALSE(TConnect::FindConnection(id));
}

TEST_F(ConnectTest, SetDBConnectionAcceptsTheLiveIdentifierAlone) {
  const std::int32_t live = ConnectionId();
  const std::int32_t foreign[] = {0, live + 1, live - 1, -live, INT_MIN, INT_MAX == live ? 1 : INT_MAX};
  ComPtr<IDSObj> without;
  ASSERT_EQ(DSObjFactory->CreateInstance(nullptr, IDSObj::iid, without.ReceiveVoid()), S_OK);
  auto holder = NewDataObject();
  const int holders = SharedConnectionHolders();
  for (std::int32_t value : foreign) {
    SCOPED_TRACE(value);
    EXPECT_EQ(ErrorOf(without->SetDBConnection(value)), msg::kRefusedConnection);
    EXPECT_EQ(ErrorOf(holder->SetDBConnection(value)), msg::kRefusedConnection);
    EXPECT_EQ(SharedConnectionHolders(), holders);
  }
  // Neither object changed: one still has no connection, the other still works.
  EXPECT_EQ(ExecError(without, Sql("select 1 from rdb$database")), msg::kNoConnection);
  EXPECT_EQ(ScalarThrough(holder, "select 1 from rdb$database"), "1");

  EXPECT_EQ(holder->SetDBConnection(live), S_OK);
  EXPECT_EQ(SharedConnectionHolders(), holders) << "a second hold was taken";
  EXPECT_EQ(without->SetDBConnection(live), S_OK);
  EXPECT_EQ(SharedConnectionHolders(), holders + 1);
  without.Reset();
  holder.Reset();
  EXPECT_EQ(SharedConnectionHolders(), holders - 1);
}

TEST_F(ConnectTest, DataObjectWithoutConnectionTouchesNoDatabase) {
  ComPtr<IDSObj> d;
  ASSERT_EQ(DSObjFactory->CreateInstance(nullptr, IDSObj::iid, d.ReceiveVoid()), S_OK);
  LONG n = 0;
  EXPECT_EQ(ExecError(d, Sql("select 1 from rdb$database")), msg::kNoConnection);
  EXPECT_EQ(ExecDSError(d, Sql("select 1 from rdb$database")), msg::kNoConnection);
  EXPECT_EQ(ErrorOf(d->TranStart()), msg::kNoConnection);
  EXPECT_EQ(ErrorOf(d->TranCommit()), msg::kNoConnection);
  EXPECT_EQ(ErrorOf(d->TranRollBack()), msg::kNoConnection);
  EXPECT_FALSE(Connection().Connected());

  // A delta that needs no reference check reaches the connection first.
  db_.ExecScript("create table t (id integer not null primary key, a integer); insert into t values (1, 1)");
  auto rows = Rows(ExecDS(NewDataObject(), "select id, a from t", Null(), Names({u"id"})));
  rows->SetOptionalParam("TABLE_NAME", OleVariant(u"T"), TParamDelta::Include);
  rows->Edit();
  rows->Fields(1).SetAsInteger(2);
  rows->Post();
  EXPECT_EQ(ErrorOf(d->Update(CompressVariant(rows->Delta()).get(), &n)), msg::kNoConnection);
  EXPECT_EQ(Scalar("select a from t"), "1");
}

// No fixture database here: the connection is made from the library's own
// settings and never opened.
class CreateConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestServer();
    ASSERT_EQ(SharedConnectionHolders(), 0);
    setenv("PELLSRV_DB_PASSWORD", "s3cret", 1);
  }
  void TearDown() override { unsetenv("PELLSRV_DB_PASSWORD"); }
};

TEST_F(CreateConnectionTest, NewConnectionIsClosedWithTheLibrarySettings) {
  TConnect* connect = TConnect::Create();
  const TSQLConnection& c = connect->FConnection.Connection();
  std::string module = LongModulePath();
  std::string folder = module.substr(0, module.rfind('/') + 1);

  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(c.ConnectionName(), "IBConnection");
  EXPECT_EQ(c.GetDriverFunc(), "getSQLDriverINTERBASE");
  EXPECT_EQ(c.DriverName(), "Interbase");
  EXPECT_EQ(c.LibraryName(), "dbexpint.dll");
  EXPECT_EQ(c.VendorLib(), "gds32.dll");
  EXPECT_EQ(c.Params().Items(), (std::vector<std::string>{"User_Name=sysdba", "Password=s3cret",
                                                           "SQLDialect=3", "DataBase=" + folder + "DB/DB.FDB"}));
  EXPECT_TRUE(c.LoginPrompt());
  EXPECT_TRUE(c.KeepConnection());
  EXPECT_FALSE(c.LoadParamsOnConnect());
  EXPECT_NE(connect->FConnection.Id(), 0);

  // A second reference leaves it as it is; the last reference frees it.
  std::int32_t id = connect->FConnection.Id();
  TConnect* second = TConnect::Create();
  EXPECT_EQ(second, connect);
  EXPECT_EQ(second->FConnection.Id(), id);
  EXPECT_EQ(SharedConnectionHolders(), 1);
  second->Destroy();
  EXPECT_EQ(SharedConnectionHolders(), 1);
  connect->Destroy();
  EXPECT_EQ(SharedConnectionHolders(), 0);
  EXPECT_FALSE(TConnect::FindConnection(id));

  // The next first reference makes a new connection with a new identifier.
  TConnect* next = TConnect::Create();
  EXPECT_NE(next->FConnection.Id(), id);
  EXPECT_NE(next->FConnection.Id(), 0);
  next->Destroy();
}

// Where the password comes from: the variable when it holds something, else
// a private Pellsrv.conf; whatever is skipped is said without the password.
TEST(DatabasePasswordTest, SettingForms) {
  struct Case {
    const char* name;
    const char* environment;  // nullptr: not set
    std::string file;         // the text of Pellsrv.conf
    std::string password;
    bool notice;
  };
  const std::string file = "Password = from-file\n";
  const Case cases[] = {
      {"the variable", "from-env", file, "from-env", false},
      {"an empty variable is unset", "", file, "from-file", false},
      {"no variable", nullptr, file, "from-file", false},
      {"the file's plain form", nullptr, "Password=from-file", "from-file", false},
      {"neither", nullptr, "", "", false},
      {"an empty line in the file", "", "Password =", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPasswordSetting setting = DatabasePasswordFrom(c.environment, TPellsrvConf::Parse(c.file));
    EXPECT_EQ(setting.password, c.password);
    EXPECT_EQ(setting.notice.empty(), !c.notice) << setting.notice;
  }
}

TEST(DatabasePasswordTest, FilesNotUsedAreNamedWithoutThePassword) {
  const char* tmp = getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarv-password-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/Pellsrv.conf";
  struct Case {
    const char* name;
    mode_t mode;
    std::string text;
    const char* environment;
    std::string password;
    std::string noticePart;  // empty: no notice
  };
  const std::string big(TPellsrvConf::kMaxFileBytes + 1, '#');
  const Case cases[] = {
      {"private", 0600, "Password = pw-0600\n", nullptr, "pw-0600", ""},
      {"stricter", 0400, "Password = pw-0400\n", nullptr, "pw-0400", ""},
      {"group may read", 0640, "Password = pw-0640\n", nullptr, "", "group or others may read the file (mode 0640)"},
      {"others may read", 0644, "Password = pw-0644\n", "", "", "(mode 0644)"},
      {"the variable wins without a word", 0644, "Password = pw-0644\n", "env", "env", ""},
      {"readable but holds no password", 0644, "Other = 1\n", nullptr, "", ""},
      {"too large", 0600, "Password = pw-big\n" + big, nullptr, "", "is larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    TPasswordSetting setting = DatabasePasswordFrom(c.environment, TPellsrvConf::Load(path));
    EXPECT_EQ(setting.password, c.password);
    if (c.noticePart.empty()) {
      EXPECT_EQ(setting.notice, "");
    } else {
      EXPECT_NE(setting.notice.find(path), std::string::npos) << setting.notice;
      EXPECT_NE(setting.notice.find(c.noticePart), std::string::npos) << setting.notice;
      EXPECT_EQ(setting.notice.find("pw-"), std::string::npos) << setting.notice;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

class OnlineUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestServer();
    OnlineUsers->Clear();
  }
  void TearDown() override { OnlineUsers->Clear(); }
};

TEST_F(OnlineUsersTest, RemoveDeletesTheFirstEntryEqualWithCaseIgnored) {
  struct Case {
    std::vector<std::u16string> added;
    std::u16string removed;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{u"Zhang", u"Zhang"}, u"ZHANG", {"Zhang"}},
      {{u"ab", u"Zhang", u"zhang", u"cd"}, u"zHaNg", {"ab", "zhang", "cd"}},
      {{u"ab", u"cd"}, u"ef", {"ab", "cd"}},
      {{u"a", u"", u"b", u""}, u"", {"a", "b", ""}},
      {{u"a", u"b"}, u"", {"a", "b"}},
      // Chinese names compare byte for byte in code page 936.
      {{u"张三", u"李四"}, u"李四", {"\xD5\xC5\xC8\xFD"}},
      // 癆 and 癮 are B0 41 and B0 61: their second bytes are no letters.
      {{u"癆", u"癮"}, u"癮", {"\xB0\x41"}},
      {{u"a癮", u"A癆"}, u"A癆", {"a\xB0\x61"}},
      // No entry can hold a name the code page cannot: nothing goes.
      {{u"a"}, u"\U0001F600", {"a"}},
  };
  TConnect* connect = TConnect::Create();
  for (const Case& c : cases) {
    OnlineUsers->Clear();
    for (const auto& name : c.added) connect->AddOnlineUser(name);
    EXPECT_EQ(OnlineUsers->Count(), c.added.size()) << "an equal entry stopped an addition";
    connect->RemoveOnlineUser(c.removed);
    EXPECT_EQ(OnlineUsers->Items(), c.left) << Utf16ToUtf8(c.removed);
  }
  EXPECT_THROW(connect->AddOnlineUser(u"\U0001F600"), Exception);
  connect->Destroy();
}

}  // namespace
}  // namespace pellsrv_test
