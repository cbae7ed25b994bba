#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <string>

#include "tools/text_codec.h"

namespace ds {
namespace {

// The table agrees with ICU's converter for every byte the code page maps.
TEST(TextCodec, Cp1251AgreesWithIcu) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("windows-1251", &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == 0x98) continue;  // not mapped by the code page
    const char in = static_cast<char>(byte);
    UChar out[4];
    status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(converter, out, 4, &in, 1, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ASSERT_EQ(length, 1);
    EXPECT_EQ(Cp1251CodePoint(static_cast<uint8_t>(byte)), static_cast<char32_t>(out[0])) << std::hex << byte;
  }
  ucnv_close(converter);
}

TEST(TextCodec, StringsToUtf8) {
  const uint8_t name[] = {0xC8, 0xEC, 0xFF, 0x00, 0x41};  // "Имя", then a NUL
  EXPECT_EQ(Cp1251ToUtf8(name, sizeof name), "Имя");
  const uint8_t wide[] = {0x1F, 0x04, 0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8, 0x41};
  EXPECT_EQ(Utf16LeToUtf8(wide, sizeof wide), "ПA\U0001F600\uFFFD\uFFFD");
}

}  // namespace
}  // namespace ds
