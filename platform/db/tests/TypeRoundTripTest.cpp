// Values through a table and back into a data set: the type of each column
// as the data set sees it, and the value unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/data/DataSet.h"
#include "platform/data/Params.h"
#include "platform/data/SqlDateTime.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/testing/TestDatabase.h"

namespace {

// Builds a VT_DATE variant directly, so the value is bound as an OLE date number, not as text.
OleVariant OleDate(double date) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DATE;
  v.date = date;
  return OleVariant(v);
}

// The size comes from the view, so zero bytes inside the data are kept.
OleVariant Bytes(std::string_view bytes) { return OleVariant::ByteArray(bytes.data(), bytes.size()); }

struct TypeCase {
  const char* column;       // the column's SQL type
  TFieldType paramType;     // how the value is bound
  OleVariant value;
  TFieldType fieldType;     // what the data set makes of the column
  std::string text;         // the value read back: text form, or the bytes
};

class TypeRoundTripTest : public ::testing::Test {
 protected:
  // Stores `c.value` through a parameter in a column of type `c.column` and
  // reads it back with a select.
  std::unique_ptr<TDataSet> RoundTrip(const TypeCase& c) {
    // recreate replaces the table v of the previous case, so each case starts with one column of
    // its own type and no rows.
    db_.ExecScript(std::string("recreate table v (x ") + c.column + ")");
    // A fresh connection for each call; the insert and the select both run on it, and it is
    // destroyed when RoundTrip returns.
    TSQLConnection connection;
    db_.Configure(connection);
    TParams params;
    // The parameter x is bound as c.paramType, which may differ from the column's type; that
    // conversion is what several cases test.
    params.CreateParam(c.paramType, "x", ptInput).SetValue(c.value);
    connection.Execute("insert into v (x) values (:x)", &params);
    std::unique_ptr<TDataSet> rows;
    // The third argument receives the select's rows; the insert above passes none.
    connection.Execute("select x from v", nullptr, &rows);
    return rows;
  }

  TestDatabase db_{TestDatabase::Schema::None};
};

TEST_F(TypeRoundTripTest, EveryTypeKeepsItsValue) {
  // Dates are built with the SQL encoders and converted to OLE dates, so the test never computes
  // OLE day numbers itself.
  const std::int32_t leapDay = EncodeSqlDate(2024, 2, 29);
  // The fraction argument 5000 is read back as .5000.
  const std::uint32_t afternoon = EncodeSqlTime(13, 45, 30, 5000);
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文 in code page 936
  // Several cases bind a type other than the column's: text into integer, and float, ftBCD and
  // ftCurrency into numeric or decimal, which all read back as ftFMTBcd. char(5) comes back padded
  // with blanks. Unicode text into varchar or a text blob comes back as code page 936 bytes. The
  // time case subtracts SqlToOleDate(0, 0) to keep only the time part. Varbytes with a zero byte
  // come back whole in a string field.
  TypeCase cases[] = {
      {"smallint", ftSmallint, OleVariant(std::int32_t{-32768}), ftSmallint, "-32768"},
      {"integer", ftInteger, OleVariant(std::int32_t{2147483647}), ftInteger, "2147483647"},
      {"bigint", ftLargeint, OleVariant(std::int64_t{-9223372036854775807}), ftLargeint,
       "-9223372036854775807"},
      {"integer", ftString, OleVariant(u"42"), ftInteger, "42"},
      {"numeric(18,4)", ftFMTBcd, OleVariant(u"12345678901234.5678"), ftFMTBcd, "12345678901234.5678"},
      {"numeric(18,4)", ftFMTBcd, OleVariant(u"-0.0001"), ftFMTBcd, "-0.0001"},
      {"numeric(18,4)", ftBCD, OleVariant(u"99999999999999.9999"), ftFMTBcd, "99999999999999.9999"},
      {"numeric(4,2)", ftBCD, OleVariant(u"-12.34"), ftFMTBcd, "-12.34"},
      {"decimal(9,3)", ftFloat, OleVariant(1.5), ftFMTBcd, "1.5"},
      {"numeric(18,2)", ftCurrency, OleVariant(u"1234.56"), ftFMTBcd, "1234.56"},
      {"double precision", ftFloat, OleVariant(0.1), ftFloat, "0.1"},
      {"float", ftFloat, OleVariant(0.5), ftFloat, "0.5"},
      {"date", ftDate, OleDate(SqlToOleDate(leapDay, 0)), ftDate, "2024-02-29"},
      {"date", ftDate, OleVariant(u"2024-02-29"), ftDate, "2024-02-29"},
      {"time", ftTime, OleDate(SqlToOleDate(0, afternoon) - SqlToOleDate(0, 0)), ftTime, "13:45:30.5000"},
      {"timestamp", ftDateTime, OleDate(SqlToOleDate(leapDay, afternoon)), ftTimeStamp,
       "2024-02-29 13:45:30.5000"},
      {"timestamp", ftTimeStamp, OleVariant(u"1858-11-16 00:00:01"), ftTimeStamp, "1858-11-16 00:00:01"},
      {"boolean", ftBoolean, OleVariant(true), ftBoolean, "True"},
      {"char(5)", ftFixedChar, OleVariant(u"ab"), ftFixedChar, "ab   "},
      {"varchar(30)", ftString, OleVariant(u"中文"), ftString, gbk},
      {"varchar(30)", ftVarBytes, Bytes(std::string("\x80\xFF\x00z", 4)), ftString, std::string("\x80\xFF\x00z", 4)},
      {"blob sub_type 1", ftMemo, OleVariant(u"中文 memo"), ftMemo, gbk + " memo"},
      {"blob sub_type 0", ftBlob, Bytes(std::string("\x00\x01\xFE", 3)), ftBlob, std::string("\x00\x01\xFE", 3)},
      {"blob sub_type 0", ftBlob, Bytes(""), ftBlob, ""},
  };
  // All cases share one test, so SCOPED_TRACE labels each failure with the column type and
  // expected text.
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " <- " + c.text);
    auto rows = RoundTrip(c);
    ASSERT_EQ(rows->RecordCount(), 1);
    const TField& field = rows->Fields(0);
    EXPECT_EQ(field.DataType(), c.fieldType);
    EXPECT_FALSE(field.IsNull());
    // Bytes as they are: a string field's text form stops at a zero byte.
    EXPECT_EQ(field.Kind() == TStorageKind::Bytes ? std::string(field.AsBytes()) : field.AsString(), c.text);
  }
}

TEST_F(TypeRoundTripTest, SizesScalesAndNullability) {
  // Only the column descriptions are checked; the table stays empty.
  db_.ExecScript(
      "create table s (c char(5) not null, v varchar(30), n numeric(18,4), m numeric(4,2), b blob sub_type 0)");
  auto rows = db_.Query("select c, v, n, m, b from s");
  // char and varchar report their declared lengths as Size, and not null shows as Required.
  EXPECT_EQ(rows->Fields(0).Size(), 5);
  EXPECT_EQ(rows->Fields(0).Required(), TFieldRequired::Yes);
  EXPECT_EQ(rows->Fields(1).Size(), 30);
  EXPECT_EQ(rows->Fields(1).Required(), TFieldRequired::No);
  EXPECT_EQ(rows->Fields(2).Scale(), 4);
  EXPECT_EQ(rows->Fields(2).Precision(), 18);
  EXPECT_EQ(rows->Fields(3).Scale(), 2);
  EXPECT_EQ(rows->Fields(4).DataType(), ftBlob);
}

TEST_F(TypeRoundTripTest, DecimalsAreExact) {
  auto rows = db_.Query(
      "select cast('12345678901234.5678' as numeric(18,4)), cast(0.1 as numeric(18,1)) * 3 from rdb$database");
  // AsUnscaled gives the stored integer, the value times 10^4 for scale 4: 12345678901234.5678
  // becomes 123456789012345678.
  EXPECT_EQ(rows->Fields(0).Value().AsUnscaled(), 123456789012345678);
  EXPECT_EQ(rows->Fields(0).AsString(), "12345678901234.5678");
  // Exact decimal arithmetic gives 0.1 * 3 = 0.3, where doubles would give 0.30000000000000004.
  EXPECT_EQ(rows->Fields(1).AsString(), "0.3");
}

TEST_F(TypeRoundTripTest, NullOfEveryKindStaysNull) {
  db_.ExecScript("create table n (i integer, d numeric(18,4), t varchar(5), b blob, ts timestamp, f double precision)");
  db_.ExecScript("insert into n values (null, null, null, null, null, null)");
  auto rows = db_.Query("select * from n");
  ASSERT_EQ(rows->FieldCount(), 6u);
  // The index streamed into the message names the column that lost its null.
  for (std::size_t i = 0; i < rows->FieldCount(); ++i) EXPECT_TRUE(rows->Fields(i).IsNull()) << i;
}

TEST_F(TypeRoundTripTest, TextBytesReachTheDatabaseUnchanged) {
  // Bytes in the statement text itself, with no parameter in between.
  db_.ExecScript("create table g (t varchar(10))");
  TSQLConnection c;
  db_.Configure(c);
  // The bytes travel in the statement text itself; the select repeats the same literal in its
  // where clause and must find the row.
  c.Execute("insert into g values ('\xD6\xD0\xCE\xC4\x80')", nullptr);
  auto rows = db_.Query("select t, octet_length(t) from g where t = '\xD6\xD0\xCE\xC4\x80'");
  ASSERT_EQ(rows->RecordCount(), 1);
  EXPECT_EQ(rows->Fields(0).AsBytes(), "\xD6\xD0\xCE\xC4\x80");
  // octet_length counts bytes, so 5 shows that every byte of the literal was stored, none
  // converted or dropped.
  EXPECT_EQ(rows->Fields(1).AsInteger(), 5);
}

TEST_F(TypeRoundTripTest, BlobsAreReadWhole) {
  // Bigger than any segment and than the first buffer, every byte value.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // i * 7 with 7 odd runs through all 256 byte values, and the i / 251 term shifts that cycle as i
  // grows.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  auto rows = RoundTrip({"blob sub_type 0", ftBlob, Bytes(big), ftBlob, ""});
  ASSERT_EQ(rows->RecordCount(), 1);
  EXPECT_EQ(rows->Fields(0).AsBytes().size(), big.size());
  // A plain == inside EXPECT_TRUE avoids printing megabytes of bytes when it fails.
  EXPECT_TRUE(rows->Fields(0).AsBytes() == big);

  // A long text into a text blob.
  std::u16string longText(40000, u'文');
  auto memo = RoundTrip({"blob sub_type 1", ftMemo, OleVariant(longText), ftMemo, ""});
  // 40000 characters read back as 80000 bytes, two per character in the stored code page.
  EXPECT_EQ(memo->Fields(0).AsBytes().size(), 80000u);
}

TEST_F(TypeRoundTripTest, ValueTheColumnCannotTakeFailsWithFirebirdsText) {
  try {
    // 40000 lies outside smallint's range of -32768 to 32767, so the insert fails and the
    // database's overflow text reaches EDatabaseError.
    RoundTrip({"smallint", ftInteger, OleVariant(std::int32_t{40000}), ftSmallint, ""});
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("overflow"));
  }
}

}  // namespace
