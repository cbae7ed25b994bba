#include "base/bcd.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/bcd_text.h"

namespace ds {
namespace {

TEST(Bcd, NormalisesToPrecisionAndScale) {
  struct Case {
    const char* in;
    uint32_t precision, scale;
    DSResult want;
    const char* out;  // every digit of the result
  };
  const Case cases[] = {
      {"12.5", 5, 2, DS_OK, "012.50"},  // scale widened
      {"-12.5", 5, 2, DS_OK, "-012.50"},
      {"123.456", 5, 1, DS_OK, "0123.4"},  // digits on the right dropped
      {"-123.456", 4, 0, DS_OK, "-0123"},
      {"0001.5", 3, 1, DS_OK, "01.5"},  // zeros lost on the left are fine
      {"99", 2, 0, DS_OK, "99"},
      {".5", 2, 2, DS_OK, ".50"},
      {"0", 4, 2, DS_OK, "00.00"},
      {"-0.001", 4, 2, DS_OK, "00.00"},        // a zero is never negative
      {"1234.5", 5, 2, ERR_OUT_OF_RANGE, ""},  // a non-zero digit lost on the left
      {"100", 2, 0, ERR_OUT_OF_RANGE, ""},
      {"-10.5", 3, 2, ERR_OUT_OF_RANGE, ""},
      {"1.5", 65, 0, ERR_INVALID_PARAMETER, ""},  // beyond 64 digits
      {"1.5", 3, 4, ERR_INVALID_PARAMETER, ""},   // scale above the precision
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " to " << c.precision << "," << c.scale);
    const std::vector<uint8_t> in = Bcd(c.in);
    std::vector<uint8_t> out(40, 0xEE);
    ASSERT_EQ(NormaliseBcd(in.data(), c.precision, c.scale, out.data()), c.want);
    if (c.want != DS_OK) {
      EXPECT_EQ(out, std::vector<uint8_t>(40, 0xEE));  // nothing written
      continue;
    }
    EXPECT_EQ(BcdText(out.data()), c.out);
    EXPECT_EQ(out[BcdLength(c.precision)], 0xEE);  // nothing written beyond the value
  }
}

TEST(Bcd, SignBitsAndMalformedInput) {
  std::vector<uint8_t> value = Bcd("12.5");
  uint8_t out[34];
  value[1] = 0x80 | 1;  // only bit 7 set still reads as negative
  ASSERT_EQ(NormaliseBcd(value.data(), 4, 2, out), DS_OK);
  EXPECT_EQ(out[1], 0xC2);
  EXPECT_EQ(BcdText(out), "-12.50");

  value[2] = 0x1A;  // a nibble that is not a digit
  EXPECT_EQ(NormaliseBcd(value.data(), 4, 2, out), ERR_INVALID_PARAMETER);
  const uint8_t tooLong[2] = {65, 0};
  EXPECT_EQ(NormaliseBcd(tooLong, 4, 2, out), ERR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace ds
