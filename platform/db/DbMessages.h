// Every message the database layer words itself; Firebird's own texts pass
// through unchanged.
#pragma once

namespace db_messages {

inline constexpr const char* kMissingQuery = "Missing query, table name or procedure name";
inline constexpr const char* kNoSqlStatement = "No SQL statement available";
inline constexpr const char* kCursorNotReturned = "Cursor not returned from Query";
inline constexpr const char* kNoActiveTransaction = "There is no active transaction";
// %s: the parameter's name.
inline constexpr const char* kNoParameterValue = "No value for parameter '%s'";
inline constexpr const char* kTransactionActive = "A transaction is already active";
inline constexpr const char* kTransactionLost =
    "The transaction was lost with the connection to the database: nothing it did is committed. "
    "Statements are refused until it is ended; its commit or rollback reports this and ends it";
inline constexpr const char* kTransactionStatement =
    "Statements that start or end a transaction (SET TRANSACTION, COMMIT, ROLLBACK) cannot be run as SQL: "
    "the connection starts and ends its transaction by its own calls";
// %s: the library, then the loader's reason.
inline constexpr const char* kClientLibraryMissing = "Unable to load the client library %s: %s";
inline constexpr const char* kClientLibraryBad = "The client library %s has no Firebird master interface";
// %s: the engine's root, the reason, the installed module, the root again.
inline constexpr const char* kIntlModuleMissing =
    "The embedded engine runs with its settings in %s, which lacks the engine's module of character sets (%s): "
    "character sets other than NONE, OCTETS, ASCII, UNICODE_FSS and UTF8 are not installed for it. "
    "Copy %s to %s/intl/libfbintl.so (a copy: the engine does not accept a link)";
inline constexpr const char* kNoDatabaseName = "No database name given in the connection parameters";
inline constexpr const char* kNoConnection = "The query has no SQLConnection";
// %d: the marker count, then the parameter count.
inline constexpr const char* kParameterCount = "The statement has %d parameters but %d were given";
// %s: the parameter's name, then the reason.
inline constexpr const char* kBadParameterValue = "Invalid value for parameter '%s': %s";
inline constexpr const char* kUnsupportedColumn = "Column '%s' has a type the layer cannot read";
inline constexpr const char* kValueTooLarge = "A value of %zu bytes is too large";

}  // namespace db_messages
