// How a column of a statement's result reaches a data set.
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/FieldType.h"

struct TResultColumn {
  // The column's alias as the statement names it (upper case unless quoted).
  std::string name;
  TFieldType dataType = ftUnknown;
  // Text and bytes: the length in bytes; decimals: the precision.
  std::int32_t size = 0;
  // Decimals: digits after the point.
  std::int32_t scale = 0;
  // The column cannot be null.
  bool required = false;
};
