/*
 * Finds built-in functions by name and computes the scalar ones on raw stored bytes. The text
 * functions work out which stretch of the input to keep and hand it to one bounded copy, which
 * cuts it to the slot and zeroes the rest. Date and time parts first turn a day number or a
 * millisecond count into calendar or clock fields, then pick one of them. The two clock functions
 * share one checked reading and differ only in how they store it. Aggregates are merely named and
 * classified here.
 */
#include "expr/builtin_functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/calendar.h"
#include "base/unaligned.h"
#include "expr/case_tables.h"
#include "expr/local_clock.h"
#include "storage/field_descriptor.h"

namespace ds {

namespace {

struct BuiltinName {
  std::string_view name;
  Builtin builtin;
};

// Two spellings may share one function, as triml and trimleft do. The parentheses and star of
// count(*) are part of its name, so it matches only as a whole.
constexpr BuiltinName kBuiltins[] = {
    {"upper", Builtin::kUpper},
    {"lower", Builtin::kLower},
    {"trim", Builtin::kTrim},
    {"triml", Builtin::kTrimLeading},
    {"trimleft", Builtin::kTrimLeading},
    {"trimt", Builtin::kTrimTrailing},
    {"trimright", Builtin::kTrimTrailing},
    {"substring", Builtin::kSubstring},
    {"year", Builtin::kYear},
    {"month", Builtin::kMonth},
    {"day", Builtin::kDay},
    {"hour", Builtin::kHour},
    {"minute", Builtin::kMinute},
    {"second", Builtin::kSecond},
    {"date", Builtin::kDate},
    {"time", Builtin::kTime},
    {"getdate", Builtin::kGetDate},
    {"getsqldate", Builtin::kGetSqlDate},
    {"sum", Builtin::kSum},
    {"min", Builtin::kMin},
    {"max", Builtin::kMax},
    {"avg", Builtin::kAvg},
    {"count", Builtin::kCount},
    {"count(*)", Builtin::kCountAll},
};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, whatever the locale; bytes outside A to Z must match exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

constexpr int64_t kMillisecondsPerHour = 3600000;
constexpr int64_t kMillisecondsPerMinute = 60000;

struct TimeOfDay {
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t rest = 0;  // milliseconds within the minute
};

// A time outside one day (86 400 000 or more, or negative) has no parts:
// they are all 0.
TimeOfDay SplitTime(int64_t milliseconds) {
  TimeOfDay t;
  if (milliseconds < 0 || milliseconds >= static_cast<int64_t>(kMillisecondsPerDay)) return t;
  // For 45296789: hour 12 takes 43200000, minute 34 takes 2040000 of what remains, and rest is
  // 56789.
  t.hour = milliseconds / kMillisecondsPerHour;
  t.minute = (milliseconds - t.hour * kMillisecondsPerHour) / kMillisecondsPerMinute;
  t.rest = milliseconds - t.hour * kMillisecondsPerHour - t.minute * kMillisecondsPerMinute;
  return t;
}

// Whatever is not year or month comes out as the day, so callers must pass a date part.
double DatePartOf(Builtin part, const CivilDate& date) {
  switch (part) {
    case Builtin::kYear:
      return date.year;
    case Builtin::kMonth:
      return date.month;
    default:
      return date.day;
  }
}

// Seconds keep their fraction: a rest of 56789 gives 56.789.
double TimePartOf(Builtin part, const TimeOfDay& t) {
  switch (part) {
    case Builtin::kHour:
      return static_cast<double>(t.hour);
    case Builtin::kMinute:
      return static_cast<double>(t.minute);
    default:
      return static_cast<double>(t.rest) / 1000.0;
  }
}

bool IsDatePart(Builtin part) { return part == Builtin::kYear || part == Builtin::kMonth || part == Builtin::kDay; }

// Keeps the last byte of the slot for a NUL: 8 characters into a slot of 5 copy 4 and zero 1. A
// slot of size 0 is not touched. Returns the number of characters copied, which may be less than
// `length`.
size_t Fill(uint8_t* out, size_t size, const char* from, size_t length) {
  const size_t n = size > 0 ? std::min(length, size - 1) : 0;
  if (n > 0) std::memmove(out, from, n);
  if (size > n) std::memset(out + n, 0, size - n);
  return n;
}

// The clock's reading, when it names a real moment.
bool ReadClock(LocalDateTime* now) {
  *now = ReadLocalClock();
  // The month is checked before DaysInMonth uses it. The year bounds are those of the 16-bit year
  // field in a SQL timestamp.
  return now->month >= 1 && now->month <= 12 && now->day >= 1 && now->day <= DaysInMonth(now->year, now->month) &&
         now->hour < 24 && now->minute < 60 && now->second < 60 && now->millisecond < 1000 && now->year >= INT16_MIN &&
         now->year <= INT16_MAX;
}

}  // namespace

bool FindBuiltin(std::string_view name, Builtin* builtin) {
  for (const BuiltinName& entry : kBuiltins) {
    if (SameNameIgnoringCase(name, entry.name)) {
      *builtin = entry.builtin;
      return true;
    }
  }
  return false;
}

// Whatever is not listed counts as scalar, so a new aggregate must be added here as well as to the
// name table.
bool IsAggregate(Builtin builtin) {
  switch (builtin) {
    case Builtin::kSum:
    case Builtin::kMin:
    case Builtin::kMax:
    case Builtin::kAvg:
    case Builtin::kCount:
    case Builtin::kCountAll:
      return true;
    default:
      return false;
  }
}

void ChangeCase(const char* text, size_t length, bool upper, uint8_t* out, size_t size) {
  const size_t n = Fill(out, size, text, length);
  // Runs over the characters Fill copied, not over `length`, which may exceed the slot. The
  // mapping is byte for byte, so the text keeps its length.
  for (size_t i = 0; i < n; ++i) out[i] = upper ? UpperCase1251(out[i]) : LowerCase1251(out[i]);
}

// Moves two bounds inward and copies what lies between them. Both loops stop when the bounds meet,
// so a text made only of `c` becomes empty. Trimming x from both ends of "xxabx" gives begin 2 and
// end 4, hence "ab".
void TrimText(const char* text, size_t length, char c, bool leading, bool trailing, uint8_t* out, size_t size) {
  size_t begin = 0;
  size_t end = length;
  if (c != '\0') {
    if (leading) {
      while (begin < end && text[begin] == c) ++begin;
    }
    if (trailing) {
      while (end > begin && text[end - 1] == c) --end;
    }
  }
  Fill(out, size, text + begin, end - begin);
}

// Stays in double until the range checks have passed, because converting a double that does not
// fit size_t is undefined behaviour.
void Substring(const char* text, size_t length, double start, double count, uint8_t* out, size_t size) {
  const double first = std::trunc(start);
  const double most = std::trunc(count);
  // Comparisons with NaN are false, so NaN gives the empty string too.
  if (!(first >= 1) || !(first <= static_cast<double>(length)) || !(most >= 1)) {
    Fill(out, size, text, 0);
    return;
  }
  const size_t from = static_cast<size_t>(first) - 1;
  const size_t available = length - from;
  // With length 5, start 2.7 and count 10, `from` is 1, `available` is 4 and n is 4. An infinite
  // count takes the first branch and is never converted.
  const size_t n = most >= static_cast<double>(available) ? available : static_cast<size_t>(most);
  Fill(out, size, text + from, n);
}

bool DatePart(Builtin part, uint32_t type, const uint8_t* value, double* out) {
  switch (type) {
    case FT_DATE: {
      *out = DatePartOf(part, DateFromDayNumber(Load<int32_t>(value)));
      return true;
    }
    case FT_TIME: {
      *out = TimePartOf(part, SplitTime(Load<int32_t>(value)));
      return true;
    }
    // Both halves are split off, but only the one that `part` belongs to is used. A failed split
    // returns before `out` is written.
    case FT_TIMESTAMP: {
      const double stamp = Load<double>(value);
      int64_t days;
      int64_t milliseconds;
      if (!SplitTimestamp(stamp, &days, &milliseconds)) return false;
      *out = IsDatePart(part) ? DatePartOf(part, DateFromDayNumber(days)) : TimePartOf(part, SplitTime(milliseconds));
      return true;
    }
    case FT_SQL_TIMESTAMP: {
      // Its own fields, as stored; Second is the whole seconds.
      const SqlTimestamp sql = Load<SqlTimestamp>(value);
      switch (part) {
        case Builtin::kYear:
          *out = sql.year;
          return true;
        case Builtin::kMonth:
          *out = sql.month;
          return true;
        case Builtin::kDay:
          *out = sql.day;
          return true;
        case Builtin::kHour:
          *out = sql.hour;
          return true;
        case Builtin::kMinute:
          *out = sql.minute;
          return true;
        default:
          *out = sql.second;
          return true;
      }
    }
    default:
      return false;
  }
}

bool LocalTimestamp(double* out) {
  LocalDateTime now;
  if (!ReadClock(&now)) return false;
  const int64_t day = DayNumberFromDate(now.year, now.month, now.day);
  // At 12:34:56.789 this is 754 * 60000 + 56000 + 789 = 45296789, the count that SplitTime takes
  // apart again.
  const int64_t milliseconds =
      (int64_t{now.hour} * 60 + now.minute) * kMillisecondsPerMinute + int64_t{now.second} * 1000 + now.millisecond;
  *out = static_cast<double>(day) * kMillisecondsPerDay + static_cast<double>(milliseconds);
  return true;
}

bool LocalSqlTimestamp(uint8_t* out) {
  LocalDateTime now;
  if (!ReadClock(&now)) return false;
  // ReadClock has refused years outside the int16_t range, so the year survives the narrowing.
  const SqlTimestamp sql{static_cast<int16_t>(now.year),
                         static_cast<uint16_t>(now.month),
                         static_cast<uint16_t>(now.day),
                         static_cast<uint16_t>(now.hour),
                         static_cast<uint16_t>(now.minute),
                         static_cast<uint16_t>(now.second),
                         now.millisecond};
  Store<SqlTimestamp>(out, sql);
  return true;
}

}  // namespace ds
