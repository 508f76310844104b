// How the library's text and rows cross the COM boundary inside variants:
// byte arrays, byte-array strings and compressed packets (a 32-bit
// little-endian length of the uncompressed bytes, then a zlib stream of them).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/OleVariant.h"
#include "platform/streams/MemoryStream.h"

class TDataSet;

// The bytes of an 8-bit string as a byte array with bounds 0 .. n-1; Null
// for the empty string.
OleVariant StringToVariant(std::string_view text);
// The bytes of a variant array (of any lower bound) as a string; the empty
// string for Null. Anything else that is not an array raises "Invalid argument".
std::string VariantToString(const VARIANT& value);
inline std::string VariantToString(const OleVariant& value) { return VariantToString(value.get()); }
// The compressed packet of a byte array's bytes; Null for Null, Unassigned
// or an interface variant that holds no interface.
OleVariant CompressVariant(const VARIANT& value);
inline OleVariant CompressVariant(const OleVariant& value) { return CompressVariant(value.get()); }
// The byte array of the bytes a compressed packet holds; Null as above.
OleVariant DecompressVariant(const VARIANT& value);
inline OleVariant DecompressVariant(const OleVariant& value) { return DecompressVariant(value.get()); }
// The same, refusing before it inflates anything a packet whose length
// field declares more than `limit` bytes (a client's packets: the cap of
// docs/wire.md).
OleVariant DecompressVariant(const VARIANT& value, std::uint32_t limit);
inline OleVariant DecompressVariant(const OleVariant& value, std::uint32_t limit) {
  return DecompressVariant(value.get(), limit);
}
// VariantToString(DecompressVariant(value, limit)), inflated straight into
// the string.
std::string DecompressToString(const VARIANT& value, std::uint32_t limit);
// The length field of a compressed packet, read without inflating anything:
// nothing for Null, Unassigned, a value that is no array or a packet of
// fewer than 4 bytes, whose answers are DecompressVariant's.
std::optional<std::uint32_t> PacketLengthField(const VARIANT& value);

// The Pellsrv.conf key of the cap on what the library inflates from a
// client's packet, and its default (docs/wire.md gives the reasoning).
inline constexpr const char* kInflateLimitKey = "MaxInflatedBytes";
inline constexpr std::uint32_t kDefaultInflateLimit = 256u << 20;

namespace wire_testing {
// Called before each step of an inflation, when set; tests only.
extern void (*InflateProgress)();
// Off: every packet is read the zlib way (for comparing the two ways).
extern bool FastInflation;
}  // namespace wire_testing

// The compressed data packet of an open data set, every row from the first;
// Null without a data set.
OleVariant DataSetToPacket(TDataSet* dataSet);

// The compressed packet of bytes whose first ones are known last (a data
// packet's head holds its record count): the rest comes first, piece by
// piece, and is held compressed by a fast first pass, on a second thread
// once it passes one chunk; Finish puts the head in front and compresses
// the whole in one zlib stream at CompressVariant's level, without a flush,
// so the result is byte for byte CompressVariant's of head + rest. Memory
// stays near the first pass's output plus a few chunks.
// Not thread-safe: one caller at a time.
class TPacketCompressor {
 public:
  TPacketCompressor();
  TPacketCompressor(const TPacketCompressor&) = delete;
  TPacketCompressor& operator=(const TPacketCompressor&) = delete;
  // Stops the second thread; what was held is dropped.
  ~TPacketCompressor();

  void Append(const std::uint8_t* bytes, std::size_t count);
  // Bytes appended so far.
  std::uint64_t Size() const;
  // Once only; raises "Invalid argument" for 4 GiB or more in all, as
  // CompressVariant does.
  OleVariant Finish(const std::uint8_t* head, std::size_t count);

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

namespace wire_testing {
// The size of the chunks the first pass takes (tests only; at least 1).
extern std::size_t HeldChunkBytes;
}  // namespace wire_testing

// The stream holds exactly the variant's bytes, its position 0.
void VariantToStream(const VARIANT& value, TMemoryStream& stream);
// A byte array of the stream's whole content; the position ends at the end.
OleVariant StreamToVariant(TMemoryStream& stream);
