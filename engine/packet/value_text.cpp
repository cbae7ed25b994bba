/*
 * Converts packet values to the text that XML carries, and such text back to packet bytes.
 * FormatValueText and ParseValueText are the entry points: they handle the count and elements of
 * array values themselves and pass single values to FormatScalar or ParseScalar, which choose a
 * helper by type code. Formatting appends to the caller's string, and an error may leave part of a
 * value there. Parsing clears its output first and has three outcomes: bytes, an error, or DS_OK
 * with the blank flag set when the text holds no value. The date, time and decimal helpers come in
 * pairs that share a text form, so a change to one side usually needs the same change on the
 * other.
 */
#include "packet/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/bcd.h"
#include "base/calendar.h"
#include "base/code_page.h"
#include "base/unaligned.h"
#include "packet/packet_format.h"
#include "packet/xml_chars.h"

namespace ds {

namespace {

constexpr int64_t kMsPerDay = 86400000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ---- Integers ----------------------------------------------------------------------

int64_t LoadSigned(const uint8_t* data, uint32_t size) {
  // Each narrow load is cast to the signed type of its own width before it widens, so the byte
  // 0xFF gives -1 and not 255. Sizes other than 1, 2 and 4 read eight bytes, which is why callers
  // test IsIntegerSize first.
  switch (size) {
    case 1:
      return static_cast<int8_t>(data[0]);
    case 2:
      return static_cast<int16_t>(LoadU16(data));
    case 4:
      return static_cast<int32_t>(LoadU32(data));
    default:
      return static_cast<int64_t>(LoadU64(data));
  }
}

uint64_t LoadUnsigned(const uint8_t* data, uint32_t size) {
  switch (size) {
    case 1:
      return data[0];
    case 2:
      return LoadU16(data);
    case 4:
      return LoadU32(data);
    default:
      return LoadU64(data);
  }
}

// Appends the low `size` bytes, lowest first, and drops the rest: 300 stored in one byte becomes
// 44. A size above 8 would shift by the full width of the value, which is undefined.
void StoreInteger(uint64_t value, uint32_t size, std::vector<uint8_t>* out) {
  for (uint32_t i = 0; i < size; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool IsIntegerSize(uint32_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// A number is present when a digit comes before any ASCII letter.
bool NumberPresent(std::string_view text) {
  // Signs, spaces and punctuation are passed over, so " -7" counts as a number while "INF" does
  // not, and callers report the latter as blank.
  for (char c : text) {
    if (IsDigit(c)) return true;
    if (IsAsciiLetter(c)) return false;
  }
  return false;
}

// Leading spaces, a sign and decimal digits; the value wraps as the integer
// of the field's size would.
uint64_t ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  // A sign of either kind is consumed here, but only a minus is remembered.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  // Negating in unsigned arithmetic avoids signed overflow. "-1" becomes all one bits, and
  // StoreInteger then keeps as many bytes as the field has, FF FF for a two-byte one.
  return negative ? uint64_t{0} - value : value;
}

// Leading digits at `from` as a number, at most `maxDigits` of them.
int LeadingNumber(std::string_view text, size_t from, size_t maxDigits = 9) {
  // Nine digits at most keep the result below the limit of a 32-bit int. Without any digit at
  // `from` the result is 0.
  int value = 0;
  for (size_t i = from; i < text.size() && i - from < maxDigits && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

void AppendInteger(int64_t value, std::string* out) {
  // The longest 64-bit number takes 20 characters with its sign. to_chars writes no terminating
  // zero, so the end comes from result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out->append(buffer, result.ptr);
}

void AppendUnsigned(uint64_t value, std::string* out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out->append(buffer, result.ptr);
}

// ---- Floats ------------------------------------------------------------------------

// Sixteen significant digits as a rule; seventeen when sixteen would not give
// the same double back.
DSResult AppendDouble(double value, std::string* out) {
  if (!std::isfinite(value)) return ERR_OUT_OF_RANGE;
  char buffer[40];
  // Reading the text back decides the precision: 0.1 survives at 16 digits, while 0.1 + 0.2 would
  // read back as 0.3 and so is written as 0.30000000000000004.
  for (int precision : {16, 17}) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    double back = 0;
    std::from_chars(buffer, result.ptr, back);
    if (back == value || precision == 17) {
      out->append(buffer, result.ptr);
      break;
    }
  }
  return DS_OK;
}

double ParseDouble(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  // from_chars does not accept a leading plus, so it is stepped over.
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0;
  const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: keep the sign, saturate.
    const bool negative = i < text.size() && text[i] == '-';
    // from_chars leaves the value untouched when it is out of range, so strtod settles it: 1e999
    // becomes HUGE_VAL. The copy supplies the terminating zero that strtod needs and a string_view
    // does not promise.
    std::string copy(text.substr(i, 64));
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isnan(value)) value = negative ? -HUGE_VAL : HUGE_VAL;
  }
  return value;
}

// ---- Dates and times -----------------------------------------------------------------

DSResult AppendDate(int32_t days, std::string* out) {
  if (days < 0) return ERR_OUT_OF_RANGE;
  const CivilDate date = DateFromDayNumber(days);
  // The text has room for four year digits. Year 10000 would print nine digits, "100000101", which
  // ParseDate would take as year 1000, month 0, day 10.
  if (date.year > 9999) return ERR_OUT_OF_RANGE;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02u", static_cast<int>(date.year), date.month, date.day);
  out->append(buffer);
  return DS_OK;
}

void AppendTime(int64_t ms, std::string* out) {
  // A time outside the day is written as midnight and not reported as an error.
  if (ms < 0 || ms >= kMsPerDay) ms = 0;
  char buffer[16];
  // The last group is milliseconds within the minute, not seconds: 3723004 ms is written as
  // "01:02:03004".
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%05d", static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms % 60000));
  out->append(buffer);
}

DSResult AppendDateTime(double value, std::string* out) {
  // The bound keeps the casts to int64_t below defined; the narrower limit on days follows after
  // the split.
  if (!std::isfinite(value) || std::fabs(value) > 9.3e17) return ERR_OUT_OF_RANGE;
  int64_t days = static_cast<int64_t>(value / static_cast<double>(kMsPerDay));
  int64_t ms = static_cast<int64_t>(value - static_cast<double>(days) * kMsPerDay);
  // The cast cuts towards zero, so a negative value leaves a negative remainder. Borrowing a day
  // turns -1 into day -1 with 86399999 ms, which the check on days then refuses.
  if (ms < 0) {
    days -= 1;
    ms += kMsPerDay;
  } else if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += 1;
  }
  if (days < 0 || days > INT32_MAX) return ERR_OUT_OF_RANGE;
  if (DSResult rc = AppendDate(static_cast<int32_t>(days), out); rc != DS_OK) return rc;
  // Midnight is written as the date alone, and ParseScalar reads a date without a time part as
  // midnight.
  if (ms != 0) {
    out->push_back('T');
    AppendTime(ms, out);
  }
  return DS_OK;
}

// A date of up to eight digits, other characters between them skipped. Gives
// the position after the last digit taken.
bool ParseDate(std::string_view text, int64_t* days, size_t* end) {
  char digits[8];
  size_t count = 0;
  size_t i = 0;
  // Separators are skipped, so "2024-01-15T10:30" and "20240115T10:30" give the same digits. Both
  // stop with the position on the T, where ParseScalar looks for the time.
  for (; i < text.size() && count < 8; ++i) {
    if (IsDigit(text[i])) {
      digits[count++] = text[i];
    } else if (text[i] == 'T' && count > 0) {
      break;
    }
  }
  *end = i;
  if (count < 2 || count == 3) return false;
  // Digits that were not given are left out of the number, so "202403" yields month 3 and day 0.
  auto number = [&](size_t from, size_t n) {
    int value = 0;
    for (size_t k = from; k < from + n && k < count; ++k) value = value * 10 + (digits[k] - '0');
    return value;
  };
  const int year = number(0, 4);
  const int month = number(4, 2);
  const int day = number(6, 2);
  // Only upper limits are tested, so zeros pass. When year, month and day are all zero the result
  // is day 0, without calling DayNumberFromDate.
  if (month > 12 || day > 31) return false;
  *days = (year == 0 && month == 0 && day == 0) ? 0 : DayNumberFromDate(year, static_cast<uint32_t>(month), day);
  return true;
}

// "HH:MM:SSmmm": hours, minutes from the fourth character, then milliseconds
// within the minute from the seventh, padded to five digits.
int64_t ParseTime(std::string_view text) {
  const int hours = LeadingNumber(text, 0);
  const int minutes = text.size() > 3 ? LeadingNumber(text, 3) : 0;
  int withinMinute = 0;
  size_t digits = 0;
  // Short fractions are padded on the right: "10:30:05" reads 05 and becomes 05000, five seconds,
  // for a total of 37805000 ms.
  for (size_t i = 6; i < text.size() && digits < 5 && IsDigit(text[i]); ++i, ++digits) {
    withinMinute = withinMinute * 10 + (text[i] - '0');
  }
  for (; digits < 5; ++digits) withinMinute *= 10;
  // As in AppendTime, a time out of range becomes midnight instead of an error.
  if (hours > 23 || minutes > 59 || withinMinute > 59999) return 0;
  return int64_t{hours} * 3600000 + int64_t{minutes} * 60000 + withinMinute;
}

DSResult AppendSqlTimestamp(const uint8_t* data, std::string* out) {
  const int year = LoadU16(data), month = LoadU16(data + 2), day = LoadU16(data + 4);
  const int hour = LoadU16(data + 6), minute = LoadU16(data + 8);
  // Seconds and milliseconds are joined into one number, so second 3 with fraction 4 gives 3004.
  // The sum is 64-bit because the fraction may be any 32-bit value.
  const uint64_t last = uint64_t{LoadU16(data + 10)} * 1000 + LoadU32(data + 12);
  // These limits are the widths printed below, not those of the calendar; a wider number would
  // shift the positions that ParseSqlTimestamp reads.
  if (year > 9999 || month > 99 || day > 99 || hour > 99 || minute > 99 || last > 99999) return ERR_OUT_OF_RANGE;
  char buffer[32];
  if (hour == 0 && minute == 0 && last == 0) {
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", year, month, day);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d:%02d:%05d", year, month, day, hour, minute,
                  static_cast<int>(last));
  }
  out->append(buffer);
  return DS_OK;
}

void ParseSqlTimestamp(std::string_view text, std::vector<uint8_t>* out) {
  // Unlike ParseDate, this reads from fixed positions and skips no separators. A field past the
  // end of the text gives 0.
  auto digitsAt = [&](size_t from, size_t n) { return from < text.size() ? LeadingNumber(text, from, n) : 0; };
  StoreInteger(static_cast<uint16_t>(digitsAt(0, 4)), 2, out);
  StoreInteger(static_cast<uint16_t>(digitsAt(4, 2)), 2, out);
  StoreInteger(static_cast<uint16_t>(digitsAt(6, 2)), 2, out);
  int hour = 0, minute = 0, last = 0;
  // The time counts only with a T right after the eight date characters. In "20240115T10:30:05250"
  // the hour is at 9, the minute at 12 and the last group at 15, giving second 5 and fraction 250.
  if (text.size() > 8 && text[8] == 'T') {
    hour = digitsAt(9, 9);
    minute = digitsAt(12, 9);
    size_t digits = 0;
    for (size_t i = 15; i < text.size() && digits < 5 && IsDigit(text[i]); ++i, ++digits) {
      last = last * 10 + (text[i] - '0');
    }
    for (; digits < 5; ++digits) last *= 10;
  }
  // The fields go out in the order and widths that AppendSqlTimestamp loads, with the last group
  // split again into seconds and a four-byte remainder.
  StoreInteger(static_cast<uint16_t>(hour), 2, out);
  StoreInteger(static_cast<uint16_t>(minute), 2, out);
  StoreInteger(static_cast<uint16_t>(last / 1000), 2, out);
  StoreInteger(static_cast<uint32_t>(last % 1000), 4, out);
}

// ---- Decimals -------------------------------------------------------------------------

constexpr int kBcdDigits = static_cast<int>(kBcdValueDigits);

void AppendBcd(const uint8_t* data, std::string* out) {
  // Precision and scale come from the value itself, so both are clamped: the digit loop stays
  // within the digits a value has, and the point cannot fall before the first one.
  const int precision = std::min<int>(data[0], kBcdDigits);
  const int scale = std::min<int>(static_cast<int>(BcdScale(data)), precision);
  const bool negative = BcdIsNegative(data);
  const size_t start = out->size();
  if (negative) out->push_back('-');
  bool written = false;  // a digit or the separator
  for (int k = 0; k < precision; ++k) {
    // The point goes in front of the first fraction digit, after a 0 if no integer digit was
    // written. With precision 32 and scale 16, one and a half becomes "1.5000000000000000";
    // trailing zeros stay.
    if (k == precision - scale) {
      if (!written) out->push_back('0');
      out->push_back('.');
      written = true;
    }
    const int digit = std::min<int>(BcdDigit(data, static_cast<uint32_t>(k)), 9);
    // Leading zeros are skipped only until something is written, so zeros after the point are
    // kept.
    if (digit == 0 && !written) continue;
    out->push_back(static_cast<char>('0' + digit));
    written = true;
  }
  // Cutting back to the start also removes a minus sign, so a negative zero of scale 0 is written
  // as "0".
  if (!written) {
    out->resize(start);  // all zero, scale 0
    out->push_back('0');
  }
}

// Precision 32 and scale 16, whatever the text held.
DSResult ParseBcd(std::string_view text, std::vector<uint8_t>* out, bool* blank) {
  int integer[kBcdDigits + 1];
  int fraction[16];
  int integerCount = 0, fractionCount = 0;
  bool negative = false, anyDigit = false, afterPoint = false, tooLong = false;
  for (char c : text) {
    if (c == ' ') continue;
    // A minus is a sign only before the first digit or point. Later on, like a second point or any
    // other unexpected character, it ends the number.
    if (c == '-' && !anyDigit && !afterPoint) {
      negative = true;
    } else if (c == '.' && !afterPoint) {
      afterPoint = true;
    } else if (IsDigit(c)) {
      anyDigit = true;
      if (afterPoint) {
        // Fraction digits past the sixteenth are dropped without rounding.
        if (fractionCount < 16) fraction[fractionCount++] = c - '0';
      } else if (integerCount > 0 || c != '0') {  // leading zeros add nothing
        // Leading zeros are not counted, so only a seventeenth significant integer digit makes the
        // number too long. That is refused, since dropping it would change the magnitude.
        if (integerCount == 16)
          tooLong = true;
        else
          integer[integerCount++] = c - '0';
      }
    } else {
      break;
    }
  }
  // Text such as "-" or "." holds no digit and is reported as blank, not as zero.
  if (!anyDigit) {
    *blank = true;
    return DS_OK;
  }
  if (tooLong) return ERR_OUT_OF_RANGE;
  uint8_t bcd[kBcdValueSize] = {};
  bcd[0] = kBcdDigits;
  bcd[1] = static_cast<uint8_t>(16 | (negative ? kBcdSignBits : 0));  // scale 16
  auto put = [&](int k, int digit) { PutBcdDigit(bcd, static_cast<uint32_t>(k), static_cast<uint8_t>(digit)); };
  // Integer digits are aligned to end at position 15 and fraction digits start at 16. "12.5" puts
  // 1 at 14, 2 at 15 and 5 at 16; the other positions stay zero from the initialisation.
  for (int k = 0; k < integerCount; ++k) put(16 - integerCount + k, integer[k]);
  for (int k = 0; k < fractionCount; ++k) put(16 + k, fraction[k]);
  out->assign(bcd, bcd + sizeof bcd);
  return DS_OK;
}

// ---- Strings --------------------------------------------------------------------------

// UTF-8 text to the code page; a character it lacks is refused, not replaced.
DSResult Utf8ToWindows1251(std::string_view text, std::vector<uint8_t>* out) {
  out->reserve(text.size());
  return AppendUtf8AsWindows1251(text, out) ? DS_OK : ERR_PACKET_MISMATCH;
}

// An 8-bit string ends at its first zero byte, as the dataset keeps it.
// Zeros may pad it to its length; anything after them would be lost, since
// XML cannot carry a zero character, so such a value is refused.
DSResult CString(const uint8_t* data, size_t length, std::string_view* text) {
  const char* chars = reinterpret_cast<const char*>(data);
  // The bytes "ab" and two zeros give "ab", while "a", a zero and "b" are refused. The view points
  // into the caller's data and must not outlive it.
  const size_t end = strnlen(chars, length);
  for (size_t i = end; i < length; ++i) {
    if (data[i] != 0) return ERR_INVALID_PARAMETER;
  }
  *text = std::string_view(chars, end);
  return DS_OK;
}

DSResult AppendCString(const uint8_t* data, size_t length, std::string* out) {
  std::string_view text;
  if (DSResult rc = CString(data, length, &text); rc != DS_OK) return rc;
  AppendWindows1251AsUtf8(text, out);
  return DS_OK;
}

// UTF-16 code units, little-endian; a zero unit ends the string; pairs of surrogates are one character. A
// lone surrogate cannot be written as text.
DSResult AppendUtf16AsUtf8(const uint8_t* data, size_t length, std::string* out) {
  // An odd last byte is not part of any unit and is ignored.
  const size_t units = length / 2;
  size_t i = 0;
  while (i < units) {
    if (LoadU16(data + 2 * i) == 0) {
      // Zero units may pad the string; any other unit after them is refused
      // as for 8-bit strings.
      for (size_t j = i + 1; j < units; ++j) {
        if (LoadU16(data + 2 * j) != 0) return ERR_INVALID_PARAMETER;
      }
      break;
    }
    char32_t cp = 0;
    if (!NextUtf16Le(data, units, &i, &cp)) return ERR_INVALID_PARAMETER;
    AppendUtf8(cp, out);
  }
  return DS_OK;
}

DSResult Utf8ToUtf16(std::string_view text, std::vector<uint8_t>* out) {
  // Two bytes per input byte is the most that can result: ASCII doubles, and a four-byte character
  // becomes one surrogate pair of four bytes.
  out->reserve(text.size() * 2);
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    if (!NextUtf8(text, &pos, &cp)) return ERR_PACKET_MISMATCH;
    AppendUtf16Le(cp, out);
  }
  return DS_OK;
}

// ---- Base64 ------------------------------------------------------------------------

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Padding and line breaks also end up here; DecodeBase64 skips whatever gives -1.
  return -1;
}

// ---- Per type ------------------------------------------------------------------------

DSResult FormatScalar(uint32_t typeWord, bool bytesAsText, const uint8_t* data, size_t length, std::string* out) {
  const uint32_t size = TypeSize(typeWord);
  const bool variable = IsVariable(typeWord);
  // The data may be shorter than the type calls for, so each fixed-size case tests the length
  // before it loads anything.
  auto needs = [&](size_t bytes) { return length >= bytes; };
  switch (TypeCode(typeWord)) {
    case PT_INTEGER:
      if (variable || !IsIntegerSize(size) || !needs(size)) return ERR_INVALID_PARAMETER;
      AppendInteger(LoadSigned(data, size), out);
      return DS_OK;
    case PT_UNSIGNED:
      if (variable || !IsIntegerSize(size) || !needs(size)) return ERR_INVALID_PARAMETER;
      AppendUnsigned(LoadUnsigned(data, size), out);
      return DS_OK;
    case PT_BOOLEAN:
      if (variable || !IsIntegerSize(size) || !needs(size)) return ERR_INVALID_PARAMETER;
      out->append(LoadUnsigned(data, size) != 0 ? "TRUE" : "FALSE");
      return DS_OK;
    case PT_FLOAT: {
      // Ten-byte floats are refused when formatting, although ParseScalar accepts them.
      if (size != 8) return ERR_XML_FIELD_TYPE;
      if (!needs(8)) return ERR_INVALID_PARAMETER;
      return AppendDouble(Load<double>(data), out);
    }
    case PT_DATE:
      // Dates and times are taken as four bytes whatever size the type word states, and
      // ParseScalar stores four bytes as well.
      if (!needs(4)) return ERR_INVALID_PARAMETER;
      return AppendDate(static_cast<int32_t>(LoadU32(data)), out);
    case PT_TIME:
      if (!needs(4)) return ERR_INVALID_PARAMETER;
      AppendTime(LoadU32(data), out);
      return DS_OK;
    case PT_DATETIME: {
      if (!needs(8)) return ERR_INVALID_PARAMETER;
      return AppendDateTime(Load<double>(data), out);
    }
    case PT_SQL_TIMESTAMP:
      if (!needs(kSqlTimestampSize)) return ERR_INVALID_PARAMETER;
      return AppendSqlTimestamp(data, out);
    case PT_BCD:
    case PT_FMT_BCD:
      if (!needs(kBcdValueSize)) return ERR_INVALID_PARAMETER;
      AppendBcd(data, out);
      return DS_OK;
    case PT_STRING:
      return AppendCString(data, length, out);
    case PT_WIDE_STRING:
      return AppendUtf16AsUtf8(data, length, out);
    case PT_BYTES:
    case PT_BYTES16:
      // The flag chooses between character data and Base64. The text form follows the rules of
      // CString, so bytes with data after a zero are refused.
      if (bytesAsText) return AppendCString(data, length, out);
      AppendBase64(data, length, out);
      return DS_OK;
    default:
      return ERR_XML_FIELD_TYPE;
  }
}

DSResult ParseScalar(uint32_t typeWord, bool bytesAsText, std::string_view text, std::vector<uint8_t>* out,
                     bool* blank) {
  const uint32_t size = TypeSize(typeWord);
  // Leaving this switch by break means that the text holds no value: the blank flag is set and the
  // result is still DS_OK. Strings and bytes do not take that way, so empty text gives them an
  // empty value, not a blank one.
  switch (TypeCode(typeWord)) {
    case PT_INTEGER:
    case PT_UNSIGNED:
      if (!IsIntegerSize(size) || IsVariable(typeWord)) return ERR_XML_FIELD_TYPE;
      if (!NumberPresent(text)) break;
      StoreInteger(ParseDecimal(text), size, out);
      return DS_OK;
    case PT_BOOLEAN:
      if (!IsIntegerSize(size)) return ERR_XML_FIELD_TYPE;
      if (text.empty()) break;
      // Only the first character decides, so anything that does not begin with T or t, "1"
      // included, is false.
      StoreInteger(text[0] == 'T' || text[0] == 't' ? 1 : 0, size, out);
      return DS_OK;
    case PT_FLOAT: {
      if (size != 8 && size != 10) return ERR_XML_FIELD_TYPE;
      if (!NumberPresent(text)) break;
      const double value = ParseDouble(text);
      if (size == 8) {
        out->resize(8);
        Store<double>(out->data(), value);
      } else {
        uint8_t bytes[sizeof(long double)] = {};
        Store<long double>(bytes, value);
        out->assign(bytes, bytes + 10);  // the 80-bit extended form
      }
      return DS_OK;
    }
    case PT_DATE: {
      int64_t days = 0;
      size_t end = 0;
      if (!ParseDate(text, &days, &end)) break;
      StoreInteger(static_cast<uint32_t>(days), 4, out);
      return DS_OK;
    }
    case PT_TIME:
      if (!NumberPresent(text)) break;
      StoreInteger(static_cast<uint32_t>(ParseTime(text)), 4, out);
      return DS_OK;
    case PT_DATETIME: {
      int64_t days = 0;
      size_t end = 0;
      if (!ParseDate(text, &days, &end)) break;
      int64_t ms = 0;
      // The time is read only if a T stands where ParseDate stopped; otherwise the value is
      // midnight.
      if (end < text.size() && text[end] == 'T') ms = ParseTime(text.substr(end + 1));
      // The reverse of the split in AppendDateTime: day 1 at "01:02:03004" is 86400000 + 3723004 =
      // 90123004.
      const double value = static_cast<double>(days) * static_cast<double>(kMsPerDay) + static_cast<double>(ms);
      out->resize(8);
      Store<double>(out->data(), value);
      return DS_OK;
    }
    case PT_SQL_TIMESTAMP:
      if (!NumberPresent(text)) break;
      ParseSqlTimestamp(text, out);
      return DS_OK;
    case PT_BCD:
    case PT_FMT_BCD:
      return ParseBcd(text, out, blank);
    case PT_STRING:
      return Utf8ToWindows1251(text, out);
    case PT_WIDE_STRING:
      return Utf8ToUtf16(text, out);
    case PT_BYTES:
    case PT_BYTES16:
      if (bytesAsText) return Utf8ToWindows1251(text, out);
      DecodeBase64(text, out);
      // Three decoded bytes in a four-byte field gain a zero at the end, and surplus bytes are cut
      // off.
      if (!IsVariable(typeWord)) out->resize(size, 0);  // fixed bytes keep their size
      return DS_OK;
    default:
      return ERR_XML_FIELD_TYPE;
  }
  *blank = true;
  return DS_OK;
}

}  // namespace

// ---- Base64 ------------------------------------------------------------------------

void AppendBase64(const uint8_t* data, size_t length, std::string* out) {
  // Each group of three bytes, a partial one included, takes four characters: four bytes need
  // eight.
  out->reserve(out->size() + (length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t group = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    out->push_back(kBase64Alphabet[group >> 18]);
    out->push_back(kBase64Alphabet[(group >> 12) & 63]);
    out->push_back(kBase64Alphabet[(group >> 6) & 63]);
    out->push_back(kBase64Alphabet[group & 63]);
  }
  // One byte left over gives two characters and "==", two give three characters and "=". The
  // single byte 0x4D becomes "TQ==".
  if (i < length) {
    const uint32_t group = uint32_t{data[i]} << 16 | (i + 1 < length ? uint32_t{data[i + 1]} << 8 : 0);
    out->push_back(kBase64Alphabet[group >> 18]);
    out->push_back(kBase64Alphabet[(group >> 12) & 63]);
    out->push_back(i + 1 < length ? kBase64Alphabet[(group >> 6) & 63] : '=');
    out->push_back('=');
  }
}

void DecodeBase64(std::string_view text, std::vector<uint8_t>* out) {
  out->reserve(out->size() + text.size() / 4 * 3);
  uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    // Characters outside the alphabet are skipped wherever they stand, so wrapped lines decode and
    // padding needs no handling of its own.
    if (value < 0) continue;
    group = group << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      out->push_back(static_cast<uint8_t>(group >> 16));
      out->push_back(static_cast<uint8_t>(group >> 8));
      out->push_back(static_cast<uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  // A partial group of two characters holds 12 bits, of which the upper 8 make a byte (a shift of
  // 4); three hold 18 and make two bytes. A single leftover character has only six bits and is
  // dropped.
  if (count >= 2) out->push_back(static_cast<uint8_t>(group >> (6 * count - 8)));
  if (count == 3) out->push_back(static_cast<uint8_t>(group >> 2));
}

// ---- Values ------------------------------------------------------------------------

DSResult FormatValueText(TextValueType type, const uint8_t* data, size_t length, std::string* out) {
  if (!IsArrayValue(type.typeWord)) return FormatScalar(type.typeWord, type.bytesAsText, data, length, out);
  const uint32_t elementSize = TypeSize(type.typeWord);
  if (IsVariable(type.typeWord) || elementSize == 0 || length < 4) return ERR_XML_FIELD_TYPE;
  const uint32_t count = LoadU32(data);
  // Dividing the bytes present avoids multiplying the count, which could overflow. With 12 bytes
  // and four-byte elements, (12 - 4) / 4 allows a count of 2.
  if ((length - 4) / elementSize < count) return ERR_INVALID_PARAMETER;
  // Without the array flag the word describes one element, which is what FormatScalar expects.
  const uint32_t elementWord = type.typeWord & ~kTypeArrayValue;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) out->push_back(' ');
    DSResult rc = FormatScalar(elementWord, false, data + 4 + size_t{i} * elementSize, elementSize, out);
    if (rc != DS_OK) return rc;
  }
  return DS_OK;
}

DSResult ParseValueText(TextValueType type, std::string_view text, std::vector<uint8_t>* out, bool* blank) {
  out->clear();
  *blank = false;
  if (!IsArrayValue(type.typeWord)) return ParseScalar(type.typeWord, type.bytesAsText, text, out, blank);
  const uint32_t elementSize = TypeSize(type.typeWord);
  if (IsVariable(type.typeWord) || !IsIntegerSize(elementSize)) return ERR_XML_FIELD_TYPE;
  // Room for the count is reserved first and filled in once the elements are known. Text without
  // elements therefore gives a count of 0, not a blank.
  out->assign(4, 0);
  uint32_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    // Nothing but trailing spaces was left, so no empty element is added. Runs of spaces between
    // elements count as one separator.
    if (i == start) break;
    StoreInteger(ParseDecimal(text.substr(start, i - start)), elementSize, out);
    ++count;
  }
  // "1 2 3" with two-byte elements ends as a count of 3 and six bytes, 10 in all, the layout
  // FormatValueText reads.
  StoreU32(out->data(), count);
  return DS_OK;
}

}  // namespace ds
