// Packed decimal (BCD) values: byte 0 the number of digits, byte 1 the scale
// in bits 0-5 and the sign in bits 6-7, then the digits two per byte, high
// nibble first. A negative value is written with both sign bits set (0xC0);
// on reading, either bit marks a negative value (byte 1 of 64 or more), so
// values whose producer sets only bit 7 read correctly too.
#include <cstring>

#include "storage/field_layout.h"

namespace ds {

uint32_t BcdLength(uint32_t precision) {
  if (precision == 0) return BcdLength(kMaxBcdDigits);
  return precision / 2 + (precision & 1) + 2;
}

uint32_t BcdFieldPrecision(const FieldDescriptor& field) {
  if (field.Units1 != 0 && field.Units1 <= kMaxBcdDigits && BcdLength(field.Units1) == field.FieldLength) {
    return field.Units1;
  }
  // A field declared with precision 0 takes 34 bytes, and the layout then
  // raises its Units1 to 1. Its value keeps every digit those bytes hold.
  if (field.Units1 <= 1 && field.FieldLength == BcdLength(0)) return kMaxBcdDigits;
  return 0;
}

DSResult NormaliseBcd(const uint8_t* value, uint32_t precision, uint32_t scale, uint8_t* out) {
  if (value == nullptr || out == nullptr) return ERR_INVALID_PARAMETER;
  const uint32_t digits = precision == 0 ? kMaxBcdDigits : precision;
  if (digits > kMaxBcdDigits || scale > digits || scale > kBcdScaleMask) return ERR_INVALID_PARAMETER;

  const uint32_t inDigits = value[0];
  const uint32_t inScale = value[1] & kBcdScaleMask;
  const bool negative = (value[1] & kBcdSignBits) != 0;
  if (inDigits > kMaxBcdDigits) return ERR_INVALID_PARAMETER;

  // Input digit i moves to output digit i + shift, where shift is the
  // difference in the number of digits before the point. Everything is read
  // before `out` is written, so `out` may be `value` itself.
  uint8_t result[kMaxBcdDigits] = {};
  const int shift = static_cast<int>(digits - scale) - static_cast<int>(inDigits - inScale);
  bool nonZero = false;
  for (uint32_t i = 0; i < inDigits; ++i) {
    const uint8_t byte = value[2 + i / 2];
    const uint8_t digit = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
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
  const uint32_t length = BcdLength(digits);
  std::memset(out, 0, length);
  out[0] = static_cast<uint8_t>(digits);
  out[1] = static_cast<uint8_t>(scale | (negative && nonZero ? kBcdSignBits : 0));
  for (uint32_t j = 0; j < digits; ++j) {
    out[2 + j / 2] |= (j % 2 == 0) ? result[j] << 4 : result[j];
  }
  return DS_OK;
}

}  // namespace ds
