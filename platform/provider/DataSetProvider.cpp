#include "platform/provider/DataSetProvider.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/Exception.h"
#include "platform/data/PacketDataSet.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/SQLQuery.h"
#include "platform/db/SqlArgument.h"
#include "platform/db/TransactionDesc.h"
#include "platform/provider/ErrorPacket.h"
#include "platform/provider/ProviderMessages.h"
#include "platform/provider/SqlIdentifier.h"
#include "platform/provider/StatementShape.h"
#include "platform/text/CodePage.h"

namespace {

// Names no statement of the system uses; a client's own savepoints inside
// its transaction keep their names.
constexpr const char* kSetRecordSavepoint = "SAVEPOINT QUARV$APPLY_RECORD";
constexpr const char* kUndoRecord = "ROLLBACK TO SAVEPOINT QUARV$APPLY_RECORD";
constexpr const char* kReleaseRecordSavepoint = "RELEASE SAVEPOINT QUARV$APPLY_RECORD ONLY";
constexpr const char* kSetDeltaSavepoint = "SAVEPOINT QUARV$APPLY_DELTA";
constexpr const char* kUndoDelta = "ROLLBACK TO SAVEPOINT QUARV$APPLY_DELTA";
// Without ONLY: the record savepoint made after it goes too.
constexpr const char* kReleaseDeltaSavepoint = "RELEASE SAVEPOINT QUARV$APPLY_DELTA";

// A value as the database layer binds it: 8-bit text and bytes as byte
// arrays, so that they reach the database as the bytes they are; exact
// decimals, dates and times as their variants.
OleVariant BindableValue(const TFieldValue& value, TStorageKind kind) {
  if (value.IsNull()) return OleVariant::Null();
  if (kind == TStorageKind::Bytes) {
    std::string_view bytes = value.AsBytes();
    return OleVariant::ByteArray(bytes.data(), bytes.size());
  }
  return value.AsVariant();
}

// One record's arguments, in the order of the shape's markers. The buffers
// stay with the applier, so records after the first allocate only what
// their values need.
class TArguments {
 public:
  void Fill(const TDataSet& delta, const TStatementShape& shape) {
    values_.clear();
    fields_.clear();
    for (std::size_t i = 0; i < shape.FieldCount(); ++i) {
      if (!(shape.Role(i) & TStatementShape::kWritten)) continue;
      const TField& f = delta.Fields(i);
      values_.push_back(BindableValue(f.Value(), f.Kind()));
      fields_.push_back(&f);
    }
    for (std::size_t i = 0; i < shape.FieldCount(); ++i) {
      if (!(shape.Role(i) & TStatementShape::kCompared)) continue;
      const TField& f = delta.Fields(i);
      values_.push_back(BindableValue(f.OldValue(), f.Kind()));
      fields_.push_back(&f);
    }
    args_.clear();
    for (std::size_t k = 0; k < values_.size(); ++k) {
      args_.push_back(TSqlArgument{fields_[k]->FieldName(), fields_[k]->DataType(), &values_[k]});
    }
  }
  std::span<const TSqlArgument> Args() const { return args_; }

 private:
  std::vector<OleVariant> values_;
  std::vector<const TField*> fields_;
  std::vector<TSqlArgument> args_;
};

// A statement of the provider's own, prepared once for the delta.
class TOwnStatement {
 public:
  TOwnStatement(TSQLConnection& connection, const char* sql) {
    query_.SetSQLConnection(&connection);
    query_.SetSQL(sql);
  }
  void Run() { query_.ExecuteRows(); }

 private:
  TSQLQuery query_;
};

// Applies the changed records of a delta inside the connection's open
// transaction, each under a savepoint of its own.
class TDeltaApplier {
 public:
  enum class TEnd { Completed, TooManyErrors };

  TDeltaApplier(TSQLConnection& connection, TPacketDataSet& records, std::string table,
                TUpdateMode mode, TErrorPacket& errors)
      : connection_(connection),
        records_(records),
        table_(std::move(table)),
        mode_(mode),
        errors_(errors),
        setSavepoint_(connection, kSetRecordSavepoint),
        undoRecord_(connection, kUndoRecord) {}

  TEnd Run(int maxErrors) {
    std::string message;
    for (records_.First(); !records_.Eof(); records_.Next()) {
      TUpdateStatus status = records_.UpdateStatus();
      if (status == usUnmodified) continue;
      message.clear();
      if (Apply(status, message)) continue;
      errors_.Add(records_.RecNo(), status, message);
      if (maxErrors >= 0 && errors_.Count() > maxErrors) return TEnd::TooManyErrors;
    }
    return TEnd::Completed;
  }

  // Whether a record savepoint was made (and so is there to release).
  bool Marked() const { return marked_; }

 private:
  struct TPrepared {
    std::unique_ptr<TSQLQuery> query;
    std::string error;  // why it could not be prepared, when query is null
  };

  bool Apply(TUpdateStatus status, std::string& message) {
    switch (shape_.Assign(records_, status, mode_)) {
      case TShapeCheck::NoKey:
        message = provider_messages::kNoKey;
        return false;
      case TShapeCheck::NothingToWrite:
        return true;
      case TShapeCheck::Ok:
        break;
    }
    auto [entry, made] = prepared_.try_emplace(shape_.Key());
    TPrepared& prepared = entry->second;
    if (made) {
      // A statement that does not prepare (no such table or column) fails
      // every record of its shape with the same message, prepared once.
      try {
        auto query = std::make_unique<TSQLQuery>();
        query->SetSQLConnection(&connection_);
        query->Prepare(shape_.Text(table_, records_));
        prepared.query = std::move(query);
      } catch (const Exception& e) {
        prepared.error = e.what();
      }
    }
    if (!prepared.query) {
      message = prepared.error;
      return false;
    }

    arguments_.Fill(records_, shape_);
    setSavepoint_.Run();
    marked_ = true;
    int rows = 0;
    try {
      rows = prepared.query->ExecuteRows(arguments_.Args());
    } catch (const Exception& e) {
      message = e.what();
      undoRecord_.Run();
      return false;
    }
    if (rows == 1) return true;
    if (rows == 0) {
      message = provider_messages::kRecordNotFound;
    } else {
      char text[128];
      std::snprintf(text, sizeof text, provider_messages::kTooManyRecords, rows);
      message = text;
    }
    undoRecord_.Run();
    return false;
  }

  TSQLConnection& connection_;
  TPacketDataSet& records_;
  const std::string table_;
  const TUpdateMode mode_;
  TErrorPacket& errors_;
  TOwnStatement setSavepoint_;
  TOwnStatement undoRecord_;
  TStatementShape shape_;
  TArguments arguments_;
  std::unordered_map<std::string, TPrepared> prepared_;
  bool marked_ = false;
};

}  // namespace

std::string PacketParamText(const OleVariant& value) {
  if (value.IsEmpty() || value.IsNull()) return {};
  if (value.Type() == (VT_ARRAY | VT_UI1)) {
    SAFEARRAY* array = value.Array();
    std::string bytes(SafeArrayElementCount(array), '\0');
    if (!bytes.empty()) {
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(array, &data))) throw EVariantError("Variant array is locked");
      std::memcpy(bytes.data(), data, bytes.size());
      SafeArrayUnaccessData(array);
    }
    return bytes;
  }
  return WideToAnsi(value.AsWide());
}

OleVariant TDataSetProvider::ApplyUpdates(const OleVariant& delta, int maxErrors, int& errorCount) {
  errorCount = 0;
  if (!query_) throw Exception(provider_messages::kNoDataSet);
  TSQLConnection* connection = query_->SQLConnection();
  if (!connection) throw Exception(provider_messages::kNoConnection);

  TPacketDataSet records;
  records.SetData(delta);
  return ApplyUpdates(records, maxErrors, errorCount);
}

OleVariant TDataSetProvider::ApplyUpdates(TPacketDataSet& records, int maxErrors, int& errorCount) {
  errorCount = 0;
  if (!query_) throw Exception(provider_messages::kNoDataSet);
  TSQLConnection* connection = query_->SQLConnection();
  if (!connection) throw Exception(provider_messages::kNoConnection);
  if (!records.Active()) throw Exception(kClosedDataSetMessage);
  if (!records.IsDelta()) throw Exception(provider_messages::kNotADelta);
  TErrorPacket errors(records);

  std::string table;
  std::string noTarget;
  try {
    std::string name = PacketParamText(records.GetOptionalParam("TABLE_NAME"));
    if (name.empty()) {
      noTarget = provider_messages::kNoTableName;
    } else {
      table = QuoteIdentifier(name);
    }
  } catch (const Exception& e) {
    noTarget = e.what();
  }
  if (!noTarget.empty()) {
    // Nothing to apply the records to: each fails, and the database is not
    // touched.
    for (records.First(); !records.Eof(); records.Next()) {
      TUpdateStatus status = records.UpdateStatus();
      if (status == usUnmodified) continue;
      errors.Add(records.RecNo(), status, noTarget);
      if (maxErrors >= 0 && errors.Count() > maxErrors) break;
    }
    errorCount = errors.Count();
    return errors.Packet();
  }

  const TTransactionDesc desc{1, 0, xilReadCommitted, 0};
  const bool own = !connection->InTransaction();
  if (own) connection->StartTransaction(desc);
  try {
    // Inside a client's transaction a delta that gives up must take back
    // what it did without ending that transaction.
    const bool guarded = !own && maxErrors >= 0;
    if (guarded) TOwnStatement(*connection, kSetDeltaSavepoint).Run();
    TDeltaApplier applier(*connection, records, std::move(table), updateMode_, errors);
    TDeltaApplier::TEnd end = applier.Run(maxErrors);
    if (end == TDeltaApplier::TEnd::TooManyErrors) {
      if (own) {
        connection->Rollback(desc);
      } else {
        TOwnStatement(*connection, kUndoDelta).Run();
        TOwnStatement(*connection, kReleaseDeltaSavepoint).Run();
      }
    } else if (own) {
      connection->Commit(desc);
    } else if (guarded) {
      TOwnStatement(*connection, kReleaseDeltaSavepoint).Run();
    } else if (applier.Marked()) {
      TOwnStatement(*connection, kReleaseRecordSavepoint).Run();
    }
  } catch (...) {
    if (own && connection->InTransaction()) {
      try {
        connection->Rollback(desc);
      } catch (const std::exception&) {
        // The first failure is the one worth reporting.
      }
    }
    throw;
  }
  errorCount = errors.Count();
  return errors.Packet();
}
