// Every message the provider words itself; the database's own texts pass
// through unchanged.
#pragma once

namespace provider_messages {

inline constexpr const char* kNoDataSet = "The provider has no data set";
inline constexpr const char* kNoConnection = "The provider's data set has no SQLConnection";
inline constexpr const char* kNotADelta = "The packet is not a delta packet";
inline constexpr const char* kNoTableName = "Table name not specified: the delta has no TABLE_NAME";
inline constexpr const char* kNoKey = "Unable to find record. No key specified";
inline constexpr const char* kRecordNotFound = "Record not found or changed by another user";
// %d: the rows the statement touched.
inline constexpr const char* kTooManyRecords = "The change of one record affected %d rows";
inline constexpr const char* kEmptyName = "An empty table or field name";
inline constexpr const char* kNulInName = "A table or field name holds a NUL character";

}  // namespace provider_messages
