/*
 * Reads one cell of a record store as whatever type a caller asks for, converting from the field's
 * storage kind. A TFieldValue pairs the cell and its store with the field's type and scale, and
 * every reader switches on the kind derived from that type. Most readers give an empty string, 0,
 * false or a Null variant for a null cell. Conversions that cannot be made raise with the
 * offending text or with the two type names.
 */
#include "platform/data/FieldValue.h"

#include <cmath>
#include <limits>

#include "platform/com/Exception.h"
#include "platform/data/ByteOrder.h"
#include "platform/data/Conversions.h"
#include "platform/data/SqlDateTime.h"
#include "platform/text/CodePage.h"
#include "platform/text/TextRules.h"

namespace {

constexpr const char* kInvalidInteger = "'%s' is not a valid integer value";
constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";
constexpr const char* kInvalidBoolean = "'%s' is not a valid boolean value";
constexpr const char* kCannotAccess = "Cannot access a value of type %s as type %s";

// Marked noreturn so the switches below can end on it without a return statement.
[[noreturn]] void CannotAccess(TFieldType type, const char* as) {
  throw Exception(conv::Format(kCannotAccess, FieldTypeName(type), as));
}

// Decides whether AsVariant gives a byte array; text types such as ftString, ftMemo and
// ftFixedChar become wide strings instead.
bool IsBinaryType(TFieldType type) {
  switch (type) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
      return true;
    default:
      return false;
  }
}

std::int64_t IntegerOfText(std::string_view text) {
  std::int64_t v;
  if (!conv::ParseInt64(text, v)) throw Exception(conv::Format(kInvalidInteger, text));
  return v;
}

}  // namespace

// Decimals print with the field's scale, so 1234567 at scale 4 gives "123.4567". Booleans print
// True or False, which SetAsString reads back.
std::string TFieldValue::AsString() const {
  if (IsNull()) return {};
  const TCell& c = *cell_;
  switch (StorageKindOf(type_)) {
    case TStorageKind::Integer:
      if (type_ == ftBoolean) return c.a ? "True" : "False";
      return std::to_string(static_cast<std::int64_t>(c.a));
    case TStorageKind::Float:
      return conv::DoubleText(le::BitsDouble(c.a));
    case TStorageKind::Decimal:
      return conv::DecimalText(static_cast<std::int64_t>(c.a), scale_);
    case TStorageKind::Date:
      return SqlDateText(static_cast<std::int32_t>(c.a));
    case TStorageKind::Time:
      return SqlTimeText(static_cast<std::uint32_t>(c.a));
    case TStorageKind::TimeStamp:
      return SqlTimeStampText(static_cast<std::int32_t>(c.a), c.b);
    case TStorageKind::Bytes:
      return std::string(store_->Bytes(c));
    case TStorageKind::None:
      break;
  }
  return {};
}

// Date kinds have no integer form and raise. A Float is range-checked, with NaN refused, and
// rounded half away from zero; a decimal is rescaled to scale 0.
std::int64_t TFieldValue::AsLargeInt() const {
  if (IsNull()) return 0;
  const TCell& c = *cell_;
  switch (StorageKindOf(type_)) {
    case TStorageKind::Integer:
      return static_cast<std::int64_t>(c.a);
    case TStorageKind::Float: {
      double d = le::BitsDouble(c.a);
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        throw Exception(conv::Format(kInvalidInteger, conv::DoubleText(d)));
      return std::llround(d);
    }
    case TStorageKind::Decimal: {
      std::int64_t v = 0;
      conv::Rescale(static_cast<std::int64_t>(c.a), scale_, 0, v);
      return v;
    }
    case TStorageKind::Bytes:
      return IntegerOfText(store_->Bytes(c));
    default:
      CannotAccess(type_, "Largeint");
  }
}

// Goes through the 64-bit reader, then refuses anything outside 32 bits, so 3000000000 raises the
// integer message.
std::int32_t TFieldValue::AsInteger() const {
  std::int64_t v = AsLargeInt();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw Exception(conv::Format(kInvalidInteger, std::to_string(v)));
  return static_cast<std::int32_t>(v);
}

// Date kinds give OLE dates. A bare time is the fraction of a day, so half of kTimeUnitsPerDay
// reads as 0.5.
double TFieldValue::AsFloat() const {
  if (IsNull()) return 0;
  const TCell& c = *cell_;
  switch (StorageKindOf(type_)) {
    case TStorageKind::Integer:
      return static_cast<double>(static_cast<std::int64_t>(c.a));
    case TStorageKind::Float:
      return le::BitsDouble(c.a);
    case TStorageKind::Decimal: {
      // Through the exact text, so the double is the nearest one.
      double d = 0;
      conv::ParseDouble(conv::DecimalText(static_cast<std::int64_t>(c.a), scale_), d);
      return d;
    }
    case TStorageKind::Date:
      return SqlToOleDate(static_cast<std::int32_t>(c.a), 0);
    case TStorageKind::Time:
      return static_cast<double>(c.a) / kTimeUnitsPerDay;
    case TStorageKind::TimeStamp:
      return SqlToOleDate(static_cast<std::int32_t>(c.a), c.b);
    case TStorageKind::Bytes: {
      double d;
      std::string_view text = store_->Bytes(c);
      if (!conv::ParseDouble(text, d)) throw Exception(conv::Format(kInvalidFloat, text));
      return d;
    }
    case TStorageKind::None:
      break;
  }
  CannotAccess(type_, "Float");
}

// Text must be True or False (in any ASCII case), 1 or 0, just as SetAsString takes it for boolean
// fields.
bool TFieldValue::AsBoolean() const {
  if (IsNull()) return false;
  const TCell& c = *cell_;
  switch (StorageKindOf(type_)) {
    case TStorageKind::Integer:
    case TStorageKind::Decimal:
      return c.a != 0;
    case TStorageKind::Float:
      return le::BitsDouble(c.a) != 0;
    case TStorageKind::Bytes: {
      std::string_view text = store_->Bytes(c);
      if (SameTextAscii(text, "True") || text == "1") return true;
      if (SameTextAscii(text, "False") || text == "0") return false;
      throw Exception(conv::Format(kInvalidBoolean, text));
    }
    default:
      CannotAccess(type_, "Boolean");
  }
}

OleVariant TFieldValue::AsVariant() const {
  if (IsNull()) return OleVariant::Null();
  const TCell& c = *cell_;
  switch (StorageKindOf(type_)) {
    case TStorageKind::Integer:
      // Integer types other than Largeint and Boolean are cast to 32 bits, which holds every value
      // SetAsLargeInt lets those types store.
      if (type_ == ftBoolean) return OleVariant(c.a != 0);
      if (type_ == ftLargeint) return OleVariant(static_cast<std::int64_t>(c.a));
      return OleVariant(static_cast<std::int32_t>(static_cast<std::int64_t>(c.a)));
    case TStorageKind::Float:
      return OleVariant(le::BitsDouble(c.a));
    case TStorageKind::Decimal: {
      auto unscaled = static_cast<std::int64_t>(c.a);
      VARIANT v;
      VariantInit(&v);
      v.decVal.scale = static_cast<BYTE>(scale_);
      v.decVal.sign = unscaled < 0 ? DECIMAL_NEG : 0;
      v.decVal.Hi32 = 0;
      // The magnitude is taken in unsigned arithmetic, so the most negative 64-bit value negates
      // without overflow.
      v.decVal.Lo64 = unscaled < 0 ? 0 - static_cast<std::uint64_t>(unscaled)
                                   : static_cast<std::uint64_t>(unscaled);
      v.vt = VT_DECIMAL;  // after decVal, which overlays it
      return OleVariant::Attach(v);
    }
    case TStorageKind::Date:
    case TStorageKind::Time:
    // All three date kinds become VT_DATE through AsFloat, so a bare time gives the day fraction
    // AsFloat computes.
    case TStorageKind::TimeStamp: {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_DATE;
      v.date = AsFloat();
      return OleVariant::Attach(v);
    }
    case TStorageKind::Bytes: {
      std::string_view bytes = store_->Bytes(c);
      if (IsBinaryType(type_)) return OleVariant::ByteArray(bytes.data(), bytes.size());
      return OleVariant(std::u16string_view(AnsiToWide(bytes)));
    }
    case TStorageKind::None:
      break;
  }
  return OleVariant::Null();
}

std::string_view TFieldValue::AsBytes() const {
  // Only Bytes kinds have bytes. Null and every other kind give an empty view, so an empty result
  // does not tell null from an empty value.
  if (IsNull() || StorageKindOf(type_) != TStorageKind::Bytes) return {};
  return store_->Bytes(*cell_);
}

std::int64_t TFieldValue::AsUnscaled() const {
  // The kind is checked before null, so asking a non-decimal field raises even when it is null.
  if (StorageKindOf(type_) != TStorageKind::Decimal) CannotAccess(type_, "BCD");
  return IsNull() ? 0 : static_cast<std::int64_t>(cell_->a);
}

std::int32_t TFieldValue::AsSqlDate() const {
  TStorageKind kind = StorageKindOf(type_);
  if (kind != TStorageKind::Date && kind != TStorageKind::TimeStamp) CannotAccess(type_, "Date");
  return IsNull() ? 0 : static_cast<std::int32_t>(cell_->a);
}

std::uint32_t TFieldValue::AsSqlTime() const {
  TStorageKind kind = StorageKindOf(type_);
  // On a null cell only Time and TimeStamp kinds are accepted. A non-null Date reaches the final
  // CannotAccess, so both paths refuse the same kinds.
  if (IsNull()) {
    if (kind != TStorageKind::Time && kind != TStorageKind::TimeStamp) CannotAccess(type_, "Time");
    return 0;
  }
  if (kind == TStorageKind::Time) return static_cast<std::uint32_t>(cell_->a);
  if (kind == TStorageKind::TimeStamp) return cell_->b;
  CannotAccess(type_, "Time");
}

// Values of different field types are never the same, even when they are equal in number. Two
// nulls are the same, but a null and a value are not. Bytes compare by content, TimeStamp by both
// parts, and the rest by the raw bits of a. For Float this means 0.0 and -0.0 differ, while a NaN
// equals one with the same bits.
bool TFieldValue::SameValue(const TFieldValue& other) const {
  if (type_ != other.type_) return false;
  if (IsNull() || other.IsNull()) return IsNull() == other.IsNull();
  switch (StorageKindOf(type_)) {
    case TStorageKind::Bytes:
      return store_->Bytes(*cell_) == other.store_->Bytes(*other.cell_);
    case TStorageKind::TimeStamp:
      return cell_->a == other.cell_->a && cell_->b == other.cell_->b;
    case TStorageKind::None:
      return true;
    default:
      return cell_->a == other.cell_->a;
  }
}
