/*
 * Round-trip tests of the data packet. A TDataSet filled with fields and rows is written through
 * PacketOf and read back by a TClientDataSet or TPacketDataSet, and the values, nulls, empties and
 * the bytes themselves are compared. One test pins the exact bytes of a small packet. Others cover
 * where provider flags and optional parameters travel, how many records a write takes from the
 * cursor, and which packet options the writer and reader refuse.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/com/Exception.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataPacketReader.h"
#include "platform/data/DataPacketWriter.h"
#include "platform/data/PacketDataSet.h"
#include "platform/data/SqlDateTime.h"
#include "platform/data/tests/PacketFixtures.h"

namespace {

// Extremes for the 64-bit integer field and for the scaled decimal that holds a 64-bit value.
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// One field of every type a Firebird 3 result has, and the other types that
// hold values, with rows of ordinary values, extremes, nulls and empties.
void FillEveryType(TDataSet& ds) {
  // The Load calls below use field indices in this order, from SMALLINT_F at 0 to UNKNOWN_F at 19;
  // no row loads UNKNOWN_F.
  ds.AddField("SMALLINT_F", ftSmallint);
  ds.AddField("INTEGER_F", ftInteger, 0, 0, TFieldRequired::Yes);
  ds.AddField("BIGINT_F", ftLargeint);
  ds.AddField("FLOAT_F", ftFloat);
  ds.AddField("NUMERIC_18_4", ftFMTBcd, 8, 4).SetPrecision(18);
  ds.AddField("NUMERIC_9_2", ftBCD, 8, 2).SetPrecision(9);
  ds.AddField("CHAR_10", ftFixedChar, 10);
  ds.AddField("VARCHAR_40", ftString, 40);
  ds.AddField("DATE_F", ftDate);
  ds.AddField("TIME_F", ftTime);
  ds.AddField("TIMESTAMP_F", ftTimeStamp);
  ds.AddField("BOOLEAN_F", ftBoolean);
  ds.AddField("BLOB_0", ftBlob);
  ds.AddField("BLOB_1", ftMemo);
  ds.AddField("WORD_F", ftWord);
  ds.AddField("AUTOINC_F", ftAutoInc);
  ds.AddField("CURRENCY_F", ftCurrency);
  ds.AddField("DATETIME_F", ftDateTime);
  ds.AddField("BYTES_F", ftVarBytes, 16);
  ds.AddField("UNKNOWN_F", ftUnknown);

  // Ordinary values; the text holds a zero byte and code page 936 bytes.
  ds.LoadRecord();
  ds.LoadInteger(0, -2);
  ds.LoadInteger(1, 123456);
  ds.LoadInteger(2, 1ll << 50);
  ds.LoadFloat(3, 0.1);
  // With scale 4, 12345678 stands for 1234.5678, as the kMin64 check below shows with its four
  // decimals.
  ds.LoadDecimal(4, 12345678);
  ds.LoadDecimal(5, -995);
  // CHAR_10 gets all 10 characters, padding included, so the value reads back as the same bytes.
  ds.LoadBytes(6, "AB        ");
  ds.LoadBytes(7, std::string("a\0b\xD6\xD0\xCE\xC4", 7));
  ds.LoadDate(8, EncodeSqlDate(2024, 2, 29));
  ds.LoadTime(9, EncodeSqlTime(23, 59, 59, 9999));
  // The first argument is the day and the second a count of time units within it; here that count
  // is 1.
  ds.LoadTimeStamp(10, EncodeSqlDate(1858, 11, 17), 1);
  ds.LoadInteger(11, 1);
  ds.LoadBytes(12, std::string("\x00\x01\xFF", 3));
  ds.LoadBytes(13, "\xCA\xFD\xBE\xDD");
  ds.LoadInteger(14, 65535);
  ds.LoadInteger(15, 7);
  ds.LoadFloat(16, 12.3456);
  // Day -1 at the last unit of the day, the moment just before day 0.
  ds.LoadTimeStamp(17, -1, kTimeUnitsPerDay - 1);
  ds.LoadBytes(18, std::string("\0\0", 2));

  // Lowest values.
  ds.LoadRecord();
  ds.LoadInteger(0, -32768);
  ds.LoadInteger(1, std::numeric_limits<std::int32_t>::min());
  // Fields this row never loads, such as the text, blob and bytes fields, stay null in it.
  ds.LoadInteger(2, kMin64);
  ds.LoadFloat(3, -std::numeric_limits<double>::max());
  ds.LoadDecimal(4, kMin64);
  ds.LoadDecimal(5, -999999999);
  ds.LoadDate(8, std::numeric_limits<std::int32_t>::min());
  ds.LoadTime(9, 0);
  ds.LoadTimeStamp(10, std::numeric_limits<std::int32_t>::min(), 0);
  ds.LoadInteger(11, 0);
  ds.LoadInteger(14, 0);
  ds.LoadInteger(15, std::numeric_limits<std::int32_t>::min());
  // The smallest subnormal double must survive the trip unchanged.
  ds.LoadFloat(16, std::numeric_limits<double>::denorm_min());

  // Highest values.
  ds.LoadRecord();
  ds.LoadInteger(0, 32767);
  ds.LoadInteger(1, std::numeric_limits<std::int32_t>::max());
  ds.LoadInteger(2, kMax64);
  // Infinity rather than the largest finite value, to check that it is written and read as such.
  ds.LoadFloat(3, std::numeric_limits<double>::infinity());
  ds.LoadDecimal(4, kMax64);
  ds.LoadDecimal(5, 999999999);
  ds.LoadDate(8, std::numeric_limits<std::int32_t>::max());
  ds.LoadTime(9, kTimeUnitsPerDay - 1);
  ds.LoadTimeStamp(10, std::numeric_limits<std::int32_t>::max(), kTimeUnitsPerDay - 1);

  // Null everywhere but the required field.
  ds.LoadRecord();
  // Only INTEGER_F is loaded, since it is the required field.
  ds.LoadInteger(1, 0);

  // Empty text and blobs, which are not null.
  ds.LoadRecord();
  ds.LoadInteger(1, 1);
  // Loading an empty string gives an empty value that reads back as not null, unlike the row
  // above.
  for (std::size_t f : {6u, 7u, 12u, 13u, 18u}) ds.LoadBytes(f, "");
  ds.Open();
}

TEST(DataPacketTest, EveryTypeRoundTripsWithNullsAndExtremes) {
  TDataSet source;
  FillEveryType(source);
  TClientDataSet loaded;
  loaded.SetData(PacketOf(source));
  ExpectSameDataSets(source, loaded);

  // SetRecNo counts from 1, so 2 is the row of lowest values: kMin64 at scale 4 reads as
  // -922337203685477.5808.
  loaded.SetRecNo(2);
  EXPECT_EQ(loaded.FieldByName("NUMERIC_18_4").AsString(), "-922337203685477.5808");
  loaded.SetRecNo(3);
  EXPECT_EQ(loaded.FieldByName("NUMERIC_18_4").AsString(), "922337203685477.5807");
  loaded.SetRecNo(5);
  EXPECT_FALSE(loaded.FieldByName("VARCHAR_40").IsNull());
  EXPECT_EQ(loaded.FieldByName("VARCHAR_40").AsString(), "");
  EXPECT_FALSE(loaded.FieldByName("BLOB_0").IsNull());
  loaded.SetRecNo(4);
  EXPECT_TRUE(loaded.FieldByName("VARCHAR_40").IsNull());
  loaded.SetRecNo(1);
  // The zero byte and the code page 936 bytes come back unchanged, all 7 of them.
  EXPECT_EQ(loaded.FieldByName("VARCHAR_40").AsString(), std::string("a\0b\xD6\xD0\xCE\xC4", 7));

  // The loaded set writes the same bytes again.
  EXPECT_EQ(BytesOf(PacketOf(loaded)), BytesOf(PacketOf(source)));
}

TEST(DataPacketTest, TenMebibyteBlobRoundTrips) {
  TDataSet source;
  source.AddField("ID", ftInteger);
  source.AddField("DATA", ftBlob);
  // 10u << 20 is 10,485,760 bytes.
  std::string blob(10u << 20, '\0');
  // Multiplying by 2654435761 and keeping bits 24 to 31 gives varied bytes, so a dropped or
  // shifted chunk shows in the comparison.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 2654435761u >> 24);
  source.LoadRecord();
  source.LoadInteger(0, 1);
  // LoadBytesInPlace returns a pointer to size bytes in the record, which the caller fills.
  std::uint8_t* place = source.LoadBytesInPlace(1, blob.size());
  std::memcpy(place, blob.data(), blob.size());
  source.LoadRecord();
  source.LoadInteger(0, 2);
  source.LoadBytes(1, "");
  source.Open();

  TPacketDataSet loaded;
  loaded.SetData(PacketOf(source));
  EXPECT_TRUE(loaded.Fields(1).AsBytes() == blob);
  loaded.Next();
  // An empty blob reads back with size 0 and is not null.
  EXPECT_EQ(loaded.Fields(1).AsBytes().size(), 0u);
  EXPECT_FALSE(loaded.Fields(1).IsNull());
}

TEST(DataPacketTest, WritesTheDocumentedBytes) {
  TDataSet ds;
  ds.AddField("ID", ftInteger);
  // Only NAME's flags differ from the default, so only NAME gets a PROVFLAGS field parameter in
  // the bytes below.
  ds.AddField("NAME", ftString, 4).SetProviderFlags({pfInUpdate, pfInWhere, pfInKey});
  ds.LoadRecord();
  ds.LoadInteger(0, 7);
  ds.LoadRecord();
  ds.LoadBytes(1, "ab");
  // Include is written into the parameter's packet entry, marked in the expected bytes as
  // travelling in the delta.
  ds.OptionalParams().Set("P", OleVariant(true), TParamDelta::Include);
  ds.Open();
  const std::vector<std::uint8_t> expected = {
      'Q', 'D', 'P', 'K', 0x01, 0x00, 0x01, 0x00,  // magic, version 1, metadata
      0x02, 0x00, 0x00, 0x00,                      // two fields
      0x02, 0x00, 'I', 'D', 0x03, 0x00,            // "ID" ftInteger
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // size, precision, scale, attributes
      0x00, 0x00,                                  // no field parameters
      0x04, 0x00, 'N', 'A', 'M', 'E', 0x01, 0x00,  // "NAME" ftString
      0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // size 4
      0x01, 0x00,                                  // one field parameter:
      0x09, 0x00, 'P', 'R', 'O', 'V', 'F', 'L', 'A', 'G', 'S', 0x00, 0x03, 0x07, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00,                      // one packet parameter:
      0x01, 0x00, 'P', 0x01, 0x02, 0x01,           // "P", in the delta, Boolean true
      0x02, 0x00, 0x00, 0x00,                      // two records
      0x00, 0x04, 0x07, 0x00, 0x00, 0x00,          // unmodified; ID 7, NAME null
      0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 'a', 'b',  // unmodified; ID null, NAME "ab"
  };
  EXPECT_EQ(BytesOf(PacketOf(ds)), expected);
}

TEST(DataPacketTest, ProviderFlagsTravelOnlyWhereTheyDifferFromTheDefault) {
  TDataSet ds;
  ds.AddField("UID", ftString, 10).SetProviderFlags({pfInUpdate, pfInWhere, pfInKey});
  ds.AddField("PWD", ftString, 10).SetProviderFlags({});
  ds.AddField("NAME", ftString, 10);
  ds.AddField("HIDDEN", ftString, 10).SetProviderFlags({pfHidden});
  ds.Open();
  std::vector<std::uint8_t> bytes = BytesOf(PacketOf(ds));
  std::string text(bytes.begin(), bytes.end());
  std::size_t count = 0;
  for (std::size_t p = text.find("PROVFLAGS"); p != std::string::npos; p = text.find("PROVFLAGS", p + 1)) ++count;
  // Three of the four fields, HIDDEN included, set flags that differ from the default; NAME keeps
  // the default and writes no PROVFLAGS.
  EXPECT_EQ(count, 3u);

  TPacketDataSet loaded;
  loaded.SetData(VariantOf(bytes));
  EXPECT_EQ(loaded.Fields(0).ProviderFlags().Bits(), 7u);
  EXPECT_EQ(loaded.Fields(1).ProviderFlags().Bits(), 0u);
  EXPECT_EQ(loaded.Fields(2).ProviderFlags(), kDefaultProviderFlags);
  EXPECT_TRUE(loaded.Fields(3).ProviderFlags().Contains(pfHidden));
  // The reader turns PROVFLAGS into the field's provider flags and does not also keep it as an
  // optional parameter.
  EXPECT_EQ(loaded.Fields(3).OptionalParams().Count(), 0u);  // PROVFLAGS is not kept twice
}

TEST(DataPacketTest, WritesFromTheCurrentRecordUpToTheLimit) {
  TDataSet ds;
  ds.AddField("N", ftInteger);
  for (int i = 1; i <= 5; ++i) {
    ds.LoadRecord();
    ds.LoadInteger(0, i);
  }
  ds.Open();
  TDataPacketWriter writer;
  writer.SetPacketOptions({grMetaData});
  struct Case {
    int recNo, limit, written, firstValue;
  } cases[] = {{1, -1, 5, 1}, {2, 2, 2, 2}, {4, 10, 2, 4}, {5, 0, 0, 0}};
  for (const auto& c : cases) {
    ds.SetRecNo(c.recNo);
    OleVariant data;
    EXPECT_EQ(writer.GetDataPacket(ds, c.limit, data), c.written);
    TClientDataSet loaded;
    loaded.SetData(data);
    EXPECT_EQ(loaded.RecordCount(), c.written);
    if (c.written) {
      EXPECT_EQ(loaded.Fields(0).AsInteger(), c.firstValue);
    }
    // The writer leaves the cursor after the last record it wrote.
    if (c.written && c.recNo + c.written <= 5) {
      EXPECT_FALSE(ds.Eof());
      EXPECT_EQ(ds.RecNo(), c.recNo + c.written);
    } else {
      EXPECT_EQ(ds.Eof(), c.written > 0);
    }
  }
  // At the end nothing is left to write; an empty set still gives its fields.
  ds.Last();
  OleVariant data;
  EXPECT_EQ(writer.GetDataPacket(ds, -1, data), 0);
  TClientDataSet empty;
  empty.SetData(data);
  // The packet still describes its one field though it holds no records.
  EXPECT_EQ(empty.FieldCount(), 1u);
  EXPECT_TRUE(empty.Eof());
}

TEST(DataPacketTest, PacketsWithoutMetadataOrAsXmlAreNotMade) {
  TDataSet ds;
  ds.AddField("N", ftInteger);
  ds.Open();
  TDataPacketWriter writer;
  OleVariant data;
  // The default options lack grMetaData, so the packet carries no field descriptions and the
  // client set refuses it.
  writer.GetDataPacket(ds, -1, data);
  TClientDataSet loaded;
  EXPECT_THROW(loaded.SetData(data), Exception);
  writer.SetPacketOptions({grMetaData, grXML});
  // grXML is refused by the writer itself.
  EXPECT_THROW(writer.GetDataPacket(ds, -1, data), Exception);
}

TEST(DataPacketTest, OptionalParametersKeepTheirTypes) {
  TDataSet ds;
  ds.AddField("N", ftInteger);
  VARIANT date;
  VariantInit(&date);
  date.vt = VT_DATE;
  date.date = 45000.75;
  std::uint8_t raw[] = {0, 1, 2};
  ds.OptionalParams().Set("B", OleVariant(false));
  ds.OptionalParams().Set("I", OleVariant(std::int32_t(-7)));
  ds.OptionalParams().Set("L", OleVariant(std::int64_t(1) << 40));
  ds.OptionalParams().Set("F", OleVariant(2.5));
  ds.OptionalParams().Set("S", OleVariant(u"表名"), TParamDelta::Include);
  ds.OptionalParams().Set("Y", OleVariant::ByteArray(raw, 3));
  ds.OptionalParams().Set("Z", OleVariant::Null());
  ds.OptionalParams().Set("D", OleVariant::Attach(date));
  ds.Open();
  TPacketDataSet loaded;
  loaded.SetData(PacketOf(ds));
  // Lookup ignores case, and the Boolean comes back as VT_BOOL.
  EXPECT_EQ(loaded.GetOptionalParam("b").Type(), VT_BOOL);
  EXPECT_FALSE(loaded.GetOptionalParam("B").AsBool());
  EXPECT_EQ(loaded.GetOptionalParam("I").AsInt(), -7);
  EXPECT_EQ(loaded.GetOptionalParam("L").AsInt64(), std::int64_t(1) << 40);
  EXPECT_EQ(loaded.GetOptionalParam("F").AsDouble(), 2.5);
  EXPECT_EQ(loaded.GetOptionalParam("S").AsWide(), u"表名");
  EXPECT_EQ(loaded.OptionalParams().Find("S")->delta, TParamDelta::Include);
  // A parameter set without TParamDelta::Include reads back as Exclude.
  EXPECT_EQ(loaded.OptionalParams().Find("I")->delta, TParamDelta::Exclude);
  EXPECT_EQ(BytesOf(loaded.GetOptionalParam("Y")), (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_TRUE(loaded.GetOptionalParam("Z").IsNull());
  EXPECT_EQ(loaded.GetOptionalParam("D").Type(), VT_DATE);
  // The date comes back as the same double it was set to.
  EXPECT_EQ(loaded.GetOptionalParam("D").get().date, 45000.75);
  // An absent name gives Empty, while "Z", set to Null, reads back as Null.
  EXPECT_TRUE(loaded.GetOptionalParam("absent").IsEmpty());
}

}  // namespace
