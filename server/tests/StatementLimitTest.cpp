// SQL text against the engine's longest statement: the engine's own limit,
// and a client's packet refused before it is inflated past it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "server/Messages.h"
#include "server/tests/PellsrvFixture.h"
#include "server/tests/SqlBomb.h"

namespace pellsrv_test {
namespace {

constexpr const char* kSelectOne = "select 1 from rdb$database";

std::string TooLong(std::uint32_t declared) {
  char text[256];
  std::snprintf(text, sizeof text, msg::kStatementTooLong, static_cast<unsigned>(declared),
                static_cast<unsigned>(kLongestStatement));
  return text;
}

// A statement of exactly `size` bytes: a select padded with blanks.
std::string Padded(std::size_t size) {
  std::string text = kSelectOne;
  text.resize(size, ' ');
  return text;
}

int inflateSteps = 0;
void CountStep() { ++inflateSteps; }

class StatementLimitTest : public PellsrvTest {
 protected:
  void SetUp() override {
    PellsrvTest::SetUp();
    d_ = NewDataObject();
    inflateSteps = 0;
    wire_testing::InflateProgress = &CountStep;
  }
  void TearDown() override {
    wire_testing::InflateProgress = nullptr;
    ClientInflateLimitSetting = kDefaultInflateLimit;
    d_.Reset();
    PellsrvTest::TearDown();
  }
  ComPtr<IDSObj> d_;
};

// The limit is the engine's: a statement of that many bytes runs, one byte
// more is refused by the engine itself (sent past the library's check).
TEST_F(StatementLimitTest, EngineTakesTheLongestStatementAndNotOneByteMore) {
  EXPECT_NO_THROW(Connection().Execute(Padded(kLongestStatement), nullptr));
  std::string refusal = ThrownBy([&] { Connection().Execute(Padded(kLongestStatement + 1), nullptr); });
  EXPECT_NE(refusal.find("too long"), std::string::npos) << refusal;
}

// Through ExecDS and Exec, as a client sends its text.
TEST_F(StatementLimitTest, LongerTextIsRefusedBeforeItIsInflated) {
  const struct {
    const char* what;
    OleVariant packet;
    std::string error;  // empty: runs and gives its row
  } cases[] = {
      {"the longest statement runs", sql_bomb::Packet(kSelectOne, kLongestStatement), ""},
      {"one byte more", sql_bomb::Packet(kSelectOne, kLongestStatement + 1), TooLong(kLongestStatement + 1)},
      {"250 MiB of blanks", sql_bomb::Packet(kSelectOne, 250u << 20), TooLong(250u << 20)},
      // The claim alone decides: the stream holds a few bytes.
      {"a length field at its maximum", sql_bomb::Packet(kSelectOne, 100, 0xFFFFFFFFu), TooLong(0xFFFFFFFFu)},
      // The stream holds 250 MiB; the inflation stops at the limit.
      {"a stream longer than its claim", sql_bomb::Packet(kSelectOne, 250u << 20, kLongestStatement), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    inflateSteps = 0;
    if (c.error.empty()) {
      OleVariant rows;
      ASSERT_EQ(d_->ExecDS(c.packet.get(), Null().get(), Null().get(), Null().get(), rows.Receive()), S_OK)
          << TakeErrorDescription();
      EXPECT_EQ(Rows(rows)->Fields(0).AsString(), "1");
      LONG n = -1;
      EXPECT_EQ(d_->Exec(c.packet.get(), Null().get(), &n), S_OK) << TakeErrorDescription();
    } else {
      EXPECT_EQ(ExecDSError(d_, c.packet), c.error);
      EXPECT_EQ(ExecError(d_, c.packet), c.error);
      EXPECT_EQ(inflateSteps, 0) << "bytes were inflated before the refusal";
    }
  }
  // The library's own statements go the same way: a reference count whose
  // table name makes its query too long.
  LONG count = -1;
  BStr table(std::u16string(kLongestStatement, u'T')), value(u"1"), none(u"");
  HRESULT hr = d_->RefCount(table.get(), value.get(), none.get(), &count);
  EXPECT_EQ(ErrorOf(hr).rfind("SQL语句长度为", 0), 0u);
  EXPECT_EQ(count, 0);
}

// A cap below the engine's limit keeps its own message; a cap above it
// does not lift the statement limit.
TEST_F(StatementLimitTest, TheSmallerOfCapAndLimitHolds) {
  ClientInflateLimitSetting = 1u << 20;
  std::string capped = ExecDSError(d_, sql_bomb::Packet(kSelectOne, 2u << 20));
  EXPECT_NE(capped.find("MaxInflatedBytes"), std::string::npos) << capped;
  EXPECT_EQ(ExecDSError(d_, sql_bomb::Packet(kSelectOne, 20u << 20)), TooLong(20u << 20));
  ClientInflateLimitSetting = 0x7FFFFFFFu;
  EXPECT_EQ(ExecDSError(d_, sql_bomb::Packet(kSelectOne, kLongestStatement + 1)), TooLong(kLongestStatement + 1));
}

// Deltas keep the general cap: a changed row of 12 MB is applied.
TEST_F(StatementLimitTest, DeltasPassTheStatementLimit) {
  db_.ExecScript("create table big (id integer not null primary key, b blob sub_type 0);"
                 "insert into big values (1, 'small')");
  auto rows = Rows(ExecDS(d_, "select id, b from big", Null(), Names({u"ID"})));
  rows->Edit();
  rows->Fields(1).SetAsString(std::string(12u << 20, 'x'));
  rows->Post();
  rows->SetOptionalParam("TABLE_NAME", OleVariant(u"BIG"), TParamDelta::Include);
  OleVariant delta = CompressVariant(rows->Delta());
  ASSERT_GT(*PacketLengthField(delta.get()), kLongestStatement);
  LONG failed = -1;
  ASSERT_EQ(d_->Update(delta.get(), &failed), S_OK) << TakeErrorDescription();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Scalar("select octet_length(b) from big"), std::to_string(12u << 20));
}

}  // namespace
}  // namespace pellsrv_test
