/*
 * Converts between calendar dates, day numbers and millisecond timestamps, using Gregorian leap
 * rules throughout. Day 1 is 1 January of year 1. A timestamp is split into a day number and the
 * milliseconds within that day, and the SQL conversions combine this split with the date functions
 * in either direction. Nothing is kept between calls.
 */
#include "base/calendar.h"

#include <cmath>

namespace ds {

namespace {

constexpr uint32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Each length includes its leap days: 400 * 365 + 97, 100 * 365 + 24 and 4 * 365 + 1.
constexpr int64_t kDaysIn400Years = 146097;
constexpr int64_t kDaysIn100Years = 36524;
constexpr int64_t kDaysIn4Years = 1461;

}  // namespace

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
uint32_t DaysInMonth(int64_t year, uint32_t month) {
  return month == 2 && IsLeapYear(year) ? 29 : kMonthDays[month - 1];
}

CivilDate DateFromDayNumber(int64_t dayNumber) {
  CivilDate date;
  if (dayNumber <= 0) return date;
  int64_t days = dayNumber - 1;  // days since 1 January of year 1
  int64_t year = 1 + 400 * (days / kDaysIn400Years);
  days %= kDaysIn400Years;
  int64_t centuries = days / kDaysIn100Years;
  // Day 146097 leaves 146096 days, which is 4 * 36524. Capping at 3 keeps it in year 400, as 31
  // December, instead of starting a fifth century.
  if (centuries == 4) centuries = 3;  // the last day of a 400-year cycle
  year += 100 * centuries;
  days -= centuries * kDaysIn100Years;
  year += 4 * (days / kDaysIn4Years);
  days %= kDaysIn4Years;
  int64_t years = days / 365;
  if (years == 4) years = 3;  // the last day of a leap year
  year += years;
  days -= years * 365;
  uint32_t month = 1;
  while (days >= DaysInMonth(year, month)) {
    days -= DaysInMonth(year, month);
    ++month;
  }
  date.year = static_cast<int32_t>(year);
  date.month = month;
  date.day = static_cast<uint32_t>(days + 1);
  return date;
}

// The day is added unchecked, so 32 January gives the same number as 1 February.
int64_t DayNumberFromDate(int64_t year, uint32_t month, int64_t day) {
  int64_t dayOfYear = day;
  for (uint32_t m = 1; m < month && m <= 12; ++m) dayOfYear += DaysInMonth(year, m);
  const int64_t before = year - 1;
  return dayOfYear + before * 365 + before / 4 - before / 100 + before / 400;
}

bool SplitTimestamp(double timestamp, int64_t* days, int64_t* milliseconds) {
  // Beyond this no day number fits 32 bits.
  constexpr double kLimit = 4.0e9 * kMillisecondsPerDay;
  // Negated so that a NaN, which fails every comparison, is refused too.
  if (!(std::fabs(timestamp) < kLimit)) return false;
  double d = std::trunc(timestamp / kMillisecondsPerDay);
  double ms = std::trunc(timestamp - d * kMillisecondsPerDay);
  // Borrows a day so the remainder is never negative: -1 becomes day -1 with 86399999
  // milliseconds.
  if (ms < 0) {
    d -= 1;
    ms += kMillisecondsPerDay;
  }
  // A remainder of a full day is carried over, which keeps the time of day below 24 hours.
  if (ms > kMillisecondsPerDay - 1) {
    ms -= kMillisecondsPerDay;
    d += 1;
  }
  *days = static_cast<int64_t>(d);
  *milliseconds = static_cast<int64_t>(ms);
  return true;
}

// The fraction counts milliseconds: 23:59:59.999 gives 86399999.
int64_t SqlTimeOfDay(const SqlTimestamp& value) {
  return (int64_t{value.hour} * 60 + value.minute) * 60000 + int64_t{value.second} * 1000 + value.fraction;
}

bool SqlTimestampMilliseconds(const SqlTimestamp& value, double* milliseconds) {
  if (value.month < 1 || value.month > 12) return false;
  const int64_t days = DayNumberFromDate(value.year, value.month, value.day);
  *milliseconds = static_cast<double>(days) * kMillisecondsPerDay + static_cast<double>(SqlTimeOfDay(value));
  return true;
}

bool SqlTimestampFromMilliseconds(double milliseconds, SqlTimestamp* value) {
  int64_t days;
  int64_t rest;
  if (!SplitTimestamp(milliseconds, &days, &rest)) return false;
  const CivilDate date = DateFromDayNumber(days);
  // The year must fit the 16-bit field. Both checks come before the first write, so a failure
  // leaves `value` untouched.
  if (date.year > INT16_MAX) return false;
  value->year = static_cast<int16_t>(date.year);
  value->month = static_cast<uint16_t>(date.month);
  value->day = static_cast<uint16_t>(date.day);
  value->hour = static_cast<uint16_t>(rest / 3600000);
  value->minute = static_cast<uint16_t>(rest / 60000 % 60);
  value->second = static_cast<uint16_t>(rest / 1000 % 60);
  value->fraction = static_cast<uint32_t>(rest % 1000);
  return true;
}

// Compares field by field, most significant first, without normalising: hour 24 differs from hour
// 0 of the next day.
int CompareSqlTimestamps(const SqlTimestamp& a, const SqlTimestamp& b) {
  const uint16_t x[6] = {static_cast<uint16_t>(a.year), a.month, a.day, a.hour, a.minute, a.second};
  const uint16_t y[6] = {static_cast<uint16_t>(b.year), b.month, b.day, b.hour, b.minute, b.second};
  for (int i = 0; i < 6; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  const int32_t f = static_cast<int32_t>(a.fraction);
  const int32_t g = static_cast<int32_t>(b.fraction);
  return f < g ? -1 : f > g ? 1 : 0;
}

}  // namespace ds
