// A data set held in memory: field definitions, records, a cursor, editing.
//
// Filling it (what the database layer does with a query's result):
//
//   TDataSet ds;
//   ds.AddField("ID", ftInteger);
//   ds.AddField("NAME", ftString, 40);              // VARCHAR(40): size in bytes
//   ds.AddField("AMOUNT", ftFMTBcd, 8, 4).SetPrecision(18);  // NUMERIC(18,4)
//   ds.ReserveRecords(expectedRows);                // optional
//   ds.LoadRecord();                                // a new record, all null
//   ds.LoadInteger(0, 7);
//   ds.LoadBytes(1, "abc");
//   ds.LoadDecimal(2, 1234567);                     // 123.4567, unscaled
//   ...
//   ds.Open();                                      // on the first record
//
// Load* write into the last record that LoadRecord appended; a value not
// loaded stays null. None of them allocates per value beyond the growth of
// the set's two buffers.
//
// A data set is used by one thread at a time; different sets share nothing,
// so threads may each work on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/DataSetState.h"
#include "platform/data/Field.h"
#include "platform/data/OptionalParams.h"
#include "platform/data/RecordStore.h"
#include "platform/data/UpdateStatus.h"

// The platform's wording, kept in one place.
inline constexpr const char* kClosedDataSetMessage = "Cannot perform this operation on a closed dataset";
inline constexpr const char* kOpenDataSetMessage = "Cannot perform this operation on an open dataset";
inline constexpr const char* kNotEditingMessage = "Dataset not in edit or insert mode";
inline constexpr const char* kFieldNotFoundMessage = "Field '%s' not found";
inline constexpr const char* kFieldRequiredMessage = "Field '%s' must have a value";
inline constexpr const char* kListIndexMessage = "List index out of bounds (%s)";
inline constexpr const char* kEmptyDataSetMessage = "Cannot perform this operation on an empty dataset";

struct TPacketContent;

class TDataSet {
 public:
  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // --- Definition (closed set only: raises kOpenDataSetMessage otherwise) ---
  // `size`: bytes for text and byte types, ignored for others. `scale`:
  // digits after the point for ftBCD and ftFMTBcd (0..18).
  TField& AddField(std::string name, TFieldType type, int size = 0, int scale = 0,
                   TFieldRequired required = TFieldRequired::No);
  void ClearFields();

  // --- Filling (any state but edit and insert) ---
  void ReserveRecords(std::size_t records, std::size_t bytes = 0);
  std::size_t LoadRecord();
  void LoadInteger(std::size_t field, std::int64_t value);  // also ftBoolean (0 or 1)
  void LoadFloat(std::size_t field, double value);
  void LoadDecimal(std::size_t field, std::int64_t unscaled);
  void LoadDate(std::size_t field, std::int32_t days);
  void LoadTime(std::size_t field, std::uint32_t time);
  void LoadTimeStamp(std::size_t field, std::int32_t days, std::uint32_t time);
  void LoadBytes(std::size_t field, std::string_view bytes);
  // Room for `count` bytes of the field's value, to be filled by the caller
  // before the next call on the set (a blob read straight into place).
  std::uint8_t* LoadBytesInPlace(std::size_t field, std::size_t count);

  // --- State and cursor ---
  // Open goes to the first record. Close drops the records and the change
  // log and keeps the field definitions and optional parameters.
  void Open();
  void Close();
  bool Active() const { return state_ != dsInactive; }
  TDataSetState State() const { return state_; }

  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const;
  bool Bof() const;
  // Records in view (deleted ones are not).
  int RecordCount() const;
  // 1-based position of the current record, 0 without one.
  int RecNo() const;
  void SetRecNo(int recNo);
  bool IsEmpty() const { return RecordCount() == 0; }

  // --- Fields ---
  std::size_t FieldCount() const { return fields_.size(); }
  // Raises "List index out of bounds (%d)" past the last field.
  TField& Fields(std::size_t index);
  const TField& Fields(std::size_t index) const;
  // First field whose name equals `name` without regard to ASCII case.
  TField* FindField(std::string_view name);
  const TField* FindField(std::string_view name) const;
  // As FindField; raises "Field '%s' not found" when there is none.
  TField& FieldByName(std::string_view name);

  // --- Editing ---
  // Edit changes the current record; Insert adds a record before it,
  // Append after the last. Post stores the edit buffer (checking required
  // fields), Cancel drops it. Delete removes the current record.
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();

  // The current record's change state (usUnmodified where no change log is
  // kept).
  TUpdateStatus UpdateStatus() const;

  // Packet-level optional parameters.
  TOptionalParams& OptionalParams() { return params_; }
  const TOptionalParams& OptionalParams() const { return params_; }

  // --- For the data layer's own classes ---
  // Store index of the record at view position `position` (0-based).
  std::size_t RecordAt(std::size_t position) const { return order_[position]; }
  std::size_t Position() const { return cursor_; }
  const TRecordStore& Store() const { return store_; }
  TRecordStore& Store() { return store_; }
  const TRecordStore& Originals() const { return original_; }
  // Original record of store record `record`, or -1.
  std::int64_t OriginalOf(std::size_t record) const;
  TUpdateStatus StatusOf(std::size_t record) const;

 protected:
  enum class TChangeLog { Off, On };
  void SetChangeLog(TChangeLog log) { changeLog_ = log; }
  // Records in the order they were first changed (deleted ones included,
  // inserted-then-deleted ones dropped).
  const std::vector<std::size_t>& Changes() const { return changes_; }
  // Replaces definitions, records, statuses and parameters with what a
  // packet held, and opens on the first record. The view shows every record
  // of the packet, deleted ones of a delta included.
  void AdoptPacket(TPacketContent&& content);
  // Forgets statuses, original values and change marks; values stay.
  void ResetChangeLog();
  void CheckActive() const;

 private:
  friend class TField;
  TFieldValue CurrentValue(const TField& field) const;
  TFieldValue OriginalValue(const TField& field) const;
  bool FieldChanged(const TField& field) const;
  TCell& EditCell(const TField& field);
  TRecordStore& EditStore() { return buffer_; }
  void CheckDefinable() const;
  void CheckLoadable() const;
  TCell& LoadCell(std::size_t field, TStorageKind kind);
  void StartEdit(TDataSetState state, std::size_t insertAt);
  void EnsureStatusArrays();
  void CheckRequired() const;
  void CheckBrowseMode();
  std::vector<TStorageKind> Kinds() const;
  std::size_t CurrentRecord() const { return order_[cursor_]; }

  std::vector<std::unique_ptr<TField>> fields_;
  TDataSetState state_ = dsInactive;
  TRecordStore store_;
  std::vector<std::uint32_t> order_;  // view position -> store record
  std::size_t cursor_ = 0;            // view position; == order_.size() past the end
  bool bof_ = true;
  bool eof_ = true;

  TChangeLog changeLog_ = TChangeLog::Off;
  std::vector<std::uint8_t> status_;     // per store record, empty while all are unmodified
  std::vector<std::int64_t> originalOf_;  // per store record, -1 for none; empty likewise
  TRecordStore original_;
  std::vector<std::size_t> changes_;

  TRecordStore buffer_;          // one record: the edit buffer
  std::size_t insertAt_ = 0;     // view position of a record being inserted
  TOptionalParams params_;
};
