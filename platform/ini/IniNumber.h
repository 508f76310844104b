// The number rules of the service's settings: blanks around the text are
// ignored; then an optional sign followed by decimal digits, or by
// hexadecimal digits after "$" or "0x" (letters in either case).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The value, or nothing when the text is empty, is anything else, or does
// not fit in 32 bits. A decimal number must lie in the signed range; a
// hexadecimal one is a 32-bit pattern (at most 0xFFFFFFFF, so "$FFFFFFFF"
// is -1), negated by a leading "-".
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

// ParseIniInteger, or fallback where it gives nothing.
std::int32_t IniIntegerOr(std::string_view text, std::int32_t fallback);
