/*
 * Converts values handed to a field into the form its storage kind keeps, and writes them into the
 * data set's cell being edited for that field. Reads (Value, OldValue, IsChanged) go straight to
 * the data set. Every write ends in EditCell, Clear or StoreBytes, and each of these marks the
 * cell changed. The typed setters call one another: text is parsed and passed to the numeric,
 * decimal or date setter, and variants are unwrapped into one of those. Each setter checks the
 * range of the field's type before storing, and raises with the field's name when the value does
 * not fit.
 */
#include "platform/data/Field.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/com/Exception.h"
#include "platform/data/ByteOrder.h"
#include "platform/data/Conversions.h"
#include "platform/data/DataPacketReader.h"
#include "platform/data/DataSet.h"
#include "platform/data/SqlDateTime.h"
#include "platform/text/CodePage.h"
#include "platform/text/TextRules.h"

namespace {

constexpr const char* kInvalidInteger = "'%s' is not a valid integer value";
constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";
constexpr const char* kInvalidBoolean = "'%s' is not a valid boolean value";
constexpr const char* kInvalidBcd = "'%s' is not a valid BCD value";
constexpr const char* kInvalidDateTime = "'%s' is not a valid date and time";
constexpr const char* kRangeError = "%s is not a valid value for field '%s'";
constexpr const char* kCannotAccessField = "Cannot access field '%s' as type %s";

// Types whose size caps the bytes a value may have.
bool IsSizedType(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
    case ftGuid:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The storage kind is worked out once here from the type, and most setters switch on kind_ alone;
// type_ still decides the integer ranges, the boolean handling and the byte cap.
TField::TField(TDataSet& dataSet, int index, std::string name, TFieldType type, int size, int scale,
               TFieldRequired required)
    : dataSet_(&dataSet),
      index_(index),
      name_(std::move(name)),
      type_(type),
      kind_(StorageKindOf(type)),
      size_(size),
      scale_(scale),
      required_(required) {}

// All three reads delegate to the data set, which knows the current record, the edit buffer and
// the original values.
TFieldValue TField::Value() const { return dataSet_->CurrentValue(*this); }
TFieldValue TField::OldValue() const { return dataSet_->OriginalValue(*this); }
bool TField::IsChanged() const { return dataSet_->FieldChanged(*this); }

// The data set hands back this field's cell being edited. Setting the flags to kChanged alone
// drops any null mark, so a caller that then writes a or b leaves a non-null value.
TCell& TField::EditCell() {
  TCell& c = dataSet_->EditCell(*this);
  c.flags = TCell::kChanged;  // not null, assigned in this edit
  return c;
}

// Null together with kChanged, so the field still counts as given a value in this edit, only a
// null one.
void TField::Clear() {
  TCell& c = dataSet_->EditCell(*this);
  c.flags = TCell::kNull | TCell::kChanged;
}

// The value is cut before storing: a ftString of size 5 given "abcdefg" keeps "abcde". Blob and
// memo types are not sized, and size 0 means no cap, so those keep every byte up to the 2 GiB
// limit.
void TField::StoreBytes(std::string_view bytes) {
  if (IsSizedType(type_) && size_ > 0 && bytes.size() > static_cast<std::size_t>(size_))
    bytes = bytes.substr(0, static_cast<std::size_t>(size_));
  if (bytes.size() > 0x7FFFFFFF) throw Exception(conv::Format(kRangeError, "A value of 2 GiB or more", name_));
  TCell& c = EditCell();
  dataSet_->EditStore().SetBytes(c, bytes.data(), bytes.size());
  // Set again after SetBytes, so the cell ends not null and changed whatever SetBytes left in the
  // flags.
  c.flags = TCell::kChanged;
}

void TField::SetAsLargeInt(std::int64_t value) {
  switch (kind_) {
    case TStorageKind::Integer: {
      std::int64_t lo = std::numeric_limits<std::int64_t>::min();
      std::int64_t hi = std::numeric_limits<std::int64_t>::max();
      // Narrower integer types get their own bounds, while ftLargeint keeps the full 64-bit range.
      // For example, 40000 into a ftSmallint raises the range message, and into a ftWord it is
      // stored.
      if (type_ == ftSmallint) lo = -32768, hi = 32767;
      if (type_ == ftWord) lo = 0, hi = 65535;
      if (type_ == ftInteger || type_ == ftAutoInc) lo = std::numeric_limits<std::int32_t>::min(),
                                                   hi = std::numeric_limits<std::int32_t>::max();
      // Any nonzero value becomes 1 for a boolean before the range check, so 5 is stored as 1.
      if (type_ == ftBoolean) value = value != 0;
      if (value < lo || value > hi) throw Exception(conv::Format(kRangeError, std::to_string(value), name_));
      EditCell().a = static_cast<std::uint64_t>(value);
      return;
    }
    case TStorageKind::Float:
      EditCell().a = le::DoubleBits(static_cast<double>(value));
      return;
    case TStorageKind::Decimal: {
      std::int64_t unscaled;
      // The whole number is scaled up to the field's scale: 12 into a scale-4 field becomes
      // 120000. A result that cannot be held raises the range message.
      if (!conv::Rescale(value, 0, scale_, unscaled))
        throw Exception(conv::Format(kRangeError, std::to_string(value), name_));
      SetAsUnscaled(unscaled);
      return;
    }
    case TStorageKind::Bytes:
      // Bytes fields get the decimal text, so -7 becomes "-7".
      StoreBytes(std::to_string(value));
      return;
    default:
      throw Exception(conv::Format(kCannotAccessField, name_, "Largeint"));
  }
}

void TField::SetAsFloat(double value) {
  switch (kind_) {
    case TStorageKind::Integer:
      // Written as a negated range test so that NaN, which fails both comparisons, is refused
      // along with infinities and values outside the 64-bit range. Inside it, the value is rounded
      // half away from zero (2.5 gives 3) and then checked against the type's own range.
      if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        throw Exception(conv::Format(kRangeError, conv::DoubleText(value), name_));
      SetAsLargeInt(std::llround(value));
      return;
    case TStorageKind::Float:
      EditCell().a = le::DoubleBits(value);
      return;
    case TStorageKind::Decimal: {
      char buf[400];
      std::int64_t unscaled;
      // The double is printed with exactly scale_ digits after the point and the text is parsed
      // back, so 1.23456 into a scale-2 field prints "1.23" and stores 123. Non-finite values and
      // magnitudes of 1e19 or more raise the range message before printing.
      if (!std::isfinite(value) || std::fabs(value) >= 1e19 ||
          std::snprintf(buf, sizeof buf, "%.*f", scale_, value) <= 0 ||
          !conv::ParseDecimal(buf, scale_, unscaled))
        throw Exception(conv::Format(kRangeError, conv::DoubleText(value), name_));
      SetAsUnscaled(unscaled);
      return;
    }
    case TStorageKind::Bytes:
      StoreBytes(conv::DoubleText(value));
      return;
    case TStorageKind::Date:
    case TStorageKind::Time:
    case TStorageKind::TimeStamp: {
      std::int32_t days;
      std::uint32_t time;
      // Date kinds take the value as an OLE date and convert it to days and time units.
      // SetAsSqlTimeStamp then keeps the part the kind stores.
      if (!std::isfinite(value) || std::fabs(value) > 3e6)
        throw Exception(conv::Format(kRangeError, conv::DoubleText(value), name_));
      OleDateToSql(value, days, time);
      SetAsSqlTimeStamp(days, time);
      return;
    }
    case TStorageKind::None:
      break;
  }
  // Reached only from TStorageKind::None, which breaks out of the switch.
  throw Exception(conv::Format(kCannotAccessField, name_, "Float"));
}

// Numeric kinds take 1 or 0 through SetAsLargeInt, so a scale-2 decimal stores 100 for true. Text
// fields get "True" or "False", the same words SetAsString and the readers accept.
void TField::SetAsBoolean(bool value) {
  switch (kind_) {
    case TStorageKind::Integer:
    case TStorageKind::Float:
    case TStorageKind::Decimal:
      SetAsLargeInt(value ? 1 : 0);
      return;
    case TStorageKind::Bytes:
      StoreBytes(value ? "True" : "False");
      return;
    default:
      throw Exception(conv::Format(kCannotAccessField, name_, "Boolean"));
  }
}

// Bytes fields are checked first, so empty text stores an empty value there, while every other
// kind treats empty text as null.
void TField::SetAsString(std::string_view text) {
  if (kind_ == TStorageKind::Bytes) {
    StoreBytes(text);
    return;
  }
  if (text.empty()) {
    Clear();
    return;
  }
  switch (kind_) {
    case TStorageKind::Integer: {
      // Booleans accept True or False in any ASCII case, or 1 and 0; anything else raises the
      // boolean message.
      if (type_ == ftBoolean) {
        if (SameTextAscii(text, "True") || text == "1") return SetAsBoolean(true);
        if (SameTextAscii(text, "False") || text == "0") return SetAsBoolean(false);
        throw Exception(conv::Format(kInvalidBoolean, text));
      }
      std::int64_t v;
      if (!conv::ParseInt64(text, v)) throw Exception(conv::Format(kInvalidInteger, text));
      SetAsLargeInt(v);
      return;
    }
    case TStorageKind::Float: {
      double d;
      if (!conv::ParseDouble(text, d)) throw Exception(conv::Format(kInvalidFloat, text));
      SetAsFloat(d);
      return;
    }
    case TStorageKind::Decimal: {
      std::int64_t unscaled;
      if (!conv::ParseDecimal(text, scale_, unscaled)) throw Exception(conv::Format(kInvalidBcd, text));
      SetAsUnscaled(unscaled);
      return;
    }
    case TStorageKind::Date:
    case TStorageKind::Time:
    case TStorageKind::TimeStamp: {
      std::int32_t days;
      std::uint32_t time;
      if (!conv::ParseSqlDateTime(text, kind_, days, time))
        throw Exception(conv::Format(kInvalidDateTime, text));
      SetAsSqlTimeStamp(days, time);
      return;
    }
    default:
      throw Exception(conv::Format(kCannotAccessField, name_, "String"));
  }
}

void TField::SetAsVariant(const OleVariant& value) {
  VARIANT v;
  VariantInit(&v);
  // VariantCopyInd removes any by-reference indirection, so the type tests below see the value's
  // own type.
  if (FAILED(VariantCopyInd(&v, &value.get()))) throw EVariantError("Invalid variant type conversion");
  OleVariant plain = OleVariant::Attach(v);
  VARTYPE vt = plain.Type();
  // A byte array is tested before the switch because its type combines VT_ARRAY with VT_UI1.
  // SetAsBytes gives binary fields the bytes as they are and makes other kinds parse them as text.
  if (vt == (VT_ARRAY | VT_UI1)) {
    std::span<const std::uint8_t> bytes = VariantBytes(plain);
    SetAsBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return;
  }
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      Clear();
      return;
    case VT_BOOL:
      SetAsBoolean(plain.get().boolVal != VARIANT_FALSE);
      return;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      SetAsLargeInt(plain.AsInt64());
      return;
    case VT_R4:
    case VT_R8:
      SetAsFloat(plain.AsDouble());
      return;
    case VT_CY:
    case VT_DECIMAL: {
      std::int64_t unscaled = 0;
      int scale = 4;
      bool exact = true;
      // Currency is a 64-bit integer with four implied decimals, which is why scale starts at 4. A
      // DECIMAL counts as exact only when its 96-bit magnitude fits in a signed 64-bit integer.
      if (vt == VT_CY) {
        unscaled = plain.get().cyVal.int64;
      } else {
        const DECIMAL& d = plain.get().decVal;
        scale = d.scale;
        exact = d.Hi32 == 0 && d.Lo64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        unscaled = d.sign ? -static_cast<std::int64_t>(d.Lo64) : static_cast<std::int64_t>(d.Lo64);
      }
      // Inexact decimals and Float fields go through a double. Decimal fields rescale from the
      // variant's scale to the field's, so a currency of 5 (50000 at scale 4) into a scale-2 field
      // becomes 500. Integer fields rescale to scale 0, and the remaining kinds receive the
      // decimal text.
      if (!exact || kind_ == TStorageKind::Float) {
        SetAsFloat(plain.AsDouble());
      } else if (kind_ == TStorageKind::Decimal) {
        std::int64_t scaled;
        if (!conv::Rescale(unscaled, scale, scale_, scaled))
          throw Exception(conv::Format(kRangeError, conv::DecimalText(unscaled, scale), name_));
        SetAsUnscaled(scaled);
      } else if (kind_ == TStorageKind::Integer) {
        std::int64_t whole;
        conv::Rescale(unscaled, scale, 0, whole);
        SetAsLargeInt(whole);
      } else {
        SetAsString(conv::DecimalText(unscaled, scale));
      }
      return;
    }
    case VT_DATE:
      // Text fields receive the SQL timestamp text of the date. Every other kind goes through
      // SetAsFloat, which stores the OLE day number in numeric fields and converts it for date
      // kinds.
      if (kind_ == TStorageKind::Bytes) {
        std::int32_t days;
        std::uint32_t time;
        OleDateToSql(plain.get().date, days, time);
        StoreBytes(SqlTimeStampText(days, time));
      } else {
        SetAsFloat(plain.get().date);
      }
      return;
    case VT_BSTR:
      // Wide text is narrowed to 8-bit text first, then parsed or stored like any string.
      SetAsString(WideToAnsi(plain.AsWide()));
      return;
    default:
      throw EVariantError("Invalid variant type conversion");
  }
}

// Bytes kinds keep the bytes as they are, and other kinds read them as text, so "12" into an
// integer field stores 12.
void TField::SetAsBytes(std::string_view bytes) {
  if (kind_ == TStorageKind::Bytes)
    StoreBytes(bytes);
  else
    SetAsString(bytes);
}

// Stores the raw unscaled integer at the field's own scale with no rescaling; only Decimal fields
// accept it.
void TField::SetAsUnscaled(std::int64_t unscaled) {
  if (kind_ != TStorageKind::Decimal) throw Exception(conv::Format(kCannotAccessField, name_, "BCD"));
  EditCell().a = static_cast<std::uint64_t>(unscaled);
}

void TField::SetAsSqlDate(std::int32_t days) { SetAsSqlTimeStamp(days, 0); }

void TField::SetAsSqlTime(std::uint32_t time) {
  if (kind_ == TStorageKind::TimeStamp) {
    // Keeps the date part of the value being edited.
    const TCell& old = dataSet_->EditCell(*this);
    // A null timestamp has no date to keep, so day 0 is used, as it is for every other kind.
    SetAsSqlTimeStamp(old.IsNull() ? 0 : static_cast<std::int32_t>(old.a), time);
  } else {
    SetAsSqlTimeStamp(0, time);
  }
}

// The time must be below one day's units for every kind, even Date, which then ignores it. Date
// stores the days only and Time the time only, while TimeStamp stores both, with the days
// sign-extended into a. Text fields get the SQL timestamp text.
void TField::SetAsSqlTimeStamp(std::int32_t days, std::uint32_t time) {
  if (time >= kTimeUnitsPerDay) throw Exception(conv::Format(kRangeError, std::to_string(time), name_));
  switch (kind_) {
    case TStorageKind::Date:
      EditCell().a = static_cast<std::uint64_t>(static_cast<std::int64_t>(days));
      return;
    case TStorageKind::Time:
      EditCell().a = time;
      return;
    case TStorageKind::TimeStamp: {
      TCell& c = EditCell();
      c.a = static_cast<std::uint64_t>(static_cast<std::int64_t>(days));
      c.b = time;
      return;
    }
    case TStorageKind::Bytes:
      StoreBytes(SqlTimeStampText(days, time));
      return;
    default:
      throw Exception(conv::Format(kCannotAccessField, name_, "DateTime"));
  }
}
