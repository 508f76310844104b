// Feeds arbitrary bytes to the decoders of outside values: as a compressed
// packet and as a byte-array string.
#include <cstddef>
#include <cstdint>

#include "server/Unit_VariantCompress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OleVariant packet = OleVariant::ByteArray(data, size);
  try {
    OleVariant plain = DecompressVariant(packet);
    (void)VariantToString(plain);
  } catch (const Exception&) {
  }
  (void)VariantToString(packet);
  return 0;
}
