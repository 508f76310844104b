// Field and parameter types, numbered as the client side numbers them: the
// numbers travel in packed parameters and in data packets.
#pragma once

#include <cstdint>

enum TFieldType : std::int32_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
};
constexpr std::int32_t kLastFieldType = ftFMTBcd;

enum TParamType : std::int32_t {
  ptUnknown = 0,
  ptInput = 1,
  ptOutput = 2,
  ptInputOutput = 3,
  ptResult = 4,
};

// How a field's values are held in a record and on the wire. Every Firebird 3
// result type maps onto one of these:
//   SMALLINT ftSmallint, INTEGER ftInteger, BIGINT ftLargeint     -> Integer
//   FLOAT, DOUBLE PRECISION ftFloat                               -> Float
//   NUMERIC/DECIMAL(p, s) ftFMTBcd (or ftBCD), scale s in 0..18   -> Decimal
//   DATE ftDate, TIME ftTime, TIMESTAMP ftTimeStamp/ftDateTime    -> Date, Time, TimeStamp
//   BOOLEAN ftBoolean                                             -> Integer (0 or 1)
//   CHAR(n) ftFixedChar, VARCHAR(n) ftString (size n in bytes)    -> Bytes
//   BLOB SUB_TYPE 0 ftBlob, SUB_TYPE 1 ftMemo                     -> Bytes
enum class TStorageKind : std::uint8_t {
  None,       // types no value of which can be held: always null
  Integer,    // signed 64-bit
  Float,      // IEEE double
  Decimal,    // signed 64-bit unscaled value, the field's scale digits after the point
  Date,       // days since 1858-11-17, as Firebird counts them
  Time,       // 1/10000 s since midnight, as Firebird counts them
  TimeStamp,  // a Date and a Time
  Bytes,      // 8-bit text or binary bytes, any length below 2 GiB
};

TStorageKind StorageKindOf(TFieldType type);
// Whether `type` is a known TFieldType number.
bool IsValidFieldType(std::int32_t type);
// "String", "Integer", ... for messages.
const char* FieldTypeName(TFieldType type);
