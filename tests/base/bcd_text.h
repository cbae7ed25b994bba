// BCD test values written and read as text: "-12.50" is precision 4, scale
// 2, negative.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bcd.h"

namespace ds {

// A BCD value from text such as "-12.50": precision = number of digits,
// scale = digits after the point.
inline std::vector<uint8_t> Bcd(std::string_view text) {
  bool negative = false;
  std::string digits;
  size_t point = std::string::npos;
  for (char c : text) {
    if (c == '-') negative = true;
    if (c == '.') point = digits.size();
    if (c >= '0' && c <= '9') digits += c;
  }
  const uint32_t precision = static_cast<uint32_t>(digits.size());
  const uint32_t scale = point == std::string::npos ? 0 : static_cast<uint32_t>(precision - point);
  std::vector<uint8_t> value(BcdLength(precision), 0);
  value[0] = static_cast<uint8_t>(precision);
  value[1] = static_cast<uint8_t>(scale | (negative ? kBcdSignBits : 0));
  for (uint32_t i = 0; i < precision; ++i) value[2 + i / 2] |= (digits[i] - '0') << (i % 2 == 0 ? 4 : 0);
  return value;
}

// Every digit of a BCD value, with the point and the sign.
inline std::string BcdText(const uint8_t* value) {
  const uint32_t precision = value[0];
  const uint32_t scale = value[1] & kBcdScaleMask;
  std::string text = (value[1] & kBcdSignBits) ? "-" : "";
  for (uint32_t i = 0; i < precision; ++i) {
    if (scale != 0 && i == precision - scale) text += '.';
    const uint8_t byte = value[2 + i / 2];
    text += static_cast<char>('0' + (i % 2 == 0 ? byte >> 4 : byte & 0x0F));
  }
  return text;
}

}  // namespace ds
