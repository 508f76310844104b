// Parameter markers in client SQL: every marker found becomes one "?", and
// the text outside markers is kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/com/fuzz/FuzzSeeds.h"
#include "platform/db/ParamMarkers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteFuzzSeed("markers", "select * from t where a = :a and b = ':x' -- :c\n and /* :d */ e = :E1 and f = \"g:h\"");
  WriteFuzzSeed("casts", "select cast(:p as integer), x::y from rdb$database");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  TMarkedSql marked = ReplaceParamMarkers(sql);
  std::size_t removed = 0;
  for (const std::string& name : marked.names) removed += name.size() + 1;
  if (marked.text.size() + removed != sql.size() + marked.names.size()) std::abort();
  return 0;
}
