// The data object: statements, result packets with their provider flags,
// parameters, the one shared transaction, durability and bad input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/data/DataPacketReader.h"
#include "platform/data/Params.h"
#include "server/Messages.h"
#include "server/PellsrvConf.h"
#include "server/tests/PellsrvFixture.h"

namespace pellsrv_test {
namespace {

class DSObjTest : public PellsrvTest {
 protected:
  void SetUp() override {
    // The base setup runs first so that db_ exists; the three seeded rows (ids 1 to 3, names a to
    // c) are what later checks count as "3" and read back as "1a;2b;3c;".
    PellsrvTest::SetUp();
    db_.ExecScript(
        "create table t (id integer not null primary key, name varchar(10), note varchar(10));"
        "insert into t values (1, 'a', 'x');"
        "insert into t values (2, 'b', 'y');"
        "insert into t values (3, 'c', 'z')");
  }
};

// The field descriptions of a compressed data packet as the packet holds them.
TPacketContent ContentOf(const OleVariant& packet) {
  // The packet is decompressed before the field descriptions are read from its raw bytes.
  OleVariant bytes = DecompressVariant(packet);
  return ReadDataPacket(VariantBytes(bytes));
}

TEST_F(DSObjTest, ResultPacketsCarryTheFieldsAndTheMarksAsked) {
  auto d = NewDataObject();
  const auto none = kDefaultProviderFlags;
  // key is the flag set that a field named in keyFields reads back as, built from the bits 7.
  // cleared is the empty set that a field named in noUpdateFields reads back as, even when
  // keyFields names it too.
  const TProviderFlags key = TProviderFlags::FromBits(7), cleared{};
  struct Case {
    const char* what;
    const char* sql;
    OleVariant keyFields, noUpdateFields;
    std::vector<TProviderFlags> flags;  // per field, as read back
    int rows;
  };
  // "key by other case" shows that names match with case ignored: "ID" finds the alias "id". "a
  // single text" shows that a plain string, not an array, gives no marks at all.
  const Case cases[] = {
      {"all Null: no marks", "select id, name from t", Null(), Null(), {none, none}, 3},
      {"no rows: fields and no rows", "select id, name from t where id > 99", Null(), Null(), {none, none}, 0},
      {"key by other case", "select id as \"id\", name from t", Names({u"ID"}), Null(), {key, none}, 3},
      {"a single text is no list", "select id, name from t", OleVariant(u"ID"), OleVariant(u"NAME"),
       {none, none}, 3},
      {"both lists: cleared", "select id, name from t", Names({u"id"}), Names({u"ID", u"name"}),
       {cleared, cleared}, 3},
      {"no update", "select id, name, note from t", Names({u"id"}), Names({u"note"}), {key, none, cleared}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OleVariant packet = ExecDS(d, c.sql, Null(), c.keyFields, c.noUpdateFields);
    TPacketContent content = ContentOf(packet);
    // The count is checked first so that the loop below never indexes past the fields the packet
    // holds.
    ASSERT_EQ(content.fields.size(), c.flags.size());
    for (std::size_t i = 0; i < c.flags.size(); ++i)
      EXPECT_EQ(content.fields[i].providerFlags.Bits(), c.flags[i].Bits()) << content.fields[i].name;
    // The no-rows case still describes both fields and has a record count of 0.
    EXPECT_EQ(Rows(packet)->RecordCount(), c.rows);
  }
  // A case-insensitive match leaves the field's own spelling in the packet: the alias stays
  // lowercase.
  EXPECT_EQ(ContentOf(ExecDS(d, "select id as \"id\" from t", Null(), Names({u"ID"}))).fields[0].name, "id");
}

TEST_F(DSObjTest, ResultHoldsEveryRowFromTheFirstInOrder) {
  auto d = NewDataObject();
  auto rows = Rows(ExecDS(d, "select id, name from t order by id"));
  std::string seen;
  // Each row adds its id, its name and a ';', so the three seeded rows in id order give
  // "1a;2b;3c;".
  for (; !rows->Eof(); rows->Next()) seen += rows->Fields(0).AsString() + rows->Fields(1).AsString() + ";";
  EXPECT_EQ(seen, "1a;2b;3c;");
}

TEST_F(DSObjTest, UnknownFieldNamesFailWithTheirName) {
  auto d = NewDataObject();
  const std::string fieldXyz = "DEV错误：字段xyz不存在";
  EXPECT_EQ(ExecDSError(d, Sql("select id from t"), Null(), Names({u"xyz"})), fieldXyz);
  // A known name ahead of the unknown one does not stop the failure, and the message names only
  // the unknown field.
  EXPECT_EQ(ExecDSError(d, Sql("select id from t"), Null(), Null(), Names({u"id", u"xyz"})), fieldXyz);
  EXPECT_EQ(ExecDSError(d, Sql("select id from t"), Null(), Names({u"名字"})), "DEV错误：字段名字不存在");
  // An element with no text form.
  EXPECT_FALSE(ExecDSError(d, Sql("select id from t"), Null(), OleVariant::ArrayOf({Null()})).empty());
  // Numbers are names by their decimal text.
  EXPECT_EQ(ExecDSError(d, Sql("select id from t"), Null(), OleVariant::ArrayOf({OleVariant(std::int32_t{42})})),
            "DEV错误：字段42不存在");
}

TEST_F(DSObjTest, ExecDSOfAStatementWithoutRowsRunsItThenFails) {
  auto d = NewDataObject();
  // ExecDS reports that no cursor came back, yet the update it ran stays. Count checks this
  // through a second attachment.
  EXPECT_EQ(ExecDSError(d, Sql("update t set note = 'u'")), "Cursor not returned from Query");
  EXPECT_EQ(Count("t", "note = 'u'"), 3) << "the update did not stay";
}

TEST_F(DSObjTest, ExecGivesTheRowsAffected) {
  auto d = NewDataObject();
  struct Case {
    const char* sql;
    LONG rows;
  };
  // A DDL statement reports zero rows affected.
  for (Case c : {Case{"update t set note = 'u'", 3}, Case{"update t set note = 'v' where id = 2", 1},
                 Case{"delete from t where id > 99", 0}, Case{"insert into t (id) values (4)", 1},
                 Case{"create table t2 (a integer)", 0}}) {
    EXPECT_EQ(Exec(d, c.sql), c.rows) << c.sql;
  }
}

TEST_F(DSObjTest, ParametersBindByPositionWhateverTheirNames) {
  auto d = NewDataObject();
  TParams list;
  // The names b and zzz do not match the statement's :a and :b. Values bind by position, so :a
  // gets 5 and :b gets 7.
  list.CreateParam(ftInteger, "b", ptInput).SetValue(OleVariant(std::int32_t{5}));
  list.CreateParam(ftInteger, "zzz", ptInput).SetValue(OleVariant(std::int32_t{7}));
  OleVariant packed = PackParams(list);

  auto rows = Rows(ExecDS(d, "select cast(:a as integer), cast(:b as integer) from rdb$database", packed));
  EXPECT_EQ(rows->Fields(0).AsInteger(), 5);
  EXPECT_EQ(rows->Fields(1).AsInteger(), 7);

  EXPECT_EQ(Exec(d, "insert into t (id, name) values (:a, :b)", packed), 1);
  // The name column is varchar, so the bound integer 7 reads back as the text "7".
  EXPECT_EQ(Scalar("select name from t where id = 5"), "7");
  // With the names reversed, position still decides: :b gets 5 and :a gets 7, so the update
  // matches the row id 5, name '7' inserted above.
  EXPECT_EQ(Exec(d, "update t set note = 'p' where id = :b and name = :a", packed), 1);
}

TEST_F(DSObjTest, ParameterWithoutTypeOrValueIsNamed) {
  auto d = NewDataObject();
  // Packed by hand: a name and a Null value, no type.
  OleVariant packed = OleVariant::ArrayOf({OleVariant::ArrayOf({OleVariant(u"x"), Null()})});
  // The same missing value is reported under different names: ExecDS gives the positional name P1,
  // while Exec gives the statement's x.
  EXPECT_EQ(ExecDSError(d, Sql("select id from t where id = :x"), packed), "No value for parameter 'P1'");
  EXPECT_EQ(ExecError(d, Sql("update t set note = 'n' where id = :x"), packed), "No value for parameter 'x'");
  EXPECT_EQ(Count("t", "note = 'n'"), 0);
  // The connection serves the next call.
  EXPECT_EQ(ScalarThrough(d, "select count(*) from t"), "3");
}

TEST_F(DSObjTest, BadInputGivesItsMessageAndTheNextCallIsServed) {
  auto d = NewDataObject();
  struct Case {
    const char* what;
    OleVariant sql;
    // An empty expected text means the case only checks that the call fails with some message.
    std::string execDS, exec;  // empty: only that the call fails with some text
  };
  const Case cases[] = {
      {"not a packet: a string", OleVariant(u"select 1 from rdb$database"), "Invalid argument", "Invalid argument"},
      {"not a packet: too short", StringToVariant("ab"), "", ""},
      {"not a packet: bad zlib", StringToVariant(std::string("\x03\x00\x00\x00\x78\x9D\x4B\x4C\x4A\x06\x00\x02\x4D\x01\x27", 15)),
       "Error", "Error"},
      {"empty text", Null(), "Missing query, table name or procedure name", "No SQL statement available"},
      {"unassigned text", OleVariant(), "Missing query, table name or procedure name", "No SQL statement available"},
      {"syntax error", Sql("selec id from t"), "", ""},
      {"unknown table", Sql("select * from nosuchtable"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string execDS = ExecDSError(d, c.sql), exec = ExecError(d, c.sql);
    if (!c.execDS.empty()) {
      EXPECT_EQ(execDS, c.execDS);
    }
    if (!c.exec.empty()) {
      EXPECT_EQ(exec, c.exec);
    }
    EXPECT_FALSE(execDS.empty());
    EXPECT_FALSE(exec.empty());
    // After each bad input the same object still answers a query, and the three seeded rows are
    // intact.
    EXPECT_EQ(ScalarThrough(d, "select count(*) from t"), "3");
  }
  // Firebird's own words reach the client.
  std::string syntax = ExecDSError(d, Sql("selec id from t"));
  EXPECT_NE(syntax.find("Token unknown"), std::string::npos) << syntax;
  // Exec and ExecDS pass on the same engine text for the same syntax error.
  EXPECT_EQ(ExecError(d, Sql("selec id from t")), syntax);
  std::string table = ExecError(d, Sql("select * from nosuchtable"));
  // The engine names the unknown table in upper case.
  EXPECT_NE(table.find("NOSUCHTABLE"), std::string::npos) << table;
}

TEST_F(DSObjTest, MissingDatabaseFileFailsUntilTheFileIsThere) {
  const std::string path = db_.Path();
  const std::string away = path + ".away";
  // With the file renamed, each attempt fails with a message naming DB.FDB and leaves the
  // connection closed. So a failed open does not stick, and the next call tries again.
  std::filesystem::rename(path, away);
  auto d = NewDataObject();
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string error = ExecDSError(d, Sql("select count(*) from t"));
    EXPECT_NE(error.find("DB.FDB"), std::string::npos) << error;
    EXPECT_FALSE(Connection().Connected());
  }
  EXPECT_FALSE(ExecError(d, Sql("delete from t")).empty());
  std::filesystem::rename(away, path);
  // Once the file is back, the same object connects and reads the seeded rows.
  EXPECT_EQ(ScalarThrough(d, "select count(*) from t"), "3");
  EXPECT_TRUE(Connection().Connected());
}

TEST_F(DSObjTest, TransactionIsSharedByEveryClient) {
  // Three separate data objects still share one connection and so one transaction.
  auto first = NewDataObject(), second = NewDataObject(), third = NewDataObject();
  ASSERT_EQ(first->TranStart(), S_OK);
  EXPECT_EQ(Exec(second, "insert into t (id) values (10)"), 1);
  EXPECT_EQ(Exec(second, "delete from t where id = 1"), 1);
  // Through the shared transaction the count stays 3 (one row added, one removed). The second
  // attachment also sees 3 because neither change is committed.
  EXPECT_EQ(ScalarThrough(third, "select count(*) from t"), "3");
  EXPECT_EQ(Count("t"), 3) << "a second attachment sees uncommitted rows";
  // A rollback by the third object ends the transaction the first one started and undoes the
  // second's changes.
  ASSERT_EQ(third->TranRollBack(), S_OK);
  EXPECT_EQ(ScalarThrough(first, "select count(*) from t where id = 10"), "0");
  EXPECT_EQ(ScalarThrough(first, "select count(*) from t where id = 1"), "1");
  EXPECT_FALSE(Connection().InTransaction());
}

TEST_F(DSObjTest, StatementsOutsideATransactionStayOnceTheyReturn) {
  auto d = NewDataObject();
  EXPECT_EQ(Exec(d, "insert into t (id) values (20)"), 1);
  // Count uses a separate attachment, so finding the row there shows that a statement outside a
  // transaction is committed by the time it returns.
  EXPECT_EQ(Count("t", "id = 20"), 1) << "a second attachment does not see the row";

  ASSERT_EQ(d->TranStart(), S_OK);
  EXPECT_EQ(Exec(d, "insert into t (id) values (21)"), 1);
  ASSERT_EQ(d->TranRollBack(), S_OK);
  EXPECT_EQ(Count("t", "id = 21"), 0);
  EXPECT_EQ(ScalarThrough(d, "select count(*) from t where id = 21"), "0");

  ASSERT_EQ(d->TranStart(), S_OK);
  EXPECT_EQ(Exec(d, "insert into t (id) values (22)"), 1);
  // Inside a transaction the new row stays invisible to the other attachment until the commit.
  EXPECT_EQ(Count("t", "id = 22"), 0);
  ASSERT_EQ(d->TranCommit(), S_OK);
  EXPECT_EQ(Count("t", "id = 22"), 1);
}

TEST_F(DSObjTest, CommitAndRollbackNeedAnOpenTransactionOnceTheConnectionIsOpen) {
  auto d = NewDataObject();
  // Never opened: nothing to do.
  EXPECT_EQ(d->TranCommit(), S_OK);
  EXPECT_EQ(d->TranRollBack(), S_OK);
  EXPECT_FALSE(Connection().Connected());

  ASSERT_EQ(d->TranStart(), S_OK);
  EXPECT_TRUE(Connection().Connected());
  // A second start while a transaction is open still returns S_OK.
  EXPECT_EQ(d->TranStart(), S_OK) << "a second start fails";
  EXPECT_EQ(d->TranCommit(), S_OK);
  EXPECT_FALSE(Connection().InTransaction());
  // Once the connection is open, ending with no active transaction fails with this message, and
  // the connection stays open.
  EXPECT_EQ(ErrorOf(d->TranCommit()), "There is no active transaction");
  EXPECT_EQ(ErrorOf(d->TranRollBack()), "There is no active transaction");
  EXPECT_TRUE(Connection().Connected()) << "the connection closed";

  // The descriptor the start was given.
  EXPECT_EQ(TransDesc.TransactionID, 1u);
  // Along with the transaction ID of 1, the descriptor recorded at the start has a global ID of 0,
  // read-committed isolation and no custom isolation.
  EXPECT_EQ(TransDesc.GlobalID, 0u);
  EXPECT_EQ(TransDesc.IsolationLevel, xilReadCommitted);
  EXPECT_EQ(TransDesc.CustomIsolation, 0u);
}

TEST_F(DSObjTest, TransactionStatementsAreRefusedAndTheSharedTransactionStays) {
  auto d = NewDataObject();
  const std::string refused =
      "Statements that start or end a transaction (SET TRANSACTION, COMMIT, ROLLBACK) cannot be run as SQL: "
      "the connection starts and ends its transaction by its own calls";
  // Both letter cases and the retain forms are refused, outside a transaction and inside one.
  for (const char* sql : {"commit", "ROLLBACK", "commit retain", "rollback retain", "set transaction"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ExecError(d, Sql(sql)), refused);
    EXPECT_EQ(ExecDSError(d, Sql(sql)), refused);
    EXPECT_FALSE(Connection().InTransaction());

    ASSERT_EQ(d->TranStart(), S_OK);
    EXPECT_EQ(Exec(d, "insert into t (id) values (40)"), 1);
    EXPECT_EQ(ExecError(d, Sql(sql)), refused);
    EXPECT_EQ(ExecDSError(d, Sql(sql)), refused);
    // A refusal leaves the transaction state as it was: none outside, still open inside.
    EXPECT_TRUE(Connection().InTransaction());
    ASSERT_EQ(d->TranRollBack(), S_OK);
    // Row 40 is rolled back on each pass, so the next pass can insert the same primary key again.
    EXPECT_EQ(Count("t", "id = 40"), 0);
  }
}

// gfix on the test database with the system's engine settings.
int Gfix(const TestDatabase& db, const std::string& action) {
  // FIREBIRD points gfix at the test engine's folder, timeout bounds the run to 60 seconds, and
  // all output is discarded. The result is system()'s status, which is 0 on success.
  std::string command = "env FIREBIRD='" + TestDatabase::EngineFolder() + "' timeout 60 gfix -user SYSDBA " +
                        action + " '" + db.Path() + "' >/dev/null 2>&1";
  return std::system(command.c_str());
}

TEST_F(DSObjTest, SharedTransactionLostWithTheDatabaseFailsItsEnd) {
  auto d = NewDataObject();
  ASSERT_EQ(d->TranStart(), S_OK);
  EXPECT_EQ(Exec(d, "insert into t (id) values (50)"), 1);
  // A forced full shutdown drops the attachment under the open transaction, and the next
  // statement's error mentions the shutdown.
  ASSERT_EQ(Gfix(db_, "-shut full -force 0"), 0);
  EXPECT_NE(ExecError(d, Sql("insert into t (id) values (51)")).find("shutdown"), std::string::npos);
  // The database is brought back online so that later statements can reconnect.
  ASSERT_EQ(Gfix(db_, "-online"), 0);

  // Nothing runs on its own in place of the client's transaction.
  const std::string lost =
      "The transaction was lost with the connection to the database: nothing it did is committed. "
      "Statements are refused until it is ended; its commit or rollback reports this and ends it";
  // After the loss, both Exec and ExecDS are refused with the lost-transaction message instead of
  // running in a fresh transaction.
  EXPECT_EQ(ExecError(d, Sql("insert into t (id) values (52)")), lost);
  EXPECT_EQ(ExecDSError(d, Sql("select count(*) from t")), lost);
  EXPECT_EQ(d->TranStart(), S_OK) << "the lost transaction still counts as open";
  // The commit reports the loss and ends the transaction, which is why the rollback below finds
  // none active.
  EXPECT_EQ(ErrorOf(d->TranCommit()), lost);

  // Ended: the next statement reopens the connection and is committed.
  EXPECT_EQ(ErrorOf(d->TranRollBack()), "There is no active transaction");
  EXPECT_EQ(Exec(d, "insert into t (id) values (53)"), 1);
  // Of the ids 50 and up only 53 exists: 50 went with the lost transaction, and 51 and 52 never
  // ran.
  EXPECT_EQ(Count("t", "id >= 50"), 1);
  EXPECT_EQ(Count("t", "id = 53"), 1);
}

// The worked example of docs/server.md, packed by hand as a client packs it.
TEST_F(DSObjTest, PackedParametersAsDocumented) {
  auto d = NewDataObject();
  // Each parameter is packed as an array of name, value, field type and parameter type.
  OleVariant packed = OleVariant::ArrayOf({
      OleVariant::ArrayOf({OleVariant(u"name"), OleVariant(u"苹果"), OleVariant(std::int32_t{ftString}),
                           OleVariant(std::int32_t{ptInput})}),
      OleVariant::ArrayOf({OleVariant(u"id"), OleVariant(std::int32_t{2}), OleVariant(std::int32_t{ftInteger}),
                           OleVariant(std::int32_t{ptInput})}),
  });
  EXPECT_EQ(Exec(d, "update t set name = :name where id = :id", packed), 1);
  // Scalar reads the column back through the second attachment, and the result is compared with
  // the expected text as raw bytes.
  EXPECT_EQ(Scalar("select name from t where id = 2"), "\xC6\xBB\xB9\xFB");
}

TEST_F(DSObjTest, QryDSAndDecodeDoNothing) {
  auto d = NewDataObject();
  // QryDS returns S_OK and has no visible effect.
  EXPECT_EQ(d->QryDS(), S_OK);
  for (const OleVariant& data : {OleVariant(), Null(), Sql("x"), OleVariant(u"abc"), OleVariant(std::int32_t{1})}) {
    OleVariant value(std::int32_t{5});
    // The out value starts at 5 so the check shows that Decode empties it, whatever the input.
    EXPECT_EQ(d->Decode(data.get(), value.Receive()), S_OK);
    EXPECT_TRUE(value.IsEmpty());
  }
  // Neither QryDS nor Decode opens the connection.
  EXPECT_FALSE(Connection().Connected());
}

}  // namespace
// MaxInflatedBytes in Pellsrv.conf: a count of bytes sets the cap; anything
// else keeps the default and tells the operator why.
TEST(InflateLimitSettingTest, CountsOfBytesSetTheCapAnythingElseKeepsTheDefault) {
  struct Case {
    const char* text;
    std::uint32_t limit;
    bool notice;
  } cases[] = {
      {"", kDefaultInflateLimit, false},
      {"Password = x\n", kDefaultInflateLimit, false},
      {"MaxInflatedBytes = 1048576\n", 1048576, false},
      {"maxinflatedbytes=2147483647\n", 2147483647u, false},
      {"MaxInflatedBytes = 1\n", 1, false},
      {"MaxInflatedBytes = 0\n", kDefaultInflateLimit, true},
      {"MaxInflatedBytes = 2147483648\n", kDefaultInflateLimit, true},
      {"MaxInflatedBytes = 99999999999\n", kDefaultInflateLimit, true},
      {"MaxInflatedBytes = -5\n", kDefaultInflateLimit, true},
      {"MaxInflatedBytes = 1 MiB\n", kDefaultInflateLimit, true},
      {"MaxInflatedBytes =\n", kDefaultInflateLimit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string notice;
    // The key matches with case ignored, and whole numbers from 1 to 2147483647 are taken as the
    // cap. Zero, larger numbers, negatives, text with units and an empty value fall back to the
    // default with a notice. An absent key falls back silently.
    EXPECT_EQ(InflateLimitFrom(TPellsrvConf::Parse(c.text), notice), c.limit);
    EXPECT_EQ(!notice.empty(), c.notice) << notice;
    if (c.notice) {
      // Every notice names the setting it rejected.
      EXPECT_NE(notice.find("MaxInflatedBytes"), std::string::npos);
    }
  }
}

}  // namespace pellsrv_test
