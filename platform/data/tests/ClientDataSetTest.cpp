/*
 * Tests the client data set's change log and the delta it produces, read back through a
 * TPacketDataSet in the way the application server does. Before each test the fixture loads
 * UsersPacket into cds. A test edits, inserts or deletes through cds, then OpenDelta loads
 * cds.Delta() into pds, and the test walks pds checking update statuses, current and old values
 * and changed flags. Other tests cover optional parameters, provider flags and the data SetData
 * refuses.
 */
#include "platform/data/ClientDataSet.h"

#include <gtest/gtest.h>

#include "platform/com/Exception.h"
#include "platform/data/PacketDataSet.h"
#include "platform/data/tests/PacketFixtures.h"

namespace {

// What a query of the application server returns: UID marked as key field,
// PWD excluded from updates, three rows.
OleVariant UsersPacket() {
  TDataSet ds;
  // UID carries the three key flags and PWD carries none, so the delta tests can tell explicit
  // flags apart from kDefaultProviderFlags on NAME and LEVEL.
  ds.AddField("UID", ftString, 10, 0, TFieldRequired::Yes).SetProviderFlags({pfInUpdate, pfInWhere, pfInKey});
  ds.AddField("PWD", ftString, 6).SetProviderFlags({});
  ds.AddField("NAME", ftString, 20);
  ds.AddField("LEVEL", ftInteger);
  const char* rows[][3] = {{"u1", "p1", "Ann"}, {"u2", "p2", "Bob"}, {"u3", "p3", "Cy"}};
  int level = 1;
  for (auto& r : rows) {
    ds.LoadRecord();
    ds.LoadBytes(0, r[0]);
    ds.LoadBytes(1, r[1]);
    ds.LoadBytes(2, r[2]);
    // LEVEL runs 1, 2, 3 with the rows, so u1 has level 1.
    ds.LoadInteger(3, level++);
  }
  ds.Open();
  return PacketOf(ds);
}

class ClientDataSetTest : public ::testing::Test {
 protected:
  void SetUp() override { cds.SetData(UsersPacket()); }
  // Opens the delta of `cds` the way the application server does.
  void OpenDelta() {
    // Delta is Null while the log is empty; the assert guards tests that expect a change.
    OleVariant delta = cds.Delta();
    ASSERT_FALSE(delta.IsNull());
    pds.SetData(delta);
    ASSERT_TRUE(pds.IsDelta());
  }
  TClientDataSet cds;
  TPacketDataSet pds;
};

TEST_F(ClientDataSetTest, EditInsertAndDeleteGiveADeltaWithStatusesAndValues) {
  // Edit the first row: PWD changed, NAME set to null, LEVEL untouched.
  cds.Edit();
  cds.FieldByName("PWD").SetAsString("secret-too-long");
  cds.FieldByName("NAME").Clear();
  cds.Post();
  // Insert a row before the second.
  cds.Next();
  // Insert places the new row at the cursor, before u2; after Last the current row is still the
  // third original row, u3.
  cds.Insert();
  cds.FieldByName("UID").SetAsString("u9");
  cds.FieldByName("LEVEL").SetAsInteger(9);
  cds.Post();
  // Delete the third original row.
  cds.Last();
  ASSERT_EQ(cds.FieldByName("UID").AsString(), "u3");
  cds.Delete();
  // Three changes and three records: 3 original + 1 inserted - 1 deleted.
  EXPECT_EQ(cds.ChangeCount(), 3);
  EXPECT_EQ(cds.RecordCount(), 3);

  OpenDelta();
  ASSERT_EQ(pds.RecordCount(), 3);

  // Delta rows come in record order: the modified u1, the inserted u9, then the deleted u3.
  EXPECT_EQ(pds.UpdateStatus(), usModified);
  EXPECT_EQ(pds.FieldByName("UID").AsString(), "u1");
  // An unchanged field of a modified row still carries its current value.
  EXPECT_FALSE(pds.FieldByName("UID").IsChanged());
  EXPECT_EQ(pds.FieldByName("PWD").OldValue().AsString(), "p1");
  EXPECT_TRUE(pds.FieldByName("PWD").IsChanged());
  // The value is cut to the field size when it is set: the 15-character text keeps its first 6
  // bytes.
  EXPECT_EQ(pds.FieldByName("PWD").AsString(), "secret");  // cut to the field's 6 bytes
  EXPECT_TRUE(pds.FieldByName("NAME").IsChanged());
  EXPECT_TRUE(pds.FieldByName("NAME").IsNull());
  EXPECT_EQ(pds.FieldByName("NAME").OldValue().AsString(), "Ann");
  EXPECT_FALSE(pds.FieldByName("LEVEL").IsChanged());
  EXPECT_EQ(pds.FieldByName("LEVEL").AsInteger(), 1);

  pds.Next();
  EXPECT_EQ(pds.UpdateStatus(), usInserted);
  EXPECT_EQ(pds.FieldByName("UID").AsString(), "u9");
  EXPECT_EQ(pds.FieldByName("LEVEL").AsInteger(), 9);
  EXPECT_TRUE(pds.FieldByName("NAME").IsNull());
  // An inserted row has no old values.
  EXPECT_TRUE(pds.FieldByName("UID").OldValue().IsNull());

  pds.Next();
  EXPECT_EQ(pds.UpdateStatus(), usDeleted);
  // A deleted row carries its values as they stood before the delete.
  EXPECT_EQ(pds.FieldByName("UID").AsString(), "u3");
  EXPECT_EQ(pds.FieldByName("NAME").AsString(), "Cy");

  // The client's own view holds the changes.
  cds.First();
  EXPECT_TRUE(cds.FieldByName("NAME").IsNull());
  cds.Next();
  EXPECT_EQ(cds.FieldByName("UID").AsString(), "u9");
}

// An insert that is the log's first change, into a full set and into an
// empty one, travels as an insertion.
TEST_F(ClientDataSetTest, AFirstChangeThatIsAnInsertIsAnInsertion) {
  for (bool empty : {false, true}) {
    if (empty) {
      while (!cds.IsEmpty()) cds.Delete();
      // Deleting every row and then merging leaves an empty set with an empty log, so the Append
      // below is the only change.
      cds.MergeChangeLog();
    } else {
      cds.SetData(UsersPacket());
    }
    cds.Append();
    cds.FieldByName("UID").SetAsString("u9");
    cds.Post();
    ASSERT_EQ(cds.ChangeCount(), 1) << "empty set: " << empty;
    OpenDelta();
    EXPECT_EQ(pds.UpdateStatus(), usInserted) << "empty set: " << empty;
    EXPECT_EQ(pds.FieldByName("UID").AsString(), "u9");
  }
}

TEST_F(ClientDataSetTest, ProviderFlagsOfTheLoadedPacketComeBackInTheDelta) {
  cds.Edit();
  cds.FieldByName("NAME").SetAsString("Anne");
  cds.Post();
  OpenDelta();
  // 7 is the three key flags set on UID; PWD had its flags cleared and NAME keeps the default.
  EXPECT_EQ(pds.FieldByName("UID").ProviderFlags().Bits(), 7u);
  EXPECT_TRUE(pds.FieldByName("PWD").ProviderFlags().Empty());
  EXPECT_EQ(pds.FieldByName("NAME").ProviderFlags(), kDefaultProviderFlags);
  // The first field holding pfInKey gives the key value.
  EXPECT_TRUE(pds.Fields(0).ProviderFlags().Contains(pfInKey));
  EXPECT_EQ(pds.Fields(0).AsString(), "u1");
}

TEST_F(ClientDataSetTest, OnlyParametersMarkedForTheDeltaTravelInIt) {
  cds.SetOptionalParam("TABLE_NAME", OleVariant(u"BEMPL"), TParamDelta::Include);
  cds.SetOptionalParam("CheckRefBeforeDelete", OleVariant(true), TParamDelta::Include);
  cds.SetOptionalParam("LOCAL_ONLY", OleVariant(std::int32_t(5)));
  // Parameter names are looked up without regard to case.
  EXPECT_EQ(cds.GetOptionalParam("table_name").AsWide(), u"BEMPL");
  EXPECT_EQ(cds.GetOptionalParam("LOCAL_ONLY").AsInt(), 5);
  cds.Delete();
  OpenDelta();
  EXPECT_EQ(pds.GetOptionalParam("TABLE_NAME").AsWide(), u"BEMPL");
  EXPECT_TRUE(pds.GetOptionalParam("CheckRefBeforeDelete").AsBool());
  // A parameter set without TParamDelta::Include stays out of the delta, and one never set reads
  // as Empty.
  EXPECT_TRUE(pds.GetOptionalParam("LOCAL_ONLY").IsEmpty());
  EXPECT_TRUE(pds.GetOptionalParam("RefExceptTables").IsEmpty());
  // The data packet of the set keeps them all.
  TClientDataSet copy;
  copy.SetData(cds.Data());
  EXPECT_EQ(copy.GetOptionalParam("LOCAL_ONLY").AsInt(), 5);
}

TEST_F(ClientDataSetTest, ChangeLogCountsEachRecordOnceAndDropsInsertionsDeletedAgain) {
  EXPECT_TRUE(cds.Delta().IsNull());
  EXPECT_EQ(cds.ChangeCount(), 0);
  for (const char* name : {"A1", "A2"}) {
    cds.Edit();
    cds.FieldByName("NAME").SetAsString(name);
    cds.Post();
  }
  // Two edits of the same record count as one change.
  EXPECT_EQ(cds.ChangeCount(), 1);
  cds.Append();
  cds.FieldByName("UID").SetAsString("new");
  cds.Post();
  EXPECT_EQ(cds.ChangeCount(), 2);
  cds.Delete();  // the appended record
  // Deleting an appended record removes its insertion from the log, so the count falls back to 1.
  EXPECT_EQ(cds.ChangeCount(), 1);

  // Deleting a modified record sends its original values.
  cds.First();
  cds.Delete();
  OpenDelta();
  ASSERT_EQ(pds.RecordCount(), 1);
  EXPECT_EQ(pds.UpdateStatus(), usDeleted);
  // The delete replaces the modified entry and sends the original "Ann", not the edited "A2".
  EXPECT_EQ(pds.FieldByName("NAME").AsString(), "Ann");

  cds.MergeChangeLog();
  EXPECT_EQ(cds.ChangeCount(), 0);
  // After the merge the deleted u1 is gone and the appended row never existed, which leaves u2 and
  // u3.
  EXPECT_EQ(cds.RecordCount(), 2);
}

TEST_F(ClientDataSetTest, SecondEditKeepsTheFirstOriginalValues) {
  cds.Edit();
  cds.FieldByName("PWD").SetAsString("x");
  cds.Post();
  cds.Edit();
  cds.FieldByName("LEVEL").SetAsInteger(5);
  cds.Post();
  OpenDelta();
  // The old value stays the one loaded, not the one after the first edit.
  EXPECT_EQ(pds.FieldByName("PWD").OldValue().AsString(), "p1");
  EXPECT_EQ(pds.FieldByName("PWD").AsString(), "x");
  EXPECT_TRUE(pds.FieldByName("PWD").IsChanged());
  EXPECT_TRUE(pds.FieldByName("LEVEL").IsChanged());
  EXPECT_EQ(pds.FieldByName("LEVEL").OldValue().AsInteger(), 1);
  EXPECT_FALSE(pds.FieldByName("NAME").IsChanged());
}

TEST_F(ClientDataSetTest, SettingTheSameValueStillCountsAsAChange) {
  // A password change to the same text must still reach the table.
  cds.Edit();
  // "p1" is already PWD's value, yet setting it still counts as a change.
  cds.FieldByName("PWD").SetAsString("p1");
  cds.Post();
  EXPECT_EQ(cds.ChangeCount(), 1);
  OpenDelta();
  EXPECT_TRUE(pds.FieldByName("PWD").IsChanged());
}

TEST(PacketDataSetTest, NullDataLeavesItClosed) {
  TPacketDataSet pds;
  pds.SetData(OleVariant::Null());
  EXPECT_FALSE(pds.Active());
  try {
    (void)pds.UpdateStatus();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed dataset");
  }
  EXPECT_THROW(pds.GetOptionalParam("TABLE_NAME"), Exception);
  pds.SetData(OleVariant());
  EXPECT_FALSE(pds.Active());
}

TEST(ClientDataSetLoadTest, ADeltaIsNotData) {
  TClientDataSet cds;
  cds.SetData(UsersPacket());
  cds.Delete();
  TClientDataSet other;
  // A delta is refused as data, as is an integer variant.
  EXPECT_THROW(other.SetData(cds.Delta()), Exception);
  EXPECT_THROW(other.SetData(OleVariant(std::int32_t(1))), Exception);
  other.SetData(UsersPacket());
  // Null after a loaded packet closes the set and empties its data.
  other.SetData(OleVariant::Null());
  EXPECT_FALSE(other.Active());
  EXPECT_TRUE(other.Data().IsNull());
}

}  // namespace
