// Comma text as a client or a table gives it: what is read writes back as
// text that reads to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/com/fuzz/FuzzSeeds.h"
#include "platform/text/StringList.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteFuzzSeed("plain", "ORDER LINES,bempl");
  WriteFuzzSeed("quoted", "\"a b\",c\"\"d,,\"e");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TStringList list;
  list.SetCommaText(text);
  std::string written = list.CommaText();
  TStringList again;
  again.SetCommaText(written);
  if (again.Items() != list.Items()) std::abort();
  return 0;
}
