/*
 * Splits a script at each ";" found outside quotes and comments. Each piece goes through Push,
 * which trims blanks and drops pieces that hold only blanks and comments.
 */
#include "platform/db/SqlScript.h"

namespace {

// The cast makes bytes 0x80 and up (UTF-8 text) count as code, while every control character and
// the space count as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Whether the statement holds anything but blanks and comments.
bool HasCode(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (IsBlank(s[i])) {
      ++i;
    } else if (s.substr(i, 2) == "--") {
      // The newline is not consumed; the next pass skips it as a blank.
      std::size_t end = s.find('\n', i);
      i = end == std::string_view::npos ? s.size() : end;
    } else if (s.substr(i, 2) == "/*") {
      std::size_t end = s.find("*/", i + 2);
      // An unclosed block comment runs to the end of the piece.
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      return true;
    }
  }
  return false;
}

void Push(std::vector<std::string>& out, std::string_view s) {
  // "  -- note\n" is dropped. "  select 1 " becomes "select 1". Comments inside or before code
  // stay, so "-- c\nselect 1" is kept whole.
  if (!HasCode(s)) return;
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  out.emplace_back(s.substr(b, e - b));
}

}  // namespace

std::vector<std::string> SplitSqlScript(std::string_view script) {
  std::vector<std::string> out;
  std::size_t start = 0, i = 0;
  const std::size_t n = script.size();
  while (i < n) {
    char c = script[i];
    if (c == '\'' || c == '"') {
      // An unclosed quote runs to the end, so no ";" after it splits the script.
      std::size_t end = script.find(c, i + 1);
      // A doubled quote closes and reopens: the scan just continues.
      i = end == std::string_view::npos ? n : end + 1;
    } else if (c == '-' && i + 1 < n && script[i + 1] == '-') {
      // A ";" inside a comment is not a separator: "select 1 -- a; b\n" stays one statement.
      std::size_t end = script.find('\n', i);
      i = end == std::string_view::npos ? n : end;
    } else if (c == '/' && i + 1 < n && script[i + 1] == '*') {
      std::size_t end = script.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == ';') {
      Push(out, script.substr(start, i - start));
      // The next statement starts just past the ";", which is left out of both statements.
      start = ++i;
    } else {
      ++i;
    }
  }
  // Text after the last ";" still counts. An empty script gives an empty vector.
  Push(out, script.substr(start));
  return out;
}
