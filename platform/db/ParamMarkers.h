// Parameter markers: ":name" in statement text becomes Firebird's
// positional "?", in order of appearance. Quoted text ('...', "...") and
// comments (-- to the end of the line, /* ... */) are left as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TMarkedSql {
  // The text with every marker replaced by "?".
  std::string text;
  // The markers' names in order of appearance, as written.
  std::vector<std::string> names;
};

TMarkedSql ReplaceParamMarkers(std::string_view sql);
