// One prepared Firebird statement: binds positional arguments into an input
// message of their own types (the engine converts them to what the
// statement needs) and reads results through one output message buffer
// straight into a record store.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <firebird/Interface.h>

class TDataSet;

// Where FetchRecords puts a result.
class FbRecordSink {
 public:
  virtual ~FbRecordSink() = default;
  // The result's fields are made and no row is fetched yet; raising here
  // stops the fetch before its first row.
  virtual void Fields(TDataSet& fields) = 0;
  // One row as a record of the data packet (TPacketRecordWriter's bytes);
  // valid during the call.
  virtual void Record(std::span<const std::uint8_t> bytes) = 0;
};

#include "platform/db/FbHandle.h"
#include "platform/db/ResultColumn.h"
#include "platform/db/SqlArgument.h"

enum class FbParameterNames {
  // Messages name a parameter by its own name.
  Own,
  // Messages name the n-th parameter "P<n>", counted from 1.
  Positional,
};

class FbStatement {
 public:
  // Prepares `sql`, whose markers are positional (?). `attachment` must
  // outlive the statement. Raises EDatabaseError with Firebird's text.
  FbStatement(Firebird::IMaster* master, Firebird::IAttachment* attachment,
              Firebird::ITransaction* transaction, const std::string& sql);
  FbStatement(const FbStatement&) = delete;
  FbStatement& operator=(const FbStatement&) = delete;
  ~FbStatement();

  unsigned ParameterCount() const { return parameterCount_; }
  // The statement returns rows (a select), so FetchAll is its way to run.
  bool HasCursor() const { return hasCursor_; }
  const std::vector<TResultColumn>& Columns() const { return columns_; }

  // Runs the statement in `transaction` and returns the number of rows it
  // inserted, updated or deleted. A statement with a cursor is opened and
  // closed without reading.
  std::uint64_t Execute(Firebird::ITransaction* transaction, std::span<const TSqlArgument> args,
                        FbParameterNames names = FbParameterNames::Own);
  // Opens the cursor, gives the closed, field-less `rows` the statement's
  // columns as fields and loads every row into it, each blob read whole.
  // Leaves it closed. REQUIRES: HasCursor().
  void FetchAll(Firebird::ITransaction* transaction, std::span<const TSqlArgument> args,
                TDataSet& rows, FbParameterNames names = FbParameterNames::Own);
  // As FetchAll, the rows going to `sink` as records of a data packet as
  // they are fetched: `fields` only gets the fields. REQUIRES: HasCursor().
  void FetchRecords(Firebird::ITransaction* transaction, std::span<const TSqlArgument> args,
                    TDataSet& fields, FbRecordSink& sink, FbParameterNames names = FbParameterNames::Own);

 private:
  struct InSlot;
  struct OutColumn;

  void Bind(Firebird::ITransaction* transaction, std::span<const TSqlArgument> args,
            FbParameterNames names);
  // Binds, opens the cursor and gives `fields` the columns as fields.
  FbHandle<Firebird::IResultSet> OpenCursor(Firebird::ITransaction* transaction,
                                            std::span<const TSqlArgument> args, TDataSet& fields,
                                            FbParameterNames names);
  // Every row into `target`'s Begin, one call per column, End; then closes
  // the cursor.
  template <typename Target>
  void FetchRows(Firebird::ITransaction* transaction, Firebird::IResultSet* cursor, Target& target);
  // Reads the blob whole into blobBuffer_; returns its length.
  std::size_t ReadBlob(Firebird::ITransaction* transaction, const ISC_QUAD& id);
  void WriteBlob(Firebird::ITransaction* transaction, std::string_view bytes, ISC_QUAD& id);

  Firebird::IMaster* master_;
  Firebird::IAttachment* attachment_;
  FbHandle<Firebird::IStatement> statement_;
  unsigned parameterCount_ = 0;
  bool hasCursor_ = false;

  FbHandle<Firebird::IMessageMetadata> inDescribed_;
  FbHandle<Firebird::IMessageMetadata> inMeta_;
  std::vector<std::uint64_t> inSignature_;
  std::vector<unsigned> inOffsets_;
  std::vector<unsigned> inNullOffsets_;
  std::vector<unsigned char> inBuffer_;

  std::vector<TResultColumn> columns_;
  std::vector<OutColumn> outColumns_;
  FbHandle<Firebird::IMessageMetadata> outMeta_;
  std::vector<unsigned char> outBuffer_;
  std::string blobBuffer_;
};
