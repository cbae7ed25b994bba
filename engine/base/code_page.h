// Text codecs of the engine. 8-bit strings hold Windows-1251, the code page of
// the data; wide strings hold UTF-16 in little-endian units; XML documents,
// the tools and the tests speak UTF-8. This is the one table of the code page
// and the one UTF-8 and UTF-16 coder: the packets, the expressions, the
// collation, the tools, the app and the benchmarks all convert through it, so
// every direction agrees byte for byte.
//
// Windows-1251 maps every byte: 0x00 to 0x7F are ASCII, 0x98 (which the code
// page leaves out) stands for the C1 control U+0098, so bytes go to Unicode
// and back unchanged. Not every character has a byte; the conversions from
// Unicode say so instead of substituting one.
//
// Decoders take any input and never read past the length they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ds {

// ---- Windows-1251 ----------------------------------------------------------------

// The Unicode character of one Windows-1251 byte.
char16_t Windows1251ToUnicode(uint8_t byte);

// The Windows-1251 byte of a code point; false, *byte untouched, when the
// code page lacks it. U+0000 is byte 0.
bool UnicodeToWindows1251(char32_t cp, uint8_t* byte);

// ---- UTF-8 -----------------------------------------------------------------------

// Appends the UTF-8 form of code point `cp`.
// REQUIRES: cp <= U+10FFFF.
void AppendUtf8(char32_t cp, std::string* out);

// Decodes one well-formed UTF-8 sequence (1 to 4 bytes, no overlong forms,
// no surrogates) at `text[*pos]` and moves *pos past it. False, with *pos
// unchanged, for anything else.
bool NextUtf8(std::string_view text, size_t* pos, char32_t* cp);

// True when the whole text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// ---- UTF-16 (little-endian units) --------------------------------------------------

// Decodes the character at unit *i of `units` units at `bytes` and moves *i
// past it; a high surrogate followed by a low one is one character. False
// for an unpaired surrogate, with *i moved past that one unit.
// REQUIRES: *i < units.
bool NextUtf16Le(const uint8_t* bytes, size_t units, size_t* i, char32_t* cp);

// Appends the UTF-16LE units of `cp`: one, or a surrogate pair above U+FFFF.
// REQUIRES: cp <= U+10FFFF and not a surrogate.
void AppendUtf16Le(char32_t cp, std::vector<uint8_t>* out);

// ---- Whole strings -----------------------------------------------------------------

// Appends the UTF-8 form of Windows-1251 bytes, every byte one character
// (a zero byte too).
void AppendWindows1251AsUtf8(std::string_view bytes, std::string* out);

// The UTF-8 text of an 8-bit string: Windows-1251 bytes up to the first zero
// byte or `size`, whichever comes first.
std::string Windows1251ToUtf8(const uint8_t* bytes, size_t size);

// The UTF-8 text of `size` bytes of UTF-16LE for showing: an unpaired
// surrogate, or an odd last byte, gives U+FFFD; zero units are kept.
std::string Utf16LeToUtf8(const uint8_t* bytes, size_t size);

// Appends the Windows-1251 bytes of UTF-8 text to `out` (a std::string or a
// std::vector<uint8_t>). False when the text is not UTF-8 or holds a
// character the code page lacks; `out` then holds the bytes of the
// characters before it.
template <typename Bytes>
bool AppendUtf8AsWindows1251(std::string_view utf8, Bytes* out) {
  size_t pos = 0;
  while (pos < utf8.size()) {
    const uint8_t lead = static_cast<uint8_t>(utf8[pos]);
    if (lead < 0x80) {  // runs of ASCII are the common case
      out->push_back(static_cast<typename Bytes::value_type>(lead));
      ++pos;
      continue;
    }
    char32_t cp = 0;
    uint8_t byte = 0;
    if (!NextUtf8(utf8, &pos, &cp) || !UnicodeToWindows1251(cp, &byte)) return false;
    out->push_back(static_cast<typename Bytes::value_type>(byte));
  }
  return true;
}

}  // namespace ds
