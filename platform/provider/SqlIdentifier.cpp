/*
 * Decides how a table or field name is written into statement text. IsPlainIdentifier accepts an
 * ASCII letter followed by letters, digits, '_' or '$', provided the word is not in the
 * reserved-word table. QuoteIdentifier returns such a name untouched and wraps any other name in
 * double quotes. IsReservedWord upper-cases a copy and binary-searches the table, so the table
 * must stay sorted in byte order, which the static_assert checks at compile time.
 */
#include "platform/provider/SqlIdentifier.h"

#include <algorithm>
#include <iterator>

#include "platform/com/Exception.h"
#include "platform/provider/ProviderMessages.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII letters change; bytes above 0x7F pass through, so multi-byte text is never altered.
char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Firebird 3's reserved words, with the words later versions reserve and
// the context variables that an unquoted name would silently become: quoting
// a plain name too often costs nothing, quoting it too rarely changes what a
// statement does. Sorted, for the binary search.
constexpr std::string_view kReservedWords[] = {
    "ADD", "ADMIN", "ALL", "ALTER", "AND", "ANY", "AS", "AT", "AVG", "BEGIN", "BETWEEN", "BIGINT",
    "BINARY", "BIT_LENGTH", "BLOB", "BOOLEAN", "BOTH", "BY", "CASE", "CAST", "CHAR", "CHARACTER",
    "CHARACTER_LENGTH", "CHAR_LENGTH", "CHECK", "CLOSE", "COLLATE", "COLUMN", "COMMENT", "COMMIT",
    "CONNECT", "CONSTRAINT", "CORR", "COUNT", "COVAR_POP", "COVAR_SAMP", "CREATE", "CROSS",
    "CURRENT", "CURRENT_CONNECTION", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_TIME",
    "CURRENT_TIMESTAMP", "CURRENT_TRANSACTION", "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEC",
    "DECFLOAT", "DECIMAL", "DECLARE", "DEFAULT", "DELETE", "DELETING", "DETERMINISTIC",
    "DISCONNECT", "DISTINCT", "DOUBLE", "DROP", "ELSE", "END", "ESCAPE", "EXECUTE", "EXISTS",
    "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FILTER", "FLOAT", "FOR", "FOREIGN", "FROM", "FULL",
    "FUNCTION", "GDSCODE", "GLOBAL", "GRANT", "GROUP", "HAVING", "HOUR", "IN", "INDEX", "INNER",
    "INSENSITIVE", "INSERT", "INSERTING", "INT", "INT128", "INTEGER", "INTO", "IS", "JOIN", "LAG",
    "LEAD", "LEADING", "LEFT", "LIKE", "LOCAL", "LOCALTIME", "LOCALTIMESTAMP", "LONG", "LOWER",
    "MAX", "MAXIMUM_SEGMENT", "MERGE", "MIN", "MINUTE", "MONTH", "NATIONAL", "NATURAL", "NCHAR",
    "NO", "NOT", "NULL", "NUMERIC", "OCTET_LENGTH", "OF", "OFFSET", "ON", "ONLY", "OPEN", "OR",
    "ORDER", "OUTER", "OVER", "PARAMETER", "PERCENT_RANK", "PLAN", "POSITION", "POST_EVENT",
    "PRECISION", "PRIMARY", "PROCEDURE", "PUBLICATION", "RANK", "RDB$DB_KEY", "RDB$ERROR",
    "RDB$GET_CONTEXT", "RDB$GET_TRANSACTION_CN", "RDB$RECORD_VERSION", "RDB$ROLE_IN_USE",
    "RDB$SET_CONTEXT", "RDB$SYSTEM_PRIVILEGE", "REAL", "RECORD_VERSION", "RECREATE", "RECURSIVE",
    "REFERENCES", "REGR_AVGX", "REGR_AVGY", "REGR_COUNT", "REGR_INTERCEPT", "REGR_R2",
    "REGR_SLOPE", "REGR_SXX", "REGR_SXY", "REGR_SYY", "RELEASE", "RESETTING", "RETURN",
    "RETURNING", "RETURNING_VALUES", "RETURNS", "REVOKE", "RIGHT", "ROLLBACK", "ROW", "ROWS",
    "ROW_COUNT", "ROW_NUMBER", "SAVEPOINT", "SCROLL", "SECOND", "SELECT", "SENSITIVE", "SET",
    "SIMILAR", "SMALLINT", "SOME", "SQLCODE", "SQLSTATE", "START", "STDDEV_POP", "STDDEV_SAMP",
    "SUM", "TABLE", "THEN", "TIME", "TIMESTAMP", "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO",
    "TRAILING", "TRIGGER", "TRIM", "TRUE", "UNBOUNDED", "UNION", "UNIQUE", "UNKNOWN", "UPDATE",
    "UPDATING", "UPPER", "USER", "USING", "VALUE", "VALUES", "VARBINARY", "VARCHAR", "VARIABLE",
    "VARYING", "VAR_POP", "VAR_SAMP", "VIEW", "WHEN", "WHERE", "WHILE", "WINDOW", "WITH",
    "WITHOUT", "YEAR",
};
// Both is_sorted and binary_search compare string_views byte by byte; that is why CHARACTER_LENGTH
// precedes CHAR_LENGTH, since 'A' (0x41) sorts before '_' (0x5F).
static_assert(std::is_sorted(std::begin(kReservedWords), std::end(kReservedWords)));

}  // namespace

bool IsReservedWord(std::string_view word) {
  // Matching against an upper-cased copy makes the lookup ignore case: "select" and "Select" both
  // find SELECT.
  std::string upper(word);
  std::transform(upper.begin(), upper.end(), upper.begin(), ToUpper);
  return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), std::string_view(upper));
}

bool IsPlainIdentifier(std::string_view name) {
  // A leading digit, '_' or '$' forces quoting, as does an empty name, though QuoteIdentifier
  // refuses that one before it gets here.
  if (name.empty() || !IsAsciiLetter(name[0])) return false;
  for (char c : name) {
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_' && c != '$') return false;
  }
  return !IsReservedWord(name);
}

std::string QuoteIdentifier(std::string_view name) {
  // Both are refused before any text is built, because neither an empty pair of quotes nor a NUL
  // byte can form an identifier token.
  if (name.empty()) throw Exception(provider_messages::kEmptyName);
  if (name.find('\0') != std::string_view::npos) throw Exception(provider_messages::kNulInName);
  if (IsPlainIdentifier(name)) return std::string(name);
  std::string out;
  // The 2 covers the surrounding quotes; each inner quote that gets doubled can still grow the
  // string past this.
  out.reserve(name.size() + 2);
  out.push_back('"');
  // An otherwise plain reserved word keeps the meaning of its unquoted form.
  bool upperCase = IsAsciiLetter(name[0]) &&
                   std::all_of(name.begin(), name.end(), [](char c) {
                     return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '$';
                   });
  // Worked cases: "user" is plain in form but reserved, so upperCase is true and it is written as
  // USER in quotes. "a b" holds a space, so upperCase is false and it is quoted as it is. X"Y
  // becomes "X""Y", with its quote doubled.
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(upperCase ? ToUpper(c) : c);
  }
  out.push_back('"');
  return out;
}
