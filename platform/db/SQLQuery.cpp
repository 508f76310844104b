/*
 * TSQLQuery keeps a connection pointer, the SQL text, the prepared FbStatement and the marker
 * names, and changing the connection or the text drops the prepared statement. Prepare turns each
 * ":name" marker into "?", opens the connection and prepares inside the connection's Guarded
 * wrapper. ExecuteRows and Open prepare first when needed, then run in the connection's open
 * transaction, or in one of their own that is committed straight after. Attach and Detach tell the
 * connection which queries use it.
 */
#include "platform/db/SQLQuery.h"

#include "platform/data/DataSet.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DbMessages.h"
#include "platform/db/FbStatement.h"
#include "platform/db/ParamMarkers.h"
#include "platform/db/SQLConnection.h"

TSQLQuery::TSQLQuery() = default;

// Goes through SetSQLConnection, so the prepared statement is dropped and Detach is called before
// this object goes.
TSQLQuery::~TSQLQuery() { SetSQLConnection(nullptr); }

void TSQLQuery::SetSQLConnection(TSQLConnection* connection) {
  // Setting the same connection again keeps the prepared statement.
  if (connection == connection_) return;
  // The statement belongs to the old connection's attachment, so it is dropped before the switch.
  Unprepare();
  if (connection_) connection_->Detach(this);
  connection_ = connection;
  if (connection_) connection_->Attach(this);
}

void TSQLQuery::SetSQL(std::string_view sql) {
  if (sql == sql_) return;
  Unprepare();
  sql_.assign(sql);
}

void TSQLQuery::Unprepare() {
  statement_.reset();
  paramNames_.clear();
}

void TSQLQuery::Prepare(std::string_view sql) {
  // SetSQL skips unchanged text, but Prepare() unprepares first anyway, so every call prepares
  // again.
  SetSQL(sql);
  Prepare();
}

void TSQLQuery::Prepare() {
  // Unpreparing first means a failed Prepare leaves the query unprepared rather than holding the
  // previous statement.
  Unprepare();
  if (!connection_) throw EDatabaseError(db_messages::kNoConnection);
  if (sql_.empty()) throw EDatabaseError(db_messages::kNoSqlStatement);
  TMarkedSql marked = ReplaceParamMarkers(sql_);
  connection_->Open();
  connection_->Guarded([&] {
    Firebird::ITransaction* tx = connection_->Transaction();
    FbHandle<Firebird::ITransaction> own;
    // With no transaction open on the connection, the prepare runs in a transaction of its own,
    // committed once the statement exists.
    if (!tx) {
      own = connection_->StartOwnTransaction();
      tx = own.get();
    }
    statement_ = std::make_unique<FbStatement>(connection_->Master(), connection_->Attachment(), tx,
                                               marked.text);
    if (own) connection_->CommitOwn(own);
  });
  // The names are set only after preparing succeeds, so a failed Prepare leaves ParamNames()
  // empty.
  paramNames_ = std::move(marked.names);
}

void TSQLQuery::EnsurePrepared() {
  if (!statement_) Prepare();
}

int TSQLQuery::ExecuteRows(std::span<const TSqlArgument> args) {
  EnsurePrepared();
  return connection_->Guarded([&] {
    Firebird::ITransaction* tx = connection_->Transaction();
    FbHandle<Firebird::ITransaction> own;
    if (!tx) {
      own = connection_->StartOwnTransaction();
      tx = own.get();
    }
    std::uint64_t affected = statement_->Execute(tx, args);
    if (own) connection_->CommitOwn(own);
    return static_cast<int>(affected);
  });
}

std::unique_ptr<TDataSet> TSQLQuery::Open(std::span<const TSqlArgument> args) {
  EnsurePrepared();
  // OpenPrepared runs inside Guarded, so its errors, kCursorNotReturned among them, pass through
  // the connection's guard.
  return connection_->Guarded([&] { return OpenPrepared(args); });
}

std::unique_ptr<TDataSet> TSQLQuery::OpenPrepared(std::span<const TSqlArgument> args) {
  Firebird::ITransaction* tx = connection_->Transaction();
  FbHandle<Firebird::ITransaction> own;
  if (!tx) {
    own = connection_->StartOwnTransaction();
    tx = own.get();
  }
  // A statement without a cursor still runs, and its own transaction is committed, before the
  // error is raised: an update given to Open takes effect and then throws.
  if (!statement_->HasCursor()) {
    statement_->Execute(tx, args);
    if (own) connection_->CommitOwn(own);
    throw EDatabaseError(db_messages::kCursorNotReturned);
  }
  auto rows = std::make_unique<TDataSet>();
  statement_->FetchAll(tx, args, *rows);
  // All rows are already fetched into the data set, so the transaction is committed before the set
  // is opened.
  if (own) connection_->CommitOwn(own);
  rows->Open();
  return rows;
}
