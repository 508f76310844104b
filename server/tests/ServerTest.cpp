// The server object: its one data object, the password change with its
// attempt limit, and the online report.
#include <gtest/gtest.h>

#include "server/Messages.h"
#include "server/tests/PellsrvFixture.h"

namespace pellsrv_test {
namespace {

// kWrongOld is ChangePwd's message for a wrong old password while fewer than three have failed on
// that server object. kChangeLimit is its message from then on, whatever the passwords are.
const std::string kWrongOld = "旧密码错误";
const std::string kChangeLimit = "密码输入错误次数超过3次，请退出程序重新运行。";

class ServerTest : public PellsrvTest {
 protected:
  void SetUp() override {
    PellsrvTest::SetUp();
    // The first purview byte sets bit 0, the login right, so both users of group 1 can log in.
    // U2's code and password hold quotes for the matching cases.
    AddGroup(1, "01 00 00 00 00 00 00 00");
    AddUser("U1", "demo", "demo", "Demo", 1);
    AddUser("U2", "o'q", "it's", "Quote", 1);
    module_ = NewModule();
    auto login = LoginAs(module_, u"demo", u"demo");
    ASSERT_TRUE(login.ok()) << login.error;
    server_ = login.server;
  }
  void TearDown() override {
    // The server object is released before its module, and both are released before the base
    // fixture's TearDown.
    server_.Reset();
    module_.Reset();
    PellsrvTest::TearDown();
  }

  // ChangePwd's message, empty on success (then Value must be true).
  std::string ChangePwd(const ComPtr<IServer>& server, std::u16string_view uid, std::u16string_view oldPwd,
                        std::u16string_view newPwd) {
    BStr u(uid), o(oldPwd), n(newPwd);
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so the expectations below show that ChangePwd
    // writes the result on success and on failure alike.
    VARIANT_BOOL value = 7;
    HRESULT hr = server->ChangePwd(u.get(), o.get(), n.get(), &value);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(value, VARIANT_TRUE);
      return {};
    }
    EXPECT_EQ(value, VARIANT_FALSE);
    return TakeErrorDescription();
  }
  // Reads the column through the fixture's own query, not through the server object, so an
  // uncommitted change does not show.
  std::string Password(const std::string& uid) { return Scalar("select pwd from bempl where uid = " + Quoted(uid)); }

  std::string Report(const ComPtr<IServer>& server) {
    OleVariant value;
    // The report is comma-separated text: the online count, the number of names, then each name,
    // quoted when needed.
    EXPECT_EQ(server->OnlineQty(value.Receive()), S_OK);
    EXPECT_EQ(value.Type(), VT_ARRAY | VT_UI1);
    return BytesOf(value);
  }

  ComPtr<IPellServer> module_;
  ComPtr<IServer> server_;
};

TEST_F(ServerTest, OneDataObjectPerServerObject) {
  auto first = DataObjectOf(server_), again = DataObjectOf(server_);
  // Asking twice gives the same data object. A login through a second module gives another server
  // object with a data object of its own.
  EXPECT_EQ(first.get(), again.get());
  auto other = LoginAs(NewModule(), u"demo", u"demo");
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other.server.get(), server_.get());
  EXPECT_NE(DataObjectOf(other.server).get(), first.get());
  // The data object is the client's to use.
  EXPECT_EQ(ScalarThrough(first, "select count(*) from bempl"), "2");
}

TEST_F(ServerTest, ThreeWrongOldPasswordsThenTheLimitWithoutAStatement) {
  // Attempts one to three each give kWrongOld. From the fourth on, even the right old password
  // gets kChangeLimit, and the password stays demo, so nothing was written.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ChangePwd(server_, u"U1", u"bad", u"new"), kWrongOld);
  // With the right old password the change would be written; it is not.
  EXPECT_EQ(ChangePwd(server_, u"U1", u"demo", u"new"), kChangeLimit);
  EXPECT_EQ(ChangePwd(server_, u"U1", u"demo", u"new"), kChangeLimit);
  EXPECT_EQ(Password("U1"), "demo");

  // A new module's server object starts again.
  auto fresh = LoginAs(NewModule(), u"demo", u"demo");
  ASSERT_TRUE(fresh.ok());
  // The count belongs to the server object: a server from a new module succeeds at its first
  // attempt.
  EXPECT_EQ(ChangePwd(fresh.server, u"U1", u"demo", u"new"), "");
  EXPECT_EQ(Password("U1"), "new");
}

TEST_F(ServerTest, SuccessResetsTheCount) {
  // Trace: two failures, then a success that sets the count back. Three more failures each give
  // kWrongOld, and only the seventh call hits the limit.
  EXPECT_EQ(ChangePwd(server_, u"U1", u"bad", u"x"), kWrongOld);
  EXPECT_EQ(ChangePwd(server_, u"U1", u"bad", u"x"), kWrongOld);
  EXPECT_EQ(ChangePwd(server_, u"U1", u"demo", u"second"), "");
  EXPECT_EQ(Password("U1"), "second") << "not readable from a second attachment";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ChangePwd(server_, u"U1", u"bad", u"x"), kWrongOld);
  EXPECT_EQ(ChangePwd(server_, u"U1", u"second", u"third"), kChangeLimit);
  EXPECT_EQ(Password("U1"), "second");
}

TEST_F(ServerTest, UserAndPasswordMatchOnlyAsStored) {
  struct Case {
    const char16_t* uid;
    const char16_t* oldPwd;
    bool ok;
  };
  const Case cases[] = {
      {u"demo", u"demo", false},  // the login code is not the uid
      {u"U2", u"it's", true},     // quotes match stored quotes
      {u"U2", u"it''s", false},
      {u"U1' or '1'='1", u"x' or '1'='1", false},
  };
  for (const Case& c : cases) {
    // A fresh server object per case keeps each outcome apart from the attempt count the other
    // cases leave.
    auto fresh = LoginAs(NewModule(), u"demo", u"demo");
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(ChangePwd(fresh.server, c.uid, c.oldPwd, u"changed"), c.ok ? "" : kWrongOld)
        << Utf16ToUtf8(c.uid);
  }
  EXPECT_EQ(Password("U2"), "changed");
  EXPECT_EQ(Password("U1"), "demo");
}

TEST_F(ServerTest, NewPasswordIsCutToTheColumnAndKeepsItsBytes) {
  EXPECT_EQ(ChangePwd(server_, u"U1", u"demo", u"abcdefghijklmnopqrstuvwxyz"), "");
  EXPECT_EQ(Password("U1"), "abcdefghijklmnopqrst");
  EXPECT_EQ(ChangePwd(server_, u"U1", u"abcdefghijklmnopqrst", u"密码"), "");
  // The column holds the password as code page 936 bytes, not as the UTF-8 the test passed.
  EXPECT_EQ(Password("U1"), "\xC3\xDC\xC2\xEB");
  // The changed password logs in.
  EXPECT_TRUE(LoginAs(NewModule(), u"demo", u"密码").ok());
  // A character outside code page 936 is refused before anything is written, so the previous bytes
  // stay.
  EXPECT_EQ(ChangePwd(server_, u"U1", u"密码", u"\U0001F600"),
            "The text holds a character that code page 936 cannot represent: U+1F600");
  EXPECT_EQ(Password("U1"), "\xC3\xDC\xC2\xEB");
}

TEST_F(ServerTest, ChangeInsideAnOpenTransactionEndsWithIt) {
  auto d = DataObjectOf(server_);
  ASSERT_EQ(d->TranStart(), S_OK);
  EXPECT_EQ(ChangePwd(server_, u"U1", u"demo", u"inside"), "");
  // While the data object's transaction is open, the change is not seen by the fixture's read. The
  // rollback discards it with the transaction.
  EXPECT_EQ(Password("U1"), "demo");
  ASSERT_EQ(d->TranRollBack(), S_OK);
  EXPECT_EQ(Password("U1"), "demo");
}

TEST_F(ServerTest, OnlineReportListsTheSessions) {
  struct Case {
    std::vector<std::string> users;
    std::string third;
  };
  const Case cases[] = {
      {{}, ""},
      {{"Li Lei", "Han"}, "\"Li Lei\",Han"},
      {{""}, "\"\""},
      {{"Han", "Han"}, "Han,Han"},
      {{"a,b", "q\"t"}, "\"a,b\",\"q\"\"t\""},
  };
  for (const Case& c : cases) {
    OnlineUsers->Clear();
    for (const auto& u : c.users) OnlineUsers->Add(u);
    // The fields trace as 4 and the list's size. For the last case this gives "4,2,", then a,b
    // quoted for its comma and q"t quoted with its quote doubled.
    OnlineCount = 4;
    EXPECT_EQ(Report(server_), "4," + std::to_string(c.users.size()) + "," + c.third);
  }
}

TEST_F(ServerTest, OnlineReportFollowsLoginsAndModules) {
  EXPECT_EQ(Report(server_), "1,1,Demo");
  auto second = NewModule();
  auto login = LoginAs(second, u"o'q", u"it's");
  ASSERT_TRUE(login.ok()) << login.error;
  EXPECT_EQ(Report(server_), "2,2,Demo,Quote");
  auto idle = NewModule();
  // A module created without a login does not change a report taken right after it.
  EXPECT_EQ(Report(login.server), "2,2,Demo,Quote") << "a module is counted from the next store on";
  second.Reset();
  // Releasing the second module drops its user's name while the first field stays 2.
  EXPECT_EQ(Report(server_), "2,1,Demo");
}

}  // namespace
}  // namespace pellsrv_test
