// Dates and times as Firebird counts them, which is how data sets hold them:
// a date is a day number (0 is 1858-11-17), a time is 1/10000 s since
// midnight. Conversions to the calendar and to COM's DATE (days since
// 1899-12-30 as a double) live here.
#pragma once

#include <cstdint>
#include <string>

constexpr std::uint32_t kTimeUnitsPerSecond = 10000;
constexpr std::uint32_t kTimeUnitsPerDay = 86400u * kTimeUnitsPerSecond;
// Day number of 1899-12-30, COM's day 0.
constexpr std::int32_t kOleDateEpochDay = 15018;

struct TCalendarDate {
  std::int32_t year;
  std::int32_t month;  // 1..12
  std::int32_t day;    // 1..31
};

std::int32_t EncodeSqlDate(std::int32_t year, std::int32_t month, std::int32_t day);
TCalendarDate DecodeSqlDate(std::int32_t days);
std::uint32_t EncodeSqlTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                            std::uint32_t fraction = 0);

// "YYYY-MM-DD", "HH:MM:SS" with ".ffff" when the fraction is not 0, and the
// two joined by a blank.
std::string SqlDateText(std::int32_t days);
std::string SqlTimeText(std::uint32_t time);
std::string SqlTimeStampText(std::int32_t days, std::uint32_t time);

double SqlToOleDate(std::int32_t days, std::uint32_t time);
// Rounds to the nearest 1/10000 s.
void OleDateToSql(double date, std::int32_t& days, std::uint32_t& time);
