// One positional argument of a statement: the n-th argument goes to the
// n-th marker, whatever its name.
#pragma once

#include <string_view>

#include "platform/com/OleVariant.h"
#include "platform/data/FieldType.h"

struct TSqlArgument {
  // For messages only.
  std::string_view name;
  // ftUnknown: the value's own variant type decides how it is bound, and a
  // Null or Unassigned value is an error ("No value for parameter").
  TFieldType dataType = ftUnknown;
  // Not owned; lives at least as long as the call that binds it.
  const OleVariant* value = nullptr;
};
