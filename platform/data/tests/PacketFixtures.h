// Helpers shared by the packet tests: packet bytes in and out of variants,
// and a comparison of two data sets field by field and value by value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/OleVariant.h"
#include "platform/data/DataPacketWriter.h"
#include "platform/data/DataSet.h"

// Copies the bytes of a variant's SAFEARRAY out, one byte per element. A variant with no array
// fails the test through EXPECT_NE, which does not stop the helper, and the null check then
// returns an empty vector.
inline std::vector<std::uint8_t> BytesOf(const OleVariant& v) {
  SAFEARRAY* a = v.Array();
  EXPECT_NE(a, nullptr);
  if (!a) return {};
  void* data = nullptr;
  SafeArrayAccessData(a, &data);
  std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(data),
                                static_cast<std::uint8_t*>(data) + SafeArrayElementCount(a));
  SafeArrayUnaccessData(a);
  return out;
}

inline OleVariant VariantOf(const std::vector<std::uint8_t>& bytes) {
  return OleVariant::ByteArray(bytes.data(), bytes.size());
}

// Writes ds with its metadata (grMetaData) into a packet variant; ds is a non-const reference
// because its cursor is moved to the first record before writing.
inline OleVariant PacketOf(TDataSet& ds) {
  TDataPacketWriter writer;
  writer.SetPacketOptions({grMetaData});
  ds.First();
  OleVariant data;
  writer.GetDataPacket(ds, -1, data);
  return data;
}

// Compares the field definitions first and stops on a count mismatch, since ASSERT in a void
// helper returns from it. It then walks both sets in step from their first records, checking
// nullness apart from SameValue and cutting each value to 80 characters in the failure text. Both
// cursors are left moved.
inline void ExpectSameDataSets(TDataSet& expected, TDataSet& actual) {
  ASSERT_EQ(expected.FieldCount(), actual.FieldCount());
  for (std::size_t i = 0; i < expected.FieldCount(); ++i) {
    const TField& e = expected.Fields(i);
    const TField& a = actual.Fields(i);
    SCOPED_TRACE(e.FieldName());
    EXPECT_EQ(e.FieldName(), a.FieldName());
    EXPECT_EQ(e.DataType(), a.DataType());
    EXPECT_EQ(e.Size(), a.Size());
    EXPECT_EQ(e.Precision(), a.Precision());
    EXPECT_EQ(e.Scale(), a.Scale());
    EXPECT_EQ(e.Required(), a.Required());
    EXPECT_EQ(e.ProviderFlags(), a.ProviderFlags());
  }
  ASSERT_EQ(expected.RecordCount(), actual.RecordCount());
  expected.First();
  actual.First();
  for (int r = 0; r < expected.RecordCount(); ++r) {
    for (std::size_t i = 0; i < expected.FieldCount(); ++i) {
      TFieldValue e = expected.Fields(i).Value();
      TFieldValue a = actual.Fields(i).Value();
      EXPECT_EQ(e.IsNull(), a.IsNull()) << "record " << r << " field " << expected.Fields(i).FieldName();
      EXPECT_TRUE(e.SameValue(a)) << "record " << r << " field " << expected.Fields(i).FieldName()
                                  << ": " << e.AsString().substr(0, 80) << " / " << a.AsString().substr(0, 80);
    }
    expected.Next();
    actual.Next();
  }
}
