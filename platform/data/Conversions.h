// Text forms of values, and the data layer's messages with their arguments
// put in. Exact for decimals: nothing goes through a double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/data/FieldType.h"

namespace conv {

// 10^n for n in 0..18.
std::int64_t Pow10(int n);

// "123.45" for 12345 at scale 2, trailing zeros of the fraction dropped
// ("100" for 10000 at scale 2), "-0.01" for -1.
std::string DecimalText(std::int64_t unscaled, int scale);
// Reads an optional sign, digits, an optional point and digits (and an
// optional exponent-free form only); extra fraction digits round half away
// from zero. False for anything else or a value that does not fit.
bool ParseDecimal(std::string_view text, int scale, std::int64_t& unscaled);
bool ParseInt64(std::string_view text, std::int64_t& value);
bool ParseDouble(std::string_view text, double& value);
// Shortest text that reads back as the same double.
std::string DoubleText(double value);
// "YYYY-MM-DD", "HH:MM:SS[.f...]" or both separated by a blank (a
// timestamp also takes a date alone, a date also takes a timestamp).
bool ParseSqlDateTime(std::string_view text, TStorageKind kind, std::int32_t& days,
                      std::uint32_t& time);

// Unscaled value at scale `to` of one at scale `from`; rounds half away from
// zero when the scale shrinks; false on overflow.
bool Rescale(std::int64_t unscaled, int from, int to, std::int64_t& out);

// `format` with each "%s", in order, replaced by the arguments.
std::string Format(std::string_view format, std::string_view a);
std::string Format(std::string_view format, std::string_view a, std::string_view b);

}  // namespace conv
