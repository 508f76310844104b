/*
 * Parses a data packet in one forward pass over a byte span into packet content: header, field
 * descriptions, packet-level optional parameters, then records. Reader is a bounds-checked cursor
 * whose reads go through Take, so a short packet raises with the offset where it ran out, and
 * counts are compared with the bytes left before anything is reserved. RecordReader turns each
 * record's two-bit value map and values into cells of a record store, with per-field widths worked
 * out once from the field descriptions. A delta's modified records are rebuilt by reading the
 * original row into the originals store and overlaying the change row on a copy of it.
 */
#include "platform/data/DataPacketReader.h"

#include <cstring>
#include <limits>
#include <string>

#include "platform/com/Exception.h"
#include "platform/com/SafeArray.h"
#include "platform/data/ByteOrder.h"
#include "platform/data/DataPacketFormat.h"
#include "platform/data/PacketContent.h"
#include "platform/data/UpdateStatus.h"

using namespace datapacket;

namespace {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : p_(bytes.data()), begin_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // All failures go through here, so every message shares the "Invalid data packet" prefix and
  // gives the cursor's offset, which for a read that did not fit is where that read would have
  // started.
  [[noreturn]] void Fail(const std::string& what) const {
    throw Exception("Invalid data packet: " + what + " at offset " + std::to_string(Offset()));
  }
  std::size_t Offset() const { return static_cast<std::size_t>(p_ - begin_); }
  std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }
  void Need(std::size_t n, const char* what) const {
    if (n > Left())
      Fail(std::string(what) + " needs " + std::to_string(n) + " bytes, " + std::to_string(Left()) + " left");
  }
  // Returns the start of the next n bytes and advances past them; Need throws first, so the cursor
  // never moves past end_.
  const std::uint8_t* Take(std::size_t n, const char* what) {
    Need(n, what);
    const std::uint8_t* at = p_;
    p_ += n;
    return at;
  }
  std::uint8_t U8(const char* what) { return *Take(1, what); }
  std::uint16_t U16(const char* what) { return le::Get16(Take(2, what)); }
  std::uint32_t U32(const char* what) { return le::Get32(Take(4, what)); }
  std::uint64_t U64(const char* what) { return le::Get64(Take(8, what)); }

  // A u16 length then that many bytes, taken as they are with no check of the encoding; a length
  // of 0 gives an empty name.
  std::string Name(const char* what) {
    std::uint16_t n = U16(what);
    const std::uint8_t* at = Take(n, what);
    return std::string(reinterpret_cast<const char*>(at), n);
  }

  // The fast paths of the record loop: callers have checked the bytes left.
  const std::uint8_t* Here() const { return p_; }
  void Skip(std::size_t n) { p_ += n; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* begin_;
  const std::uint8_t* end_;
};

OleVariant ReadValue(Reader& r) {
  std::uint8_t tag = r.U8("parameter value tag");
  switch (tag) {
    case kTagUnassigned:
      return OleVariant();
    case kTagNull:
      return OleVariant::Null();
    case kTagBoolean: {
      std::uint8_t b = r.U8("boolean parameter");
      if (b > 1) r.Fail("boolean parameter value " + std::to_string(b));
      return OleVariant(b != 0);
    }
    case kTagInt32:
      return OleVariant(static_cast<std::int32_t>(r.U32("integer parameter")));
    case kTagInt64:
      return OleVariant(static_cast<std::int64_t>(r.U64("integer parameter")));
    case kTagDouble:
      return OleVariant(le::BitsDouble(r.U64("float parameter")));
    case kTagDate: {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_DATE;
      v.date = le::BitsDouble(r.U64("date parameter"));
      return OleVariant::Attach(v);
    }
    case kTagString: {
      std::uint32_t units = r.U32("string parameter length");
      // Compared as a unit count against half the bytes left, which refuses an impossible length
      // before the string is allocated and before units * 2 is formed.
      if (units > r.Left() / 2) r.Fail("string parameter of " + std::to_string(units) + " units past the end");
      const std::uint8_t* at = r.Take(static_cast<std::size_t>(units) * 2, "string parameter");
      std::u16string text(units, u'\0');
      for (std::uint32_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(le::Get16(at + 2 * i));
      return OleVariant(std::u16string_view(text));
    }
    case kTagBytes: {
      std::uint32_t n = r.U32("byte parameter length");
      if (n > r.Left()) r.Fail("byte parameter of " + std::to_string(n) + " bytes past the end");
      const std::uint8_t* at = r.Take(n, "byte parameter");
      return OleVariant::ByteArray(at, n);
    }
    default:
      r.Fail("unknown parameter value tag " + std::to_string(tag));
  }
}

TOptionalParam ReadParam(Reader& r) {
  TOptionalParam p;
  p.name = r.Name("parameter name");
  std::uint8_t flags = r.U8("parameter flags");
  if (flags & ~kKnownParamFlags) r.Fail("unknown parameter flags " + std::to_string(flags));
  p.delta = (flags & kParamIncludeInDelta) ? TParamDelta::Include : TParamDelta::Exclude;
  p.value = ReadValue(r);
  return p;
}

// Smallest encoded size of a field description, a parameter and a record,
// used to refuse counts that the bytes left cannot hold before reserving.
constexpr std::size_t kMinFieldDescription = 2 + 2 + 4 + 1 + 1 + 1 + 2;
// kMinFieldDescription adds name length, type, size, precision, scale, attributes and parameter
// count, 13 bytes; a parameter needs at least its name length, flags and value tag, 4 bytes.
constexpr std::size_t kMinParam = 2 + 1 + 1;

TFieldDescription ReadField(Reader& r) {
  TFieldDescription d;
  d.name = r.Name("field name");
  std::uint16_t type = r.U16("field type");
  // The type must be one IsValidFieldType accepts, since its storage kind decides how each value
  // is read.
  if (!IsValidFieldType(type)) r.Fail("unknown field type " + std::to_string(type));
  d.type = static_cast<TFieldType>(type);
  std::uint32_t size = r.U32("field size");
  if (size > kMaxValueLength) r.Fail("field size " + std::to_string(size));
  d.size = static_cast<int>(size);
  d.precision = r.U8("field precision");
  d.scale = r.U8("field scale");
  // Precision and scale stay within 0..18, the range conv::Pow10 covers, and only decimal fields
  // may have a scale.
  if (d.scale > 18 || d.precision > 18) r.Fail("field precision or scale out of range");
  if (StorageKindOf(d.type) != TStorageKind::Decimal && d.scale != 0) r.Fail("scale of a field that is not a decimal");
  std::uint8_t attributes = r.U8("field attributes");
  if (attributes & ~kKnownAttributes) r.Fail("unknown field attributes " + std::to_string(attributes));
  d.required = (attributes & kAttrRequired) ? TFieldRequired::Yes : TFieldRequired::No;
  std::uint16_t count = r.U16("field parameter count");
  // With 40 bytes left at most 10 parameters can fit, so a larger count fails here.
  if (count > r.Left() / kMinParam) r.Fail(std::to_string(count) + " field parameters cannot fit");
  for (std::uint16_t i = 0; i < count; ++i) {
    TOptionalParam p = ReadParam(r);
    // PROVFLAGS is taken out of the parameter list into providerFlags and must be a VT_I4 using
    // only the low four bits; every other parameter is kept with its delta flag.
    if (p.name == kProvFlagsName) {
      if (p.value.Type() != VT_I4) r.Fail("PROVFLAGS that is not an integer");
      std::int32_t bits = p.value.get().lVal;
      if (bits & ~0x0F) r.Fail("unknown provider flags " + std::to_string(bits));
      d.providerFlags = TProviderFlags::FromBits(static_cast<std::uint32_t>(bits));
    } else {
      d.params.Set(p.name, std::move(p.value), p.delta);
    }
  }
  return d;
}

// Per-field decoding data worked out once per packet: kind and type choose the branch in
// RecordReader::Read, and width is how many bytes Take consumes before the value is decoded.
struct FieldCodec {
  TStorageKind kind;
  TFieldType type;
  std::size_t width;  // fixed bytes of a value; Bytes: the length prefix
};

// Fixed widths in the record format; Bytes counts only its 4-byte length here, the bytes follow
// it. None takes 0, and Read refuses a present value of it.
std::size_t WidthOf(TFieldType type, TStorageKind kind) {
  switch (kind) {
    case TStorageKind::Integer:
      switch (type) {
        case ftSmallint:
        case ftWord:
          return 2;
        case ftBoolean:
          return 1;
        case ftLargeint:
          return 8;
        default:
          return 4;
      }
    case TStorageKind::Float:
    case TStorageKind::Decimal:
    case TStorageKind::TimeStamp:
      return 8;
    case TStorageKind::Date:
    case TStorageKind::Time:
    case TStorageKind::Bytes:
      return 4;
    case TStorageKind::None:
      return 0;
  }
  return 0;
}

class RecordReader {
 public:
  RecordReader(Reader& r, const std::vector<TFieldDescription>& fields) : r_(r) {
    for (const auto& f : fields) {
      TStorageKind kind = StorageKindOf(f.type);
      codecs_.push_back({kind, f.type, WidthOf(f.type, kind)});
    }
    // Two bits per field: 5 fields need 10 bits, so 2 bytes.
    mapSize_ = ValueMapSize(fields.size());
  }
  std::size_t MapSize() const { return mapSize_; }

  // Reads one row into `record` of `store`. In a change row a field may be
  // unchanged: the cell then keeps what it holds, otherwise it is marked
  // changed.
  void Read(TRecordStore& store, std::size_t record, bool changeRow) {
    const std::uint8_t* map = r_.Take(mapSize_, "value map");
    for (std::size_t i = 0; i < codecs_.size(); ++i) {
      // Field i sits in byte i / 4 at bit (i % 4) * 2: field 5 is bits 2 and 3 of byte 1.
      std::uint8_t state = (map[i / 4] >> ((i % 4) * 2)) & 3;
      TCell& c = store.Cell(record, i);
      const FieldCodec& codec = codecs_[i];
      // An unchanged field of a change row keeps the value copied from the original row; outside a
      // change row the unchanged state falls through and fails below.
      if (state == kValueUnchanged && changeRow) continue;
      if (state == kValueNull) {
        c.flags = TCell::kNull | (changeRow ? TCell::kChanged : 0);
        continue;
      }
      if (state != kValuePresent) r_.Fail("value state " + std::to_string(state) + " of field " + std::to_string(i));
      if (codec.kind == TStorageKind::None) r_.Fail("a value for field " + std::to_string(i) + " of a type that holds none");
      const std::uint8_t* at = r_.Take(codec.width, "field value");
      // Set before the value is decoded, so a present value clears any null mark the cell had; in
      // a change row the cell is marked changed.
      c.flags = changeRow ? TCell::kChanged : 0;
      switch (codec.kind) {
        case TStorageKind::Integer:
          switch (codec.width) {
            case 1:
              if (at[0] > 1) r_.Fail("boolean value " + std::to_string(at[0]));
              c.a = at[0];
              break;
            case 2:
              // ftWord is zero-extended and ftSmallint sign-extended, so 0xFFFF reads as 65535 or
              // as -1; 32-bit integers, dates and timestamp days are sign-extended into the 64-bit
              // cell the same way.
              c.a = codec.type == ftWord ? le::Get16(at)
                                         : static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(le::Get16(at))));
              break;
            case 4:
              c.a = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(le::Get32(at))));
              break;
            default:
              c.a = le::Get64(at);
              break;
          }
          break;
        case TStorageKind::Float:
        case TStorageKind::Decimal:
          c.a = le::Get64(at);
          break;
        case TStorageKind::Date:
          c.a = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(le::Get32(at))));
          break;
        case TStorageKind::Time:
          c.a = le::Get32(at);
          if (c.a >= kTimeUnitsPerDayValue) r_.Fail("time value past the end of a day");
          break;
        case TStorageKind::TimeStamp:
          c.a = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(le::Get32(at))));
          c.b = le::Get32(at + 4);
          if (c.b >= kTimeUnitsPerDayValue) r_.Fail("time value past the end of a day");
          break;
        case TStorageKind::Bytes: {
          std::uint32_t n = le::Get32(at);
          // The length is checked against the 2 GiB limit and then against the bytes left, before
          // any copy.
          if (n > kMaxValueLength) r_.Fail("value length " + std::to_string(n) + " of 2 GiB or more");
          if (n > r_.Left()) r_.Fail("value length " + std::to_string(n) + " past the end, " + std::to_string(r_.Left()) + " bytes left");
          store.SetBytes(c, r_.Take(n, "value bytes"), n);
          c.flags = changeRow ? TCell::kChanged : 0;
          break;
        }
        case TStorageKind::None:
          break;
      }
    }
  }

  static constexpr std::uint64_t kTimeUnitsPerDayValue = 86400ull * 10000ull;

 private:
  Reader& r_;
  std::vector<FieldCodec> codecs_;
  std::size_t mapSize_;
};

}  // namespace

TPacketContent ReadDataPacket(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  TPacketContent content;
  // The header is checked in order: magic, version, no unknown flag bits, and the metadata flag
  // must be set since records cannot be read without field descriptions.
  const std::uint8_t* magic = r.Take(sizeof kMagic, "magic");
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) r.Fail("not a data packet (bad magic)");
  std::uint16_t version = r.U16("version");
  if (version != kVersion) r.Fail("unsupported version " + std::to_string(version));
  std::uint16_t flags = r.U16("flags");
  if (flags & ~kKnownFlags) r.Fail("unknown flags " + std::to_string(flags));
  if (!(flags & kFlagMetaData)) r.Fail("no field descriptions");
  content.form = (flags & kFlagDelta) ? TPacketForm::Delta : TPacketForm::Data;

  std::uint32_t fieldCount = r.U32("field count");
  // A field description takes at least 13 bytes, so a count the bytes left cannot hold fails
  // before reserve allocates for it.
  if (fieldCount > r.Left() / kMinFieldDescription) r.Fail(std::to_string(fieldCount) + " fields cannot fit");
  content.fields.reserve(fieldCount);
  for (std::uint32_t i = 0; i < fieldCount; ++i) content.fields.push_back(ReadField(r));

  std::uint32_t paramCount = r.U32("parameter count");
  if (paramCount > r.Left() / kMinParam) r.Fail(std::to_string(paramCount) + " parameters cannot fit");
  for (std::uint32_t i = 0; i < paramCount; ++i) {
    TOptionalParam p = ReadParam(r);
    content.params.Set(p.name, std::move(p.value), p.delta);
  }

  // Both stores get the same per-field storage kinds; originals holds the before-images of a
  // delta's modified records.
  std::vector<TStorageKind> kinds;
  for (const auto& f : content.fields) kinds.push_back(StorageKindOf(f.type));
  content.records.Reset(kinds);
  content.originals.Reset(kinds);

  RecordReader rows(r, content.fields);
  std::uint32_t recordCount = r.U32("record count");
  // A record takes at least its status byte and its value map: with 5 fields that is 3 bytes, so
  // 30 bytes left allow at most 10 records.
  const std::size_t minRecord = 1 + rows.MapSize();
  if (recordCount > r.Left() / minRecord) r.Fail(std::to_string(recordCount) + " records cannot fit");
  // No value can take more bytes than the packet has left.
  content.records.Reserve(recordCount, r.Left());
  bool delta = content.form == TPacketForm::Delta;
  if (delta) {
    content.status.reserve(recordCount);
    content.originalOf.reserve(recordCount);
  }
  for (std::uint32_t i = 0; i < recordCount; ++i) {
    std::uint8_t status = r.U8("update status");
    // A data packet may hold only unmodified records; a delta takes any status up to usDeleted.
    if (status > usDeleted || (!delta && status != usUnmodified))
      r.Fail("update status " + std::to_string(status) + " of record " + std::to_string(i));
    std::size_t record = content.records.AppendRecord();
    // A modified record is read twice: its full original row into originals, then that row is
    // copied into the new record and the change row overwrites only the changed fields, so
    // unchanged fields keep their original values.
    if (status == usModified) {
      std::size_t original = content.originals.AppendRecord();
      rows.Read(content.originals, original, false);
      content.records.CopyRecord(content.originals, original, record);
      rows.Read(content.records, record, true);
      content.originalOf.push_back(static_cast<std::int64_t>(original));
    } else {
      rows.Read(content.records, record, false);
      // status and originalOf are kept only for deltas and stay parallel to the records, with -1
      // where there is no original.
      if (delta) content.originalOf.push_back(-1);
    }
    if (delta) content.status.push_back(status);
  }
  // Trailing bytes make the packet invalid, so a record count that is too small is caught too.
  if (r.Left() != 0) r.Fail(std::to_string(r.Left()) + " bytes after the last record");
  return content;
}

std::span<const std::uint8_t> VariantBytes(const OleVariant& value) {
  SAFEARRAY* a = value.Array();
  if (!a) throw EVariantError("Invalid argument");
  LONG lo = 0, hi = -1;
  if (FAILED(SafeArrayGetLBound(a, 1, &lo)) || FAILED(SafeArrayGetUBound(a, 1, &hi)))
    throw EVariantError("Invalid argument");
  // Counted from the bounds so any lower bound works: bounds 1..4 give 4 bytes, and an upper bound
  // below the lower gives 0.
  std::size_t n = hi >= lo ? static_cast<std::size_t>(static_cast<std::int64_t>(hi) - lo + 1) : 0;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(a, &data))) throw EVariantError("Invalid argument");
  SafeArrayUnaccessData(a);  // the variant keeps the storage alive
  return {static_cast<const std::uint8_t*>(data), n};
}
