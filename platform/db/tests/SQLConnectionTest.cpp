/*
 * Exercises TSQLConnection against a real test database: default settings, lazy opening and
 * KeepConnection, running statements with and without result rows, binding parameters by position,
 * transaction start, commit and rollback rules, lock conflicts, failed openings that later
 * recover, and the refusal of transaction-control statements. The fixture creates table t and
 * configures c_ for each test. Count reads through db_.Query, a second attachment, so it sees only
 * committed work. The transaction-statement cases run in a child process so that a crash is
 * reported as a failure.
 */
#include "platform/db/SQLConnection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/data/DataSet.h"
#include "platform/data/Params.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DbMessages.h"
#include "platform/db/SQLQuery.h"
#include "platform/db/testing/TestDatabase.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The message of what `body` raises; fails the test when it raises nothing.
template <typename F>
std::string ErrorOf(F&& body) {
  // Catches the Exception base, so database errors and other platform errors both yield their
  // text; any other exception type propagates.
  try {
    body();
  } catch (const Exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing was raised";
  // Returning an empty string after the failure also makes the caller's comparison fail, which
  // shows what was expected.
  return {};
}

class SQLConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.ExecScript("create table t (id integer not null primary key, a integer, b varchar(10))");
    db_.Configure(c_);
  }
  // The default "1=1" keeps the where clause well formed when no condition is given.
  int Count(const std::string& where = "1=1") {
    return db_.Query("select count(*) from t where " + where)->Fields(0).AsInteger();
  }

  TestDatabase db_{TestDatabase::Schema::None};
  TSQLConnection c_;
  TTransactionDesc desc_{1, 0, xilReadCommitted, 0};
};

TEST(SQLConnectionSettingsTest, NewConnectionIsClosedWithThePlatformDefaults) {
  TSQLConnection c;
  EXPECT_FALSE(c.Connected());
  EXPECT_TRUE(c.LoginPrompt());
  EXPECT_TRUE(c.KeepConnection());
  EXPECT_FALSE(c.LoadParamsOnConnect());
  EXPECT_FALSE(c.InTransaction());
}

TEST(SQLConnectionSettingsTest, DriverNameEmptiesDriverSettingsOnlyWithoutConnectionName) {
  // The same setup runs with an empty and a non-empty connection name; setting the driver name
  // clears the driver function, library, vendor library and params only in the empty case.
  for (const char* connectionName : {"", "IBConnection"}) {
    TSQLConnection c;
    c.SetConnectionName(connectionName);
    c.SetGetDriverFunc("getSQLDriverINTERBASE");
    c.SetLibraryName("dbexpint.dll");
    c.SetVendorLib("gds32.dll");
    c.Params().Add("User_Name=sysdba");
    c.Params().Add("SQLDialect=3");
    c.SetDriverName("Interbase");
    bool kept = *connectionName != '\0';
    SCOPED_TRACE(connectionName);
    EXPECT_EQ(c.DriverName(), "Interbase");
    EXPECT_EQ(c.GetDriverFunc(), kept ? "getSQLDriverINTERBASE" : "");
    EXPECT_EQ(c.LibraryName(), kept ? "dbexpint.dll" : "");
    EXPECT_EQ(c.VendorLib(), kept ? "gds32.dll" : "");
    EXPECT_EQ(c.Params().Count(), kept ? 2u : 0u);
    // The lower-case key still finds "SQLDialect=3", so the parameter lookup ignores letter case.
    EXPECT_EQ(c.ParamValue("sqldialect"), kept ? "3" : "");
  }
}

// Nothing opens on construction; the first Execute attaches, and the connection stays attached
// after later statements.
TEST_F(SQLConnectionTest, OpensAtFirstUseAndStaysOpen) {
  EXPECT_FALSE(c_.Connected());
  EXPECT_EQ(c_.Execute("insert into t (id, a) values (1, 1)", nullptr), 1);
  EXPECT_TRUE(c_.Connected());
  c_.Execute("update t set a = 2", nullptr);
  EXPECT_TRUE(c_.Connected());
}

TEST_F(SQLConnectionTest, KeepConnectionOffClosesAfterEachUse) {
  c_.SetKeepConnection(false);
  c_.Execute("insert into t (id) values (1)", nullptr);
  EXPECT_FALSE(c_.Connected());
  c_.StartTransaction(desc_);
  c_.Execute("insert into t (id) values (2)", nullptr);
  // With KeepConnection off, each call outside a transaction closes the connection afterwards, but
  // an open transaction keeps it attached until Commit.
  EXPECT_TRUE(c_.Connected());  // the transaction holds it open
  c_.Commit(desc_);
  EXPECT_FALSE(c_.Connected());
  EXPECT_EQ(Count(), 2);
}

TEST_F(SQLConnectionTest, ReturnsRowsAffected) {
  db_.ExecScript("insert into t (id) values (1); insert into t (id) values (2); insert into t (id) values (3)");
  // The update touches all three rows, the delete one row, and an update that matches no id
  // returns 0.
  EXPECT_EQ(c_.Execute("update t set a = 5", nullptr), 3);
  EXPECT_EQ(c_.Execute("delete from t where id = 2", nullptr), 1);
  EXPECT_EQ(c_.Execute("update t set a = 6 where id = 99", nullptr), 0);
}

TEST_F(SQLConnectionTest, EmptyTextMessagesDependOnWhetherRowsWereAsked) {
  std::unique_ptr<TDataSet> rows;
  // Asking for rows with empty text gives kMissingQuery, not asking gives kNoSqlStatement, and
  // rows stays null after the failure.
  EXPECT_EQ(ErrorOf([&] { c_.Execute("", nullptr, &rows); }), db_messages::kMissingQuery);
  EXPECT_EQ(ErrorOf([&] { c_.Execute("", nullptr); }), db_messages::kNoSqlStatement);
  EXPECT_EQ(rows, nullptr);
}

TEST_F(SQLConnectionTest, StatementWithoutCursorRunsThenFailsWhenRowsWereAsked) {
  db_.ExecScript("insert into t (id, a) values (1, 1)");
  std::unique_ptr<TDataSet> rows;
  // The error about the missing cursor comes after the update has run and been committed, as the
  // count below shows.
  EXPECT_EQ(ErrorOf([&] { c_.Execute("update t set a = 9", nullptr, &rows); }),
            db_messages::kCursorNotReturned);
  EXPECT_EQ(Count("a = 9"), 1);  // executed and committed all the same
}

TEST_F(SQLConnectionTest, FailedStatementCarriesFirebirdsText) {
  std::string message = ErrorOf([&] { c_.Execute("select * from nosuchtable", nullptr); });
  EXPECT_THAT(message, HasSubstr("Table unknown"));
  EXPECT_THAT(message, HasSubstr("NOSUCHTABLE"));
  try {
    c_.Execute("insert into t (id) values (null)", nullptr);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    // A not-null violation carries a nonzero engine code, and its text names the column.
    EXPECT_NE(e.ErrorCode(), 0);
    EXPECT_THAT(e.what(), HasSubstr("ID"));
  }
}

TEST_F(SQLConnectionTest, SelectGivesOpenDataSetOfAllRows) {
  db_.ExecScript("insert into t (id, a, b) values (1, 10, 'x'); insert into t (id, a, b) values (2, null, 'y')");
  std::unique_ptr<TDataSet> rows;
  // The returned data set is open with every row fetched; the unquoted alias comes back
  // upper-cased as "BEE", and the NULL in row 2 reads through IsNull.
  c_.Execute("select id, a, b as bee from t order by id", nullptr, &rows);
  ASSERT_NE(rows, nullptr);
  EXPECT_TRUE(rows->Active());
  EXPECT_EQ(rows->RecordCount(), 2);
  ASSERT_EQ(rows->FieldCount(), 3u);
  EXPECT_EQ(rows->Fields(2).FieldName(), "BEE");
  EXPECT_EQ(rows->Fields(1).AsInteger(), 10);
  rows->Next();
  EXPECT_TRUE(rows->Fields(1).IsNull());
  EXPECT_EQ(rows->Fields(2).AsString(), "y");
}

TEST_F(SQLConnectionTest, ColumnsNamedAlikeGetDistinctFieldNames) {
  std::unique_ptr<TDataSet> rows;
  // Trace: the second ID becomes ID_1; the quoted "id" matches ID regardless of case, and id_1 is
  // taken by ID_1, so it becomes id_2; the alias id_1 collides with ID_1, so it becomes ID_1_1.
  c_.Execute("select id, a as id, b as \"id\", 1 as id_1 from t", nullptr, &rows);
  ASSERT_EQ(rows->FieldCount(), 4u);
  EXPECT_EQ(rows->Fields(0).FieldName(), "ID");
  EXPECT_EQ(rows->Fields(1).FieldName(), "ID_1");
  EXPECT_EQ(rows->Fields(2).FieldName(), "id_2");
  EXPECT_EQ(rows->Fields(3).FieldName(), "ID_1_1");
}

TEST_F(SQLConnectionTest, ColumnsNamedByTwoDoubleByteCharactersKeepTheirNames) {
  // 0xB0 0x41 and 0xB0 0x61 are two characters of code page 936, not one
  // name in two letter cases.
  std::unique_ptr<TDataSet> rows;
  c_.Execute("select 1 as \"\xB0\x41\", 2 as \"\xB0\x61\" from rdb$database", nullptr, &rows);
  ASSERT_EQ(rows->FieldCount(), 2u);
  EXPECT_EQ(rows->Fields(0).FieldName(), "\xB0\x41");
  EXPECT_EQ(rows->Fields(1).FieldName(), "\xB0\x61");
  // FieldByName finds the second column, so lookup keeps the two names apart as well.
  EXPECT_EQ(rows->FieldByName("\xB0\x61").AsInteger(), 2);
}

TEST_F(SQLConnectionTest, SelectOfNoRowsKeepsTheFields) {
  std::unique_ptr<TDataSet> rows;
  c_.Execute("select id, b from t", nullptr, &rows);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->FieldCount(), 2u);
  // A query with no rows still gives a data set carrying both fields.
  EXPECT_TRUE(rows->IsEmpty());
}

TEST_F(SQLConnectionTest, BindsByPositionWhateverTheNames) {
  TParams params;
  // The names deliberately differ from the markers: parameter "b"=5 binds to :a (id), "a"=7 to :b,
  // and "zzz" to :c.
  params.CreateParam(ftInteger, "b", ptInput).SetValue(OleVariant(std::int32_t{5}));
  params.CreateParam(ftInteger, "a", ptInput).SetValue(OleVariant(std::int32_t{7}));
  params.CreateParam(ftString, "zzz", ptInput).SetValue(OleVariant(u"w"));
  c_.Execute("insert into t (id, a, b) values (:a, :b, :c)", &params);
  auto rows = db_.Query("select id, a, b from t");
  EXPECT_EQ(rows->Fields(0).AsInteger(), 5);
  EXPECT_EQ(rows->Fields(1).AsInteger(), 7);
  EXPECT_EQ(rows->Fields(2).AsString(), "w");
}

TEST_F(SQLConnectionTest, MarkersInQuotedTextAreNotParameters) {
  TParams params;
  params.CreateParam(ftInteger, "one", ptInput).SetValue(OleVariant(std::int32_t{1}));
  std::unique_ptr<TDataSet> rows;
  // Only :one lies outside quotes and comments, so a single parameter satisfies the statement, and
  // the quoted text returns verbatim.
  c_.Execute("select ':x', ' :y ' from rdb$database where 1 = :one /* :z */", &params, &rows);
  EXPECT_EQ(rows->Fields(0).AsString(), ":x");
  EXPECT_EQ(rows->Fields(1).AsString(), " :y ");
}

TEST_F(SQLConnectionTest, WithoutParametersTheTextRunsUnchanged) {
  // A colon that would be a marker reaches Firebird as it is, so PSQL's own
  // variables work in a block run without parameters.
  std::unique_ptr<TDataSet> rows;
  c_.Execute("execute block returns (r integer) as declare v integer = 4; begin r = :v * 2; suspend; end",
             nullptr, &rows);
  EXPECT_EQ(rows->Fields(0).AsInteger(), 8);
  TParams empty;
  // An empty TParams counts as no parameters too, so :v stays a PSQL variable and r comes back as
  // 4.
  c_.Execute("execute block returns (r integer) as declare v integer = 4; begin r = :v; suspend; end",
             &empty, &rows);
  EXPECT_EQ(rows->Fields(0).AsInteger(), 4);
}

TEST_F(SQLConnectionTest, UntypedParameterWithoutValueIsNamedInTheMessage) {
  struct Case {
    const char* name;
    OleVariant value;
    bool withResult;
    const char* expected;
  };
  // Both an unassigned and a Null value of an untyped parameter count as missing. Without result
  // rows the message names the parameter "A"; with rows it says "P2", the second marker by
  // position.
  Case cases[] = {
      {"A", OleVariant(), false, "No value for parameter 'A'"},
      {"A", OleVariant::Null(), false, "No value for parameter 'A'"},
      {"A", OleVariant(), true, "No value for parameter 'P2'"},
      {"A", OleVariant::Null(), true, "No value for parameter 'P2'"},
  };
  for (const Case& c : cases) {
    TParams params;
    params.CreateParam(ftInteger, "first", ptInput).SetValue(OleVariant(std::int32_t{1}));
    params.CreateParam(ftUnknown, c.name, ptInput).SetValue(c.value);
    std::unique_ptr<TDataSet> rows;
    std::string message = ErrorOf([&] {
      c_.Execute("select id from t where id = :x and a = :y", &params, c.withResult ? &rows : nullptr);
    });
    EXPECT_EQ(message, c.expected);
  }
}

TEST_F(SQLConnectionTest, TypedNullParameterBindsNull) {
  TParams params;
  params.CreateParam(ftInteger, "id", ptInput).SetValue(OleVariant(std::int32_t{1}));
  // Unlike the untyped case above, a Null value on an ftInteger parameter binds SQL NULL.
  params.CreateParam(ftInteger, "a", ptInput).SetValue(OleVariant::Null());
  c_.Execute("insert into t (id, a) values (:id, :a)", &params);
  EXPECT_EQ(Count("a is null"), 1);
}

TEST_F(SQLConnectionTest, StatementOutsideTransactionIsCommittedAtOnce) {
  c_.Execute("insert into t (id) values (1)", nullptr);
  EXPECT_FALSE(c_.InTransaction());
  // Outside a transaction each statement is committed at once, so it is visible without an
  // explicit Commit.
  EXPECT_EQ(Count(), 1);  // seen through a second attachment
}

TEST_F(SQLConnectionTest, RollbackUndoesAndCommitKeeps) {
  c_.StartTransaction(desc_);
  EXPECT_TRUE(c_.InTransaction());
  c_.Execute("insert into t (id) values (1)", nullptr);
  // The uncommitted insert is invisible to the second attachment; after Rollback it is gone, and
  // after Commit id 2 is seen while the connection stays attached.
  EXPECT_EQ(Count(), 0);  // not committed yet
  c_.Rollback(desc_);
  EXPECT_FALSE(c_.InTransaction());
  EXPECT_EQ(Count(), 0);

  c_.StartTransaction(desc_);
  c_.Execute("insert into t (id) values (2)", nullptr);
  c_.Commit(desc_);
  EXPECT_EQ(Count("id = 2"), 1);
  EXPECT_TRUE(c_.Connected());
}

TEST_F(SQLConnectionTest, EndingWithoutTransaction) {
  // Never opened: nothing happens, and it stays closed.
  c_.Commit(desc_);
  c_.Rollback(desc_);
  EXPECT_FALSE(c_.Connected());
  // Opened: refused.
  c_.Execute("select 1 from rdb$database", nullptr);
  EXPECT_EQ(ErrorOf([&] { c_.Commit(desc_); }), db_messages::kNoActiveTransaction);
  EXPECT_EQ(ErrorOf([&] { c_.Rollback(desc_); }), db_messages::kNoActiveTransaction);
  c_.StartTransaction(desc_);
  c_.Commit(desc_);
  EXPECT_EQ(ErrorOf([&] { c_.Commit(desc_); }), db_messages::kNoActiveTransaction);
}

TEST_F(SQLConnectionTest, SecondStartIsRefusedAndKeepsTheFirst) {
  c_.StartTransaction(desc_);
  c_.Execute("insert into t (id) values (1)", nullptr);
  // The second start is refused, and the first transaction keeps its insert and commits it.
  EXPECT_EQ(ErrorOf([&] { c_.StartTransaction(desc_); }), db_messages::kTransactionActive);
  EXPECT_TRUE(c_.InTransaction());
  c_.Commit(desc_);
  EXPECT_EQ(Count(), 1);
}

TEST_F(SQLConnectionTest, ClosingRollsBackTheOpenTransaction) {
  c_.StartTransaction(desc_);
  c_.Execute("insert into t (id) values (1)", nullptr);
  // Closing the connection rolls back the open transaction, so the insert never becomes visible.
  c_.SetConnected(false);
  EXPECT_FALSE(c_.InTransaction());
  EXPECT_EQ(Count(), 0);
}

TEST_F(SQLConnectionTest, ConflictFailsAtOnceInsteadOfWaiting) {
  db_.ExecScript("insert into t (id, a) values (1, 0)");
  // Under both isolation levels, the second connection's update of the row locked by c_ fails at
  // once with a conflict; each round then rolls back "other" and commits c_, leaving a = 1.
  for (TTransIsolationLevel level : {xilReadCommitted, xilRepeatableRead}) {
    SCOPED_TRACE(level);
    TSQLConnection other;
    db_.Configure(other);
    TTransactionDesc desc{1, 0, level, 0};
    c_.StartTransaction(desc);
    other.StartTransaction(desc);
    c_.Execute("update t set a = 1 where id = 1", nullptr);
    // A waiting transaction would block this thread for ever.
    std::string message = ErrorOf([&] { other.Execute("update t set a = 2 where id = 1", nullptr); });
    EXPECT_THAT(message, HasSubstr("conflict"));
    other.Rollback(desc);
    c_.Commit(desc);
  }
  EXPECT_EQ(Count("a = 1"), 1);
}

TEST_F(SQLConnectionTest, MissingDatabaseFailsThenServesOnceTheFileExists) {
  std::string later = db_.Folder() + "/later.fdb";
  c_.Params().Clear();
  c_.Params().Add("User_Name=SYSDBA");
  c_.Params().Add("Password=masterkey");
  c_.Params().Add("SQLDialect=3");
  // The parameters now point at a file that does not exist yet; the engine's open error names it,
  // and StartTransaction tries to open and fails the same way.
  c_.Params().Add("DataBase=" + later);
  std::string message = ErrorOf([&] { c_.Execute("select 1 from rdb$database", nullptr); });
  EXPECT_THAT(message, StartsWith("I/O error during \"open\" operation for file"));
  EXPECT_THAT(message, HasSubstr("later.fdb"));
  EXPECT_FALSE(c_.Connected());
  EXPECT_THAT(ErrorOf([&] { c_.StartTransaction(desc_); }), HasSubstr("later.fdb"));

  // No attachment holds the fixture's file now: a copy is a whole database.
  std::filesystem::copy_file(db_.Path(), later);
  // The same connection attaches once the file exists, with no reset in between.
  EXPECT_EQ(c_.Execute("insert into t (id) values (1)", nullptr), 1);
  EXPECT_TRUE(c_.Connected());
}

TEST_F(SQLConnectionTest, MissingClientLibraryFailsThenServesOnceItIsThere) {
  c_.SetVendorLib("libquarv-no-such-client.so");
  std::string message = ErrorOf([&] { c_.Execute("select 1 from rdb$database", nullptr); });
  EXPECT_THAT(message, HasSubstr("libquarv-no-such-client.so"));
  EXPECT_FALSE(c_.Connected());
  // Setting a vendor library name that loads lets the same connection attach after the failure.
  c_.SetVendorLib("GDS32.DLL");
  EXPECT_EQ(c_.Execute("insert into t (id) values (1)", nullptr), 1);
}

// A statement that would start or end a transaction behind the
// connection's back. Firebird ends (and frees) the transaction a COMMIT or
// ROLLBACK runs in, so the layer must refuse these before running them.
struct TransactionStatement {
  const char* sql;
};
// Letter case, trailing words, "retain", leading whitespace and leading comments must all be
// recognised before the statement is run.
const TransactionStatement kTransactionStatements[] = {
    {"commit"},
    {"COMMIT"},
    {"commit work"},
    {"rollback"},
    {"RollBack Work"},
    {"commit retain"},
    {"rollback retain"},
    {"set transaction"},
    {"SET TRANSACTION READ ONLY"},
    {"   \n\tcommit"},
    {"/* a comment */ rollback"},
    {"-- a line comment\ncommit"},
};

// What one case of the table above must show on `c`; empty when it all
// holds. Runs in a child process, so it reports rather than asserts.
std::string CheckRefusal(TestDatabase& db, TSQLConnection& c, const char* sql) {
  // Each broken expectation adds one line prefixed by the statement, and an empty result means the
  // case held.
  std::string wrong;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) wrong += std::string(sql) + ": " + what + "\n";
  };
  // The body must throw EDatabaseError with exactly kTransactionStatement; other exception types
  // reach the child's catch instead.
  auto refused = [&](auto&& body, const char* how) {
    try {
      body();
      expect(false, std::string(how) + ": ran");
    } catch (const EDatabaseError& e) {
      expect(std::string(e.what()) == db_messages::kTransactionStatement,
             std::string(how) + ": message \"" + e.what() + "\"");
    }
  };
  TTransactionDesc desc{1, 0, xilReadCommitted, 0};
  std::unique_ptr<TDataSet> rows;
  // Clearing t first lets the final check expect exactly "1" whatever earlier cases left behind.
  c.Execute("delete from t", nullptr);

  // Without the connection's transaction: refused, and the next call works.
  refused([&] { c.Execute(sql, nullptr); }, "Execute");
  refused([&] { c.Execute(sql, nullptr, &rows); }, "Execute with rows");
  TSQLQuery query;
  query.SetSQLConnection(&c);
  // Prepare alone is refused too, so the refusal happens before anything runs.
  refused([&] { query.Prepare(sql); }, "TSQLQuery.Prepare");
  expect(!c.InTransaction(), "a transaction appeared");
  c.Execute("insert into t (id) values (1)", nullptr);

  // Inside it: refused, the transaction stays open with its work, and ends
  // by the connection's own call.
  c.StartTransaction(desc);
  c.Execute("insert into t (id) values (2)", nullptr);
  refused([&] { c.Execute(sql, nullptr); }, "Execute in a transaction");
  refused([&] { c.Execute(sql, nullptr, &rows); }, "Execute with rows in a transaction");
  refused([&] { query.Prepare(sql); }, "TSQLQuery.Prepare in a transaction");
  expect(c.InTransaction(), "the transaction was ended");
  c.Execute("insert into t (id) values (3)", nullptr);
  c.Rollback(desc);
  auto left = db.Query("select list(id) from t");
  // Row 1 was committed outside the transaction, while rows 2 and 3 go with the connection's
  // Rollback, so list(id) must give "1".
  expect(left->Fields(0).AsString() == "1", "rows left: " + left->Fields(0).AsString());
  return wrong;
}

TEST(SQLConnectionTransactionStatementTest, RefusedWithAndWithoutTheConnectionsTransaction) {
  // The cases run in a fresh copy of this program: a regression that
  // crashes shows as this test's failure, with the cases run up to then.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit skips destructors and atexit handlers, so the exit code reflects only whether anything
  // went wrong; the empty pattern accepts any stderr output.
  EXPECT_EXIT(
      {
        std::string wrong;
        try {
          TestDatabase db(TestDatabase::Schema::None);
          db.ExecScript("create table t (id integer not null primary key)");
          TSQLConnection c;
          db.Configure(c);
          for (const TransactionStatement& statement : kTransactionStatements) {
            std::fprintf(stderr, "case: %s\n", statement.sql);
            wrong += CheckRefusal(db, c, statement.sql);
          }
        } catch (const std::exception& e) {
          wrong += std::string("raised: ") + e.what();
        }
        std::fprintf(stderr, "%s", wrong.c_str());
        std::fflush(stderr);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SQLConnectionTest, SavepointStatementsStillRunInsideTheTransaction) {
  c_.StartTransaction(desc_);
  c_.Execute("insert into t (id) values (1)", nullptr);
  c_.Execute("savepoint s1", nullptr);
  c_.Execute("insert into t (id) values (2)", nullptr);
  // Savepoint statements are not treated as transaction statements: rolling back to s1 undoes only
  // id 2, and the transaction stays open.
  c_.Execute("rollback to savepoint s1", nullptr);
  c_.Execute("release savepoint s1", nullptr);
  EXPECT_TRUE(c_.InTransaction());
  c_.Commit(desc_);
  EXPECT_EQ(Count(), 1);
}

TEST_F(SQLConnectionTest, OpenErrorNoteEndsTheErrorOfEveryFailedOpening) {
  const std::string note = "the owner's note";
  struct Case {
    const char* name;
    std::function<void(TSQLConnection&)> spoil;
  };
  // Each case breaks the opening in the same way on two connections, and only one of them gets the
  // note.
  const Case cases[] = {
      {"no database file", [&](TSQLConnection& c) {
         // The last parameter is replaced by a DataBase entry pointing at a missing file.
         c.Params().Delete(c.Params().Count() - 1);
         c.Params().Add("DataBase=" + db_.Folder() + "/none.fdb");
       }},
      {"no client library", [](TSQLConnection& c) { c.SetVendorLib("libquarv-no-such-client.so"); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TSQLConnection plain, noted;
    db_.Configure(plain);
    db_.Configure(noted);
    k.spoil(plain);
    k.spoil(noted);
    noted.SetOpenErrorNote(note);
    // The codes start at different values, so if neither Open throws, the code comparison fails
    // instead of passing by default.
    std::intptr_t plainCode = -1, notedCode = -2;
    std::string plainText, notedText;
    try {
      plain.Open();
    } catch (const EDatabaseError& e) {
      plainText = e.what();
      plainCode = e.ErrorCode();
    }
    try {
      noted.Open();
    } catch (const EDatabaseError& e) {
      notedText = e.what();
      notedCode = e.ErrorCode();
    }
    EXPECT_FALSE(plainText.empty());
    // The note is appended after a newline to the unchanged engine text, and the engine's error
    // code is kept.
    EXPECT_EQ(notedText, plainText + "\n" + note);
    EXPECT_EQ(notedCode, plainCode) << "the note hid Firebird's error code";
    EXPECT_FALSE(noted.Connected());
  }
  // An opening that succeeds shows nothing of it.
  c_.SetOpenErrorNote(note);
  // When the opening succeeds, the note does not show and the insert reports 1 row.
  EXPECT_EQ(c_.Execute("insert into t (id) values (1)", nullptr), 1);
}

}  // namespace
