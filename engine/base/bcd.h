// Packed decimal (BCD) values, as records, packets and expressions hold them:
// byte 0 the number of digits (at most 64), byte 1 the scale in bits 0-5 and
// the sign in bits 6-7, then the digits two per byte, high nibble first. A
// negative value is written with both sign bits set; either bit set (byte 1
// of 64 or more) reads as negative, so values whose producer sets only bit 7
// read correctly too. A nibble above 9 makes the value malformed; readers
// that accept any bytes check the digits they take.
//
// The digit accessors are unchecked: callers know the value's length first.
#pragma once

#include <cstdint>

#include "base/result_codes.h"

namespace ds {

inline constexpr uint32_t kMaxBcdDigits = 64;
inline constexpr uint8_t kBcdScaleMask = 0x3F;
inline constexpr uint8_t kBcdSignBits = 0xC0;

// Stored length of a BCD value of `precision` digits: precision/2 rounded up
// plus 2; 34 for precision 0.
uint32_t BcdLength(uint32_t precision);

inline uint32_t BcdScale(const uint8_t* value) { return value[1] & kBcdScaleMask; }
inline bool BcdIsNegative(const uint8_t* value) { return (value[1] & kBcdSignBits) != 0; }

// Digit i, 0 being the first stored digit: a nibble, 0 to 15.
// REQUIRES: the value has at least 2 + i / 2 + 1 bytes.
inline uint8_t BcdDigit(const uint8_t* value, uint32_t i) {
  const uint8_t pair = value[2 + i / 2];
  return (i % 2 == 0) ? pair >> 4 : pair & 0x0F;
}

// Sets digit i of a value whose digit bytes start zeroed.
// REQUIRES: digit <= 9; the nibble of digit i is zero; the value has at least
// 2 + i / 2 + 1 bytes.
inline void PutBcdDigit(uint8_t* value, uint32_t i, uint8_t digit) {
  value[2 + i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(digit << 4) : digit;
}

// Normalises a BCD value to `precision` digits with `scale` after the point
// into `out` (BcdLength(precision) bytes; `out` may be `value`). Precision 0
// means 64 digits. Digits are realigned around the point, missing digits are
// zero, digits beyond the scale are dropped, and a zero is never negative.
// ERR_OUT_OF_RANGE when a non-zero digit would be lost on the left;
// ERR_INVALID_PARAMETER for a precision above 64, a scale above the precision,
// or a value with more than 64 digits or a nibble above 9. Nothing is written
// on failure.
// REQUIRES: `value` holds the bytes its digit count names.
DSResult NormaliseBcd(const uint8_t* value, uint32_t precision, uint32_t scale, uint8_t* out);

}  // namespace ds
