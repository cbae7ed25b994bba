// Upper and lower case of single Windows-1251 characters, as the system's
// one-character conversions give them: a letter whose other case exists in
// the code page maps to it, every other byte to itself.
#pragma once

#include <cstdint>

namespace ds {

uint8_t UpperCase1251(uint8_t c);
uint8_t LowerCase1251(uint8_t c);

}  // namespace ds
