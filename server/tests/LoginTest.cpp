// The remote data module: Login and its attempt limit, the login rights,
// text in code page 936, the online count and list, IAppServer, and a
// module whose set-up fails.
#include <gtest/gtest.h>

#include "server/Messages.h"
#include "server/tests/PellsrvFixture.h"

namespace pellsrv_test {
namespace {

const std::string kLoginFailed = "登录失败：用户名密码错误或没有登录权限！";
const std::string kAttempts = "密码输入错误3次，请退出程序重新运行。";

class LoginTest : public PellsrvTest {
 protected:
  // Every test starts with group 1, whose purview has 0x01 as its first byte, and user U1, with
  // code demo, password demo and name Demo, in that group.
  void SetUp() override {
    PellsrvTest::SetUp();
    AddGroup(1, "01 00 00 00 00 00 00 00");
    AddUser("U1", "demo", "demo", "Demo", 1);
  }
};

TEST_F(LoginTest, SuccessReturnsTheServerObjectAndVersion) {
  auto module = NewModule();
  // The client sends 9.9.9, but Ver comes back as the server's 1.3.6. It does so again after the
  // failed call below.
  auto login = LoginAs(module, u"demo", u"demo", u"9.9.9");
  ASSERT_TRUE(login.ok()) << login.error;
  EXPECT_EQ(login.value.Type(), VT_DISPATCH);
  ASSERT_TRUE(login.server);
  EXPECT_EQ(login.ver, u"1.3.6");
  EXPECT_EQ(OnlineUsers->Items(), std::vector<std::string>{"Demo"});
  EXPECT_EQ(OnlineCount, 1);

  // A failed login on the same module gives Null rather than the server object and leaves Ver set.
  auto failed = LoginAs(module, u"demo", u"wrong", u"");
  EXPECT_EQ(failed.error, kLoginFailed);
  EXPECT_EQ(failed.ver, u"1.3.6");
  EXPECT_TRUE(failed.value.IsNull());
}

// A module allows three Login calls. The fourth and any later call give kAttempts, whether the
// earlier calls succeeded or failed.
TEST_F(LoginTest, FourthLoginOnAModuleFailsWhateverCameBefore) {
  struct Case {
    const char* what;
    const char16_t* passwords[3];
  };
  const Case cases[] = {
      {"three successes", {u"demo", u"demo", u"demo"}},
      {"three failures", {u"x", u"y", u"z"}},
      {"mixed", {u"x", u"demo", u"y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto module = NewModule();
    for (const char16_t* password : c.passwords) {
      auto r = LoginAs(module, u"demo", password);
      EXPECT_EQ(r.ok(), std::u16string_view(password) == u"demo") << r.error;
    }
    // The online list is taken before the refused calls, to show that they add no entry.
    const std::size_t online = OnlineUsers->Count();
    for (int again = 0; again < 2; ++again) {
      auto fourth = LoginAs(module, u"demo", u"demo");
      EXPECT_EQ(fourth.error, kAttempts);
      EXPECT_TRUE(fourth.value.IsNull());
      EXPECT_EQ(fourth.ver, u"1.3.6");
    }
    EXPECT_EQ(OnlineUsers->Count(), online);
    // A new module may log in again.
    EXPECT_TRUE(LoginAs(NewModule(), u"demo", u"demo").ok());
  }
}

// From the cases: a purview of 8 or 16 bytes whose first byte has bit 0 set logs in. A length of
// 12, an even first byte, bit 0 only in a later byte, Null, or no group row all give kLoginFailed.
// Zero bytes give "Stream read error" instead.
TEST_F(LoginTest, ThePurviewDecidesTheRight) {
  struct Case {
    const char* what;
    const char* purview;  // hex; nullptr: Null
    bool group;           // false: the user's group has no row
    std::string error;    // empty: logs in
  };
  const Case cases[] = {
      {"8 bytes, first 0x01", "01 00 00 00 00 00 00 00", true, ""},
      {"16 bytes, first 0x03", "03 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF", true, ""},
      {"8 bytes, first 0xFF", "FF 00 00 00 00 00 00 00", true, ""},
      {"12 bytes", "01 00 00 00 00 00 00 00 00 00 00 00", true, kLoginFailed},
      {"first byte even", "02 FF FF FF FF FF FF FF", true, kLoginFailed},
      {"bit 0 only in a later byte", "00 01 01 01 01 01 01 01", true, kLoginFailed},
      {"Null", nullptr, true, kLoginFailed},
      {"no group row", nullptr, false, kLoginFailed},
      {"0 bytes", "", true, "Stream read error"},
  };
  // Each case gets its own group and user, from gid 11 on (code "u11", name "Nu11"), so no rows
  // from earlier cases match.
  int gid = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++gid;
    // When group is false, the user still points at gid, which has no group row.
    if (c.group) AddGroup(gid, c.purview);
    std::string code = "u" + std::to_string(gid);
    AddUser(code, code, "pw", "N" + code, gid);
    auto r = LoginAs(NewModule(), Utf8ToUtf16(code), u"pw");
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.ok(), c.error.empty());
  }
}

// A login needs exactly one row that matches the code and the password exactly and has valid equal
// to 1.
TEST_F(LoginTest, RowsThatDoNotMatchExactlyOnceRefuse) {
  AddUser("U2", "off", "pw", "Off", 1, 0);
  AddUser("U3", "twice", "pw", "T1", 1);
  AddUser("U4", "twice", "pw", "T2", 1);
  // The stored code and password hold single quotes. The cases show that they are compared as
  // given, so the doubled-quote and query-shaped inputs find no row.
  AddUser("U5", "o'neil", "a'b", "Quote", 1);
  struct Case {
    const char16_t* code;
    const char16_t* password;
    bool ok;
  };
  const Case cases[] = {
      {u"demo", u"Demo", false},      // passwords compare exactly
      {u"nobody", u"demo", false},    // no row
      {u"off", u"pw", false},         // valid is not 1
      {u"twice", u"pw", false},       // two rows
      {u"o'neil", u"a'b", true},      // quotes match stored quotes
      {u"o'neil", u"a", false},
      {u"o'neil", u"a''b", false},
      {u"x' or '1'='1", u"x' or '1'='1", false},
      {u"demo' --", u"anything", false},
      {u"", u"", false},
      {u"demo", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.code) + " / " + Utf16ToUtf8(c.password));
    auto r = LoginAs(NewModule(), c.code, c.password);
    EXPECT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error, kLoginFailed);
    }
  }
  // A null BSTR is the empty text.
  BSTR ver = nullptr;
  OleVariant value;
  // Login is called directly with null BSTRs for the code and the password. It is still refused,
  // still writes the version into ver, and the caller frees ver.
  EXPECT_EQ(ErrorOf(NewModule()->Login(nullptr, nullptr, &ver, value.Receive())), kLoginFailed);
  EXPECT_EQ(BStrView(ver), u"1.3.6");
  SysFreeString(ver);
}

TEST_F(LoginTest, ChineseTextTravelsAsCodePage936) {
  // 张三 / 密码 / 张三丰 in code page 936.
  AddUser("U9", "\xD5\xC5\xC8\xFD", "\xC3\xDC\xC2\xEB", "\xD5\xC5\xC8\xFD\xB7\xE1", 1);
  auto module = NewModule();
  auto login = LoginAs(module, u"张三", u"密码");
  ASSERT_TRUE(login.ok()) << login.error;
  OleVariant report;
  // The report holds two counts, both 1 here, then the stored name in its code page 936 bytes.
  ASSERT_EQ(login.server->OnlineQty(report.Receive()), S_OK);
  EXPECT_EQ(BytesOf(report), "1,1,\xD5\xC5\xC8\xFD\xB7\xE1");

  // A character code page 936 cannot hold is refused, and counts.
  auto bad = LoginAs(module, u"张三", u"密\U0001F600");
  EXPECT_EQ(bad.error, "The text holds a character that code page 936 cannot represent: U+1F600");
  EXPECT_EQ(LoginAs(module, u"\xD800", u"x").error,
            "The text holds a character that code page 936 cannot represent: U+D800");
  EXPECT_EQ(LoginAs(module, u"张三", u"密码").error, kAttempts);
  // Only the one successful login is listed.
  EXPECT_EQ(OnlineUsers->Count(), 1u);

}

// The name only labels the session: a stored name with bytes that no
// character stands for logs in all the same, and the online list keeps the
// stored bytes, given back byte for byte and removed again by the module's
// end.
TEST_F(LoginTest, StoredNameThatIsNoTextStillLogsInAndIsListedAsStored) {
  // Stored names whose bytes are not valid code page 936 text.
  const std::string names[] = {"a\xFF", "\xB5\xC7\x81", "\xFF"};
  int uid = 10;
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    const std::string code = "odd" + std::to_string(uid);
    AddUser("U" + std::to_string(uid++), code, "pw", name, 1);
    auto kept = NewModule();
    // The module kept alive holds the Demo entry, so the inner report lists two names: Demo first,
    // then the odd stored name.
    ASSERT_TRUE(LoginAs(kept, u"demo", u"demo").ok());
    {
      auto module = NewModule();
      auto login = LoginAs(module, Utf8ToUtf16(code), u"pw");
      ASSERT_TRUE(login.ok()) << login.error;
      OleVariant report;
      ASSERT_EQ(login.server->OnlineQty(report.Receive()), S_OK);
      EXPECT_EQ(BytesOf(report), "2,2,Demo," + name);
    }
    // Once the inner module ends, its entry goes and only Demo remains.
    EXPECT_EQ(OnlineUsers->Items(), (std::vector<std::string>{"Demo"}));
  }
}

TEST_F(LoginTest, OnlineCountIsTheNumberOfLiveModulesAtEachStore) {
  auto a = NewModule(), b = NewModule(), c = NewModule();
  EXPECT_EQ(OnlineCount, 0) << "creation stores nothing";
  ASSERT_TRUE(LoginAs(b, u"demo", u"demo").ok());
  // The count is stored at login: b logs in while a, b and c are alive, so 3.
  EXPECT_EQ(OnlineCount, 3);
  a.Reset();
  // Ending module a lowers the count at once to 2, the two modules still alive.
  EXPECT_EQ(OnlineCount, 2);
  auto d = NewModule();
  // Creating d changes nothing, because only a login stores a count. Its login then stores 3 (b, c
  // and d).
  EXPECT_EQ(OnlineCount, 2);
  ASSERT_TRUE(LoginAs(d, u"demo", u"demo").ok());
  EXPECT_EQ(OnlineCount, 3);
  EXPECT_EQ(OnlineUsers->Items(), (std::vector<std::string>{"Demo", "Demo"}));
  b.Reset();
  c.Reset();
  d.Reset();
  EXPECT_EQ(OnlineCount, 0);
  EXPECT_EQ(OnlineUsers->Count(), 0u);
}

TEST_F(LoginTest, TwoLoginsGiveOneServerObjectAndTwoEntries) {
  AddUser("U2", "li", "pw", "Li", 1);
  // An entry "Li" is placed first, before any login, to show which "Li" the module removes.
  OnlineUsers->Add("Li");
  auto module = NewModule();
  auto first = LoginAs(module, u"demo", u"demo");
  auto second = LoginAs(module, u"li", u"pw");
  ASSERT_TRUE(first.ok() && second.ok());
  // The second login on a module gives the same server object and appends a second entry.
  EXPECT_EQ(first.server.get(), second.server.get());
  EXPECT_EQ(first.value.AsDispatch().get(), second.value.AsDispatch().get());
  EXPECT_EQ(OnlineUsers->Items(), (std::vector<std::string>{"Li", "Demo", "Li"}));
  // The module goes with the later name, and only its first entry.
  module.Reset();
  EXPECT_EQ(OnlineUsers->Items(), (std::vector<std::string>{"Demo", "Li"}));
}

// A module that never logged in has an empty name. Of {"a", "", "b", ""} it removes the first "",
// and the count of 1 is the kept module.
TEST_F(LoginTest, ModuleThatNeverLoggedInRemovesTheFirstEmptyEntry) {
  for (const char* entry : {"a", "", "b", ""}) OnlineUsers->Add(entry);
  auto kept = NewModule();
  NewModule().Reset();
  EXPECT_EQ(OnlineUsers->Items(), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(OnlineCount, 1);
}

TEST_F(LoginTest, AppServerKnowsNoProviders) {
  auto module = NewModule();
  OleVariant names;
  ASSERT_EQ(module->AS_GetProviderNames(names.Receive()), S_OK);
  ASSERT_EQ(names.Type(), VT_ARRAY | VT_VARIANT);
  // The bounds give high minus low plus one = 0, an empty array.
  EXPECT_EQ(names.HighBound() - names.LowBound() + 1, 0);

  BStr provider(u"dspUsers");
  const std::string expected = "Provider not exported: dspUsers";
  OleVariant result, owner, params, data;
  LONG count = -1;
  // Each AS_ call that names a provider fails with the same message.
  EXPECT_EQ(ErrorOf(module->AS_ApplyUpdates(provider.get(), Null().get(), -1, &count, owner.ptr(),
                                            result.Receive())),
            expected);
  EXPECT_EQ(ErrorOf(module->AS_GetRecords(provider.get(), -1, &count, 0, nullptr, params.ptr(), owner.ptr(),
                                          result.Receive())),
            expected);
  EXPECT_EQ(ErrorOf(module->AS_DataRequest(provider.get(), Null().get(), result.Receive())), expected);
  EXPECT_EQ(ErrorOf(module->AS_GetParams(provider.get(), owner.ptr(), result.Receive())), expected);
  EXPECT_EQ(ErrorOf(module->AS_RowRequest(provider.get(), Null().get(), 0, owner.ptr(), result.Receive())),
            expected);
  EXPECT_EQ(ErrorOf(module->AS_Execute(provider.get(), nullptr, params.ptr(), owner.ptr())), expected);
}

TEST_F(LoginTest, ModuleWhoseSetUpFailsIsNotHandedOut) {
  // A singleton whose hold was given up: the module's server object is then
  // refused the connection, and the set-up fails.
  TConnect* connect = TConnect::Create();
  // Giving up the singleton's hold on its connection makes the module's set-up fail.
  connect->FConnection.Release();
  ComPtr<IPellServer> module;
  EXPECT_EQ(CreateModule(&module), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), msg::kRefusedConnection);
  EXPECT_FALSE(module);
  // While connect lives, AdjustCount(0) is expected to give 1, and 0 after Destroy.
  EXPECT_EQ(TSingleton::AdjustCount(0), 1) << "the failed set-up kept its reference";
  connect->Destroy();
  EXPECT_EQ(TSingleton::AdjustCount(0), 0);
  // A sound set-up afterwards still works.
  EXPECT_TRUE(LoginAs(NewModule(), u"demo", u"demo").ok());
}

}  // namespace
}  // namespace pellsrv_test
