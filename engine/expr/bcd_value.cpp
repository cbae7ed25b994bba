#include "expr/bcd_value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/bcd.h"

namespace ds {

namespace {

// The digits of a valid value, most significant first, with its scale and
// sign. False for a value that does not fit `size` or is malformed.
bool ReadDigits(const uint8_t* value, size_t size, std::string* digits, uint32_t* scale, bool* negative) {
  if (size < 2) return false;
  const uint32_t count = value[0];
  *scale = BcdScale(value);
  *negative = BcdIsNegative(value);
  if (count > kMaxBcdDigits || *scale > count || 2 + (count + 1) / 2 > size) return false;
  digits->clear();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t digit = BcdDigit(value, i);
    if (digit > 9) return false;
    digits->push_back(static_cast<char>('0' + digit));
  }
  return true;
}

// "-123.45" style text without leading or trailing zeros; "0" for zero.
bool CanonicalText(const uint8_t* value, size_t size, std::string* text) {
  std::string digits;
  uint32_t scale = 0;
  bool negative = false;
  if (!ReadDigits(value, size, &digits, &scale, &negative)) return false;
  std::string whole = digits.substr(0, digits.size() - scale);
  std::string fraction = digits.substr(digits.size() - scale);
  whole.erase(0, whole.find_first_not_of('0') == std::string::npos ? whole.size() : whole.find_first_not_of('0'));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (whole.empty() && fraction.empty()) {
    text->assign(1, '0');
    return true;
  }
  *text = (negative ? "-" : "") + whole + "." + fraction;
  return true;
}

// The order of two canonical texts by value.
int CompareCanonical(const std::string& a, const std::string& b) {
  const bool aNegative = a[0] == '-';
  const bool bNegative = b[0] == '-';
  if (aNegative != bNegative) return aNegative ? -1 : 1;
  // Zero is written "0"; read it as no whole digits and no fraction.
  const std::string_view x = a == "0" ? std::string_view(".") : std::string_view(a).substr(aNegative ? 1 : 0);
  const std::string_view y = b == "0" ? std::string_view(".") : std::string_view(b).substr(bNegative ? 1 : 0);
  // Magnitudes: more whole digits is larger; then digit by digit, a missing
  // fraction digit reading as 0.
  const size_t xWhole = std::min(x.find('.'), x.size());
  const size_t yWhole = std::min(y.find('.'), y.size());
  int magnitude = 0;
  if (xWhole != yWhole) {
    magnitude = xWhole < yWhole ? -1 : 1;
  } else {
    for (size_t i = 0; magnitude == 0 && i < std::max(x.size(), y.size()); ++i) {
      const char c = i < x.size() ? x[i] : '0';
      const char d = i < y.size() ? y[i] : '0';
      if (c != d) magnitude = c < d ? -1 : 1;
    }
  }
  return aNegative ? -magnitude : magnitude;
}

}  // namespace

bool BcdToDouble(const uint8_t* value, size_t size, double* out) {
  long double x;
  if (!BcdToLongDouble(value, size, &x)) return false;
  *out = static_cast<double>(x);
  return true;
}

bool BcdToLongDouble(const uint8_t* value, size_t size, long double* out) {
  std::string digits;
  uint32_t scale = 0;
  bool negative = false;
  if (!ReadDigits(value, size, &digits, &scale, &negative)) return false;
  long double x = 0;
  for (char c : digits) x = x * 10 + (c - '0');
  x /= std::pow(10.0L, static_cast<long double>(scale));
  *out = negative ? -x : x;
  return true;
}

bool DoubleToBcd(double x, uint32_t precision, uint32_t scale, uint8_t* out) {
  // Every double is exactly a long double, and its decimal digits are the same.
  return LongDoubleToBcd(x, precision, scale, out);
}

bool LongDoubleToBcd(long double x, uint32_t precision, uint32_t scale, uint8_t* out) {
  if (!std::isfinite(x) || precision == 0 || precision > kMaxBcdDigits || scale > precision) return false;
  // Values that need more digits than a BCD holds are refused below; this
  // bound keeps the text of the others within the buffer.
  if (std::fabs(x) >= 1e70L) return false;
  char text[160];
  const int written = std::snprintf(text, sizeof text, "%.*Lf", static_cast<int>(scale), std::fabs(x));
  if (written <= 0 || static_cast<size_t>(written) >= sizeof text) return false;
  std::string digits;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  }
  // Leading zeros do not count against the precision.
  while (digits.size() > scale && digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  if (digits.size() > precision) return false;
  digits.insert(0, precision - digits.size(), '0');
  const uint32_t length = BcdLength(precision);
  std::memset(out, 0, length);
  out[0] = static_cast<uint8_t>(precision);
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  out[1] = static_cast<uint8_t>(scale | (x < 0 && !zero ? kBcdSignBits : 0));
  for (uint32_t i = 0; i < precision; ++i) PutBcdDigit(out, i, static_cast<uint8_t>(digits[i] - '0'));
  return true;
}

bool CompareBcdValues(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize, int* order) {
  std::string x;
  std::string y;
  if (!CanonicalText(a, aSize, &x) || !CanonicalText(b, bSize, &y)) return false;
  *order = CompareCanonical(x, y);
  return true;
}

bool BcdValuesEqual(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
  std::string x;
  std::string y;
  return CanonicalText(a, aSize, &x) && CanonicalText(b, bSize, &y) && x == y;
}

}  // namespace ds
