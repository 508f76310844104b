/*
 * Checks that the packet reader turns damaged input into an exception whose message starts
 * "Invalid data packet: " and names the damaged part. Build writes a small packet from a
 * PacketSpec whose fields default to good values. Each test changes one field, cuts the bytes
 * short or replaces the magic, and ErrorOf loads the result into a TPacketDataSet and returns the
 * error text, or an empty string when loading succeeds. A delta made by a real edit is cut and
 * checked the same way.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/com/Exception.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataPacketReader.h"
#include "platform/data/PacketDataSet.h"
#include "platform/data/tests/PacketFixtures.h"

namespace {

// A packet written by hand, field by field, so that each test can spoil
// one part of it: fields ID INTEGER and NAME VARCHAR(8), the parameter
// TABLE_NAME, and records as given.
struct PacketSpec {
  std::uint16_t version = 1;
  std::uint16_t flags = 1;
  std::uint32_t fieldCount = 2;
  std::uint16_t nameLength = 2;  // of "ID"
  std::uint16_t idType = 3;
  std::uint32_t paramCount = 1;
  // Value tag of TABLE_NAME; with the default the value reads back as a wide string.
  std::uint8_t paramTag = 6;
  // Count of 16-bit units, each written by Build as one U16.
  std::uint32_t paramUnits = 4;  // "BEMP"
  std::uint32_t recordCount = 2;
  std::uint8_t status = 0;    // of the first record
  std::uint8_t valueMap = 0;  // of the first record: both present
  std::uint32_t textLength = 3;
  std::vector<std::uint8_t> trailer;
};

class Builder {
 public:
  // Writes little-endian: U16 puts the low byte first and U32 the low half first, so U32(42) gives
  // 2A 00 00 00.
  void U8(std::uint8_t v) { b.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void Raw(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
  std::vector<std::uint8_t> b;
};

// Writes, in order: magic, version, flags, field count, then each field as name length, name, type
// and fixed zero bytes, then the parameter list, then the record count and the records.
std::vector<std::uint8_t> Build(const PacketSpec& s) {
  Builder w;
  w.Raw("QDPK");
  w.U16(s.version);
  w.U16(s.flags);
  w.U32(s.fieldCount);
  w.U16(s.nameLength);
  w.Raw("ID");
  w.U16(s.idType);
  w.U32(0);
  w.Raw(std::string(3, '\0'));
  w.U16(0);
  w.U16(4);
  w.Raw("NAME");
  w.U16(1);
  w.U32(8);
  w.Raw(std::string(3, '\0'));
  w.U16(0);
  w.U32(s.paramCount);
  w.U16(10);
  w.Raw("TABLE_NAME");
  w.U8(1);
  w.U8(s.paramTag);
  w.U32(s.paramUnits);
  for (char c : std::string("BEMP")) w.U16(static_cast<std::uint16_t>(c));
  // The first record is status, value map, ID 42 as a U32, and NAME as a length and "abc"; the
  // second is status 0 and a map marking both fields null, with no value bytes.
  w.U32(s.recordCount);
  w.U8(s.status);
  w.U8(s.valueMap);
  w.U32(42);
  w.U32(s.textLength);
  w.Raw("abc");
  w.U8(0);
  w.U8(0x05);  // both null
  w.b.insert(w.b.end(), s.trailer.begin(), s.trailer.end());
  return w.b;
}

// Returns "" when the bytes load, so a test can tell success from any error text.
std::string ErrorOf(const std::vector<std::uint8_t>& bytes) {
  try {
    TPacketDataSet pds;
    pds.SetData(VariantOf(bytes));
    return "";
  } catch (const Exception& e) {
    return e.what();
  }
}

TEST(BadPacketTest, TheHandWrittenPacketIsGood) {
  TPacketDataSet pds;
  pds.SetData(VariantOf(Build({})));
  ASSERT_EQ(pds.RecordCount(), 2);
  EXPECT_EQ(pds.Fields(0).AsInteger(), 42);
  EXPECT_EQ(pds.Fields(1).AsString(), "abc");
  EXPECT_EQ(pds.GetOptionalParam("TABLE_NAME").AsWide(), u"BEMP");
  pds.Next();
  EXPECT_TRUE(pds.Fields(0).IsNull());
}

TEST(BadPacketTest, EveryTruncationFailsCleanly) {
  std::vector<std::uint8_t> good = Build({});
  // Every prefix, from 0 bytes up to one short of the full packet, must fail; rfind(prefix, 0) ==
  // 0 tests that the error starts with it.
  for (std::size_t n = 0; n < good.size(); ++n) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    std::string error = ErrorOf(cut);
    EXPECT_EQ(error.rfind("Invalid data packet: ", 0), 0u) << n << " bytes: " << error;
  }
}

TEST(BadPacketTest, SpoiledPartsFailWithWhatIsWrong) {
  struct Case {
    const char* name;
    std::function<void(PacketSpec&)> spoil;
    const char* message;  // part of the error
  } cases[] = {
      {"version", [](PacketSpec& s) { s.version = 2; }, "unsupported version 2"},
      {"unknown flag", [](PacketSpec& s) { s.flags = 0x11; }, "unknown flags"},
      {"no metadata", [](PacketSpec& s) { s.flags = 0; }, "no field descriptions"},
      {"field count huge", [](PacketSpec& s) { s.fieldCount = 0xFFFFFFFF; }, "fields cannot fit"},
      {"field count one more", [](PacketSpec& s) { s.fieldCount = 3; }, "unknown field type"},
      {"name past the end", [](PacketSpec& s) { s.nameLength = 0xFFFF; }, "field name needs 65535 bytes"},
      {"field type", [](PacketSpec& s) { s.idType = 99; }, "unknown field type 99"},
      {"parameter count huge", [](PacketSpec& s) { s.paramCount = 0x40000000; }, "parameters cannot fit"},
      {"parameter tag", [](PacketSpec& s) { s.paramTag = 77; }, "unknown parameter value tag 77"},
      {"parameter text past the end", [](PacketSpec& s) { s.paramUnits = 0x7FFFFFFF; }, "past the end"},
      {"record count huge", [](PacketSpec& s) { s.recordCount = 0x7FFFFFFF; }, "records cannot fit"},
      {"record count one more", [](PacketSpec& s) { s.recordCount = 3; }, "update status needs 1 bytes"},
      {"record count one less", [](PacketSpec& s) { s.recordCount = 1; }, "bytes after the last record"},
      {"bytes after the end", [](PacketSpec& s) { s.trailer = {0}; }, "1 bytes after the last record"},
      {"status in a data packet", [](PacketSpec& s) { s.status = 1; }, "update status 1"},
      {"status out of range", [](PacketSpec& s) { s.flags = 3, s.status = 4; }, "update status 4"},
      {"value state", [](PacketSpec& s) { s.valueMap = 0x03; }, "value state 3"},
      {"unchanged outside a change row", [](PacketSpec& s) { s.valueMap = 0x02; }, "value state 2"},
      {"length past the end", [](PacketSpec& s) { s.textLength = 100; }, "value length 100 past the end"},
      {"length of 2 GiB", [](PacketSpec& s) { s.textLength = 0x80000000; }, "2 GiB"},
      {"length of 4 GiB - 1", [](PacketSpec& s) { s.textLength = 0xFFFFFFFF; }, "2 GiB"},
  };
  // Each case changes one PacketSpec field from its good value. Status 4 lies beyond usDeleted,
  // the highest TUpdateStatus. Lengths 0x80000000 and 0xFFFFFFFF both fail on the 2 GiB limit
  // rather than on reading past the end.
  for (const auto& c : cases) {
    PacketSpec spec;
    c.spoil(spec);
    std::string error = ErrorOf(Build(spec));
    // Both checks report the case name and the actual error, so a failure shows which spoiled part
    // slipped through.
    EXPECT_EQ(error.rfind("Invalid data packet: ", 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

TEST(BadPacketTest, NotAPacketAtAll) {
  // Only the first magic byte differs from "QDPK", so the error must come from the magic check.
  EXPECT_NE(ErrorOf({'X', 'D', 'P', 'K', 1, 0, 1, 0, 0, 0, 0, 0}).find("bad magic"), std::string::npos);
  TClientDataSet cds;
  // A variant holding text rather than bytes is refused, and the set stays closed afterwards.
  EXPECT_THROW(cds.SetData(OleVariant(u"QDPK")), Exception);
  EXPECT_FALSE(cds.Active());
}

TEST(BadPacketTest, DeltaChangeRowsAreCheckedToo) {
  // A modified record whose change row runs past the end.
  TClientDataSet cds;
  // A one-field set with one row, edited from "abc" to "xyz", gives a delta of exactly one
  // modified record with its change row.
  TDataSet src;
  src.AddField("N", ftString, 8);
  src.LoadRecord();
  src.LoadBytes(0, "abc");
  src.Open();
  cds.SetData(PacketOf(src));
  cds.Edit();
  cds.Fields(0).SetAsString("xyz");
  cds.Post();
  std::vector<std::uint8_t> delta = BytesOf(cds.Delta());
  // As with data packets, every cut-off prefix of the delta must fail, while the whole delta
  // loads.
  for (std::size_t n = 0; n < delta.size(); ++n) {
    std::vector<std::uint8_t> cut(delta.begin(), delta.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(ErrorOf(cut).rfind("Invalid data packet: ", 0), 0u) << n;
  }
  EXPECT_EQ(ErrorOf(delta), "");
}

}  // namespace
