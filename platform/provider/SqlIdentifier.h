// Table and field names that arrive in a delta and end up in statement text.
//
// A plain identifier (an ASCII letter, then letters, digits, '_' or '$')
// that is no reserved word is written as it is, so it keeps the meaning an
// unquoted name has: Firebird upper-cases it. Every other name is written as
// a delimited identifier: in double quotes, each double quote inside
// doubled. A reserved word that is otherwise plain is delimited in its
// upper-case form, which names the same column the unquoted word would.
// Whatever the bytes, the result is exactly one identifier token.
#pragma once

#include <string>
#include <string_view>

// Whether `name` can be written without quotes.
bool IsPlainIdentifier(std::string_view name);
// Whether `word` (any case) is a reserved word of Firebird's SQL.
bool IsReservedWord(std::string_view word);
// The identifier token for `name`. Raises Exception for an empty name and
// for one holding a NUL byte, which no identifier can hold.
std::string QuoteIdentifier(std::string_view name);
