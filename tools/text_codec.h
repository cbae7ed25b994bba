// Text of the 8-bit (Windows-1251) and wide (UTF-16LE) strings of a packet,
// as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ds {

// The code point of a Windows-1251 byte. 0x98, which the code page leaves
// out, stands for the C1 control of the same number.
char32_t Cp1251CodePoint(uint8_t byte);

// UTF-8 of Windows-1251 bytes, up to the first NUL.
std::string Cp1251ToUtf8(const uint8_t* bytes, size_t size);

// UTF-8 of UTF-16LE bytes; an unpaired surrogate or an odd last byte gives
// U+FFFD.
std::string Utf16LeToUtf8(const uint8_t* bytes, size_t size);

void AppendUtf8(char32_t codePoint, std::string* out);

}  // namespace ds
