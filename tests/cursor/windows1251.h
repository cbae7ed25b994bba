// Test text: the tests write UTF-8 and the engine reads Windows-1251.
#pragma once

#include <string>
#include <string_view>

#include "base/code_page.h"

namespace ds::testing {

// The Windows-1251 bytes of UTF-8 text (every character must exist there;
// empty when one does not).
inline std::string Cp1251(std::string_view utf8) {
  std::string out;
  return AppendUtf8AsWindows1251(utf8, &out) ? out : std::string();
}

// The UTF-8 text of Windows-1251 bytes.
inline std::string Utf8(std::string_view cp1251) {
  std::string out;
  AppendWindows1251AsUtf8(cp1251, &out);
  return out;
}

}  // namespace ds::testing
