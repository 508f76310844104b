/*
 * Tests ApplyUpdates of the data set provider against a scratch database. Each test loads rows
 * into a client data set through a packet with chosen provider flags and TABLE_NAME, then edits,
 * appends or deletes there. It applies the client's delta through a provider attached to a query
 * on connection_. It then checks the returned error count, the error packet, and the rows as a
 * separate attachment sees them. The cases cover transactions, failures of single records, update
 * modes, null keys, exact values, and names that must not alter the statement text.
 */
#include "platform/provider/DataSetProvider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Exception.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataPacketWriter.h"
#include "platform/data/PacketDataSet.h"
#include "platform/data/SqlDateTime.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/SQLQuery.h"
#include "platform/db/testing/TestDatabase.h"
#include "platform/provider/ProviderMessages.h"

namespace {

using ::testing::HasSubstr;

const TTransactionDesc kDesc{1, 0, xilReadCommitted, 0};
// Key fields are written, compared and marked as key; fields in neither list of Load keep the
// flags the query gave them.
const TProviderFlags kKeyFlags{pfInUpdate, pfInWhere, pfInKey};

OleVariant PacketOf(TDataSet& ds) {
  TDataPacketWriter writer;
  writer.SetPacketOptions({grMetaData});
  ds.First();
  OleVariant data;
  writer.GetDataPacket(ds, -1, data);
  return data;
}

class DataSetProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.ExecScript(
        "create table t (id integer not null primary key, name varchar(20), qty integer,"
        " secret varchar(10));"
        "create table other (id integer not null primary key, name varchar(20));"
        "insert into t (id, name, qty, secret) values (1, 'one', 10, 's1');"
        "insert into t (id, name, qty, secret) values (2, 'two', 20, 's2');"
        "insert into t (id, name, qty, secret) values (3, 'three', 30, 's3');"
        "insert into other (id, name) values (1, 'keep');"
        "insert into other (id, name) values (2, 'keep too')");
    db_.Configure(connection_);
    query_.SetSQLConnection(&connection_);
    provider_.SetDataSet(&query_);
    // The default is key only, so another attachment's change to a non-key column makes no record
    // fail; UpdateModesCompareWhatTheySay switches modes.
    provider_.SetUpdateMode(upWhereKeyOnly);
  }

  // What a client holds after a query through the data object: the rows of
  // `sql` with `keys` flagged pfInKey and `noUpdate` with no flags.
  void Load(const std::string& sql, std::initializer_list<const char*> keys,
            std::initializer_list<const char*> noUpdate = {}, const char16_t* table = u"T") {
    auto rows = db_.Query(sql);
    for (const char* k : keys) rows->FieldByName(k).SetProviderFlags(kKeyFlags);
    // Clearing every flag keeps the field out of each SET list, insert list and WHERE clause.
    for (const char* n : noUpdate) rows->FieldByName(n).SetProviderFlags({});
    cds_.SetData(PacketOf(*rows));
    // A null table leaves TABLE_NAME out of the delta, the case
    // WithoutTableNameEveryChangedRecordFailsAndNothingChanges tests.
    if (table) cds_.SetOptionalParam("TABLE_NAME", OleVariant(table), TParamDelta::Include);
  }
  void Goto(const char* field, int value) {
    for (cds_.First(); !cds_.Eof(); cds_.Next()) {
      if (cds_.FieldByName(field).AsInteger() == value) return;
    }
    // FAIL returns only from this helper, so the calling test goes on with whatever record is
    // current.
    FAIL() << "no row with " << field << " = " << value;
  }
  void SetName(int id, const char* name) {
    Goto("ID", id);
    cds_.Edit();
    cds_.FieldByName("NAME").SetAsString(name);
    cds_.Post();
  }
  void InsertRow(int id, const char* name) {
    cds_.Append();
    cds_.FieldByName("ID").SetAsInteger(id);
    cds_.FieldByName("NAME").SetAsString(name);
    cds_.Post();
  }
  void DeleteRow(int id) {
    Goto("ID", id);
    cds_.Delete();
  }
  int Apply(OleVariant* errors = nullptr, int maxErrors = -1) {
    return Apply(cds_.Delta(), errors, maxErrors);
  }
  int Apply(const OleVariant& delta, OleVariant* errors = nullptr, int maxErrors = -1) {
    int count = -1;
    // A maxErrors of -1 lets every record be tried, while 0 ends the apply at the first error and
    // undoes it, as NoTransactionIsLeftOpenWhateverFailed shows.
    OleVariant result = provider_.ApplyUpdates(delta, maxErrors, count);
    if (errors) *errors = result;
    return count;
  }
  // The table's rows as "id:name" from an attachment of its own.
  std::vector<std::string> Rows(const std::string& table = "t") {
    // This reads through db_ rather than connection_, so uncommitted changes on connection_ stay
    // invisible here.
    auto rows = db_.Query("select id, name from " + table + " order by id");
    std::vector<std::string> out;
    for (rows->First(); !rows->Eof(); rows->Next()) {
      out.push_back(rows->Fields(0).AsString() + ":" + rows->Fields(1).AsString());
    }
    return out;
  }
  std::vector<std::string> OriginalRows() { return {"1:one", "2:two", "3:three"}; }
  std::vector<std::string> OtherRows() { return {"1:keep", "2:keep too"}; }

  TestDatabase db_{TestDatabase::Schema::None};
  TSQLConnection connection_;
  TSQLQuery query_;
  TDataSetProvider provider_;
  TClientDataSet cds_;
};

// The update sets only NAME, so row 1 keeps QTY 10; the insert gives ID and NAME only, so row 4's
// QTY stays null.
TEST_F(DataSetProviderTest, ModifiedInsertedAndDeletedRecordsAreAppliedAndCommitted) {
  Load("select id, name, qty from t", {"ID"});
  SetName(1, "uno");
  InsertRow(4, "four");
  DeleteRow(3);
  OleVariant errors;
  EXPECT_EQ(Apply(&errors), 0);
  EXPECT_TRUE(errors.IsNull());
  // With no transaction open beforehand, the apply ends with none open and its changes committed.
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:uno", "2:two", "4:four"}));
  // Only the changed field was set; the inserted row got only its values.
  auto rows = db_.Query("select qty from t where id in (1, 4) order by id");
  EXPECT_EQ(rows->Fields(0).AsInteger(), 10);
  rows->Next();
  EXPECT_TRUE(rows->Fields(0).IsNull());
}

TEST_F(DataSetProviderTest, ARecordThatMatchesNoRowFailsAloneAndTheOthersAreCommitted) {
  Load("select id, name from t", {"ID"});
  SetName(1, "uno");
  DeleteRow(2);
  SetName(3, "tres");
  // Row 2 is gone before the apply, so the delete in the delta matches no row.
  db_.Exec("delete from t where id = 2");  // someone else was quicker
  OleVariant errors;
  EXPECT_EQ(Apply(&errors), 1);
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:uno", "3:tres"}));

  // The error packet: the failed record, where it was and why.
  TPacketDataSet failed;
  failed.SetData(errors);
  ASSERT_EQ(failed.RecordCount(), 1);
  // The delete is the delta's second record here, and ERROR_RECNO counts from 1.
  EXPECT_EQ(failed.FieldByName("ERROR_RECNO").AsInteger(), 2);
  EXPECT_EQ(failed.FieldByName("ERROR_STATUS").AsInteger(), usDeleted);
  EXPECT_EQ(failed.FieldByName("ERROR_MESSAGE").AsString(), provider_messages::kRecordNotFound);
  EXPECT_EQ(failed.FieldByName("ID").AsInteger(), 2);
  // A deleted record carries its old values into the error packet.
  EXPECT_EQ(failed.FieldByName("NAME").AsString(), "two");
}

TEST_F(DataSetProviderTest, ARecordWhoseKeyMatchesTwoRowsFailsAndLeavesBothAsTheyWere) {
  db_.ExecScript(
      "create table dup (k integer, name varchar(20));"
      "insert into dup values (1, 'a'); insert into dup values (1, 'b');"
      "insert into dup values (2, 'c')");
  enum class Change { Modify, Delete };
  for (Change change : {Change::Modify, Change::Delete}) {
    SCOPED_TRACE(change == Change::Modify ? "modify" : "delete");
    // Ordered by name, the current record after Load is (1, 'a'), one of two rows sharing K = 1.
    Load("select k, name from dup order by name", {"K"}, {}, u"DUP");
    if (change == Change::Modify) {
      cds_.Edit();
      cds_.FieldByName("NAME").SetAsString("x");
      cds_.Post();
    } else {
      cds_.Delete();
    }
    Goto("K", 2);
    cds_.Edit();
    cds_.FieldByName("NAME").SetAsString("y");
    cds_.Post();
    OleVariant errors;
    EXPECT_EQ(Apply(&errors), 1);
    TPacketDataSet failed;
    failed.SetData(errors);
    // The statement for K = 1 touched two rows, so the record fails with kTooManyRecords and its
    // count, and the change is undone while the edit of K = 2 stays.
    EXPECT_THAT(failed.FieldByName("ERROR_MESSAGE").AsString(), HasSubstr("affected 2 rows"));
    auto rows = db_.Query("select k, name from dup order by k, name");
    std::vector<std::string> seen;
    for (rows->First(); !rows->Eof(); rows->Next()) {
      seen.push_back(rows->Fields(0).AsString() + ":" + rows->Fields(1).AsString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1:a", "1:b", "2:y"}));
    // This puts row 2 back for the next pass; the K = 1 rows never changed.
    db_.Exec("update dup set name = 'c' where k = 2");
  }
}

TEST_F(DataSetProviderTest, InsideAnOpenTransactionTheRecordsJoinItAndRollbackUndoesThem) {
  Load("select id, name from t", {"ID"});
  SetName(1, "uno");
  InsertRow(4, "four");
  DeleteRow(2);
  connection_.StartTransaction(kDesc);
  EXPECT_EQ(Apply(), 0);
  // When the client's transaction is already open, the provider joins it and neither commits nor
  // ends it.
  ASSERT_TRUE(connection_.InTransaction());
  // Not committed: another attachment still sees the old rows ...
  EXPECT_EQ(Rows(), OriginalRows());
  // ... while the transaction sees the changes.
  std::unique_ptr<TDataSet> inside;
  // This count reads through connection_ inside the transaction, where the pending changes are
  // visible.
  connection_.Execute("select count(*) from t where name in ('uno', 'four')", nullptr, &inside);
  EXPECT_EQ(inside->Fields(0).AsInteger(), 2);
  connection_.Rollback(kDesc);
  EXPECT_EQ(Rows(), OriginalRows());
}

TEST_F(DataSetProviderTest, InsideAnOpenTransactionTheAppliedRecordsAreCommittedWithIt) {
  Load("select id, name from t", {"ID"});
  SetName(2, "dos");
  connection_.StartTransaction(kDesc);
  connection_.Execute("update t set name = 'mine' where id = 3", nullptr);
  EXPECT_EQ(Apply(), 0);
  ASSERT_TRUE(connection_.InTransaction());
  connection_.Commit(kDesc);
  // The client's own update and the applied record land together with one commit.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:one", "2:dos", "3:mine"}));
}

TEST_F(DataSetProviderTest, WithoutTableNameEveryChangedRecordFailsAndNothingChanges) {
  Load("select id, name from t", {"ID"}, {}, nullptr);
  SetName(1, "uno");
  InsertRow(4, "four");
  DeleteRow(3);
  OleVariant errors;
  // All three records fail, the insert included, each with kNoTableName.
  EXPECT_EQ(Apply(&errors), 3);
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(Rows(), OriginalRows());
  TPacketDataSet failed;
  failed.SetData(errors);
  EXPECT_EQ(failed.RecordCount(), 3);
  EXPECT_EQ(failed.FieldByName("ERROR_MESSAGE").AsString(), provider_messages::kNoTableName);
}

TEST_F(DataSetProviderTest, WithoutKeyFieldsModifiedAndDeletedRecordsFail) {
  Load("select id, name from t", {});
  SetName(1, "uno");
  InsertRow(4, "four");
  DeleteRow(3);
  OleVariant errors;
  // With no key field only the insert can succeed; the modify and the delete have nothing to find
  // their rows by and fail with kNoKey.
  EXPECT_EQ(Apply(&errors), 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:one", "2:two", "3:three", "4:four"}));
  TPacketDataSet failed;
  failed.SetData(errors);
  EXPECT_EQ(failed.FieldByName("ERROR_MESSAGE").AsString(), provider_messages::kNoKey);
}

TEST_F(DataSetProviderTest, NoTransactionIsLeftOpenWhateverFailed) {
  struct Case {
    const char* what;
    const char16_t* table;
    int maxErrors;
    int expectedErrors;
  };
  // Each delta edits row 1, inserts the existing key 2 and edits row 3. With table NOSUCH all
  // three statements fail; with T only the insert does. A maxErrors of 0 stops at the first
  // failure.
  const Case cases[] = {
      {"no such table", u"NOSUCH", -1, 3},
      {"no such table, stop at the first error", u"NOSUCH", 0, 1},
      {"statement refused", u"T", -1, 1},  // the insert of an existing key
      {"too many errors", u"T", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load("select id, name from t", {"ID"}, {}, c.table);
    SetName(1, "uno");
    InsertRow(2, "again");
    SetName(3, "tres");
    EXPECT_EQ(Apply(nullptr, c.maxErrors), c.expectedErrors);
    EXPECT_FALSE(connection_.InTransaction());
    // With maxErrors 0 the records already applied are undone, so the table must look untouched.
    if (c.maxErrors == 0) {
      EXPECT_EQ(Rows(), OriginalRows());
    }
    // This resets rows 1 and 3 wherever a case committed its edits.
    db_.ExecScript("update t set name = 'one' where id = 1; update t set name = 'three' where id = 3");
  }
  // A refusal before the first record: nothing is left open either.
  int count = 0;
  // Bytes that are no packet raise an exception before any record is tried.
  EXPECT_THROW(provider_.ApplyUpdates(OleVariant::ByteArray("junk", 4), -1, count), Exception);
  EXPECT_FALSE(connection_.InTransaction());
}

TEST_F(DataSetProviderTest, TooManyErrorsInsideAClientTransactionUndoOnlyTheDelta) {
  Load("select id, name from t", {"ID"});
  SetName(1, "uno");
  InsertRow(2, "again");  // fails: the key is taken
  connection_.StartTransaction(kDesc);
  connection_.Execute("update t set name = 'mine' where id = 3", nullptr);
  EXPECT_EQ(Apply(nullptr, 0), 1);
  ASSERT_TRUE(connection_.InTransaction());
  connection_.Commit(kDesc);
  // Only the delta's edit of row 1 was undone; the client's own update of row 3 stayed in the
  // transaction and was committed with it.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:one", "2:two", "3:mine"}));
}

TEST_F(DataSetProviderTest, FieldsWithoutFlagsAreNeverWritten) {
  Load("select id, name, secret from t", {"ID"}, {"SECRET"});
  Goto("ID", 1);
  cds_.Edit();
  cds_.FieldByName("NAME").SetAsString("uno");
  cds_.FieldByName("SECRET").SetAsString("hacked");
  cds_.Post();
  Goto("ID", 2);  // a change of that field alone leaves nothing to write
  cds_.Edit();
  cds_.FieldByName("SECRET").SetAsString("hacked");
  cds_.Post();
  cds_.Append();
  cds_.FieldByName("ID").SetAsInteger(4);
  cds_.FieldByName("SECRET").SetAsString("hacked");
  cds_.Post();
  EXPECT_EQ(Apply(), 0);
  auto rows = db_.Query("select id, name, secret from t order by id");
  std::vector<std::string> seen;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    seen.push_back(rows->Fields(0).AsString() + ":" + rows->Fields(1).AsString() + ":" +
                   rows->Fields(2).AsString());
  }
  // SECRET never changed. Row 2 needed no statement and counted no error. Row 4 got only its ID,
  // and its null NAME and SECRET read back as empty strings.
  EXPECT_EQ(seen, (std::vector<std::string>{"1:uno:s1", "2:two:s2", "3:three:s3", "4::"}));
}

TEST_F(DataSetProviderTest, NullFieldsOfAnInsertedRecordAreLeftToTheColumnDefaults) {
  db_.ExecScript(
      "create table dflt (id integer default 7, name varchar(10) default 'none');"
      "insert into dflt (id, name) values (0, 'seed')");
  Load("select id, name from dflt", {"ID"}, {}, u"DFLT");
  // The seed row goes, so only what the inserts wrote is left.
  cds_.Delete();
  cds_.Append();  // nothing given: DEFAULT VALUES
  cds_.Post();
  cds_.Append();
  cds_.FieldByName("ID").SetAsInteger(1);
  cds_.Post();
  EXPECT_EQ(Apply(), 0);
  // The all-null append took both defaults (id 7, name 'none'); the second append gave only ID, so
  // its NAME took the default.
  EXPECT_EQ(Rows("dflt"), (std::vector<std::string>{"1:none", "7:none"}));
}

TEST_F(DataSetProviderTest, ANullOldKeyValueIsMatchedByIsNull) {
  db_.ExecScript(
      "create table n (code varchar(10), seq integer, name varchar(20));"
      "insert into n values (null, 1, 'a'); insert into n values ('x', 1, 'b');"
      "insert into n values (null, 2, 'c')");
  // The key is (CODE, SEQ). Ordered by name, the first record is (null, 1, 'a') and the last is
  // (null, 2, 'c').
  Load("select code, seq, name from n order by name", {"CODE", "SEQ"}, {}, u"N");
  cds_.Edit();  // (null, 1)
  cds_.FieldByName("NAME").SetAsString("z");
  cds_.FieldByName("CODE").SetAsString("new");  // the key may change; the old one finds the row
  cds_.Post();
  cds_.Last();  // (null, 2)
  cds_.Delete();
  EXPECT_EQ(Apply(), 0);
  auto rows = db_.Query("select code, seq, name from n order by name");
  std::vector<std::string> seen;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    seen.push_back(rows->Fields(0).AsString() + ":" + rows->Fields(1).AsString() + ":" +
                   rows->Fields(2).AsString());
  }
  // The update matched by CODE IS NULL and SEQ 1, the delete by CODE IS NULL and SEQ 2, which
  // leaves the 'x' row and the renamed one.
  EXPECT_EQ(seen, (std::vector<std::string>{"x:1:b", "new:1:z"}));
}

TEST_F(DataSetProviderTest, ValuesReachTheDatabaseExactly) {
  db_.ExecScript(
      "create table v (id integer not null primary key, txt varchar(40), amount numeric(18,4),"
      " big bigint, real_ double precision, d date, tm time, ts timestamp,"
      " memo blob sub_type 1, raw blob sub_type 0, flag boolean);"
      "insert into v (id) values (0)");
  Load("select * from v", {"ID"}, {}, u"V");
  // The seed row goes in the same delta.
  cds_.Delete();
  const std::string text("\xD6\xD0\xCE\xC4 \xFF\x80\x81 'q\"", 12);  // GBK and bytes no code page has
  std::string memo;
  while (memo.size() < 100000) memo += "line " + std::to_string(memo.size()) + "\n";
  const std::string raw("\x00\x01\xFF\x00zz", 6);
  const std::int32_t day = EncodeSqlDate(2024, 2, 29);
  const std::uint32_t time = EncodeSqlTime(23, 59, 58, 9999);
  cds_.Append();
  cds_.FieldByName("ID").SetAsInteger(1);
  // TXT is set as raw bytes, and check reads the same bytes back, so any conversion on the way in
  // or out would show.
  cds_.FieldByName("TXT").SetAsBytes(text);
  cds_.FieldByName("AMOUNT").SetAsUnscaled(-922337203685477580);
  cds_.FieldByName("BIG").SetAsLargeInt(9223372036854775807);
  cds_.FieldByName("REAL_").SetAsFloat(0.1);
  cds_.FieldByName("D").SetAsSqlDate(day);
  cds_.FieldByName("TM").SetAsSqlTime(time);
  cds_.FieldByName("TS").SetAsSqlTimeStamp(day, time);
  cds_.FieldByName("MEMO").SetAsBytes(memo);
  cds_.FieldByName("RAW").SetAsBytes(raw);
  cds_.FieldByName("FLAG").SetAsBoolean(true);
  cds_.Post();
  ASSERT_EQ(Apply(), 0);

  auto check = [&](const std::string& expectedText) {
    auto rows = db_.Query("select * from v");
    ASSERT_EQ(rows->RecordCount(), 1);
    EXPECT_EQ(rows->FieldByName("TXT").AsBytes(), expectedText);
    EXPECT_EQ(rows->FieldByName("AMOUNT").AsUnscaled(), -922337203685477580);
    EXPECT_EQ(rows->FieldByName("BIG").AsLargeInt(), 9223372036854775807);
    // Exact equality holds only if the double travels bit for bit.
    EXPECT_EQ(rows->FieldByName("REAL_").AsFloat(), 0.1);
    EXPECT_EQ(rows->FieldByName("D").AsSqlDate(), day);
    EXPECT_EQ(rows->FieldByName("TM").AsSqlTime(), time);
    EXPECT_EQ(rows->FieldByName("TS").AsSqlDate(), day);
    EXPECT_EQ(rows->FieldByName("TS").AsSqlTime(), time);
    EXPECT_EQ(rows->FieldByName("MEMO").AsBytes(), memo);
    EXPECT_EQ(rows->FieldByName("RAW").AsBytes(), raw);
    EXPECT_TRUE(rows->FieldByName("FLAG").AsBoolean());
  };
  check(text);

  // The same values found and written by an update: the text is the key.
  Load("select * from v", {"TXT"}, {}, u"V");
  cds_.Edit();
  cds_.FieldByName("TXT").SetAsBytes(text + "\x80");
  cds_.Post();
  ASSERT_EQ(Apply(), 0);
  check(text + "\x80");
}

TEST_F(DataSetProviderTest, NamesFromTheDeltaCannotChangeWhatAStatementDoes) {
  // Each delta changes row 1, deletes row 2 and inserts row 9. Where a name
  // is no column or table, the statements naming it fail; the others do just
  // what they would have done with plain names.
  struct Case {
    const char* what;
    const char16_t* table;
    const char* keyName;
    const char* fieldName;
    int expectedErrors;
    std::vector<std::string> expectedRows;
  };
  // Where the table name holds SQL text, it is quoted as one table name that does not exist, so
  // all three records fail. In the fourth case the field name is no column, so the update and the
  // insert fail, while the delete, which compares only ID, removes row 2.
  const Case cases[] = {
      {"statements in the table name", u"T; DROP TABLE OTHER; --", "ID", "NAME", 3, OriginalRows()},
      {"a quote closing the table name", u"T\" SET NAME = 'x' WHERE 1=1 --", "ID", "NAME", 3,
       OriginalRows()},
      {"a where clause in the table name", u"T WHERE 1=1", "ID", "NAME", 3, OriginalRows()},
      {"a field name that closes its quotes", u"T", "ID", "X\" = 1 OR \"Y", 2, {"1:one", "3:three"}},
      {"a key name that matches every row", u"T", "ID = ID OR 1=1 --", "NAME", 3, OriginalRows()},
      {"a key name that ends the statement", u"T", "ID; DELETE FROM OTHER", "NAME", 3, OriginalRows()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A data set built in memory lets field names be anything, which a query's columns could not.
    TDataSet ds;
    ds.AddField(c.keyName, ftInteger).SetProviderFlags(kKeyFlags);
    ds.AddField(c.fieldName, ftString, 20);
    for (int id : {1, 2}) {
      ds.LoadRecord();
      ds.LoadInteger(0, id);
      ds.LoadBytes(1, "old");
    }
    ds.Open();
    cds_.SetData(PacketOf(ds));
    cds_.SetOptionalParam("TABLE_NAME", OleVariant(c.table), TParamDelta::Include);
    cds_.Edit();
    cds_.Fields(1).SetAsString("x");
    cds_.Post();
    cds_.Last();
    cds_.Delete();
    cds_.Append();
    cds_.Fields(0).SetAsInteger(9);
    cds_.Fields(1).SetAsString("x");
    cds_.Post();
    EXPECT_EQ(Apply(), c.expectedErrors);
    EXPECT_FALSE(connection_.InTransaction());
    EXPECT_EQ(Rows(), c.expectedRows);
    // OTHER is never touched, whatever the names hold.
    EXPECT_EQ(Rows("other"), OtherRows());
    // This puts row 2 back for the next case, whether or not the case deleted it.
    db_.ExecScript("update or insert into t (id, name) values (2, 'two') matching (id)");
  }
}

TEST_F(DataSetProviderTest, OddNamesReachTheirOwnTableAndColumns) {
  db_.ExecScript(
      "create table \"Odd \"\"T\"\"; x\" (\"VALUE\" integer not null primary key,"
      " \"a b\" varchar(10), \"USER\" varchar(10))");
  db_.Exec("insert into \"Odd \"\"T\"\"; x\" values (1, 'p', 'q')");
  TDataSet ds;
  ds.AddField("value", ftInteger).SetProviderFlags(kKeyFlags);  // unquoted meaning: VALUE
  ds.AddField("a b", ftString, 10);
  // "user" is reserved and otherwise plain, so it is quoted upper-case and reaches the USER
  // column; "a b" is quoted as it is.
  ds.AddField("user", ftString, 10);
  ds.LoadRecord();
  ds.LoadInteger(0, 1);
  ds.LoadBytes(1, "p");
  ds.LoadBytes(2, "q");
  ds.Open();
  cds_.SetData(PacketOf(ds));
  // The table name, with its quotes doubled when written as an identifier, reaches the table
  // created above.
  cds_.SetOptionalParam("TABLE_NAME", OleVariant(u"Odd \"T\"; x"), TParamDelta::Include);
  cds_.Edit();
  cds_.Fields(1).SetAsString("a");
  cds_.Fields(2).SetAsString("u");
  cds_.Post();
  EXPECT_EQ(Apply(), 0);
  auto rows = db_.Query("select \"a b\", \"USER\" from \"Odd \"\"T\"\"; x\"");
  EXPECT_EQ(rows->Fields(0).AsString(), "a");
  EXPECT_EQ(rows->Fields(1).AsString(), "u");
}

TEST_F(DataSetProviderTest, UpdateModesCompareWhatTheySay) {
  struct Case {
    TUpdateMode mode;
    const char* otherChange;  // made by someone else after the client read the rows
    int expectedErrors;
  };
  // In each case the client renames row 1 after another attachment has changed it. Key only
  // ignores both changes. upWhereChanged compares only NAME, the changed field, so a foreign NAME
  // change fails but a QTY change does not. upWhereAll compares QTY too.
  const Case cases[] = {
      {upWhereKeyOnly, "qty = 99", 0},
      {upWhereChanged, "qty = 99", 0},
      {upWhereChanged, "name = 'theirs'", 1},
      {upWhereAll, "qty = 99", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.otherChange);
    provider_.SetUpdateMode(c.mode);
    Load("select id, name, qty from t", {"ID"});
    SetName(1, "uno");
    db_.Exec(std::string("update t set ") + c.otherChange + " where id = 1");
    EXPECT_EQ(Apply(), c.expectedErrors);
    // This restores row 1 for the next case.
    db_.Exec("update t set name = 'one', qty = 10 where id = 1");
  }
}

TEST_F(DataSetProviderTest, ALockedRowFailsAtOnceAndTheOthersAreApplied) {
  TSQLConnection other;
  db_.Configure(other);
  other.StartTransaction(kDesc);
  // The uncommitted update of row 2 in another transaction makes the provider's update of that row
  // meet a lock conflict.
  other.Execute("update t set name = 'locked' where id = 2", nullptr);
  Load("select id, name from t", {"ID"});
  SetName(1, "uno");
  SetName(2, "dos");
  SetName(3, "tres");
  OleVariant errors;
  EXPECT_EQ(Apply(&errors), 1);
  other.Rollback(kDesc);
  // Row 2 keeps its value after the other transaction's rollback, while rows 1 and 3 were
  // committed.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:uno", "2:two", "3:tres"}));
  TPacketDataSet failed;
  failed.SetData(errors);
  EXPECT_EQ(failed.FieldByName("ERROR_RECNO").AsInteger(), 2);
  // The conflict message is the database's own text, passed through unchanged.
  EXPECT_THAT(failed.FieldByName("ERROR_MESSAGE").AsString(), HasSubstr("conflict"));
}

TEST_F(DataSetProviderTest, WhatIsNoDeltaIsRefused) {
  int count = 0;
  EXPECT_THROW(
      {
        try {
          // A Null variant is refused with kClosedDataSetMessage.
          provider_.ApplyUpdates(OleVariant::Null(), -1, count);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), kClosedDataSetMessage);
          throw;
        }
      },
      Exception);
  auto rows = db_.Query("select id, name from t");
  // A data packet that is no delta is refused too.
  EXPECT_THROW(provider_.ApplyUpdates(PacketOf(*rows), -1, count), Exception);
  TDataSetProvider unattached;
  Load("select id, name from t", {"ID"});
  SetName(1, "uno");
  // A provider with no data set refuses a valid delta, and nothing reaches the table.
  EXPECT_THROW(unattached.ApplyUpdates(cds_.Delta(), -1, count), Exception);
  EXPECT_EQ(Rows(), OriginalRows());
}

}  // namespace
