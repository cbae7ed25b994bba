#include "base/bcd.h"

#include <cstring>

namespace ds {

uint32_t BcdLength(uint32_t precision) {
  if (precision == 0) return BcdLength(kMaxBcdDigits);
  return precision / 2 + (precision & 1) + 2;
}

DSResult NormaliseBcd(const uint8_t* value, uint32_t precision, uint32_t scale, uint8_t* out) {
  if (value == nullptr || out == nullptr) return ERR_INVALID_PARAMETER;
  const uint32_t digits = precision == 0 ? kMaxBcdDigits : precision;
  if (digits > kMaxBcdDigits || scale > digits || scale > kBcdScaleMask) return ERR_INVALID_PARAMETER;

  const uint32_t inDigits = value[0];
  const uint32_t inScale = BcdScale(value);
  const bool negative = BcdIsNegative(value);
  if (inDigits > kMaxBcdDigits) return ERR_INVALID_PARAMETER;

  // Input digit i moves to output digit i + shift, where shift is the
  // difference in the number of digits before the point. Everything is read
  // before `out` is written, so `out` may be `value` itself.
  uint8_t result[kMaxBcdDigits] = {};
  const int shift = static_cast<int>(digits - scale) - static_cast<int>(inDigits - inScale);
  bool nonZero = false;
  for (uint32_t i = 0; i < inDigits; ++i) {
    const uint8_t digit = BcdDigit(value, i);
    if (digit > 9) return ERR_INVALID_PARAMETER;
    const int target = static_cast<int>(i) + shift;
    if (target < 0) {
      if (digit != 0) return ERR_OUT_OF_RANGE;
      continue;
    }
    if (target >= static_cast<int>(digits)) continue;  // beyond the scale: dropped
    result[target] = digit;
    nonZero = nonZero || digit != 0;
  }

  // A value whose digits are all zero is written as a positive zero, so that
  // equal values have equal bytes.
  std::memset(out, 0, BcdLength(digits));
  out[0] = static_cast<uint8_t>(digits);
  out[1] = static_cast<uint8_t>(scale | (negative && nonZero ? kBcdSignBits : 0));
  for (uint32_t j = 0; j < digits; ++j) PutBcdDigit(out, j, result[j]);
  return DS_OK;
}

}  // namespace ds
