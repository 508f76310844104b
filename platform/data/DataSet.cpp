/*
 * Holds a data set's fields and records in memory, along with a cursor, an edit state and an
 * optional change log. Records live in store_ in the order they were appended. order_ maps each
 * visible position to a store record, so inserts and deletes only change order_. Loading appends a
 * record with LoadRecord and then fills its cells with LoadInteger and the others. Editing copies
 * into the one-record buffer_ through Edit, Insert or Append, and Post writes it back. With the
 * log on, status_ and originalOf_ are indexed by store record and original_ keeps each record's
 * values from before its first change. changes_ lists changed records in first-change order, and
 * empty status arrays mean every record is unmodified.
 */
#include "platform/data/DataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/com/Exception.h"
#include "platform/data/Conversions.h"
#include "platform/data/PacketContent.h"
#include "platform/text/TextRules.h"

namespace {

// Format strings for conv::Format, whose %s places are filled in order: for this one, the scale
// and then the field name.
constexpr const char* kInvalidScale = "Invalid scale %s of field '%s'";
constexpr const char* kWrongLoad = "Field '%s' cannot take a value of this kind";
constexpr const char* kNoRecordLoaded = "No record to load values into";

// What a field shows where there is no record.
const TCell kNullCell{};
const TRecordStore kNoStore;

}  // namespace

TDataSet::TDataSet() = default;
TDataSet::~TDataSet() = default;

// One storage kind per field, in field order; each record store is reset to this layout.
std::vector<TStorageKind> TDataSet::Kinds() const {
  std::vector<TStorageKind> kinds;
  kinds.reserve(fields_.size());
  for (const auto& f : fields_) kinds.push_back(f->Kind());
  return kinds;
}

void TDataSet::CheckDefinable() const {
  if (Active()) throw Exception(kOpenDataSetMessage);
}

void TDataSet::CheckActive() const {
  if (!Active()) throw Exception(kClosedDataSetMessage);
}

// Loading is refused only in the edit states, so records can be loaded into a closed set as well
// as an open one in browse mode.
void TDataSet::CheckLoadable() const {
  if (state_ == dsEdit || state_ == dsInsert) throw Exception("Cannot load records while a record is edited");
}

// The scale is checked before it is dropped, so an integer field with scale 20 still raises. Size
// is kept only for the Bytes and Decimal kinds, and scale only for Decimal: an integer field given
// size 10 and scale 2 stores 0 and 0. A new field changes the record layout, so every store is
// reset and all records and change-log data are dropped.
TField& TDataSet::AddField(std::string name, TFieldType type, int size, int scale, TFieldRequired required) {
  CheckDefinable();
  if (scale < 0 || scale > 18) throw Exception(conv::Format(kInvalidScale, std::to_string(scale), name));
  TStorageKind kind = StorageKindOf(type);
  if (kind != TStorageKind::Bytes && kind != TStorageKind::Decimal) size = 0;
  if (kind != TStorageKind::Decimal) scale = 0;
  if (size < 0) size = 0;
  auto field = std::unique_ptr<TField>(
      new TField(*this, static_cast<int>(fields_.size()), std::move(name), type, size, scale, required));
  fields_.push_back(std::move(field));
  std::vector<TStorageKind> kinds = Kinds();
  store_.Reset(kinds);
  original_.Reset(kinds);
  buffer_.Reset(std::move(kinds));
  order_.clear();
  status_.clear();
  originalOf_.clear();
  changes_.clear();
  return *fields_.back();
}

// Like AddField, this drops all records and change-log data along with the fields.
void TDataSet::ClearFields() {
  CheckDefinable();
  fields_.clear();
  store_.Reset({});
  original_.Reset({});
  buffer_.Reset({});
  order_.clear();
  status_.clear();
  originalOf_.clear();
  changes_.clear();
}

// Only capacity hints; no record is created.
void TDataSet::ReserveRecords(std::size_t records, std::size_t bytes) {
  store_.Reserve(records, bytes);
  order_.reserve(records);
}

// Appends an empty record at the end of the visible order and returns its store index. If status
// arrays exist they grow with it, marking it unmodified with no original. The first record loaded
// into an open, empty set puts the cursor on it.
std::size_t TDataSet::LoadRecord() {
  CheckLoadable();
  std::size_t record = store_.AppendRecord();
  order_.push_back(static_cast<std::uint32_t>(record));
  if (!status_.empty()) {
    status_.push_back(usUnmodified);
    originalOf_.push_back(-1);
  }
  if (Active() && order_.size() == 1) First();
  return record;
}

// Returns the field's cell in the last record of store_, which is the one LoadRecord just
// appended. Zeroing flags clears the null mark with any others, so a loaded cell reads as a value.
TCell& TDataSet::LoadCell(std::size_t field, TStorageKind kind) {
  if (field >= fields_.size()) throw Exception(conv::Format(kFieldNotFoundMessage, std::to_string(field)));
  if (fields_[field]->Kind() != kind) throw Exception(conv::Format(kWrongLoad, fields_[field]->FieldName()));
  std::size_t count = store_.RecordCount();
  if (count == 0) throw Exception(kNoRecordLoaded);
  TCell& c = store_.Cell(count - 1, field);
  c.flags = 0;
  return c;
}

void TDataSet::LoadInteger(std::size_t field, std::int64_t value) {
  LoadCell(field, TStorageKind::Integer).a = static_cast<std::uint64_t>(value);
}

// The double's bit pattern goes unchanged into the 64-bit cell; memcpy copies it without reading
// the double through an integer type.
void TDataSet::LoadFloat(std::size_t field, double value) {
  std::uint64_t bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  LoadCell(field, TStorageKind::Float).a = bits;
}

void TDataSet::LoadDecimal(std::size_t field, std::int64_t unscaled) {
  LoadCell(field, TStorageKind::Decimal).a = static_cast<std::uint64_t>(unscaled);
}

// days is sign-extended through int64, so -1 is stored as all ones, as LoadInteger stores it.
void TDataSet::LoadDate(std::size_t field, std::int32_t days) {
  LoadCell(field, TStorageKind::Date).a = static_cast<std::uint64_t>(static_cast<std::int64_t>(days));
}

void TDataSet::LoadTime(std::size_t field, std::uint32_t time) {
  LoadCell(field, TStorageKind::Time).a = time;
}

void TDataSet::LoadTimeStamp(std::size_t field, std::int32_t days, std::uint32_t time) {
  TCell& c = LoadCell(field, TStorageKind::TimeStamp);
  c.a = static_cast<std::uint64_t>(static_cast<std::int64_t>(days));
  c.b = time;
}

// The size check comes before LoadCell, so an oversized value leaves the cell's flags untouched.
void TDataSet::LoadBytes(std::size_t field, std::string_view bytes) {
  if (bytes.size() > 0x7FFFFFFF) throw Exception("A value of 2 GiB or more cannot be held");
  TCell& c = LoadCell(field, TStorageKind::Bytes);
  store_.SetBytes(c, bytes.data(), bytes.size());
}

// Returns room for count bytes in the cell for the caller to fill, instead of copying them in as
// LoadBytes does.
std::uint8_t* TDataSet::LoadBytesInPlace(std::size_t field, std::size_t count) {
  if (count > 0x7FFFFFFF) throw Exception("A value of 2 GiB or more cannot be held");
  TCell& c = LoadCell(field, TStorageKind::Bytes);
  return store_.ReserveBytes(c, count);
}

// Records loaded while the set was closed are kept; the cursor goes to the first of them.
void TDataSet::Open() {
  if (Active()) return;
  state_ = dsBrowse;
  First();
}

// Closing keeps the fields and parameters, so a closed set can be loaded again with the same
// layout.
void TDataSet::Close() {
  state_ = dsInactive;
  store_.Clear();
  original_.Clear();
  buffer_.Clear();
  order_.clear();
  status_.clear();
  originalOf_.clear();
  changes_.clear();
  cursor_ = 0;
  bof_ = eof_ = true;
}

// Moving away from a record being edited stores it first.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Post raises on a missing required value, which stops the move as well.
  if (state_ == dsEdit || state_ == dsInsert) Post();
}

// On an empty set eof_ is true as well as bof_, so a loop reading until Eof does nothing.
void TDataSet::First() {
  CheckBrowseMode();
  cursor_ = 0;
  bof_ = true;
  eof_ = order_.empty();
}

// Moving past the last record sets eof_ but leaves cursor_ on that record. With 3 records and
// cursor_ 2, Next only sets eof_.
void TDataSet::Next() {
  CheckBrowseMode();
  if (order_.empty()) {
    eof_ = true;
    return;
  }
  if (cursor_ + 1 < order_.size()) {
    ++cursor_;
    bof_ = false;
  } else {
    eof_ = true;
  }
}

void TDataSet::Prior() {
  CheckBrowseMode();
  if (cursor_ > 0) {
    --cursor_;
    eof_ = false;
  } else {
    bof_ = true;
  }
}

void TDataSet::Last() {
  CheckBrowseMode();
  cursor_ = order_.empty() ? 0 : order_.size() - 1;
  eof_ = true;
  bof_ = order_.empty();
}

bool TDataSet::Eof() const {
  CheckActive();
  return eof_;
}

bool TDataSet::Bof() const {
  CheckActive();
  return bof_;
}

int TDataSet::RecordCount() const {
  CheckActive();
  return static_cast<int>(order_.size());
}

// One-based. While inserting it is the position the new record will take, so insertAt_ 3 gives 4;
// an empty set gives 0.
int TDataSet::RecNo() const {
  CheckActive();
  if (state_ == dsInsert) return static_cast<int>(insertAt_) + 1;
  return order_.empty() ? 0 : static_cast<int>(cursor_) + 1;
}

// Any edit is posted first; a number outside 1..RecordCount() is then ignored and the cursor stays
// where it was.
void TDataSet::SetRecNo(int recNo) {
  CheckBrowseMode();
  if (recNo < 1 || static_cast<std::size_t>(recNo) > order_.size()) return;
  cursor_ = static_cast<std::size_t>(recNo) - 1;
  bof_ = eof_ = false;
}

TField& TDataSet::Fields(std::size_t index) {
  if (index >= fields_.size()) throw Exception(conv::Format(kListIndexMessage, std::to_string(index)));
  return *fields_[index];
}

// Reuses the bounds check of the non-const overload, which changes nothing in the set.
const TField& TDataSet::Fields(std::size_t index) const { return const_cast<TDataSet*>(this)->Fields(index); }

// Names match case-insensitively over ASCII; the first match in field order wins, and nullptr
// means none.
TField* TDataSet::FindField(std::string_view name) {
  for (auto& f : fields_)
    if (SameTextAscii(f->FieldName(), name)) return f.get();
  return nullptr;
}

const TField* TDataSet::FindField(std::string_view name) const {
  return const_cast<TDataSet*>(this)->FindField(name);
}

TField& TDataSet::FieldByName(std::string_view name) {
  TField* f = FindField(name);
  if (!f) throw Exception(conv::Format(kFieldNotFoundMessage, name));
  return *f;
}

// buffer_ becomes a single record at index 0. Edit copies the current record into it, while Insert
// and Append leave it as AppendRecord gives it. insertAt_ is the visible position an insert takes
// on Post.
void TDataSet::StartEdit(TDataSetState state, std::size_t insertAt) {
  buffer_.Clear();
  buffer_.AppendRecord();
  if (state == dsEdit) buffer_.CopyRecord(store_, CurrentRecord(), 0);
  insertAt_ = insertAt;
  state_ = state;
}

// Editing an empty set starts an insert instead; a call while already editing changes nothing.
void TDataSet::Edit() {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (order_.empty()) {
    Insert();
    return;
  }
  StartEdit(dsEdit, 0);
}

// Insert takes the current record's position, pushing that record down; Append takes
// order_.size(), after the last record.
void TDataSet::Insert() {
  CheckBrowseMode();
  StartEdit(dsInsert, order_.empty() ? 0 : cursor_);
}

void TDataSet::Append() {
  CheckBrowseMode();
  StartEdit(dsInsert, order_.size());
}

void TDataSet::CheckRequired() const {
  for (const auto& f : fields_)
    if (f->Required() == TFieldRequired::Yes && buffer_.Cell(0, f->Index()).IsNull())
      throw Exception(conv::Format(kFieldRequiredMessage, f->FieldName()));
}

// Creates the status arrays on first need, one unmodified entry per store record. Nothing is done
// if they exist or the store is empty.
void TDataSet::EnsureStatusArrays() {
  if (!status_.empty() || store_.RecordCount() == 0) return;
  status_.assign(store_.RecordCount(), usUnmodified);
  originalOf_.assign(store_.RecordCount(), -1);
}

void TDataSet::Post() {
  if (state_ != dsEdit && state_ != dsInsert) throw Exception(kNotEditingMessage);
  CheckRequired();
  const std::size_t n = fields_.size();
  if (state_ == dsEdit) {
    std::size_t record = CurrentRecord();
    if (changeLog_ == TChangeLog::On) {
      EnsureStatusArrays();
      // Only a record's first modification saves its original and lists it in changes_; later
      // posts keep that first copy.
      if (status_[record] == usUnmodified) {
        std::size_t original = original_.AppendRecord();
        original_.CopyRecord(store_, record, original);
        // The original copy keeps only null marks and drops the change marks copied from the
        // stored record.
        for (std::size_t f = 0; f < n; ++f) original_.Cell(original, f).flags &= TCell::kNull;
        originalOf_[record] = static_cast<std::int64_t>(original);
        status_[record] = usModified;
        changes_.push_back(record);
      }
    }
    // Change marks mean something in modified records only.
    bool keepMarks = !status_.empty() && status_[record] == usModified;
    store_.CopyRecord(buffer_, 0, record);
    // Without a modified status, for example with the log off, a posted record keeps only its null
    // marks.
    if (!keepMarks)
      for (std::size_t f = 0; f < n; ++f) store_.Cell(record, f).flags &= TCell::kNull;
  } else {
    // The status arrays cover the records there were before this one (none
    // at all in an empty set), so the new record's status is its own.
    if (changeLog_ == TChangeLog::On && status_.empty()) {
      status_.assign(store_.RecordCount(), usUnmodified);
      originalOf_.assign(store_.RecordCount(), -1);
    }
    std::size_t record = store_.AppendRecord();
    store_.CopyRecord(buffer_, 0, record);
    for (std::size_t f = 0; f < n; ++f) store_.Cell(record, f).flags &= TCell::kNull;
    // Status arrays grow whenever they exist, so their indexes keep matching store records; with
    // the log off the new record is unmodified.
    if (changeLog_ == TChangeLog::On || !status_.empty()) {
      status_.push_back(changeLog_ == TChangeLog::On ? usInserted : usUnmodified);
      originalOf_.push_back(-1);
    }
    if (changeLog_ == TChangeLog::On) changes_.push_back(record);
    // The record goes at the end of store_ but at insertAt_ in the visible order. Inserting at
    // position 1 of [0,1,2] gives [0,3,1,2] with cursor_ 1.
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(insertAt_), static_cast<std::uint32_t>(record));
    cursor_ = insertAt_;
  }
  buffer_.Clear();
  state_ = dsBrowse;
  bof_ = eof_ = false;
}

// Nothing reaches store_ before Post, so discarding the buffer undoes the edit; the cursor stays.
void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  buffer_.Clear();
  state_ = dsBrowse;
}

// During an insert this only abandons the new record; during an edit the pending changes are
// dropped before the current record is deleted.
void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  Cancel();
  if (order_.empty()) throw Exception(kEmptyDataSetMessage);
  std::size_t record = CurrentRecord();
  if (changeLog_ == TChangeLog::On) {
    EnsureStatusArrays();
    switch (status_[record]) {
      case usUnmodified:
        status_[record] = usDeleted;
        changes_.push_back(record);
        break;
      case usModified:
        status_[record] = usDeleted;  // the delta sends its original values
        break;
      case usInserted:
        // A record inserted and deleted again is no change at all.
        changes_.erase(std::find(changes_.begin(), changes_.end(), record));
        status_[record] = usDeleted;
        break;
      case usDeleted:
        break;
    }
  }
  // The record leaves only the visible order; its cells and status stay under the same store
  // index. The cursor then shows the record that followed it, or the new last one.
  order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(cursor_));
  if (cursor_ >= order_.size() && cursor_ > 0) --cursor_;
  eof_ = order_.empty();
  bof_ = cursor_ == 0;
}

TUpdateStatus TDataSet::UpdateStatus() const {
  CheckActive();
  if (state_ == dsInsert) return usInserted;
  if (order_.empty()) return usUnmodified;
  return StatusOf(CurrentRecord());
}

// -1 means no original copy, including before the status arrays exist.
std::int64_t TDataSet::OriginalOf(std::size_t record) const {
  return originalOf_.empty() ? -1 : originalOf_[record];
}

TUpdateStatus TDataSet::StatusOf(std::size_t record) const {
  return status_.empty() ? usUnmodified : static_cast<TUpdateStatus>(status_[record]);
}

// While editing, fields show the buffer, not the stored record; with no record they show a null
// cell.
TFieldValue TDataSet::CurrentValue(const TField& field) const {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert)
    return TFieldValue(field.DataType(), field.Scale(), buffer_, buffer_.Cell(0, field.Index()));
  if (order_.empty()) return TFieldValue(field.DataType(), field.Scale(), kNoStore, kNullCell);
  return TFieldValue(field.DataType(), field.Scale(), store_, store_.Cell(CurrentRecord(), field.Index()));
}

// A record with a saved original gives that copy, and an inserted record gives null. Any other
// record gives its stored values, which have not changed. During an edit this reads the stored
// record, not the buffer.
TFieldValue TDataSet::OriginalValue(const TField& field) const {
  CheckActive();
  if (order_.empty() || state_ == dsInsert) return TFieldValue(field.DataType(), field.Scale(), kNoStore, kNullCell);
  std::size_t record = CurrentRecord();
  std::int64_t original = OriginalOf(record);
  if (original >= 0)
    return TFieldValue(field.DataType(), field.Scale(), original_,
                       original_.Cell(static_cast<std::size_t>(original), field.Index()));
  if (StatusOf(record) == usInserted) return TFieldValue(field.DataType(), field.Scale(), kNoStore, kNullCell);
  return TFieldValue(field.DataType(), field.Scale(), store_, store_.Cell(record, field.Index()));
}

// In browse mode a change mark counts only in records whose status is modified.
bool TDataSet::FieldChanged(const TField& field) const {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) return buffer_.Cell(0, field.Index()).IsChanged();
  if (order_.empty()) return false;
  std::size_t record = CurrentRecord();
  return StatusOf(record) == usModified && store_.Cell(record, field.Index()).IsChanged();
}

TCell& TDataSet::EditCell(const TField& field) {
  if (state_ != dsEdit && state_ != dsInsert) throw Exception(kNotEditingMessage);
  return buffer_.Cell(0, field.Index());
}

// Replaces the fields, records, change log and parameters with those of a decoded packet, moving
// out of content. Every record becomes visible in store order, so 3 records give order_ [0,1,2].
// changes_ stays empty after Close.
void TDataSet::AdoptPacket(TPacketContent&& content) {
  Close();
  fields_.clear();
  for (auto& d : content.fields) {
    auto field = std::unique_ptr<TField>(new TField(*this, static_cast<int>(fields_.size()), std::move(d.name),
                                                    d.type, d.size, d.scale, d.required));
    field->SetPrecision(d.precision);
    field->SetProviderFlags(d.providerFlags);
    field->OptionalParams() = std::move(d.params);
    fields_.push_back(std::move(field));
  }
  buffer_.Reset(Kinds());
  store_ = std::move(content.records);
  original_ = std::move(content.originals);
  status_ = std::move(content.status);
  originalOf_ = std::move(content.originalOf);
  params_ = std::move(content.params);
  order_.resize(store_.RecordCount());
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
  state_ = dsBrowse;
  First();
}

// Makes the current values the unmodified baseline: status, originals and the change list are
// dropped, and change marks are cleared in every stored record.
void TDataSet::ResetChangeLog() {
  status_.clear();
  originalOf_.clear();
  original_.Clear();
  changes_.clear();
  for (std::size_t r = 0; r < store_.RecordCount(); ++r)
    for (std::size_t f = 0; f < fields_.size(); ++f) store_.Cell(r, f).flags &= TCell::kNull;
}
