// A statement prepared once on a connection and run many times with
// positional arguments: what a provider needs to apply rows.
//
//   TSQLQuery query;
//   query.SetSQLConnection(&connection);
//   query.Prepare("update T set A = :A where ID = :OLD_ID");
//   TSqlArgument args[2] = {{"A", ftInteger, &a}, {"OLD_ID", ftInteger, &id}};
//   int rows = query.ExecuteRows(args);
//
// Each run uses the connection's open transaction; when none is open, it
// runs in one of its own, committed at once. A caller that wants several
// runs in one transaction starts and ends it on the connection.
//
// The connection must outlive the query's use; closing the connection
// unprepares the query, and the next run prepares it again.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/SqlArgument.h"

class FbStatement;
class TDataSet;
class TSQLConnection;

class TSQLQuery {
 public:
  TSQLQuery();
  TSQLQuery(const TSQLQuery&) = delete;
  TSQLQuery& operator=(const TSQLQuery&) = delete;
  ~TSQLQuery();

  TSQLConnection* SQLConnection() const { return connection_; }
  // Unprepares the query.
  void SetSQLConnection(TSQLConnection* connection);

  // The statement text, ":name" markers and all.
  const std::string& SQL() const { return sql_; }
  // Unprepares the query when the text changes.
  void SetSQL(std::string_view sql);

  // Opens the connection when needed and prepares SQL() (or `sql`, which
  // becomes SQL()). Raises EDatabaseError with Firebird's text.
  void Prepare();
  void Prepare(std::string_view sql);
  bool Prepared() const { return statement_ != nullptr; }
  void Unprepare();
  // The markers' names in order of appearance (after Prepare).
  const std::vector<std::string>& ParamNames() const { return paramNames_; }

  // Runs the prepared statement (preparing it first when needed) with the
  // n-th argument bound to the n-th marker; returns the rows affected.
  int ExecuteRows(std::span<const TSqlArgument> args = {});
  // Runs a statement that returns rows; the result is a new open data set.
  std::unique_ptr<TDataSet> Open(std::span<const TSqlArgument> args = {});

 private:
  friend class TSQLConnection;
  void EnsurePrepared();
  std::unique_ptr<TDataSet> OpenPrepared(std::span<const TSqlArgument> args);

  TSQLConnection* connection_ = nullptr;
  std::string sql_;
  std::vector<std::string> paramNames_;
  std::unique_ptr<FbStatement> statement_;
};
