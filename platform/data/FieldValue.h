// A read-only view of one value of a record, with the conversions that
// fields offer. Views are cheap and do not own what they show: one is valid
// until the record it comes from changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/OleVariant.h"
#include "platform/data/FieldType.h"
#include "platform/data/RecordStore.h"

class TFieldValue {
 public:
  TFieldValue(TFieldType type, int scale, const TRecordStore& store, const TCell& cell)
      : type_(type), scale_(scale), store_(&store), cell_(&cell) {}

  TFieldType DataType() const { return type_; }
  bool IsNull() const { return cell_->IsNull(); }

  // Text forms: 8-bit bytes as they are; integers in decimal; floats in the
  // shortest form that reads back the same; decimals exactly, trailing zeros
  // of the fraction dropped; booleans "True"/"False"; dates and times as
  // SqlDateTime.h writes them. Null gives the empty string.
  std::string AsString() const;
  // Null gives 0. Text is parsed as a decimal number. A value out of range
  // raises "'%s' is not a valid integer value" style errors (see the .cpp).
  std::int32_t AsInteger() const;
  std::int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  // Null is VT_NULL. Integers VT_I4 (VT_I8 for ftLargeint), booleans
  // VT_BOOL, floats VT_R8, decimals VT_DECIMAL (exact), dates and times
  // VT_DATE. 8-bit text becomes VT_BSTR through code page 936, the system's
  // ANSI code page; binary types (ftBlob, ftBytes, ftVarBytes, ftGraphic and
  // the like) become byte arrays (VT_ARRAY | VT_UI1) of their bytes.
  OleVariant AsVariant() const;

  // The stored bytes of text and binary values; empty for null and for
  // other kinds.
  std::string_view AsBytes() const;
  // Decimal: the unscaled value (the field's scale digits after the point);
  // other kinds raise.
  std::int64_t AsUnscaled() const;
  int Scale() const { return scale_; }
  // Date: day number; Time: 1/10000 s; TimeStamp: both.
  std::int32_t AsSqlDate() const;
  std::uint32_t AsSqlTime() const;

  // Same type and same value (or both null).
  bool SameValue(const TFieldValue& other) const;

  const TCell& Cell() const { return *cell_; }

 private:
  TFieldType type_;
  int scale_;
  const TRecordStore* store_;
  const TCell* cell_;
};
