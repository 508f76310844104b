// A password change whose update the database refuses: the call fails with
// a message of its own, the stored password stays, and the attempt counts.
#include <gtest/gtest.h>

#include "server/Messages.h"
#include "server/tests/PellsrvFixture.h"

namespace pellsrv_test {
namespace {

const std::string kNotSaved = msg::kPasswordNotSaved;
const std::string kChangeLimit = msg::kChangePwdAttempts;

class ChangePwdRefusedTest : public PellsrvTest {
 protected:
  void SetUp() override {
    PellsrvTest::SetUp();
    AddGroup(1, "01 00 00 00 00 00 00 00");
    AddUser("U1", "demo", "demo", "Demo", 1);
    // The trigger refuses one new password and lets every other through.
    db_.ExecScript("create exception pwd_refused 'this password is refused'");
    db_.Exec(
        "create trigger bempl_refuse for bempl before update as begin"
        " if (new.pwd = 'refused') then exception pwd_refused; end");
    auto login = LoginAs(NewModule(), u"demo", u"demo");
    ASSERT_TRUE(login.ok()) << login.error;
    server_ = login.server;
  }
  void TearDown() override {
    server_.Reset();
    PellsrvTest::TearDown();
  }

  struct Outcome {
    HRESULT hr = E_FAIL;
    VARIANT_BOOL value = 7;
    std::string error;
  };
  Outcome ChangePwd(std::u16string_view oldPwd, std::u16string_view newPwd) {
    BStr u(u"U1"), o(oldPwd), n(newPwd);
    Outcome r;
    r.hr = server_->ChangePwd(u.get(), o.get(), n.get(), &r.value);
    if (FAILED(r.hr)) r.error = TakeErrorDescription();
    return r;
  }
  std::string Password() { return Scalar("select pwd from bempl where uid = 'U1'"); }

  ComPtr<IServer> server_;
};

TEST_F(ChangePwdRefusedTest, RefusedUpdateFailsTheCallAndKeepsThePassword) {
  const struct {
    const char* what;
    bool inTransaction;  // the shared transaction open around the call
  } cases[] = {{"own transaction", false}, {"inside the shared transaction", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dsobj = DataObjectOf(server_);
    if (c.inTransaction) {
      ASSERT_EQ(dsobj->TranStart(), S_OK);
    }
    Outcome refused = ChangePwd(u"demo", u"refused");
    EXPECT_TRUE(FAILED(refused.hr));
    EXPECT_EQ(refused.value, VARIANT_FALSE);
    EXPECT_EQ(refused.error, kNotSaved);
    if (c.inTransaction) {
      ASSERT_EQ(dsobj->TranCommit(), S_OK);
    }
    EXPECT_EQ(Password(), "demo");

    // Any other password goes through, and sets the count back to 0.
    Outcome changed = ChangePwd(u"demo", u"other");
    EXPECT_EQ(changed.hr, S_OK) << changed.error;
    EXPECT_EQ(changed.value, VARIANT_TRUE);
    EXPECT_EQ(Password(), "other");
    ASSERT_EQ(ChangePwd(u"other", u"demo").hr, S_OK);
  }
}

// A refused update is a failed attempt: three of them reach the limit.
TEST_F(ChangePwdRefusedTest, RefusedUpdatesCountAsAttempts) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ChangePwd(u"demo", u"refused").error, kNotSaved);
  EXPECT_EQ(ChangePwd(u"demo", u"other").error, kChangeLimit);
  EXPECT_EQ(Password(), "demo");
}

}  // namespace
}  // namespace pellsrv_test
