// The characters XML 1.0 can carry, in text and in names. Every value and
// name is held as UTF-8 between the binary form and the document; the coding
// itself (UTF-8, UTF-16 and the Windows-1251 code page) is base/code_page.h.
#pragma once

#include <cstdint>

namespace ds {

// A character that may stand in an XML 1.0 document.
inline bool IsXmlChar(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  if (cp < 0xD800) return true;
  if (cp < 0xE000) return false;
  if (cp < 0xFFFE) return true;
  return cp >= 0x10000 && cp <= 0x10FFFF;
}

// Characters that may begin an XML name, and those that may follow. Colons
// are left out: a name with one would need a namespace.
bool IsXmlNameStart(char32_t cp);
bool IsXmlNameChar(char32_t cp);

}  // namespace ds
