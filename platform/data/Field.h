// One column of a data set and the way to its value in the current record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/OleVariant.h"
#include "platform/data/FieldType.h"
#include "platform/data/FieldValue.h"
#include "platform/data/OptionalParams.h"
#include "platform/data/ProviderFlags.h"

class TDataSet;

enum class TFieldRequired {
  No,
  Yes,  // Post refuses a record where it is null (NOT NULL columns)
};

// Owned by its data set; a reference stays valid until the set's fields are
// cleared. Every value accessor raises "Cannot perform this operation on a
// closed dataset" while the set is closed. On an open set without a current
// record (empty, or past the end) the value reads as null.
class TField {
 public:
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  TStorageKind Kind() const { return kind_; }
  // Bytes for text and byte types; 0 for others.
  int Size() const { return size_; }
  // Decimals: digits in all (up to 18) and after the point (0..18).
  int Precision() const { return precision_; }
  int Scale() const { return scale_; }
  TFieldRequired Required() const { return required_; }
  // Position in the set, from 0.
  int Index() const { return index_; }
  TDataSet& DataSet() const { return *dataSet_; }

  TProviderFlags ProviderFlags() const { return providerFlags_; }
  void SetProviderFlags(TProviderFlags flags) { providerFlags_ = flags; }
  void SetPrecision(int precision) { precision_ = precision; }
  // Field-level parameters other than "PROVFLAGS" (which ProviderFlags is).
  TOptionalParams& OptionalParams() { return params_; }
  const TOptionalParams& OptionalParams() const { return params_; }

  // The value in the current record (in the edit buffer while editing).
  TFieldValue Value() const;
  bool IsNull() const { return Value().IsNull(); }
  std::string AsString() const { return Value().AsString(); }
  std::int32_t AsInteger() const { return Value().AsInteger(); }
  std::int64_t AsLargeInt() const { return Value().AsLargeInt(); }
  double AsFloat() const { return Value().AsFloat(); }
  bool AsBoolean() const { return Value().AsBoolean(); }
  OleVariant AsVariant() const { return Value().AsVariant(); }
  std::string_view AsBytes() const { return Value().AsBytes(); }
  std::int64_t AsUnscaled() const { return Value().AsUnscaled(); }
  std::int32_t AsSqlDate() const { return Value().AsSqlDate(); }
  std::uint32_t AsSqlTime() const { return Value().AsSqlTime(); }

  // The current record's value before its changes: for a record never
  // changed the value itself, for an inserted one null. A delta's deleted
  // record holds its original values only.
  TFieldValue OldValue() const;
  // In a modified record: whether the change gave this field a value (which
  // may be null). False in every other record.
  bool IsChanged() const;

  // Setters, only in edit or insert mode ("Dataset not in edit or insert
  // mode" otherwise). Text longer than a text field's size is cut to that
  // many bytes. A setter converts the value to the field's type and raises
  // when it cannot ("'%s' is not a valid integer value" and the like).
  void Clear();
  void SetAsString(std::string_view text);
  void SetAsInteger(std::int32_t value) { SetAsLargeInt(value); }
  void SetAsLargeInt(std::int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  // Null and Unassigned clear; BSTR text is converted to code page 936 for
  // 8-bit fields; byte arrays give binary fields their bytes.
  void SetAsVariant(const OleVariant& value);
  void SetAsBytes(std::string_view bytes);
  void SetAsUnscaled(std::int64_t unscaled);
  void SetAsSqlDate(std::int32_t days);
  void SetAsSqlTime(std::uint32_t time);
  void SetAsSqlTimeStamp(std::int32_t days, std::uint32_t time);

 private:
  friend class TDataSet;
  TField(TDataSet& dataSet, int index, std::string name, TFieldType type, int size, int scale,
         TFieldRequired required);
  TCell& EditCell();
  void StoreBytes(std::string_view bytes);

  TDataSet* dataSet_;
  int index_;
  std::string name_;
  TFieldType type_;
  TStorageKind kind_;
  int size_;
  int precision_ = 0;
  int scale_;
  TFieldRequired required_;
  TProviderFlags providerFlags_ = kDefaultProviderFlags;
  TOptionalParams params_;
};
