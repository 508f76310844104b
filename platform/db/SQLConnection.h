// A connection to one Firebird database with the settings and behaviour the
// system's code expects of its database connection.
//
// Settings: the vendor library "gds32.dll" stands for the Firebird client
// library (libfbclient.so.2), loaded at the first use; any other value is
// loaded as the library file it names. The "DataBase" parameter is a file
// path, opened in this process with the embedded engine, or "host:path",
// reached through the Firebird server on host. "User_Name", "Password" and
// "SQLDialect" go to the attachment; text travels in character set NONE.
//
// Opening happens at the first use (a statement or a transaction start);
// a failure to open (no client library, no file, a wrong password) is that
// call's EDatabaseError and leaves the connection closed, so the next use
// tries again. With KeepConnection on, an opened connection stays open
// until it is closed or destroyed.
//
// Transactions: the connection has at most one, started explicitly and
// reported by InTransaction. A statement run while none is open runs in a
// transaction of its own, committed as soon as it succeeds. Every
// transaction is NOWAIT: a lock conflict fails at once with Firebird's
// message instead of waiting. Statements that would start or end a
// transaction themselves (SET TRANSACTION, COMMIT, ROLLBACK, with or without
// RETAIN) are refused, so the connection's view of its transaction stays
// true.
//
// Losing the attachment (the database shut down, the server or the network
// gone) closes the connection. A transaction that was open then is lost, and
// stays open in name: InTransaction reports it, every use (statements,
// StartTransaction) fails with "The transaction was lost ...", so no
// statement runs on its own in its place, until Commit or Rollback ends it;
// either one fails with that message, and the next use opens the connection
// again.
//
// Not thread-safe: callers run one call at a time (the library lock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <firebird/Interface.h>

#include "platform/db/DatabaseError.h"
#include "platform/db/FbCancel.h"
#include "platform/db/FbHandle.h"
#include "platform/db/TransactionDesc.h"
#include "platform/text/StringList.h"

class FbRecordSink;
class FbStatement;
class TDataSet;
class TParams;
struct TSqlArgument;
enum class FbParameterNames;
class TSQLQuery;

class TSQLConnection {
 public:
  TSQLConnection();
  TSQLConnection(const TSQLConnection&) = delete;
  TSQLConnection& operator=(const TSQLConnection&) = delete;
  // Rolls back an open transaction and closes the connection.
  ~TSQLConnection();

  const std::string& ConnectionName() const { return connectionName_; }
  void SetConnectionName(std::string name) { connectionName_ = std::move(name); }
  const std::string& GetDriverFunc() const { return getDriverFunc_; }
  void SetGetDriverFunc(std::string name) { getDriverFunc_ = std::move(name); }
  const std::string& DriverName() const { return driverName_; }
  // While ConnectionName is empty, also empties GetDriverFunc, LibraryName,
  // VendorLib and Params: a driver chosen without a named connection starts
  // from nothing.
  void SetDriverName(std::string name);
  const std::string& LibraryName() const { return libraryName_; }
  void SetLibraryName(std::string name) { libraryName_ = std::move(name); }
  const std::string& VendorLib() const { return vendorLib_; }
  void SetVendorLib(std::string name) { vendorLib_ = std::move(name); }
  // name=value lines, in order.
  TStringList& Params() { return params_; }
  const TStringList& Params() const { return params_; }
  // The value of the first line whose name matches without regard to case;
  // empty when there is none.
  std::string ParamValue(std::string_view name) const;

  // No prompt is ever shown here (a server has nobody to ask); the setting
  // is kept for the code that sets it.
  bool LoginPrompt() const { return loginPrompt_; }
  void SetLoginPrompt(bool on) { loginPrompt_ = on; }
  // Off: the connection closes again after each use that leaves no
  // transaction and no prepared query open.
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool on) { keepConnection_ = on; }
  // There is no file of named connections on this system, so loading the
  // parameters on connect changes nothing; the setting is kept.
  bool LoadParamsOnConnect() const { return loadParamsOnConnect_; }
  void SetLoadParamsOnConnect(bool on) { loadParamsOnConnect_ = on; }

  bool Connected() const { return static_cast<bool>(attachment_); }
  // true opens (raising on failure), false closes.
  void SetConnected(bool connected);
  // Raises "The transaction was lost ..." while a lost transaction has not
  // been ended.
  void Open();
  // A line added to the error of every failed opening, for whoever reads
  // that error (the owner's settings that may explain it); empty adds none.
  void SetOpenErrorNote(std::string note) { openErrorNote_ = std::move(note); }
  // Rolls back an open transaction and forgets a lost one; prepared queries
  // are unprepared.
  void Close();

  // Runs `sql`. With parameters (a non-empty list), each ":name" marker
  // outside quoted text and comments becomes a positional one and the n-th
  // parameter is bound to the n-th marker by its data type and value, its
  // name playing no part; without them the text runs unchanged.
  // With `resultSet`, the statement must return rows: *resultSet receives a
  // new, open data set of all of them (blobs whole), and messages name the
  // n-th parameter "P<n>". A statement that returns no rows is executed and
  // then fails with "Cursor not returned from Query". Returns the number of
  // rows inserted, updated or deleted.
  int Execute(const std::string& sql, const TParams* params,
              std::unique_ptr<TDataSet>* resultSet = nullptr);
  // As Execute with a result set, the rows going to `sink` as data-packet
  // records while they are fetched, none held here: the closed, field-less
  // `fields` receives the result's fields, and sink.Fields runs before the
  // first row. The same messages in the same order.
  void ExecuteRecords(const std::string& sql, const TParams* params, TDataSet& fields, FbRecordSink& sink);

  // Also true for a lost transaction that has not been ended.
  bool InTransaction() const { return transaction_ || transactionLost_; }
  // Opens the connection when needed. Raises "A transaction is already
  // active" when one is.
  void StartTransaction(const TTransactionDesc& desc);
  // On a connection that has never been opened these do nothing; with no
  // transaction they raise "There is no active transaction"; a lost one they
  // end, raising "The transaction was lost ...". An open connection stays
  // open.
  void Commit(const TTransactionDesc& desc);
  void Rollback(const TTransactionDesc& desc);

  // --- For TSQLQuery and the layer's own code ---
  Firebird::IMaster* Master() const { return master_; }
  Firebird::IAttachment* Attachment() const { return attachment_.get(); }
  Firebird::ITransaction* Transaction() const { return transaction_.get(); }
  // A new transaction of the kind statements outside an explicit one get.
  FbHandle<Firebird::ITransaction> StartOwnTransaction();
  // Commits a transaction from StartOwnTransaction.
  void CommitOwn(FbHandle<Firebird::ITransaction>& transaction);
  // Closes the connection after a use when KeepConnection is off.
  void ReleaseAfterUse();
  // Runs `body`; when it fails because the attachment is gone (the database
  // was shut down, the server or the network went away), the connection is
  // closed first, so that the next use opens it again. Meanwhile another
  // thread may cancel the work through the calling thread's cancellation
  // slot; a call cancelled already fails before `body` starts. Every use of
  // the engine on an open attachment goes through here.
  template <typename F>
  auto Guarded(F&& body) -> decltype(body());
  void Attach(TSQLQuery* query) { queries_.insert(query); }
  void Detach(TSQLQuery* query) { queries_.erase(query); }

 private:
  // How a statement with a cursor is read.
  using FetchBody = std::function<void(FbStatement&, Firebird::ITransaction*, std::span<const TSqlArgument>,
                                       FbParameterNames)>;
  // Execute's work: with `rows`, a statement with a cursor goes to `fetch`
  // and one without is executed and then refused.
  int Run(const std::string& sql, const TParams* params, bool rows, const FetchBody& fetch);
  FbHandle<Firebird::ITransaction> Begin(TTransIsolationLevel level);
  enum class TEnd { Commit, Rollback };
  void End(TEnd end);
  // Closes the connection after the attachment was found gone; an open
  // transaction becomes a lost one.
  void LoseAttachment();

  std::string connectionName_;
  std::string getDriverFunc_;
  std::string driverName_;
  std::string libraryName_;
  std::string vendorLib_;
  TStringList params_;
  bool loginPrompt_ = true;
  bool keepConnection_ = true;
  bool loadParamsOnConnect_ = false;
  std::string openErrorNote_;

  Firebird::IMaster* master_ = nullptr;
  // Declared before the transaction so that it is ended after it.
  FbHandle<Firebird::IAttachment> attachment_;
  FbHandle<Firebird::ITransaction> transaction_;
  // The open transaction went with the attachment and has not been ended.
  bool transactionLost_ = false;
  bool everOpened_ = false;
  std::set<TSQLQuery*> queries_;
};

// Whether a Firebird error code means the attachment is lost for good.
bool IsLostAttachment(std::intptr_t errorCode);

template <typename F>
auto TSQLConnection::Guarded(F&& body) -> decltype(body()) {
  try {
    FbCancelScope cancellable(master_, attachment_.get());
    return body();
  } catch (const EDatabaseError& e) {
    if (IsLostAttachment(e.ErrorCode())) LoseAttachment();
    throw;
  }
}
