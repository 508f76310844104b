/*
 * Rewrites statement text in one left-to-right pass: quoted strings and comments are copied whole,
 * each ":name" outside them becomes "?" and its name is recorded, and every other character is
 * copied. For example, "select :a, ':b' -- :c" gives the text "select ?, ':b' -- :c" and the names
 * {"a"}.
 */
#include "platform/db/ParamMarkers.h"

namespace {

// Bytes from 0x80 up count as name characters, so a name written in multibyte characters stays
// whole.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

TMarkedSql ReplaceParamMarkers(std::string_view sql) {
  TMarkedSql out;
  out.text.reserve(sql.size());
  const std::size_t n = sql.size();
  std::size_t i = 0;
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      // A doubled quote inside stays inside: it is the quote character.
      std::size_t end = i + 1;
      for (;;) {
        end = sql.find(c, end);
        // An unclosed quote runs to the end of the text.
        if (end == std::string_view::npos) {
          end = n;
          break;
        }
        if (end + 1 < n && sql[end + 1] == c) {
          end += 2;
          continue;
        }
        ++end;
        break;
      }
      out.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      // The newline itself is left to the plain-character branch.
      std::size_t end = sql.find('\n', i);
      end = end == std::string_view::npos ? n : end;
      out.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? n : end + 2;
      out.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < n && IsNameChar(sql[i + 1])) {
      std::size_t end = i + 1;
      while (end < n && IsNameChar(sql[end])) ++end;
      out.names.emplace_back(sql.substr(i + 1, end - i - 1));
      out.text.push_back('?');
      i = end;
    } else {
      out.text.push_back(c);
      ++i;
    }
  }
  return out;
}
