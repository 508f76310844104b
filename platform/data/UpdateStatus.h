// The change state of a record, as a delta carries it.
#pragma once

#include <cstdint>

enum TUpdateStatus : std::uint8_t {
  usUnmodified = 0,
  usModified = 1,
  usInserted = 2,
  usDeleted = 3,
};
