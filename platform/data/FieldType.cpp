/*
 * Maps field types onto the storage kinds their values are kept in, and gives their names for
 * messages. Both rely on the type numbers running without gaps from ftUnknown to ftFMTBcd.
 */
#include "platform/data/FieldType.h"

// Types not listed, such as ftCursor, ftADT or ftVariant, fall to None and so never hold a value.
TStorageKind StorageKindOf(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftAutoInc:
    case ftLargeint:
      return TStorageKind::Integer;
    case ftFloat:
    case ftCurrency:
      return TStorageKind::Float;
    case ftBCD:
    case ftFMTBcd:
      return TStorageKind::Decimal;
    case ftDate:
      return TStorageKind::Date;
    case ftTime:
      return TStorageKind::Time;
    case ftDateTime:
    case ftTimeStamp:
      return TStorageKind::TimeStamp;
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftFixedChar:
    case ftWideString:
    case ftOraBlob:
    case ftOraClob:
    case ftGuid:
      return TStorageKind::Bytes;
    default:
      return TStorageKind::None;
  }
}

bool IsValidFieldType(std::int32_t type) { return type >= ftUnknown && type <= kLastFieldType; }

const char* FieldTypeName(TFieldType type) {
  static const char* const names[] = {
      "Unknown",  "String",     "Smallint",    "Integer",  "Word",      "Boolean",   "Float",
      "Currency", "BCD",        "Date",        "Time",     "DateTime",  "Bytes",     "VarBytes",
      "AutoInc",  "Blob",       "Memo",        "Graphic",  "FmtMemo",   "ParadoxOle", "DBaseOle",
      "TypedBinary", "Cursor",  "FixedChar",   "WideString", "Largeint", "ADT",      "Array",
      "Reference", "DataSet",   "OraBlob",     "OraClob",  "Variant",   "Interface", "IDispatch",
      "Guid",     "TimeStamp",  "FMTBcd"};
  // The table is indexed by type number, so it needs one name per number from 0 to kLastFieldType;
  // adding a type without a name fails to compile.
  static_assert(sizeof(names) / sizeof(names[0]) == kLastFieldType + 1);
  // A number outside the enum gives "Unknown" rather than reading past the table.
  return IsValidFieldType(type) ? names[type] : "Unknown";
}
