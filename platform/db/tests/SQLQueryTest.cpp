/*
 * Exercises TSQLQuery against a scratch database holding one table t. A statement is prepared once
 * on a query bound to a TSQLConnection, then run with named arguments through ExecuteRows or Open.
 * SetUp creates the table, configures the connection against the test database and binds the
 * query, so each test starts with an empty table and an unprepared query. The tests check that
 * each run outside a transaction commits and that runs join the connection's transaction. They
 * also cover rows-affected counts, database error texts, Open refusing a statement without a
 * cursor, and what becomes of the preparation when the connection closes or is destroyed.
 */
#include "platform/db/SQLQuery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/data/DataSet.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DbMessages.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/testing/TestDatabase.h"

namespace {

class SQLQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.ExecScript("create table t (id integer not null primary key, name varchar(200))");
    db_.Configure(connection_);
    query_.SetSQLConnection(&connection_);
  }
  // Counts through the test database's own query rather than connection_, so rows inside an open
  // transaction of connection_ are not counted, as RunsInTheConnectionsTransaction shows.
  int Count() { return db_.Query("select count(*) from t")->Fields(0).AsInteger(); }
  // Inserts `n` rows through the prepared query, texts of growing length.
  void InsertRows(int from, int n) {
    for (int i = from; i < from + n; ++i) {
      OleVariant id(std::int32_t{i});
      // The name length is i % 150, so id 149 gets 149 'x' characters and id 150 the empty text,
      // well within varchar(200).
      OleVariant name = OleVariant::FromUtf8(std::string(static_cast<std::size_t>(i % 150), 'x'));
      // Each argument names its parameter, gives the field type to bind with and points at a
      // variant that lives until ExecuteRows returns.
      TSqlArgument args[] = {{"NAME", ftString, &name}, {"ID", ftInteger, &id}};
      // An ASSERT inside a void helper only returns from the helper: a failing row stops the loop
      // but not the calling test.
      ASSERT_EQ(query_.ExecuteRows(args), 1);
    }
  }

  TestDatabase db_{TestDatabase::Schema::None};
  TSQLConnection connection_;
  TSQLQuery query_;
  // The descriptor passed to StartTransaction, Commit and Rollback, asking for read-committed
  // isolation.
  TTransactionDesc desc_{1, 0, xilReadCommitted, 0};
};

TEST_F(SQLQueryTest, PreparedOnceRunsManyTimesByPosition) {
  query_.Prepare("insert into t (name, id) values (:NAME, :ID)");
  EXPECT_TRUE(query_.Prepared());
  EXPECT_EQ(query_.ParamNames(), (std::vector<std::string>{"NAME", "ID"}));
  InsertRows(1, 200);
  EXPECT_EQ(Count(), 200);  // each run outside a transaction is committed
  auto rows = db_.Query("select name from t where id = 149");
  EXPECT_EQ(rows->Fields(0).AsString(), std::string(149, 'x'));
}

TEST_F(SQLQueryTest, RunsInTheConnectionsTransaction) {
  query_.Prepare("insert into t (name, id) values (:NAME, :ID)");
  connection_.StartTransaction(desc_);
  InsertRows(1, 3);
  // The three inserted rows are not counted yet, because the count runs outside connection_'s open
  // transaction.
  EXPECT_EQ(Count(), 0);
  connection_.Rollback(desc_);
  EXPECT_EQ(Count(), 0);

  connection_.StartTransaction(desc_);
  InsertRows(1, 3);
  connection_.Commit(desc_);
  EXPECT_EQ(Count(), 3);
}

TEST_F(SQLQueryTest, ReportsRowsAffectedAndFirebirdsErrors) {
  // Two rows named 'a' and one 'b', so the update below must report exactly two affected rows and
  // then zero for 'zz'.
  db_.ExecScript("insert into t values (1, 'a'); insert into t values (2, 'a'); insert into t values (3, 'b')");
  query_.Prepare("update t set name = :NEW where name = :OLD");
  OleVariant fresh(u"c"), a(u"a"), none(u"zz");
  TSqlArgument both[] = {{"NEW", ftString, &fresh}, {"OLD", ftString, &a}};
  EXPECT_EQ(query_.ExecuteRows(both), 2);
  TSqlArgument nothing[] = {{"NEW", ftString, &fresh}, {"OLD", ftString, &none}};
  EXPECT_EQ(query_.ExecuteRows(nothing), 0);

  // Preparing a new text replaces the update; id 1 already exists, so the insert fails and the
  // database's primary key message reaches EDatabaseError.
  query_.Prepare("insert into t (id) values (:ID)");
  OleVariant one(std::int32_t{1});
  TSqlArgument duplicate[] = {{"ID", ftInteger, &one}};
  try {
    query_.ExecuteRows(duplicate);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("PRIMARY"));
  }
  // The failed run left no transaction open on the connection.
  EXPECT_FALSE(connection_.InTransaction());
}

TEST_F(SQLQueryTest, OpenGivesRowsAndRefusesACommand) {
  db_.ExecScript("insert into t values (1, 'a'); insert into t values (2, 'b')");
  query_.Prepare("select id, name from t where id >= :FROM_ID order by id");
  OleVariant from(std::int32_t{2});
  TSqlArgument args[] = {{"FROM_ID", ftInteger, &from}};
  auto rows = query_.Open(args);
  ASSERT_EQ(rows->RecordCount(), 1);
  EXPECT_EQ(rows->Fields(1).AsString(), "b");

  // A delete returns no cursor, so Open throws kCursorNotReturned; the count of 1 afterwards shows
  // the delete still ran.
  query_.Prepare("delete from t where id = 1");
  try {
    query_.Open();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), db_messages::kCursorNotReturned);
  }
  EXPECT_EQ(Count(), 1);
}

TEST_F(SQLQueryTest, ClosingTheConnectionUnpreparesAndTheNextRunPreparesAgain) {
  query_.Prepare("insert into t (name, id) values (:NAME, :ID)");
  // Closing the connection drops the query's preparation; the next ExecuteRows inside InsertRows
  // prepares the same text again.
  connection_.Close();
  EXPECT_FALSE(query_.Prepared());
  InsertRows(1, 1);
  EXPECT_TRUE(query_.Prepared());
  EXPECT_EQ(Count(), 1);
}

TEST_F(SQLQueryTest, WrongArgumentCountIsRefused) {
  query_.Prepare("insert into t (name, id) values (:NAME, :ID)");
  OleVariant id(std::int32_t{1});
  TSqlArgument one[] = {{"ID", ftInteger, &id}};
  // One argument for two parameters throws, and nothing is written, so the table stays empty.
  EXPECT_THROW(query_.ExecuteRows(one), EDatabaseError);
  EXPECT_EQ(Count(), 0);
}

// The connection is destroyed at the end of the inner block while the query lives on; the query
// then reports no connection and no preparation.
TEST(SQLQueryLifetimeTest, QueryOutlivingItsConnectionIsLeftWithoutOne) {
  TestDatabase db{TestDatabase::Schema::None};
  TSQLQuery query;
  {
    TSQLConnection connection;
    db.Configure(connection);
    query.SetSQLConnection(&connection);
    query.Prepare("select 1 from rdb$database");
  }
  EXPECT_EQ(query.SQLConnection(), nullptr);
  EXPECT_FALSE(query.Prepared());
}

}  // namespace
