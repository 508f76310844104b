// Feeds arbitrary bytes to the settings file's reader as the text of
// Pellsrv.conf, and looks up what it found.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/PellsrvConf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > TPellsrvConf::kMaxFileBytes) return 0;  // Load never parses more
  TPellsrvConf conf = TPellsrvConf::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)conf.Value("Password");
  std::size_t looked = 0;
  for (const auto& entry : conf.Entries()) {
    if (++looked > 8) break;
    (void)conf.Secret(entry.first);
  }
  return 0;
}
