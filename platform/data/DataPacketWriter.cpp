/*
 * Serializes data sets into the binary data-packet format. Each packet is produced twice by the
 * same Encoder template, once into CountSink to measure it and then into WriteSink over memory of
 * exactly that size, so both passes must emit the same bytes and the data set must not change
 * between them. A Selection says which records go out: a run of view positions for a data packet
 * or a list of change-log records for a delta. TPacketRecordWriter builds single records field by
 * field into a growing buffer, to follow a head from DataPacketHead.
 */
#include "platform/data/DataPacketWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/com/Exception.h"
#include "platform/com/SafeArray.h"
#include "platform/data/ByteOrder.h"
#include "platform/data/Conversions.h"
#include "platform/data/DataPacketFormat.h"
#include "platform/data/PacketContent.h"
#include "platform/data/UpdateStatus.h"

using namespace datapacket;

namespace {

constexpr const char* kXmlRefused = "XML data packets are not supported";
constexpr const char* kNameTooLong = "The name '%s' is too long for a data packet";
constexpr const char* kParamType = "An optional parameter of type %s cannot be written to a data packet";
constexpr const char* kOutOfRange = "Value out of range for field '%s'";
constexpr const char* kTooLarge = "The data packet would be 4 GiB or larger";
// The data set's own texts, for records written without one.
constexpr const char* kWrongLoad = "Field '%s' cannot take a value of this kind";
constexpr const char* kValueTooLarge = "A value of 2 GiB or more cannot be held";

// The sizing pass: the packet is measured first, then written into memory
// of exactly its size.
struct CountSink {
  std::size_t n = 0;
  void U8(std::uint8_t) { n += 1; }
  void U16(std::uint16_t) { n += 2; }
  void U32(std::uint32_t) { n += 4; }
  void U64(std::uint64_t) { n += 8; }
  void Raw(const void*, std::size_t count) { n += count; }
};

struct WriteSink {
  std::uint8_t* p;
  void U8(std::uint8_t v) { *p++ = v; }
  void U16(std::uint16_t v) {
    le::Put16(p, v);
    p += 2;
  }
  void U32(std::uint32_t v) {
    le::Put32(p, v);
    p += 4;
  }
  void U64(std::uint64_t v) {
    le::Put64(p, v);
    p += 8;
  }
  void Raw(const void* src, std::size_t count) {
    if (count) std::memcpy(p, src, count);
    p += count;
  }
};

enum class RowKind {
  Values,   // every field a value or null
  Changes,  // a modified record's changed fields; the others unchanged
};

// One set of records to write: either positions of a data set's view, or a
// change log.
struct Selection {
  const TDataSet* dataSet;
  TPacketForm form;
  std::size_t first = 0, count = 0;              // data form: view positions
  const std::vector<std::size_t>* changes = nullptr;  // delta form
};

// The range is checked on the 64-bit cell value before it is narrowed, so a value that would wrap
// throws instead of being written.
void CheckRange(const TField& f, std::int64_t v, std::int64_t lo, std::int64_t hi) {
  if (v < lo || v > hi) throw Exception(conv::Format(kOutOfRange, f.FieldName()));
}

// One present value of field `f` in the record format, from its cell's
// form (TCell's a and b; `bytes` for the byte kinds).
template <class Sink>
void PutValue(Sink& s, const TField& f, std::uint64_t a, std::uint32_t b, std::string_view bytes) {
  switch (f.Kind()) {
    case TStorageKind::Integer: {
      auto v = static_cast<std::int64_t>(a);
      switch (f.DataType()) {
        case ftSmallint:
          CheckRange(f, v, -32768, 32767);
          s.U16(static_cast<std::uint16_t>(v));
          return;
        case ftWord:
          CheckRange(f, v, 0, 65535);
          s.U16(static_cast<std::uint16_t>(v));
          return;
        case ftBoolean:
          // Any non-zero value is written as 1, matching the reader, which accepts only 0 or 1.
          s.U8(v != 0 ? 1 : 0);
          return;
        case ftLargeint:
          s.U64(a);
          return;
        default:
          // Integer types other than the named ones are written as 32 bits and must fit an int32.
          CheckRange(f, v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
          s.U32(static_cast<std::uint32_t>(v));
          return;
      }
    }
    case TStorageKind::Float:
    case TStorageKind::Decimal:
      s.U64(a);
      return;
    case TStorageKind::Date:
    case TStorageKind::Time:
      // Only the low 32 bits are written; the reader sign-extends a date back into its cell.
      s.U32(static_cast<std::uint32_t>(a));
      return;
    case TStorageKind::TimeStamp:
      s.U32(static_cast<std::uint32_t>(a));
      s.U32(b);
      return;
    case TStorageKind::Bytes:
      s.U32(static_cast<std::uint32_t>(bytes.size()));
      s.Raw(bytes.data(), bytes.size());
      return;
    case TStorageKind::None:
      return;
  }
}

template <class Sink>
class Encoder {
 public:
  explicit Encoder(Sink& sink) : s_(sink) {}

  void Name(std::string_view name) {
    // Names carry a u16 length, so 65535 bytes is the limit; the message shows only the first 64
    // bytes of a longer name.
    if (name.size() > 0xFFFF) throw Exception(conv::Format(kNameTooLong, name.substr(0, 64)));
    s_.U16(static_cast<std::uint16_t>(name.size()));
    s_.Raw(name.data(), name.size());
  }

  void Value(const OleVariant& input) {
    VARIANT resolved;
    VariantInit(&resolved);
    // VariantCopyInd resolves a by-reference variant to the value it points at, so VT_BYREF inputs
    // get the same tags as direct ones.
    VariantCopyInd(&resolved, &input.get());
    OleVariant v = OleVariant::Attach(resolved);
    switch (v.Type()) {
      case VT_EMPTY:
        s_.U8(kTagUnassigned);
        return;
      case VT_NULL:
        s_.U8(kTagNull);
        return;
      case VT_BOOL:
        s_.U8(kTagBoolean);
        s_.U8(v.get().boolVal != VARIANT_FALSE ? 1 : 0);
        return;
      case VT_I1:
      case VT_I2:
      case VT_I4:
      case VT_UI1:
      case VT_UI2:
      case VT_INT:
        s_.U8(kTagInt32);
        s_.U32(static_cast<std::uint32_t>(v.AsInt()));
        return;
      // Unsigned 32-bit and the 64-bit types use the 8-byte tag, since a VT_UI4 above INT32_MAX
      // would not fit the 4-byte one.
      case VT_UI4:
      case VT_UINT:
      case VT_I8:
      case VT_UI8:
        s_.U8(kTagInt64);
        s_.U64(static_cast<std::uint64_t>(v.AsInt64()));
        return;
      case VT_R4:
      case VT_R8:
      // Currency and decimal are written as doubles through AsDouble, so the reader gets them back
      // as doubles.
      case VT_CY:
      case VT_DECIMAL:
        s_.U8(kTagDouble);
        s_.U64(le::DoubleBits(v.AsDouble()));
        return;
      case VT_DATE:
        s_.U8(kTagDate);
        s_.U64(le::DoubleBits(v.get().date));
        return;
      case VT_BSTR: {
        // The count of UTF-16 units, then each unit little-endian, the layout ReadValue reads.
        std::u16string text = v.AsWide();
        s_.U8(kTagString);
        s_.U32(static_cast<std::uint32_t>(text.size()));
        for (char16_t c : text) s_.U16(static_cast<std::uint16_t>(c));
        return;
      }
      default:
        break;
    }
    // Byte arrays are written with the length of their first dimension; any other type throws with
    // its type name.
    if (v.Type() == (VT_ARRAY | VT_UI1)) {
      SAFEARRAY* a = v.Array();
      LONG lo = 0, hi = -1;
      SafeArrayGetLBound(a, 1, &lo);
      SafeArrayGetUBound(a, 1, &hi);
      std::size_t n = hi >= lo ? static_cast<std::size_t>(static_cast<std::int64_t>(hi) - lo + 1) : 0;
      void* data = nullptr;
      SafeArrayAccessData(a, &data);
      s_.U8(kTagBytes);
      s_.U32(static_cast<std::uint32_t>(n));
      s_.Raw(data, n);
      SafeArrayUnaccessData(a);
      return;
    }
    throw Exception(conv::Format(kParamType, VarTypeName(v.Type())));
  }

  void Param(const TOptionalParam& p) {
    Name(p.name);
    s_.U8(p.delta == TParamDelta::Include ? kParamIncludeInDelta : 0);
    Value(p.value);
  }

  void FieldDescriptions(const TDataSet& ds) {
    for (std::size_t i = 0; i < ds.FieldCount(); ++i) {
      const TField& f = ds.Fields(i);
      Name(f.FieldName());
      s_.U16(static_cast<std::uint16_t>(f.DataType()));
      s_.U32(static_cast<std::uint32_t>(f.Size()));
      s_.U8(static_cast<std::uint8_t>(f.Precision()));
      s_.U8(static_cast<std::uint8_t>(f.Scale()));
      s_.U8(f.Required() == TFieldRequired::Yes ? kAttrRequired : 0);
      // Provider flags equal to kDefaultProviderFlags are left out; others go first as a PROVFLAGS
      // Int32 parameter with no delta flag, counted with the field's own parameters, and ReadField
      // turns it back into providerFlags.
      bool provFlags = f.ProviderFlags() != kDefaultProviderFlags;
      std::size_t count = f.OptionalParams().Count() + (provFlags ? 1 : 0);
      if (count > 0xFFFF) throw Exception("Too many optional parameters for a data packet");
      s_.U16(static_cast<std::uint16_t>(count));
      if (provFlags) {
        Name(kProvFlagsName);
        s_.U8(0);
        s_.U8(kTagInt32);
        s_.U32(f.ProviderFlags().Bits());
      }
      for (const auto& p : f.OptionalParams()) Param(p);
    }
  }

  // Counted in one loop and written in a second with the same filter, so the count matches what
  // follows: a data packet carries every parameter, a delta only those marked Include.
  void Params(const TOptionalParams& params, TPacketForm form) {
    std::uint32_t count = 0;
    for (const auto& p : params)
      if (form == TPacketForm::Data || p.delta == TParamDelta::Include) ++count;
    s_.U32(count);
    for (const auto& p : params)
      if (form == TPacketForm::Data || p.delta == TParamDelta::Include) Param(p);
  }

  void Record(const TRecordStore& store, std::size_t record, RowKind kind) {
    const std::size_t n = fields_.size();
    // map_ is shared by every record, so it is cleared before this record's bits are ORed in.
    std::fill(map_.begin(), map_.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      const TCell& c = store.Cell(record, i);
      // A field of kind None is always written as null, since it has no value form and the reader
      // refuses a present one.
      std::uint8_t state = c.IsNull() || fields_[i]->Kind() == TStorageKind::None ? kValueNull : kValuePresent;
      // In a change row an unchanged cell becomes state 2 even when it is null, and a changed null
      // cell stays null.
      if (kind == RowKind::Changes && !c.IsChanged()) state = kValueUnchanged;
      map_[i / 4] |= static_cast<std::uint8_t>(state << ((i % 4) * 2));
    }
    s_.Raw(map_.data(), map_.size());
    // Values follow the map in field order and only for present fields, the order
    // RecordReader::Read takes them in.
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t state = (map_[i / 4] >> ((i % 4) * 2)) & 3;
      if (state == kValuePresent) Cell(*fields_[i], store, store.Cell(record, i));
    }
  }

  void Cell(const TField& f, const TRecordStore& store, const TCell& c) {
    PutValue(s_, f, c.a, c.b, f.Kind() == TStorageKind::Bytes ? store.Bytes(c) : std::string_view());
  }

  // Everything before the record count.
  void Head(const TDataSet& ds, bool metaData, TPacketForm form) {
    s_.Raw(kMagic, sizeof kMagic);
    s_.U16(kVersion);
    // The field count is written even without metadata; ReadDataPacket refuses a packet whose
    // metadata flag is clear.
    std::uint16_t flags = (metaData ? kFlagMetaData : 0) | (form == TPacketForm::Delta ? kFlagDelta : 0);
    s_.U16(flags);
    s_.U32(static_cast<std::uint32_t>(ds.FieldCount()));
    if (metaData) FieldDescriptions(ds);
    Params(ds.OptionalParams(), form);
  }

  void Packet(const Selection& sel, bool metaData) {
    const TDataSet& ds = *sel.dataSet;
    // Set up before Head so that Record can use them for every row of this packet.
    fields_.clear();
    for (std::size_t i = 0; i < ds.FieldCount(); ++i) fields_.push_back(&ds.Fields(i));
    map_.assign(ValueMapSize(fields_.size()), 0);
    Head(ds, metaData, sel.form);
    if (sel.form == TPacketForm::Data) {
      s_.U32(static_cast<std::uint32_t>(sel.count));
      for (std::size_t i = 0; i < sel.count; ++i) {
        s_.U8(usUnmodified);
        Record(ds.Store(), ds.RecordAt(sel.first + i), RowKind::Values);
      }
      return;
    }
    // A delta row starts with the record's update status; a modified record then has its full
    // original row and a change row, a deleted one its original row when it has one and otherwise
    // its current values.
    s_.U32(static_cast<std::uint32_t>(sel.changes->size()));
    for (std::size_t record : *sel.changes) {
      TUpdateStatus status = ds.StatusOf(record);
      std::int64_t original = ds.OriginalOf(record);
      s_.U8(status);
      switch (status) {
        case usModified:
          Record(ds.Originals(), static_cast<std::size_t>(original), RowKind::Values);
          Record(ds.Store(), record, RowKind::Changes);
          break;
        case usDeleted:
          if (original >= 0)
            Record(ds.Originals(), static_cast<std::size_t>(original), RowKind::Values);
          else
            Record(ds.Store(), record, RowKind::Values);
          break;
        default:
          Record(ds.Store(), record, RowKind::Values);
          break;
      }
    }
  }

 private:
  Sink& s_;
  std::vector<const TField*> fields_;
  std::vector<std::uint8_t> map_;
};

std::size_t MeasurePacket(const Selection& sel, bool metaData) {
  CountSink count;
  Encoder<CountSink>(count).Packet(sel, metaData);
  // SafeArrayCreateVector takes a ULONG element count, so a larger packet is refused before any
  // allocation.
  if (count.n > std::numeric_limits<ULONG>::max()) throw Exception(kTooLarge);
  return count.n;
}

void WritePacket(const Selection& sel, bool metaData, std::uint8_t* out, std::size_t size) {
  WriteSink sink{out};
  Encoder<WriteSink>(sink).Packet(sel, metaData);
  // The written length must equal the measured one; a difference means the two passes disagreed.
  if (static_cast<std::size_t>(sink.p - out) != size) throw Exception("Data packet size mismatch");
}

// Measures, makes a byte array of exactly that size and writes into it.
OleVariant PacketVariant(const Selection& sel, bool metaData) {
  std::size_t size = MeasurePacket(sel, metaData);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (!array) throw EVariantError("Error creating variant or safe array");
  // Attached before writing so the variant holds the array while it is filled; the catch ends the
  // data access before rethrowing.
  OleVariant result = OleVariant::AttachArray(array);
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  try {
    WritePacket(sel, metaData, static_cast<std::uint8_t*>(data), size);
  } catch (...) {
    SafeArrayUnaccessData(array);
    throw;
  }
  SafeArrayUnaccessData(array);
  return result;
}

Selection DataSelection(TDataSet& ds, int recordLimit) {
  Selection sel{&ds, TPacketForm::Data};
  std::size_t total = static_cast<std::size_t>(ds.RecordCount());  // raises while closed
  // A set at its end has nothing left to write.
  sel.first = ds.Eof() ? total : ds.Position();
  std::size_t available = total - sel.first;
  sel.count = recordLimit < 0 ? available : std::min<std::size_t>(available, static_cast<std::size_t>(recordLimit));
  return sel;
}

void MovePast(TDataSet& ds, const Selection& sel) {
  // An empty selection leaves the cursor where it is, including at the end of the set.
  if (sel.count == 0) return;
  ds.SetRecNo(static_cast<int>(sel.first + sel.count));
  ds.Next();
}

}  // namespace

int TDataPacketWriter::GetDataPacket(TDataSet& dataSet, int recordLimit, OleVariant& data) {
  if (options_.Contains(grXML) || options_.Contains(grXMLUTF8)) throw Exception(kXmlRefused);
  Selection sel = DataSelection(dataSet, recordLimit);
  // The cursor moves only after the packet is built, so a failure while encoding leaves it where
  // it was.
  data = PacketVariant(sel, options_.Contains(grMetaData));
  MovePast(dataSet, sel);
  return static_cast<int>(sel.count);
}

int TDataPacketWriter::GetDataPacket(TDataSet& dataSet, int recordLimit, std::vector<std::uint8_t>& bytes) {
  if (options_.Contains(grXML) || options_.Contains(grXMLUTF8)) throw Exception(kXmlRefused);
  Selection sel = DataSelection(dataSet, recordLimit);
  bool metaData = options_.Contains(grMetaData);
  std::size_t size = MeasurePacket(sel, metaData);
  bytes.resize(size);
  // The same two passes as PacketVariant, into the caller's vector resized to the measured size.
  WritePacket(sel, metaData, bytes.data(), size);
  MovePast(dataSet, sel);
  return static_cast<int>(sel.count);
}

// Delta packets always carry field descriptions, which ReadDataPacket requires.
OleVariant WriteDeltaPacket(const TDataSet& dataSet, const std::vector<std::size_t>& changes) {
  Selection sel{&dataSet, TPacketForm::Delta};
  sel.changes = &changes;
  return PacketVariant(sel, true);
}

// The header with field descriptions and data-form parameters, ending before the record count,
// measured and written in the same two passes.
std::vector<std::uint8_t> DataPacketHead(const TDataSet& fields) {
  CountSink count;
  Encoder<CountSink>(count).Head(fields, true, TPacketForm::Data);
  std::vector<std::uint8_t> head(count.n);
  WriteSink sink{head.data()};
  Encoder<WriteSink>(sink).Head(fields, true, TPacketForm::Data);
  return head;
}

// Appends to the writer's record buffer, growing it as a vector would.
struct TPacketRecordWriter::Sink {
  TPacketRecordWriter& w;
  // Grows to twice the buffer or to what is needed, whichever is more; size_ counts the bytes in
  // use and buffer_.size() is the room. The pointer is taken after any resize, so it stays valid
  // for the write that follows.
  std::uint8_t* Room(std::size_t n) {
    if (w.size_ + n > w.buffer_.size()) w.buffer_.resize(std::max(w.buffer_.size() * 2, w.size_ + n));
    std::uint8_t* p = w.buffer_.data() + w.size_;
    w.size_ += n;
    return p;
  }
  void U8(std::uint8_t v) { *Room(1) = v; }
  void U16(std::uint16_t v) { le::Put16(Room(2), v); }
  void U32(std::uint32_t v) { le::Put32(Room(4), v); }
  void U64(std::uint64_t v) { le::Put64(Room(8), v); }
  void Raw(const void* src, std::size_t count) {
    if (count) std::memcpy(Room(count), src, count);
  }
};

TPacketRecordWriter::TPacketRecordWriter(const TDataSet& fields) {
  for (std::size_t i = 0; i < fields.FieldCount(); ++i) fields_.push_back(&fields.Fields(i));
  // Every field starts null: state 1 in each two-bit slot, so three fields give the byte 0x15.
  nullMap_.assign(ValueMapSize(fields_.size()), 0);
  for (std::size_t i = 0; i < fields_.size(); ++i)
    nullMap_[i / 4] |= static_cast<std::uint8_t>(kValueNull << ((i % 4) * 2));
  // Room for the status byte, the map and 256 bytes of values before the first growth.
  buffer_.resize(1 + nullMap_.size() + 256);
}

// Must be called before each record; it restarts the buffer with an unmodified status and the
// all-null map, and fields are then given strictly in order.
void TPacketRecordWriter::Begin() {
  size_ = 0;
  next_ = 0;
  Sink s{*this};
  s.U8(usUnmodified);
  s.Raw(nullMap_.data(), nullMap_.size());
}

// Each value call takes the next field, which must have the kind asked for; past the last field
// the message names the index instead of a field.
const TField& TPacketRecordWriter::Take(TStorageKind kind) {
  if (next_ >= fields_.size()) throw Exception(conv::Format(kWrongLoad, std::to_string(next_)));
  const TField& f = *fields_[next_];
  if (f.Kind() != kind) throw Exception(conv::Format(kWrongLoad, f.FieldName()));
  // Present is state 0: the field's null bit goes.
  buffer_[1 + next_ / 4] &= static_cast<std::uint8_t>(~(3u << ((next_ % 4) * 2)));
  ++next_;
  return f;
}

// A null field only advances, leaving its preset null bits.
void TPacketRecordWriter::Null() {
  if (next_ >= fields_.size()) throw Exception(conv::Format(kWrongLoad, std::to_string(next_)));
  ++next_;
}

void TPacketRecordWriter::Integer(std::int64_t value) {
  Sink s{*this};
  PutValue(s, Take(TStorageKind::Integer), static_cast<std::uint64_t>(value), 0, {});
}

void TPacketRecordWriter::Float(double value) {
  Sink s{*this};
  PutValue(s, Take(TStorageKind::Float), le::DoubleBits(value), 0, {});
}

void TPacketRecordWriter::Decimal(std::int64_t unscaled) {
  Sink s{*this};
  PutValue(s, Take(TStorageKind::Decimal), static_cast<std::uint64_t>(unscaled), 0, {});
}

void TPacketRecordWriter::Date(std::int32_t days) {
  Sink s{*this};
  PutValue(s, Take(TStorageKind::Date), static_cast<std::uint64_t>(static_cast<std::int64_t>(days)), 0, {});
}

void TPacketRecordWriter::Time(std::uint32_t time) {
  Sink s{*this};
  PutValue(s, Take(TStorageKind::Time), time, 0, {});
}

void TPacketRecordWriter::TimeStamp(std::int32_t days, std::uint32_t time) {
  Sink s{*this};
  PutValue(s, Take(TStorageKind::TimeStamp), static_cast<std::uint64_t>(static_cast<std::int64_t>(days)), time,
           {});
}

void TPacketRecordWriter::Bytes(std::string_view bytes) {
  // Refused before Take, so nothing is written and the field is not used up.
  if (bytes.size() > kMaxValueLength) throw Exception(kValueTooLarge);
  Sink s{*this};
  PutValue(s, Take(TStorageKind::Bytes), 0, 0, bytes);
}
