// The engine's built-in functions: their names, and the computations of the
// scalar ones on stored bytes. The compiler checks argument counts and types
// and the evaluator calls these; the aggregates' accumulators are in
// aggregate.cpp.
//
// Every computation writes at most `size` bytes to `out` and reads its input
// only within the lengths it is given, so a value without its NUL, a slot of
// size 0 or any start and length of substring is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ds {

enum class Builtin : uint8_t {
  kUpper,
  kLower,
  kTrim,
  kTrimLeading,   // triml, trimleft
  kTrimTrailing,  // trimt, trimright
  kSubstring,
  kYear,
  kMonth,
  kDay,
  kHour,
  kMinute,
  kSecond,
  kDate,
  kTime,
  kGetDate,
  kGetSqlDate,
  kSum,
  kMin,
  kMax,
  kAvg,
  kCount,
  kCountAll,  // count(*), which travels as a function named "COUNT(*)"
};

// The function of a name, matched without regard to case; false for a name
// the engine does not know.
bool FindBuiltin(std::string_view name, Builtin* builtin);

bool IsAggregate(Builtin builtin);

// upper and lower: the first `length` characters of `text`, each mapped to
// its Windows-1251 upper or lower case, then zeros to fill `size` bytes.
void ChangeCase(const char* text, size_t length, bool upper, uint8_t* out, size_t size);

// The trims: `text` without the leading and/or trailing characters equal to
// `c` (a NUL trims nothing), then zeros to fill `size` bytes.
void TrimText(const char* text, size_t length, char c, bool leading, bool trailing, uint8_t* out, size_t size);

// substring: the characters from the 1-based position trunc(start), at most
// trunc(count) of them (pass +infinity for no count); empty for a start below
// 1 or beyond the text, for a count below 1 and for NaN. Zeros fill `size`.
void Substring(const char* text, size_t length, double start, double count, uint8_t* out, size_t size);

// Year, Month, Day, Hour, Minute and Second of a stored date, time,
// timestamp or SQL timestamp (`type`). False (a null result) for a timestamp
// that cannot be split.
bool DatePart(Builtin part, uint32_t type, const uint8_t* value, double* out);

// getdate and getsqldate: the local clock as a timestamp or as a SQL
// timestamp (16 bytes). False (a null result) when the clock gives a date or
// time that does not exist.
bool LocalTimestamp(double* out);
bool LocalSqlTimestamp(uint8_t* out);

}  // namespace ds
