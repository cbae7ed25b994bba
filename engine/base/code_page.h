// The system code page of the engine's 8-bit strings: Windows-1251.
#pragma once

#include <cstdint>

namespace ds {

// The Unicode character of one Windows-1251 byte (0x98, unassigned, maps to
// U+0098).
char16_t Windows1251ToUnicode(uint8_t byte);

}  // namespace ds
