#include "base/code_page.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ds {
namespace {

// The table agrees with ICU's converter for every byte the code page maps,
// and every character it maps comes back to its byte.
TEST(CodePage, Windows1251AgreesWithIcuBothWays) {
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
    EXPECT_EQ(static_cast<char32_t>(Windows1251ToUnicode(static_cast<uint8_t>(byte))), static_cast<char32_t>(out[0]))
        << std::hex << byte;
    uint8_t back = 0;
    EXPECT_TRUE(UnicodeToWindows1251(out[0], &back)) << std::hex << byte;
    EXPECT_EQ(back, byte) << std::hex << byte;
  }
  ucnv_close(converter);
  uint8_t byte = 0;
  EXPECT_TRUE(UnicodeToWindows1251(0x98, &byte));
  EXPECT_EQ(byte, 0x98);
  for (char32_t lacking : {U'ß', U'李', U'\U0001F600', char32_t{0xD800}}) {
    EXPECT_FALSE(UnicodeToWindows1251(lacking, &byte)) << static_cast<uint32_t>(lacking);
  }
}

TEST(CodePage, StringsToUtf8) {
  const uint8_t name[] = {0xC8, 0xEC, 0xFF, 0x00, 0x41};  // "Имя", then a NUL
  EXPECT_EQ(Windows1251ToUtf8(name, sizeof name), "Имя");
  const uint8_t wide[] = {0x1F, 0x04, 0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8, 0x41};
  EXPECT_EQ(Utf16LeToUtf8(wide, sizeof wide), "ПA\U0001F600\uFFFD\uFFFD");
}

// UTF-8 into the code page: characters it has, and the refusals that stop at
// the character before.
TEST(CodePage, Utf8ToWindows1251) {
  struct Case {
    std::string utf8;
    bool ok;
    std::string bytes;  // all of them, or those before the refusal
  } cases[] = {
      {"", true, ""},
      {"Ёлка, №5 €", true,
       "\xA8\xEB\xEA\xE0, \xB9"
       "5 \x88"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"Straße", false, "Stra"},
      {"ab\xC0\x80", false, "ab"},      // overlong NUL
      {"x\xED\xA0\x80", false, "x"},    // a surrogate
      {"\xD0", false, ""},              // cut short
      {"\xF4\x90\x80\x80", false, ""},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(AppendUtf8AsWindows1251(c.utf8, &out), c.ok) << c.utf8;
    EXPECT_EQ(out, c.bytes) << c.utf8;
    EXPECT_EQ(IsUtf8(c.utf8), c.ok || c.utf8 == "Straße") << c.utf8;
  }
}

// Every byte goes to UTF-8 and back; every code point goes to UTF-8 and to
// UTF-16 and back.
TEST(CodePage, RoundTrips) {
  for (int byte = 0; byte < 256; ++byte) {
    std::string utf8;
    AppendWindows1251AsUtf8(std::string(1, static_cast<char>(byte)), &utf8);
    std::string back;
    ASSERT_TRUE(AppendUtf8AsWindows1251(utf8, &back)) << byte;
    EXPECT_EQ(back, std::string(1, static_cast<char>(byte))) << byte;
  }
  for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x11000 ? 1 : 0x3F)) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    std::string utf8;
    AppendUtf8(cp, &utf8);
    size_t pos = 0;
    char32_t decoded = 0;
    ASSERT_TRUE(NextUtf8(utf8, &pos, &decoded)) << static_cast<uint32_t>(cp);
    ASSERT_EQ(pos, utf8.size()) << static_cast<uint32_t>(cp);
    ASSERT_EQ(decoded, cp);
    std::vector<uint8_t> utf16;
    AppendUtf16Le(cp, &utf16);
    ASSERT_EQ(utf16.size(), cp < 0x10000 ? 2u : 4u) << static_cast<uint32_t>(cp);
    size_t unit = 0;
    ASSERT_TRUE(NextUtf16Le(utf16.data(), utf16.size() / 2, &unit, &decoded)) << static_cast<uint32_t>(cp);
    ASSERT_EQ(unit, utf16.size() / 2) << static_cast<uint32_t>(cp);
    ASSERT_EQ(decoded, cp);
  }
}

// A decoded text is measured before it is held: it takes room of its own
// length, and one longer than the limit is refused before any room is taken.
TEST(TextEncoding, DecodedTextIsHeldOnceWithinItsLimit) {
  std::string koi8, utf8;
  for (int i = 0; i < 100; ++i) {
    koi8 += "\xE9\xD7\xC1\xCE";
    utf8 += "Иван";
  }
  const struct {
    size_t limit;
    DecodeResult expect;
    std::string text;
  } cases[] = {
      {SIZE_MAX, DecodeResult::kDone, utf8},
      {800, DecodeResult::kDone, utf8},
      {799, DecodeResult::kNoMemory, ""},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(DecodeToUtf8("KOI8-R", koi8, &out, c.limit), c.expect) << c.limit;
    EXPECT_EQ(out, c.text) << c.limit;
    if (!c.text.empty()) {
      EXPECT_EQ(out.capacity(), c.text.size()) << c.limit;
    }
  }
}

}  // namespace
}  // namespace ds
