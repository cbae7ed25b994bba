// Characters of XML text: UTF-8 coding, the Windows-1251 code page of 8-bit
// strings and names, and the characters XML 1.0 can carry. Every value and
// name is held as UTF-8 between the binary form and the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ds {

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF).
void AppendCodePointUtf8(char32_t cp, std::string* out);

// Decodes one well-formed UTF-8 sequence (1 to 4 bytes, no overlong forms,
// no surrogates) at `text[*pos]` and moves *pos past it. False, with *pos
// unchanged, for anything else.
bool NextUtf8(std::string_view text, size_t* pos, char32_t* cp);

// True when the whole text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// The Windows-1251 byte of a code point; false when the code page lacks it.
bool UnicodeToWindows1251(char32_t cp, uint8_t* byte);

// Appends the UTF-8 form of Windows-1251 bytes.
void AppendWindows1251AsUtf8(std::string_view bytes, std::string* out);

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
