// Statement parameters and their packed form, the variant array in which
// they travel.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/OleVariant.h"
#include "platform/data/FieldType.h"

class TParam {
 public:
  TParam(std::string name, TFieldType dataType, TParamType paramType)
      : name_(std::move(name)), dataType_(dataType), paramType_(paramType) {}

  // 8-bit text, code page 936.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType type) { dataType_ = type; }
  TParamType ParamType() const { return paramType_; }
  void SetParamType(TParamType type) { paramType_ = type; }
  const OleVariant& Value() const { return value_; }
  // Also sets the data type when none is set yet, from what the value is.
  void SetValue(OleVariant value);
  bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }

 private:
  std::string name_;
  TFieldType dataType_;
  TParamType paramType_;
  OleVariant value_;
};

class TParams {
 public:
  TParam& CreateParam(TFieldType dataType, std::string name, TParamType paramType);
  std::size_t Count() const { return items_.size(); }
  TParam& operator[](std::size_t i) { return *items_.at(i); }
  const TParam& operator[](std::size_t i) const { return *items_.at(i); }
  // First parameter of that name, without regard to ASCII case.
  TParam* FindParam(std::string_view name);
  // Raises "Parameter '%s' not found".
  TParam& ParamByName(std::string_view name);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

// The field type a variant's value implies: VT_I2 ftSmallint, VT_I4
// ftInteger, VT_I8 ftLargeint, VT_R4/VT_R8 ftFloat, VT_CY ftCurrency,
// VT_DATE ftDateTime, VT_BSTR ftWideString, VT_BOOL ftBoolean, VT_DECIMAL
// ftFMTBcd, a byte array ftBlob, ...; Null and Unassigned ftUnknown.
TFieldType VarTypeToDataType(VARTYPE vt);

// Null for an empty list; otherwise a variant array with one element per
// parameter, each itself an array [name, value, data type, param type].
OleVariant PackParams(const TParams& params);
// Appends the parameters that `packed` describes to `params`. Null,
// Unassigned, a value that is not an array, or an array whose element 0 is
// not itself an array describe none. Each element from index 0 to the upper
// bound is [name, value, data type (read when the upper bound is at least
// 2), param type (at least 3)]; without a data type a parameter takes the
// type its value implies.
void UnpackParams(const OleVariant& packed, TParams& params);
