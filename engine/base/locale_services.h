// Windows locale identifiers, as data packets carry them, mapped onto ICU.
#pragma once

#include <cstdint>
#include <string>

namespace ds {

// The ICU locale name of a Windows locale id ("ru_RU" for 0x0419); empty when
// ICU does not know the id. Id 0 stands for the system default, which for this
// engine is Russian (the phone book's language and its 8-bit code page).
std::string IcuLocaleForLcid(uint32_t lcid);

// True when the locale is installed: ICU knows the id and has collation data
// of its own for it (not just the root fallback).
bool IsLocaleInstalled(uint32_t lcid);

inline constexpr uint32_t kDefaultLcid = 0x0419;  // Russian (Russia)

}  // namespace ds
