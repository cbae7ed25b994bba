/*
 * Checks that field values and their XML text convert into each other, by comparing exact strings
 * and exact bytes. Tables of cases go through two helpers, one formatting and one parsing, which
 * also check the result code. Where a value has one canonical text, the output of one direction is
 * fed to or compared with the other. Parsing has two outcomes besides an error: a value, or blank,
 * which still returns DS_OK. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "packet/packet_format.h"
#include "packet/value_text.h"

namespace ds {
namespace {

constexpr uint32_t kDate = 0x00060004, kTime = 0x00070004, kDateTime = 0x00080008, kBcd = 0x00050020;
constexpr uint32_t kU16 = 0x00020002, kI32 = 0x00010004, kI8 = 0x00010001, kU64 = 0x00020008, kBool = 0x00030002;
constexpr uint32_t kFloat = 0x00040008, kBytes = 0x004B0004, kWide = 0x004A0002, kString = 0x00490001;
constexpr uint32_t kStamp = 0x00110010, kUIntArray = 0x00820004;

// The result code is checked without stopping the test, so callers expecting an error simply
// ignore the returned text.
std::string Text(uint32_t typeWord, const void* value, size_t length, DSResult expect = DS_OK) {
  std::string out;
  EXPECT_EQ(FormatValueText({typeWord, false}, static_cast<const uint8_t*>(value), length, &out), expect);
  return out;
}

// Blank is a separate output because text that makes no value still succeeds. Callers preset the
// flag to the opposite of what they expect, so a parser that never sets it is noticed.
std::vector<uint8_t> Parse(uint32_t typeWord, std::string_view text, bool* blank, DSResult expect = DS_OK) {
  std::vector<uint8_t> out;
  EXPECT_EQ(ParseValueText({typeWord, false}, text, &out, blank), expect) << text;
  return out;
}

template <typename T>
T As(const std::vector<uint8_t>& bytes) {
  T value{};
  EXPECT_GE(bytes.size(), sizeof value);
  // A short buffer leaves the value zero instead of being read past its end; the size expectation
  // has already failed by then.
  if (bytes.size() >= sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

TEST(ValueText, DatesAndTimes) {
  // Both years are leap years, so these are day 366, the last day an off-by-one in the year split
  // would push into the next year.
  const double leapEve = static_cast<double>(DayNumberFromDate(2000, 12, 31));
  const double leapEve2004 = static_cast<double>(DayNumberFromDate(2004, 12, 31));
  // The last group of a time counts milliseconds within the minute in five digits, so 30250 is
  // 30.25 seconds. A timestamp at midnight is written as the date alone, without the T part.
  struct Case {
    uint32_t typeWord;
    double value;  // day number, milliseconds or a timestamp
    const char* text;
  } cases[] = {
      {kDate, 1, "00010101"},
      {kDate, 693594, "18991230"},
      {kDate, 730120, "20000101"},
      {kDate, leapEve, "20001231"},
      {kDate, leapEve2004, "20041231"},
      {kDate, 0, "00000000"},
      {kTime, 13 * 3600000 + 45 * 60000 + 30250, "13:45:30250"},
      {kTime, 0, "00:00:00000"},
      {kDateTime, 730120.0 * 86400000, "20000101"},
      {kDateTime, 730120.0 * 86400000 + 3600000 + 1, "20000101T01:00:00001"},
  };
  for (const Case& c : cases) {
    // Timestamps fill all eight bytes as a double. Dates and times are cut to a four-byte integer,
    // since the parsed bytes are compared for size as well as content.
    std::vector<uint8_t> binary(8);
    if (c.typeWord == kDateTime) {
      std::memcpy(binary.data(), &c.value, 8);
    } else {
      const int32_t v = static_cast<int32_t>(c.value);
      std::memcpy(binary.data(), &v, 4);
      binary.resize(4);
    }
    EXPECT_EQ(Text(c.typeWord, binary.data(), binary.size()), c.text);
    bool blank = true;
    EXPECT_EQ(Parse(c.typeWord, c.text, &blank), binary) << c.text;
    EXPECT_FALSE(blank);
  }
  const int32_t tooLate = 3652060;  // 1 January 10000
  const int32_t negative = -5;
  Text(kDate, &tooLate, 4, ERR_OUT_OF_RANGE);
  Text(kDate, &negative, 4, ERR_OUT_OF_RANGE);
  // Exactly 24 hours in milliseconds. Unlike a date out of range, it is no error and is written as
  // midnight.
  const int32_t overDay = 86400000;
  EXPECT_EQ(Text(kTime, &overDay, 4), "00:00:00000");
}

TEST(ValueText, ReadingTimesAndDatesThatMakeNoValue) {
  // Bad dates become blank, but an hour of 24 or a minute of 60 gives the value zero, not blank. A
  // short last group is filled on the right: in "01:02:3" the 3 means 30000 ms, added to 3720000
  // for the hour and two minutes.
  struct Case {
    uint32_t typeWord;
    const char* text;
    bool blank;
    int32_t value;
  } cases[] = {
      {kDate, "", true, 0},
      {kDate, "2", true, 0},
      {kDate, "200", true, 0},
      {kDate, "20001301", true, 0},
      {kDate, "20000132", true, 0},
      {kDate, "2000-01-01", false, 730120},
      {kTime, "24:00:00000", false, 0},
      {kTime, "10:60:00000", false, 0},
      {kTime, "01:02:3", false, 3720000 + 30000},
      {kTime, "", true, 0},
  };
  for (const Case& c : cases) {
    bool blank = false;
    const std::vector<uint8_t> out = Parse(c.typeWord, c.text, &blank);
    EXPECT_EQ(blank, c.blank) << c.text;
    if (!c.blank) {
      EXPECT_EQ(As<int32_t>(out), c.value) << c.text;
    }
  }
}

TEST(ValueText, NumbersAndBooleans) {
  const uint16_t u16 = 40000;
  const int32_t negative = -123456;
  const int8_t small = -7;
  const uint64_t big = 18446744073709551615ull;
  // A third and 0.1 + 0.2 need up to 17 significant digits, so the round trip below fails if the
  // formatter rounds to fewer.
  const double third = 1.0 / 3, half = 0.5, tiny = 0.1 + 0.2;
  // Uses 2 so that a formatter comparing with 1 would fail.
  const uint16_t yes = 2, no = 0;
  EXPECT_EQ(Text(kU16, &u16, 2), "40000");
  EXPECT_EQ(Text(kI32, &negative, 4), "-123456");
  EXPECT_EQ(Text(kI8, &small, 1), "-7");
  EXPECT_EQ(Text(kU64, &big, 8), "18446744073709551615");
  EXPECT_EQ(Text(kFloat, &half, 8), "0.5");
  EXPECT_EQ(Text(kBool, &yes, 2), "TRUE");
  EXPECT_EQ(Text(kBool, &no, 2), "FALSE");
  for (double value : {third, tiny, 1e300, -2.5e-300}) {
    bool blank = true;
    EXPECT_EQ(As<double>(Parse(kFloat, Text(kFloat, &value, 8), &blank)), value);
  }
  const double infinite = HUGE_VAL;
  Text(kFloat, &infinite, 8, ERR_OUT_OF_RANGE);

  // Booleans accept T or F in either case, and "yes" is false rather than blank. Integers skip a
  // leading space, and 65537 wraps to 1 in two bytes.
  struct Case {
    uint32_t typeWord;
    const char* text;
    bool blank;
    int64_t value;
  } cases[] = {
      {kBool, "TRUE", false, 1}, {kBool, "true", false, 1}, {kBool, "T", false, 1}, {kBool, "FALSE", false, 0},
      {kBool, "f", false, 0},    {kBool, "yes", false, 0},  {kBool, "", true, 0},   {kI32, "-42", false, -42},
      {kI32, " 17", false, 17},  {kI32, "x1", true, 0},     {kI32, "", true, 0},    {kU16, "40000", false, 40000},
      {kU16, "65537", false, 1},
  };
  for (const Case& c : cases) {
    bool blank = false;
    const std::vector<uint8_t> out = Parse(c.typeWord, c.text, &blank);
    EXPECT_EQ(blank, c.blank) << c.text;
    if (c.blank) continue;
    const int64_t got = c.typeWord == kI32 ? As<int32_t>(out) : As<uint16_t>(out);
    EXPECT_EQ(got, c.value) << c.text;
  }
}

// Two header bytes are followed by 16 bytes of packed digits, two to a byte, so at most 16 digit
// bytes may be passed. Digits are aligned to the precision: with precision 10 and scale 2, 00 00
// 00 12 50 reads as 0000001250, or 12.50.
std::vector<uint8_t> Bcd(uint8_t precision, uint8_t signAndScale, std::vector<uint8_t> digits) {
  std::vector<uint8_t> bcd(18, 0);
  bcd[0] = precision;
  bcd[1] = signAndScale;
  std::copy(digits.begin(), digits.end(), bcd.begin() + 2);
  return bcd;
}

TEST(ValueText, Decimals) {
  struct Case {
    std::vector<uint8_t> bcd;
    const char* text;
  } cases[] = {
      {Bcd(10, 2, {0x00, 0x00, 0x00, 0x12, 0x50}), "12.50"},
      {Bcd(10, 64 + 2, {0x00, 0x00, 0x00, 0x00, 0x50}), "-0.50"},
      {Bcd(10, 0, {}), "0"},
      {Bcd(4, 4, {}), "0.0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(kBcd, c.bcd.data(), 18), c.text);

  bool blank = true;
  EXPECT_EQ(Parse(kBcd, "0", &blank), Bcd(32, 16, {}));
  EXPECT_FALSE(blank);
  // Parsed decimals have precision 32 and scale 16 whatever the text. 0xD0 is that scale plus 0xC0
  // for the sign, while the formatting case above marks a negative with 64 alone.
  std::vector<uint8_t> expect = Bcd(32, 0xD0, {});
  expect[2 + 7] = 0x12;  // digits 14 and 15
  expect[2 + 8] = 0x50;  // digit 16, the first behind the point
  EXPECT_EQ(Parse(kBcd, "-12.5", &blank), expect);
  // With 16 of the 32 digits behind the point, 16 whole digits just fit and a seventeenth is
  // refused. The next line shows the full case starting in the first digit byte.
  Parse(kBcd, "12345678901234567", &blank, ERR_OUT_OF_RANGE);
  EXPECT_EQ(Parse(kBcd, "1234567890123456", &blank)[2], 0x12);
  Parse(kBcd, "abc", &blank);
  EXPECT_TRUE(blank);
}

TEST(ValueText, BytesAndStrings) {
  const uint8_t bytes[] = {0x00, 0xFF, 0x10};
  EXPECT_EQ(Text(kBytes, bytes, 3), "AP8Q");
  // The trailing line break in the Base64 text must not add a byte or cause an error.
  bool blank = true;
  EXPECT_EQ(Parse(kBytes, "AP8Q\n", &blank), std::vector<uint8_t>(bytes, bytes + 3));
  EXPECT_FALSE(blank);
  EXPECT_EQ(Text(kBytes, bytes, 2), "AP8=");
  EXPECT_EQ(Parse(kBytes, "AP8=", &blank), std::vector<uint8_t>(bytes, bytes + 2));

  const uint8_t zhe[] = {0x16, 0x04, 0x3D, 0xD8, 0x00, 0xDE};  // Ж and U+1F600 as a pair
  EXPECT_EQ(Text(kWide, zhe, sizeof zhe), "Ж\U0001F600");
  EXPECT_EQ(Parse(kWide, "Ж\U0001F600", &blank), std::vector<uint8_t>(zhe, zhe + sizeof zhe));
  // A high surrogate followed by a plain A has no valid UTF-8 form, so formatting fails.
  const uint8_t lone[] = {0x00, 0xD8, 0x41, 0x00};
  Text(kWide, lone, sizeof lone, ERR_INVALID_PARAMETER);

  const uint8_t name[] = {0xC8, 0xEC, 0xFF};  // Имя in the code page
  EXPECT_EQ(Text(kString, name, 3), "Имя");
  EXPECT_EQ(Parse(kString, "Имя", &blank), std::vector<uint8_t>(name, name + 3));
  Parse(kString, "Ǆ", &blank, ERR_PACKET_MISMATCH);  // not in the code page

  // Zeros may end a string; text after a zero cannot travel in XML and is
  // refused rather than dropped.
  const struct {
    uint32_t typeWord;
    std::vector<uint8_t> value;
    DSResult expect;
    const char* text;
  } terminated[] = {
      {kString, {'a', 'b', 0, 0}, DS_OK, "ab"},
      {kString, {'a', 0, 'b'}, ERR_INVALID_PARAMETER, ""},
      {kWide, {'a', 0, 0, 0}, DS_OK, "a"},
      {kWide, {'a', 0, 0, 0, 'b', 0}, ERR_INVALID_PARAMETER, ""},
  };
  for (const auto& c : terminated) {
    std::string out;
    EXPECT_EQ(FormatValueText({c.typeWord, false}, c.value.data(), c.value.size(), &out), c.expect);
    if (c.expect == DS_OK) {
      EXPECT_EQ(out, c.text);
    }
  }
  std::string memo;
  // The same type word with the second member false writes zeros as Base64, as above. With it true
  // the value is treated as text, so the zero before more text is refused.
  const uint8_t memoBytes[] = {'m', 0, 'o'};
  EXPECT_EQ(FormatValueText({kBytes, true}, memoBytes, sizeof memoBytes, &memo), ERR_INVALID_PARAMETER);

  // Little-endian 16-bit parts: 0x07D0 is 2000 and 0x03E7 is 999. Seconds and milliseconds share
  // one text group, 58 * 1000 + 999 = 58999.
  const uint8_t stamp[16] = {0xD0, 0x07, 12, 0, 31, 0, 23, 0, 59, 0, 58, 0, 0xE7, 0x03, 0, 0};
  EXPECT_EQ(Text(kStamp, stamp, 16), "20001231T23:59:58999");
  EXPECT_EQ(Parse(kStamp, "20001231T23:59:58999", &blank), std::vector<uint8_t>(stamp, stamp + 16));

  // The first four bytes hold the element count, 2, then come 0x8001 (32769) and 2. The text
  // leaves the count out, so parsing has to rebuild it from the number of items.
  const uint8_t order[] = {2, 0, 0, 0, 0x01, 0x80, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(Text(kUIntArray, order, sizeof order), "32769 2");
  EXPECT_EQ(Parse(kUIntArray, "32769 2", &blank), std::vector<uint8_t>(order, order + sizeof order));
}

}  // namespace
}  // namespace ds
