/*
 * Implements the connection: Open loads the client library and attaches, Begin starts NOWAIT
 * transactions, and Run rewrites markers, checks arguments, opens, and runs one statement in the
 * explicit transaction or one of its own. All engine work goes through Guarded, whose
 * lost-attachment path calls LoseAttachment; transactionLost_ then blocks every use until End
 * clears it. ReleaseAfterUse closes the connection after a use when KeepConnection is off.
 */
#include "platform/db/SQLConnection.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/Params.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DbMessages.h"
#include "platform/db/FbAttachment.h"
#include "platform/db/FbClient.h"
#include "platform/db/FbStatement.h"
#include "platform/db/MessageFormat.h"
#include "platform/db/ParamMarkers.h"
#include "platform/db/SQLQuery.h"

namespace {

constexpr const char* kFirebirdClient = "libfbclient.so.2";

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Only ASCII letters fold: adding 32 maps 'A'..'Z' to 'a'..'z', and every other byte
           // must match exactly.
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// The client library that a vendor library name stands for.
std::string ClientLibraryFor(const std::string& vendorLib) {
  // The match ignores case, so "GDS32.DLL" maps the same way.
  if (EqualsNoCase(vendorLib, "gds32.dll") || EqualsNoCase(vendorLib, "fbclient.dll")) {
    return kFirebirdClient;
  }
  return vendorLib;
}

// "/db/x.fdb" gives "/db", "/x.fdb" gives "/", and "x.fdb" gives ".".
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Statements of one Execute: the list's parameters as positional arguments.
std::vector<TSqlArgument> ArgumentsOf(const TParams& params) {
  std::vector<TSqlArgument> args;
  args.reserve(params.Count());
  for (std::size_t i = 0; i < params.Count(); ++i) {
    const TParam& p = params[i];
    // Each argument points at the parameter's value inside `params`, so the arguments are only
    // usable while that list lives.
    args.push_back(TSqlArgument{p.Name(), p.DataType(), &p.Value()});
  }
  return args;
}

}  // namespace

bool IsLostAttachment(std::intptr_t code) {
  switch (code) {
    case isc_shutdown:
    case isc_att_shutdown:
    case isc_conn_lost:
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
      return true;
    default:
      return false;
  }
}

TSQLConnection::TSQLConnection() = default;

// Queries are unprepared by Close, then cut loose so none reaches this destroyed connection.
TSQLConnection::~TSQLConnection() {
  Close();
  for (TSQLQuery* query : queries_) query->connection_ = nullptr;
}

void TSQLConnection::SetDriverName(std::string name) {
  if (connectionName_.empty()) {
    getDriverFunc_.clear();
    libraryName_.clear();
    vendorLib_.clear();
    params_.Clear();
  }
  driverName_ = std::move(name);
}

std::string TSQLConnection::ParamValue(std::string_view name) const {
  for (const std::string& line : params_.Items()) {
    std::size_t eq = line.find('=');
    // The first matching line wins, a line without '=' is skipped, and the value is everything
    // after the first '=': "Password=a=b" gives "a=b".
    if (eq != std::string::npos && EqualsNoCase(std::string_view(line).substr(0, eq), name)) {
      return line.substr(eq + 1);
    }
  }
  return {};
}

void TSQLConnection::SetConnected(bool connected) {
  if (connected) {
    Open();
  } else {
    Close();
  }
}

void TSQLConnection::Open() {
  // Checked before the attached test, so every use fails until Commit or Rollback ends the lost
  // transaction.
  if (transactionLost_) throw EDatabaseError(db_messages::kTransactionLost);
  if (attachment_) return;
  FbAttachParams params;
  params.database = ParamValue("DataBase");
  params.user = ParamValue("User_Name");
  params.password = ParamValue("Password");
  std::string dialect = ParamValue("SQLDialect");
  // No dialect means 3; text atoi cannot read gives 0.
  params.dialect = dialect.empty() ? 3 : std::atoi(dialect.c_str());
  if (vendorLib_.empty()) {
    throw EDatabaseError(FormatMessage(db_messages::kClientLibraryMissing, "",
                                       "no vendor library is set"));
  }
  if (params.database.empty()) throw EDatabaseError(db_messages::kNoDatabaseName);

  bool embedded = IsEmbeddedDatabasePath(params.database);
  try {
    Firebird::IMaster* master =
        FbClient::Master(ClientLibraryFor(vendorLib_), embedded ? FolderOf(params.database) : std::string());
    attachment_ = FbOpenDatabase(master, params, FbOpenMode::Attach);
    // Set only after the attachment succeeds, so a failed open leaves the connection closed and
    // the next use tries again.
    master_ = master;
    everOpened_ = true;
  } catch (const EDatabaseError& e) {
    if (openErrorNote_.empty()) throw;
    // The note is added without losing the error code, which callers such as Guarded still test.
    throw EDatabaseError(std::string(e.what()) + "\n" + openErrorNote_, e.ErrorCode());
  }
}

void TSQLConnection::Close() {
  // Statements first, then the transaction, then the attachment they belong to.
  for (TSQLQuery* query : queries_) query->statement_.reset();
  transaction_.Reset();
  attachment_.Reset();
  transactionLost_ = false;
}

void TSQLConnection::LoseAttachment() {
  // Read before Close, which clears both the transaction and the lost flag.
  bool hadTransaction = static_cast<bool>(transaction_);
  Close();
  transactionLost_ = hadTransaction;
}

FbHandle<Firebird::ITransaction> TSQLConnection::Begin(TTransIsolationLevel level) {
  // NOWAIT throughout: statements run one at a time on this attachment, so a
  // statement waiting for a lock would wait for ever.
  std::vector<unsigned char> tpb = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait};
  // Repeatable read and custom get snapshot (concurrency) isolation; every other level gets read
  // committed, record version.
  if (level == xilRepeatableRead || level == xilCustom) {
    tpb.push_back(isc_tpb_concurrency);
  } else {
    tpb.push_back(isc_tpb_read_committed);
    tpb.push_back(isc_tpb_rec_version);
  }
  FbStatus status(master_);
  Firebird::ITransaction* tx =
      attachment_->startTransaction(status.get(), static_cast<unsigned>(tpb.size()), tpb.data());
  status.Check();
  return FbHandle<Firebird::ITransaction>(master_, tx);
}

FbHandle<Firebird::ITransaction> TSQLConnection::StartOwnTransaction() {
  return Begin(xilReadCommitted);
}

void TSQLConnection::CommitOwn(FbHandle<Firebird::ITransaction>& transaction) {
  FbStatus status(master_);
  transaction->commit(status.get());
  status.Check();
  // Released only after the commit succeeded; a failed commit throws first and the handle keeps
  // the transaction.
  transaction.Release();
}

void TSQLConnection::ReleaseAfterUse() {
  // A prepared query also keeps the connection open.
  if (!keepConnection_ && !InTransaction() && queries_.empty()) Close();
}

void TSQLConnection::StartTransaction(const TTransactionDesc& desc) {
  Open();
  // Open runs first, so a lost transaction reports that loss and not "already active".
  if (transaction_) throw EDatabaseError(db_messages::kTransactionActive);
  transaction_ = Guarded([&] { return Begin(desc.IsolationLevel); });
}

void TSQLConnection::Commit(const TTransactionDesc&) { End(TEnd::Commit); }

void TSQLConnection::Rollback(const TTransactionDesc&) { End(TEnd::Rollback); }

void TSQLConnection::End(TEnd end) {
  // The flag is cleared before raising, so this call ends the lost transaction and the next use
  // opens again.
  if (transactionLost_) {
    transactionLost_ = false;
    throw EDatabaseError(db_messages::kTransactionLost);
  }
  // A connection never opened has nothing to end; once opened, a missing transaction is an error.
  if (!everOpened_) return;
  if (!transaction_) throw EDatabaseError(db_messages::kNoActiveTransaction);
  try {
    Guarded([&] {
      FbStatus status(master_);
      if (end == TEnd::Commit) {
        transaction_->commit(status.get());
      } else {
        transaction_->rollback(status.get());
      }
      status.Check();
    });
  } catch (const EDatabaseError&) {
    // A commit or rollback that found the attachment gone has reported the
    // loss itself: the transaction is over.
    transactionLost_ = false;
    throw;
  }
  // Reached only when the commit or rollback succeeded; on an error the transaction stays as it
  // was.
  transaction_.Release();
  ReleaseAfterUse();
}

int TSQLConnection::Execute(const std::string& sql, const TParams* params,
                            std::unique_ptr<TDataSet>* resultSet) {
  // Any earlier data set is dropped before the run.
  if (resultSet) resultSet->reset();
  if (!resultSet) return Run(sql, params, false, nullptr);
  Run(sql, params, true, [&](FbStatement& statement, Firebird::ITransaction* tx,
                             std::span<const TSqlArgument> args, FbParameterNames names) {
    *resultSet = std::make_unique<TDataSet>();
    statement.FetchAll(tx, args, **resultSet, names);
  });
  (*resultSet)->Open();
  ReleaseAfterUse();
  return 0;
}

void TSQLConnection::ExecuteRecords(const std::string& sql, const TParams* params, TDataSet& fields,
                                    FbRecordSink& sink) {
  Run(sql, params, true, [&](FbStatement& statement, Firebird::ITransaction* tx,
                             std::span<const TSqlArgument> args, FbParameterNames names) {
    statement.FetchRecords(tx, args, fields, sink, names);
  });
  ReleaseAfterUse();
}

int TSQLConnection::Run(const std::string& sql, const TParams* params, bool rows, const FetchBody& fetch) {
  if (sql.empty()) {
    throw EDatabaseError(rows ? db_messages::kMissingQuery : db_messages::kNoSqlStatement);
  }
  // With rows, messages name the n-th parameter "P<n>".
  FbParameterNames names = rows ? FbParameterNames::Positional : FbParameterNames::Own;
  std::uint64_t affected = 0;
  std::vector<TSqlArgument> args;
  std::string text;
  if (params && params->Count() > 0) {
    args = ArgumentsOf(*params);
    for (std::size_t i = 0; i < args.size(); ++i) {
      // Refused before the connection opens: with a result set the third such parameter is
      // reported as "P3", otherwise by its own name.
      if (args[i].dataType == ftUnknown && (args[i].value->IsNull() || args[i].value->IsEmpty())) {
        std::string name = names == FbParameterNames::Positional ? "P" + std::to_string(i + 1)
                                                                  : std::string(args[i].name);
        throw EDatabaseError(FormatMessage(db_messages::kNoParameterValue, name.c_str()));
      }
    }
    // The names are dropped: arguments bind by position only.
    text = ReplaceParamMarkers(sql).text;
  } else {
    text = sql;
  }

  Open();
  bool fetched = false;
  Guarded([&] {
    FbHandle<Firebird::ITransaction> own;
    // With no explicit transaction, the statement gets its own, committed only if the body returns
    // normally.
    if (!transaction_) own = StartOwnTransaction();
    Firebird::ITransaction* tx = transaction_ ? transaction_.get() : own.get();
    {
      FbStatement statement(master_, attachment_.get(), tx, text);
      // A statement without a cursor is still executed here, and its own transaction committed,
      // before Run refuses it as a fetch.
      if (rows && statement.HasCursor()) {
        fetched = true;
        fetch(statement, tx, args, names);
      } else {
        affected = statement.Execute(tx, args, names);
      }
    }
    if (own) CommitOwn(own);
  });
  if (rows) {
    if (!fetched) {
      ReleaseAfterUse();
      throw EDatabaseError(db_messages::kCursorNotReturned);
    }
    return 0;
  }
  ReleaseAfterUse();
  // The 64-bit affected count is narrowed to int.
  return static_cast<int>(affected);
}
