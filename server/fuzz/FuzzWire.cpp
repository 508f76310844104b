// Feeds arbitrary bytes to the decoders of outside values: as a compressed
// packet (read both ways, the one-call fast path and zlib's step by step,
// which must agree byte for byte and message for message), then what it
// inflates to through the packet reader, as a client's delta would go, and
// as a byte-array string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/data/PacketDataSet.h"
#include "server/Unit_VariantCompress.h"

namespace {

struct Outcome {
  std::string bytes, failure;
};

Outcome Read(const OleVariant& packet, bool fast) {
  wire_testing::FastInflation = fast;
  Outcome o;
  try {
    o.bytes = VariantToString(DecompressVariant(packet));
  } catch (const Exception& e) {
    o.failure = e.what();
  }
  wire_testing::FastInflation = true;
  return o;
}

// Well-formed streams are rare among random bytes: an input whose first
// byte is odd is the content of a packet made here, with one byte of it
// changed (position and value from the input's next bytes, 0 changing
// nothing) and the length field moved by the fourth byte, so both paths
// see good and nearly good packets.
OleVariant PacketOf(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || (data[0] & 1) == 0) return OleVariant::ByteArray(data, size);
  OleVariant made = CompressVariant(OleVariant::ByteArray(data + 4, size - 4));
  std::string bytes = VariantToString(made);
  if (data[2] != 0) bytes[4 + (data[1] * 131u) % (bytes.size() - 4)] ^= static_cast<char>(data[2]);
  bytes[0] = static_cast<char>(static_cast<std::uint8_t>(bytes[0]) + static_cast<std::int8_t>(data[3]) / 16);
  return OleVariant::ByteArray(bytes.data(), bytes.size());
}

// The reader behind the inflation: every record and value of what it accepts.
void ReadPacket(const std::string& bytes) {
  try {
    TPacketDataSet pds;
    pds.SetData(OleVariant::ByteArray(bytes.data(), bytes.size()));
    for (pds.First(); !pds.Eof(); pds.Next()) {
      (void)pds.UpdateStatus();
      for (std::size_t i = 0; i < pds.FieldCount(); ++i) {
        try {
          (void)pds.Fields(i).AsVariant();
          (void)pds.Fields(i).OldValue().AsString();
        } catch (const Exception&) {
        }
      }
    }
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OleVariant packet = PacketOf(data, size);
  Outcome fast = Read(packet, true);
  Outcome zlib = Read(packet, false);
  if (fast.bytes != zlib.bytes || fast.failure != zlib.failure) std::abort();
  if (zlib.failure.empty()) ReadPacket(zlib.bytes);
  try {
    std::string text = DecompressToString(packet.get(), 1u << 24);
    if (zlib.failure.empty() && text != zlib.bytes && zlib.bytes.size() <= (1u << 24)) std::abort();
  } catch (const Exception&) {
  }
  // The length field read without inflating: what a good packet inflated to.
  std::optional<std::uint32_t> field = PacketLengthField(packet.get());
  if (field.has_value() != (VariantToString(packet).size() >= 4)) std::abort();
  if (field && zlib.failure.empty() && zlib.bytes.size() != *field) std::abort();
  (void)VariantToString(OleVariant::ByteArray(data, size));
  return 0;
}
