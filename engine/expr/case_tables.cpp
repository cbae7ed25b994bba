#include "expr/case_tables.h"

#include <unicode/uchar.h>

#include <array>
#include <vector>

#include "base/code_page.h"

namespace ds {

namespace {

struct CaseTables {
  std::array<uint8_t, 256> upper;
  std::array<uint8_t, 256> lower;

  CaseTables() {
    // Unicode back to the code page, for the bytes that have a character.
    std::vector<int> byteOf(0x10000, -1);
    for (int b = 0; b < 256; ++b) byteOf[Windows1251ToUnicode(static_cast<uint8_t>(b))] = b;
    for (int b = 0; b < 256; ++b) {
      const char16_t c = Windows1251ToUnicode(static_cast<uint8_t>(b));
      const UChar32 up = u_toupper(c);
      const UChar32 low = u_tolower(c);
      upper[b] = static_cast<uint8_t>(up < 0x10000 && byteOf[up] >= 0 ? byteOf[up] : b);
      lower[b] = static_cast<uint8_t>(low < 0x10000 && byteOf[low] >= 0 ? byteOf[low] : b);
    }
  }
};

const CaseTables& Tables() {
  static const CaseTables tables;
  return tables;
}

}  // namespace

uint8_t UpperCase1251(uint8_t c) { return Tables().upper[c]; }
uint8_t LowerCase1251(uint8_t c) { return Tables().lower[c]; }

}  // namespace ds
