// The engine's calendar, shared by expressions and packets. A date is a day
// number: 1 January of year 1 is day 1, in the proleptic Gregorian calendar,
// and day 0 stands for no date (year, month and day 0). A time is
// milliseconds since midnight; a timestamp a double of day number ×
// 86 400 000 + milliseconds.
//
// Every function is pure and takes any input: a day number, year or
// timestamp out of range gives a documented result or false, never a read
// outside the month table.
#pragma once

#include <cstdint>

namespace ds {

inline constexpr double kMillisecondsPerDay = 86400000.0;

struct CivilDate {
  int32_t year = 0;
  uint32_t month = 0;  // 1 to 12; 0 with year and day 0 for day number 0
  uint32_t day = 0;
};

bool IsLeapYear(int64_t year);
// REQUIRES: month 1 to 12.
uint32_t DaysInMonth(int64_t year, uint32_t month);

// Day number 0 and below decode to year 0, month 0, day 0.
CivilDate DateFromDayNumber(int64_t dayNumber);

// The day number of a year, month (1 to 12) and day: the day of the year plus
// the days of the years before. A day beyond its month's length runs into the
// next months, day 0 is the last day of the month before. Month 0 counts as
// January; a month above 12 counts the whole year before the day.
int64_t DayNumberFromDate(int64_t year, uint32_t month, int64_t day);

// Splits a timestamp into a day number and milliseconds since midnight
// (0 to 86 399 999). False for a value that is not finite or whose day
// number does not fit 32 bits.
bool SplitTimestamp(double timestamp, int64_t* days, int64_t* milliseconds);

// The SQL timestamp of a value: i16 year, u16 month, day, hour, minute,
// second, u32 fraction in milliseconds, 16 bytes as stored.
struct SqlTimestamp {
  int16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t fraction;
};
static_assert(sizeof(SqlTimestamp) == 16);

// Milliseconds of the time of day of a SQL timestamp.
int64_t SqlTimeOfDay(const SqlTimestamp& value);

// The milliseconds of a SQL timestamp counted from day 0: its date part as a
// day number × 86 400 000 plus its time of day. False for a month outside 1
// to 12.
bool SqlTimestampMilliseconds(const SqlTimestamp& value, double* milliseconds);

// The SQL timestamp of milliseconds counted from day 0 (the inverse of the
// above, the fraction truncated to whole milliseconds). False for a value
// that cannot be split or whose year does not fit 16 bits.
bool SqlTimestampFromMilliseconds(double milliseconds, SqlTimestamp* value);

// The order of two SQL timestamps: year, month, day, hour, minute and second
// as unsigned 16-bit numbers, then the fraction as a signed 32-bit number.
int CompareSqlTimestamps(const SqlTimestamp& a, const SqlTimestamp& b);

}  // namespace ds
