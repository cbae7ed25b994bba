// Packed decimal values in expressions: conversions to and from float and
// equality by decimal value. Values are read only within the size given; a
// value whose digit count does not fit it, or that holds a nibble above 9, is
// not a number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ds {

// False when the bytes are not a valid BCD value.
bool BcdToDouble(const uint8_t* value, size_t size, double* out);

// Writes x rounded to `scale` places as a BCD of `precision` digits (1 to 64)
// into `out` (BcdLength(precision) bytes). False when x is not finite or has
// more digits before the point than precision − scale allows.
bool DoubleToBcd(double x, uint32_t precision, uint32_t scale, uint8_t* out);

// As BcdToDouble and DoubleToBcd, in extended precision (the 64-bit
// mantissa of long double where the platform has it), for the running sums
// and averages of decimal aggregates.
bool BcdToLongDouble(const uint8_t* value, size_t size, long double* out);
bool LongDoubleToBcd(long double x, uint32_t precision, uint32_t scale, uint8_t* out);

// The order of two valid values by decimal value: negative, 0 or positive.
// False when either is not a valid BCD value.
bool CompareBcdValues(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize, int* order);

// True when both are valid and have the same decimal value (trailing zeros
// after the point and the sign of zero do not count).
bool BcdValuesEqual(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize);

}  // namespace ds
