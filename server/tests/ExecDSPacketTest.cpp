// ExecDS writes its packet from the cursor: the same compressed bytes as
// the data set route (the rows fetched into a data set, marked, written by
// DataSetToPacket and compressed whole), whatever the chunk size of the
// held rows, and the same errors in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "server/tests/PellsrvFixture.h"
#include "server/tests/PinFirebird.h"

namespace pellsrv_test {
namespace {

constexpr int kRows = 1500;
constexpr int kBigBlob = 100000;

class ExecDSPacketTest : public PellsrvTest {
 protected:
  void SetUp() override {
    PellsrvTest::SetUp();
    db_.ExecScript(
        "create table a (id integer not null primary key, s smallint, i integer, b bigint,"
        " n4 numeric(4,2), n9 numeric(9,3), n18 numeric(18,4), f float, d double precision,"
        " ok boolean, dt date, tm time, ts timestamp, c char(6), v varchar(40),"
        " memo blob sub_type 1, bin blob sub_type 0)");
    // Every seventh row null but for its key; a blob larger than any chunk
    // in every 300th; text in code page 936 throughout.
    db_.Exec(
        "execute block as declare n integer = 1; declare big blob sub_type 0; begin"
        " while (n <= " + std::to_string(kRows) + ") do begin"
        "  if (mod(n, 7) = 0) then insert into a (id) values (:n); else begin"
        "   big = null;"
        "   if (mod(n, 300) = 1) then begin"
        "    big = '';"
        "    while (char_length(big) < " + std::to_string(kBigBlob) + ") do big = big || rpad('', 20000, 'blob' || n);"
        "   end"
        "   insert into a values (:n, mod(:n, 32000) - 16000, :n * 1000, :n * 100000000007,"
        "    :n / 100.0, -:n / 1000.0, :n * 12345.6789, :n / 3.0, -:n / 7.0, mod(:n, 2) = 0,"
        "    dateadd(:n day to date '1900-01-01'), dateadd(:n * 37 second to time '00:00:00'),"
        "    dateadd(:n minute to timestamp '2024-02-29 23:59:59.1234'),"
        "    iif(mod(:n, 3) = 0, '', '\xD6\xD0'), '\xD6\xD0\xCE\xC4 \xD0\xD0' || :n,"
        "    iif(mod(:n, 5) = 0, '', '\xB1\xB8\xD7\xA2 memo ' || :n), :big);"
        "  end"
        "  n = n + 1;"
        " end end");
  }
  void TearDown() override {
    wire_testing::HeldChunkBytes = savedChunk_;
    PinFirebirdLibraries();  // also run under ThreadSanitizer (label concurrency)
    PellsrvTest::TearDown();
  }

  // The data set route: every row fetched into a data set first.
  OleVariant Reference(const std::string& sql, const OleVariant& keys, const OleVariant& noUpdate) {
    std::unique_ptr<TDataSet> result;
    Connection().Execute(sql, nullptr, &result);
    MarkKeyFields(*result, keys.get());
    ClearUpdateFlags(*result, noUpdate.get());
    return DataSetToPacket(result.get());
  }

  std::size_t savedChunk_ = wire_testing::HeldChunkBytes;
};

TEST_F(ExecDSPacketTest, SameBytesAsTheDataSetRoute) {
  struct Case {
    const char* what;
    std::string sql;
    OleVariant keys, noUpdate;
    int rows;
  };
  const Case cases[] = {
      {"no rows", "select * from a where id < 0", Names({u"ID"}), Null(), 0},
      {"one row", "select * from a where id = 1", Null(), Null(), 1},
      {"a row of nulls", "select * from a where id = 7", Null(), Names({u"v"}), 1},
      {"every row, every type, an untyped null", "select a.*, null as nothing from a order by id",
       Names({u"ID", u"v"}), Names({u"MEMO", u"bin"}), kRows},
      {"a field both key and no-update", "select id, v from a order by id desc", Names({u"ID"}), Names({u"id"}),
       kRows},
  };
  // Chunks smaller than a record, a few records, many, and the default.
  const std::size_t chunks[] = {61, 4096, 65536, savedChunk_};
  auto d = NewDataObject();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected = VariantToString(Reference(c.sql, c.keys, c.noUpdate));
    for (std::size_t chunk : chunks) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      wire_testing::HeldChunkBytes = chunk;
      OleVariant packet = ExecDS(d, c.sql, Null(), c.keys, c.noUpdate);
      EXPECT_EQ(VariantToString(packet), expected);
      EXPECT_EQ(Rows(packet)->RecordCount(), c.rows);
    }
  }
}

TEST_F(ExecDSPacketTest, TheFixtureHoldsWhatTheCasesNeed) {
  auto rows = Rows(ExecDS(NewDataObject(), "select bin, v, s from a order by id"));
  std::size_t biggest = 0, nulls = 0;
  bool chinese = false;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    if (rows->Fields(1).IsNull()) ++nulls;
    biggest = std::max(biggest, rows->Fields(0).AsString().size());
    chinese = chinese || rows->Fields(1).AsString().rfind("\xD6\xD0\xCE\xC4", 0) == 0;
  }
  EXPECT_GT(biggest, std::size_t{65536});
  EXPECT_EQ(nulls, std::size_t{kRows / 7});
  EXPECT_TRUE(chinese);
}

// The marks are applied before the first row: an unknown name fails even
// where fetching the rows would fail (a division by zero in the second).
TEST_F(ExecDSPacketTest, UnknownKeyOrNoUpdateFieldFailsBeforeAnyRow) {
  auto d = NewDataObject();
  const std::string failing = "select id, 1 / (id - 2) as q from a order by id";
  std::string fetchError = ThrownBy([&] { Reference(failing, Null(), Null()); });
  ASSERT_FALSE(fetchError.empty());
  EXPECT_EQ(ExecDSError(d, Sql(failing)), fetchError);
  EXPECT_EQ(ExecDSError(d, Sql(failing), Null(), Names({u"xyz"})), "DEV错误：字段xyz不存在");
  EXPECT_EQ(ExecDSError(d, Sql(failing), Null(), Names({u"id"}), Names({u"q", u"zz"})), "DEV错误：字段zz不存在");
}

// A failure late in the fetch, with the first pass busy on its thread,
// gives the route's message, and the next call is served.
TEST_F(ExecDSPacketTest, FailureDuringTheFetchGivesItsMessageAndTheNextCallIsServed) {
  wire_testing::HeldChunkBytes = 512;
  auto d = NewDataObject();
  const std::string failing = "select a.*, 1 / (id - 1400) from a order by id";
  std::string fetchError = ThrownBy([&] { Reference(failing, Null(), Null()); });
  ASSERT_FALSE(fetchError.empty());
  EXPECT_EQ(ExecDSError(d, Sql(failing)), fetchError);
  const std::string good = "select * from a order by id";
  EXPECT_EQ(VariantToString(ExecDS(d, good)), VariantToString(Reference(good, Null(), Null())));
}

TEST_F(ExecDSPacketTest, StatementWithoutACursorRunsThenFailsBeforeTheMarks) {
  auto d = NewDataObject();
  EXPECT_EQ(ExecDSError(d, Sql("update a set v = 'u' where id < 3"), Null(), Names({u"xyz"})),
            "Cursor not returned from Query");
  EXPECT_EQ(Count("a", "v = 'u'"), 2);
}

}  // namespace
}  // namespace pellsrv_test
