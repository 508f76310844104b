/*
 * Converts day numbers and 1/10000 s times to and from calendar dates, text and COM DATE doubles.
 * Calendar work counts days from 1970-01-01 and shifts by kUnixEpochDay; the DATE conversions
 * shift by kOleDateEpochDay and treat the fraction as the time.
 */
#include "platform/data/SqlDateTime.h"

#include <cmath>
#include <cstdio>

namespace {

// Day number of 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 40587;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Counting years from March puts the leap day at the year's end; January and February belong to
  // the previous year.
  y -= m <= 2;
  // Rounds the division down for negative years, as C++ division truncates toward zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::int32_t EncodeSqlDate(std::int32_t year, std::int32_t month, std::int32_t day) {
  // Example: 1970-01-01 gives 0 days from 1970, hence day number 40587.
  return static_cast<std::int32_t>(DaysFromCivil(year, month, day) + kUnixEpochDay);
}

TCalendarDate DecodeSqlDate(std::int32_t days) {
  // Inverse of EncodeSqlDate: day 40587 decodes back to 1970-01-01 through era 4, day of era
  // 135080.
  std::int64_t z = static_cast<std::int64_t>(days) - kUnixEpochDay + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  return {static_cast<std::int32_t>(y), static_cast<std::int32_t>(m), static_cast<std::int32_t>(d)};
}

std::uint32_t EncodeSqlTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                            std::uint32_t fraction) {
  // Example: 12:34:56 with fraction 789 is 45296 s, so 452960789.
  return ((hour * 60 + minute) * 60 + second) * kTimeUnitsPerSecond + fraction;
}

std::string SqlDateText(std::int32_t days) {
  TCalendarDate c = DecodeSqlDate(days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buf;
}

std::string SqlTimeText(std::uint32_t time) {
  // For 452960789: fraction 789, seconds 45296, printed "12:34:56.0789".
  std::uint32_t fraction = time % kTimeUnitsPerSecond;
  std::uint32_t seconds = time / kTimeUnitsPerSecond;
  char buf[32];
  if (fraction)
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%04u", seconds / 3600, seconds / 60 % 60,
                  seconds % 60, fraction);
  else
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buf;
}

std::string SqlTimeStampText(std::int32_t days, std::uint32_t time) {
  return SqlDateText(days) + ' ' + SqlTimeText(time);
}

// COM dates before day 0 count the day backwards but the time forwards:
// -1.25 is 1899-12-29 06:00.
double SqlToOleDate(std::int32_t days, std::uint32_t time) {
  double d = static_cast<double>(static_cast<std::int64_t>(days) - kOleDateEpochDay);
  double t = static_cast<double>(time) / kTimeUnitsPerDay;
  // Day 15017 with time 216000000 gives d = -1 and t = 0.25, hence -1.25.
  return d >= 0 ? d + t : d - t;
}

void OleDateToSql(double date, std::int32_t& days, std::uint32_t& time) {
  double whole = std::trunc(date);
  // Taking the fraction's absolute value matches SqlToOleDate: -1.25 gives day 15017, time
  // 216000000.
  double fraction = std::fabs(date - whole);
  auto units = static_cast<std::int64_t>(std::llround(fraction * kTimeUnitsPerDay));
  auto day = static_cast<std::int64_t>(whole) + kOleDateEpochDay;
  // A fraction that rounds to a full day carries into the next day number with time 0.
  if (units >= kTimeUnitsPerDay) {
    units = 0;
    ++day;
  }
  days = static_cast<std::int32_t>(day);
  time = static_cast<std::uint32_t>(units);
}
