// Reads a data packet. Every read is checked against the bytes left and
// every count and length before anything is allocated for it; a bad packet
// raises Exception "Invalid data packet: ..." saying what and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/com/OleVariant.h"
#include "platform/data/PacketContent.h"

TPacketContent ReadDataPacket(std::span<const std::uint8_t> bytes);

// The bytes of a byte-array variant (any lower bound, first dimension);
// raises "Invalid argument" for a value that is not an array. The span
// points into the variant's storage.
std::span<const std::uint8_t> VariantBytes(const OleVariant& value);
