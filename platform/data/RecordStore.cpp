/*
 * Stores records as fieldCount_ cells each in one vector, with byte values appended to a shared
 * buffer and found by offset and length; writes only append, so replaced bytes stay until Clear.
 */
#include "platform/data/RecordStore.h"

#include <cstring>

void TRecordStore::Reset(std::vector<TStorageKind> kinds) {
  Clear();
  // Read the size before kinds is moved from.
  fieldCount_ = kinds.size();
  kinds_ = std::move(kinds);
}

void TRecordStore::Clear() {
  cells_.clear();
  bytes_.clear();
  records_ = 0;
}

void TRecordStore::Reserve(std::size_t records, std::size_t bytes) {
  cells_.reserve(records * fieldCount_);
  bytes_.reserve(bytes);
}

std::size_t TRecordStore::AppendRecord() {
  std::size_t index = RecordCount();
  // With no fields cells_ cannot count records, so records_ does.
  if (fieldCount_ == 0)
    ++records_;
  else
    cells_.resize(cells_.size() + fieldCount_);
  return index;
}

std::uint8_t* TRecordStore::ReserveBytes(TCell& cell, std::size_t count) {
  std::size_t offset = bytes_.size();
  bytes_.resize(offset + count);
  cell.a = offset;
  cell.b = static_cast<std::uint32_t>(count);
  cell.flags &= static_cast<std::uint8_t>(~TCell::kNull);
  return bytes_.data() + offset;
}

void TRecordStore::SetBytes(TCell& cell, const void* bytes, std::size_t count) {
  // `bytes` may point into this store's own buffer, which the resize moves.
  std::size_t offset = bytes_.size();
  const auto* src = static_cast<const std::uint8_t*>(bytes);
  bool inside = count && src >= bytes_.data() && src < bytes_.data() + bytes_.size();
  // Kept as an offset, since the resize below can move the buffer and the old pointer with it.
  std::size_t srcOffset = inside ? static_cast<std::size_t>(src - bytes_.data()) : 0;
  bytes_.resize(offset + count);
  if (count) std::memcpy(bytes_.data() + offset, inside ? bytes_.data() + srcOffset : src, count);
  cell.a = offset;
  cell.b = static_cast<std::uint32_t>(count);
  cell.flags &= static_cast<std::uint8_t>(~TCell::kNull);
}

void TRecordStore::CopyRecord(const TRecordStore& from, std::size_t fromRecord, std::size_t toRecord) {
  for (std::size_t f = 0; f < fieldCount_; ++f) {
    const TCell src = from.Cell(fromRecord, f);
    TCell& dst = Cell(toRecord, f);
    dst = src;
    // Byte values are the only ones that live outside the cell.
    if (kinds_[f] == TStorageKind::Bytes && !src.IsNull() && src.b != 0 && &from != this) {
      SetBytes(dst, from.bytes_.data() + src.a, src.b);
      dst.flags = src.flags;
    }
  }
}
