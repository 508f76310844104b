/*
 * Formats a result code as "0x" followed by eight upper-case hexadecimal digits.
 */
#include "platform/com/HResult.h"

#include <cstdio>

std::string HResultToString(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}
