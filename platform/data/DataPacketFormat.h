// Constants of the binary data-packet format, shared by its writer and its
// reader. docs/data-packet.md describes the layout byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace datapacket {

inline constexpr std::uint8_t kMagic[4] = {'Q', 'D', 'P', 'K'};
inline constexpr std::uint16_t kVersion = 1;

// Header flags.
inline constexpr std::uint16_t kFlagMetaData = 0x0001;  // field descriptions present
inline constexpr std::uint16_t kFlagDelta = 0x0002;     // records are change records
inline constexpr std::uint16_t kKnownFlags = kFlagMetaData | kFlagDelta;

inline constexpr std::size_t kHeaderSize = 4 + 2 + 2 + 4;  // magic, version, flags, field count

// Field attribute bits.
inline constexpr std::uint8_t kAttrRequired = 0x01;
inline constexpr std::uint8_t kKnownAttributes = kAttrRequired;

// Optional parameter flag bits.
inline constexpr std::uint8_t kParamIncludeInDelta = 0x01;
inline constexpr std::uint8_t kKnownParamFlags = kParamIncludeInDelta;

// The field-level parameter that carries provider flags that differ from
// pfInUpdate + pfInWhere.
inline constexpr const char* kProvFlagsName = "PROVFLAGS";

// Optional parameter value tags.
enum ValueTag : std::uint8_t {
  kTagUnassigned = 0,
  kTagNull = 1,
  kTagBoolean = 2,  // 1 byte, 0 or 1
  kTagInt32 = 3,    // 4 bytes
  kTagInt64 = 4,    // 8 bytes
  kTagDouble = 5,   // 8 bytes, IEEE 754 bits
  kTagString = 6,   // u32 count of UTF-16 units, then the units
  kTagBytes = 7,    // u32 length, then the bytes
  kTagDate = 8,     // 8 bytes, COM DATE as IEEE 754 bits
  kLastTag = kTagDate,
};

// Two bits per field in a record's value map.
inline constexpr std::uint8_t kValuePresent = 0;
inline constexpr std::uint8_t kValueNull = 1;
inline constexpr std::uint8_t kValueUnchanged = 2;  // change rows of modified records only

inline constexpr std::size_t ValueMapSize(std::size_t fieldCount) { return (fieldCount * 2 + 7) / 8; }

// Lengths of text and byte values stay below 2 GiB.
inline constexpr std::uint32_t kMaxValueLength = 0x7FFFFFFF;

}  // namespace datapacket
