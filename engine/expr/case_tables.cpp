#include "expr/case_tables.h"

#include <unicode/uchar.h>

#include <array>

#include "base/code_page.h"

namespace ds {

namespace {

// The code page's byte of `cp`, or `otherwise` when it has none.
uint8_t ByteOf(UChar32 cp, uint8_t otherwise) {
  uint8_t byte = 0;
  return cp >= 0 && UnicodeToWindows1251(static_cast<char32_t>(cp), &byte) ? byte : otherwise;
}

struct CaseTables {
  std::array<uint8_t, 256> upper;
  std::array<uint8_t, 256> lower;

  CaseTables() {
    // A byte whose case partner the code page lacks keeps its case.
    for (int b = 0; b < 256; ++b) {
      const char16_t c = Windows1251ToUnicode(static_cast<uint8_t>(b));
      upper[b] = ByteOf(u_toupper(c), static_cast<uint8_t>(b));
      lower[b] = ByteOf(u_tolower(c), static_cast<uint8_t>(b));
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
