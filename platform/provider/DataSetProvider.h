// Applies a client's delta to the database: one statement per changed
// record on the connection of the provider's query.
//
//   TSQLQuery query;                       // no statement text of its own
//   query.SetSQLConnection(&connection);
//   TDataSetProvider provider;
//   provider.SetUpdateMode(upWhereKeyOnly);
//   provider.SetDataSet(&query);
//   int errors = 0;
//   OleVariant failed = provider.ApplyUpdates(delta, -1, errors);
//
// The target table is the delta's packet parameter "TABLE_NAME". A modified
// record becomes an UPDATE of its changed fields, an inserted one an INSERT
// of its non-null fields, a deleted one a DELETE; only fields flagged
// pfInUpdate are written. Rows are found by the old values of the fields the
// update mode compares (a null old value by IS NULL). A record fails when its
// statement fails or touches no row or more than one; its effect is undone
// by a savepoint, the other records stay applied.
//
// Transactions: on a connection with no open transaction the provider opens
// one for the delta and ends it before it returns, on every path; inside an
// open transaction it runs in it and leaves it open.
//
// Not thread-safe: the connection runs one call at a time.
#pragma once

#include <string>

#include "platform/com/OleVariant.h"
#include "platform/provider/UpdateMode.h"

class TPacketDataSet;

// A packet parameter that names tables ("TABLE_NAME", "RefExceptTables") as
// 8-bit text: text is converted to code page 936, a byte array is taken as
// its bytes. Empty when there is none (Unassigned or Null).
std::string PacketParamText(const OleVariant& value);

class TSQLQuery;

class TDataSetProvider {
 public:
  TDataSetProvider() = default;
  TDataSetProvider(const TDataSetProvider&) = delete;
  TDataSetProvider& operator=(const TDataSetProvider&) = delete;

  TUpdateMode UpdateMode() const { return updateMode_; }
  void SetUpdateMode(TUpdateMode mode) { updateMode_ = mode; }
  TSQLQuery* DataSet() const { return query_; }
  // Not owned; must outlive the provider's use. Its SQLConnection is the
  // connection the delta is applied on.
  void SetDataSet(TSQLQuery* query) { query_ = query; }

  // `delta`: a byte-array variant of an (uncompressed) delta packet.
  // `maxErrors` -1 attempts every record; n >= 0 stops once more than n
  // records failed and undoes the whole delta. `errorCount` receives the
  // number of records that failed. Returns the error packet (ErrorPacket.h),
  // Null when no record failed.
  //
  // Raises (and applies nothing, or undoes what it applied in a transaction
  // of its own) when there is no data set or connection, when `delta` is no
  // delta packet, and when the database fails outside a record's statement
  // (opening, savepoints, the commit).
  OleVariant ApplyUpdates(const OleVariant& delta, int maxErrors, int& errorCount);
  // The same for a delta already loaded (SetData) into `records`, so that a
  // caller can decode a client's packet before it takes any lock.
  OleVariant ApplyUpdates(TPacketDataSet& records, int maxErrors, int& errorCount);

 private:
  TUpdateMode updateMode_ = upWhereAll;
  TSQLQuery* query_ = nullptr;
};
