// Feeds arbitrary bytes to the reading of JOURNAL_STREAM, which comes from
// the environment; checks that what it takes is exactly two decimal
// numbers around a colon, and that they read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/service/EventLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  unsigned long long device = 0, inode = 0;
  if (!ParseJournalStream(text, device, inode)) return 0;
  std::size_t colon = text.find(':');
  if (colon == 0 || colon + 1 >= text.size()) __builtin_trap();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != colon && (text[i] < '0' || text[i] > '9')) __builtin_trap();
  }
  unsigned long long device2 = 0, inode2 = 0;
  std::string again = std::to_string(device) + ":" + std::to_string(inode);
  if (!ParseJournalStream(again, device2, inode2) || device2 != device || inode2 != inode) __builtin_trap();
  return 0;
}
