// The reference check before a deletion reads the delta's "TABLE_NAME" and
// "RefExceptTables" as their bytes, as the provider reads "TABLE_NAME": a
// table whose stored name is no code page 936 text is checked, and left
// out, like any other.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/CodePage.h"
#include "server/tests/PellsrvFixture.h"

namespace pellsrv_test {
namespace {

// Firebird keeps names as UTF-8 and hands their bytes over unchanged. Read
// as code page 936, both names end in a lone lead byte (A8, 90), so no
// wide string stands for them.
const std::string kParent = "\xE8\xA1\xA8";  // 表
const std::string kChild = "\xE5\xAD\x90";   // 子

OleVariant Bytes(const std::string& text) { return OleVariant::ByteArray(text.data(), text.size()); }

class RefCheckBytesTest : public PellsrvTest {
 protected:
  void SetUp() override {
    PellsrvTest::SetUp();
    ASSERT_EQ(AnsiToWide(kParent).back(), u'\xFFFD');
    ASSERT_EQ(AnsiToWide(kChild).back(), u'\xFFFD');
    db_.ExecScript("create table \"" + kParent + "\" (id varchar(10) not null primary key);"
                   "create table \"" + kChild + "\" (id integer not null primary key,"
                   "  p varchar(10) references \"" + kParent + "\"(id) on delete cascade);"
                   "create table ref1 (id integer not null primary key,"
                   "  p varchar(10) references \"" + kParent + "\"(id) on delete cascade);"
                   "insert into \"" + kParent + "\" values ('K1');"
                   "insert into \"" + kChild + "\" values (1, 'K1');"
                   "insert into \"" + kChild + "\" values (2, 'K1');"
                   "insert into ref1 values (1, 'K1')");
    d_ = NewDataObject();
  }
  void TearDown() override {
    d_.Reset();
    PellsrvTest::TearDown();
  }

  // Deletes K1 with the check asked for; the refusal's message, empty
  // when the delta was applied with no failed record.
  std::string DeleteK1(const OleVariant& except) {
    auto rows = Rows(ExecDS(d_, "select id from \"" + kParent + "\"", Null(), Names({u"ID"})));
    EXPECT_FALSE(rows->Eof());
    rows->Delete();
    rows->SetOptionalParam("TABLE_NAME", Bytes(kParent), TParamDelta::Include);
    rows->SetOptionalParam("CheckRefBeforeDelete", OleVariant(true), TParamDelta::Include);
    if (!except.IsEmpty()) rows->SetOptionalParam("RefExceptTables", except, TParamDelta::Include);
    LONG failed = -1;
    HRESULT hr = d_->Update(CompressVariant(rows->Delta()).get(), &failed);
    if (FAILED(hr)) return TakeErrorDescription();
    EXPECT_EQ(failed, 0);
    return {};
  }
  int Rows_(const std::string& table) { return Count("\"" + table + "\""); }

  ComPtr<IDSObj> d_;
};

TEST_F(RefCheckBytesTest, NamesThatAreNoCodePageTextAreCheckedAsTheirBytes) {
  const struct {
    const char* what;
    OleVariant except;
    std::string error;  // empty: applied
  } cases[] = {
      {"every reference counted", OleVariant(), "此数据被引用3次，无法删除。"},
      {"a wide except list", OleVariant(u"ref1"), "此数据被引用2次，无法删除。"},
      {"the child left out by its bytes", Bytes(kChild), "此数据被引用1次，无法删除。"},
      {"both left out: applied", Bytes(kChild + ",REF1"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DeleteK1(c.except), c.error);
    const bool applied = c.error.empty();
    EXPECT_EQ(Rows_(kParent), applied ? 0 : 1);
    EXPECT_EQ(Rows_(kChild), applied ? 0 : 2);
    EXPECT_EQ(Count("ref1"), applied ? 0 : 1);
  }
}

}  // namespace
}  // namespace pellsrv_test
