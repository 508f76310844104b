// The in-memory rows of a data set: one fixed 16-byte cell per value, and
// the bytes of text and blobs in one growing buffer, so that filling a set
// row by row costs no allocation per value.
#pragma once

#include "platform/data/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/data/FieldType.h"

struct TCell {
  // Integer, Float (bit pattern), Decimal (unscaled), Date (days), Time
  // (1/10000 s), TimeStamp (days); Bytes: offset into the store's bytes.
  std::uint64_t a = 0;
  // TimeStamp: the time; Bytes: the length.
  std::uint32_t b = 0;
  std::uint8_t flags = kNull;

  static constexpr std::uint8_t kNull = 1;
  // In a modified record of a delta: the field was given a new value (which
  // may be null). Without it the field keeps its original value.
  static constexpr std::uint8_t kChanged = 2;

  bool IsNull() const { return (flags & kNull) != 0; }
  bool IsChanged() const { return (flags & kChanged) != 0; }
};
static_assert(sizeof(TCell) == 16);

class TRecordStore {
 public:
  TRecordStore() = default;
  explicit TRecordStore(std::vector<TStorageKind> kinds) { Reset(std::move(kinds)); }

  // Drops every record and sets the fields' kinds (one cell per field).
  void Reset(std::vector<TStorageKind> kinds);
  void Clear();
  void Reserve(std::size_t records, std::size_t bytes);

  std::size_t FieldCount() const { return fieldCount_; }
  std::size_t RecordCount() const { return fieldCount_ ? cells_.size() / fieldCount_ : records_; }

  // Appends a record whose every value is null; returns its index.
  std::size_t AppendRecord();

  TCell& Cell(std::size_t record, std::size_t field) { return cells_[record * fieldCount_ + field]; }
  const TCell& Cell(std::size_t record, std::size_t field) const {
    return cells_[record * fieldCount_ + field];
  }

  // Stores `count` bytes as the cell's value (not null). Bytes the cell held
  // before stay in the buffer unused until Clear.
  void SetBytes(TCell& cell, const void* bytes, std::size_t count);
  // Valid until the next SetBytes, CopyRecord or Clear on this store.
  std::string_view Bytes(const TCell& cell) const {
    return {reinterpret_cast<const char*>(bytes_.data()) + cell.a, cell.b};
  }
  // Room for `count` bytes at the end of the buffer, then the cell points at
  // them; the caller fills them before anything else touches the store.
  std::uint8_t* ReserveBytes(TCell& cell, std::size_t count);

  // Copies every value of record `fromRecord` of `from` (same kinds; may be
  // this store) into record `toRecord`, flags included.
  void CopyRecord(const TRecordStore& from, std::size_t fromRecord, std::size_t toRecord);

  std::size_t ByteCount() const { return bytes_.size(); }

 private:
  std::size_t fieldCount_ = 0;
  std::vector<TStorageKind> kinds_;
  std::size_t records_ = 0;  // counts records only while fieldCount_ is 0
  std::vector<TCell> cells_;
  TByteBuffer bytes_;
};
