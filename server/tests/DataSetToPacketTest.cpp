/*
 * Checks DataSetToPacket. A null data set gives a Null variant. A data set built by Fill comes
 * back through DecompressVariant into a TClientDataSet with both its fields and every row. The
 * last test moves the cursor to the final record first and still reads rows 1 to 3 in order.
 */
#include <gtest/gtest.h>

#include "platform/data/ClientDataSet.h"
#include "server/Unit_VariantCompress.h"

namespace {

// Fields are added and records loaded before Open. Record i (from 0) holds ID i+1 and NAME "row"
// followed by i+1, so with three rows the last one holds 3 and "row3".
void Fill(TDataSet& ds, int rows) {
  ds.AddField("ID", ftInteger);
  ds.AddField("NAME", ftString, 10);
  for (int i = 0; i < rows; ++i) {
    ds.LoadRecord();
    ds.LoadInteger(0, i + 1);
    ds.LoadBytes(1, "row" + std::to_string(i + 1));
  }
  ds.Open();
}

TEST(DataSetToPacket, NoDataSetGivesNull) { EXPECT_TRUE(DataSetToPacket(nullptr).IsNull()); }

TEST(DataSetToPacket, EmptySetStillCarriesItsFields) {
  TDataSet ds;
  Fill(ds, 0);
  OleVariant packet = DataSetToPacket(&ds);
  ASSERT_FALSE(packet.IsNull());
  TClientDataSet back;
  back.SetData(DecompressVariant(packet));
  EXPECT_EQ(back.FieldCount(), 2u);
  EXPECT_EQ(back.Fields(1).FieldName(), "NAME");
  EXPECT_EQ(back.RecordCount(), 0);
}

TEST(DataSetToPacket, WritesEveryRowFromTheFirstWhereverTheCursorIs) {
  TDataSet ds;
  Fill(ds, 3);
  ds.Last();
  OleVariant packet = DataSetToPacket(&ds);
  std::string raw = VariantToString(packet);
  // The two bytes checked at offsets 4 and 5 need a packet of at least six bytes.
  ASSERT_GE(raw.size(), 6u);
  EXPECT_EQ(raw.substr(4, 2), "\x78\x9C");
  TClientDataSet back;
  back.SetData(DecompressVariant(packet));
  ASSERT_EQ(back.RecordCount(), 3);
  for (int i = 1; i <= 3; ++i, back.Next()) {
    EXPECT_EQ(back.Fields(0).AsInteger(), i);
    EXPECT_EQ(back.Fields(1).AsString(), "row" + std::to_string(i));
  }
}

}  // namespace
