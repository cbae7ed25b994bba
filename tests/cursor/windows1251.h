// Test text: the tests write UTF-8 and the engine reads Windows-1251.
#pragma once

#include <unicode/ucnv.h>

#include <string>
#include <string_view>

namespace ds::testing {

// The Windows-1251 bytes of UTF-8 text (every character must exist there).
inline std::string Cp1251(std::string_view utf8) {
  std::string out(utf8.size() + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_convert("windows-1251", "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                      utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

// The UTF-8 text of Windows-1251 bytes.
inline std::string Utf8(std::string_view cp1251) {
  std::string out(cp1251.size() * 3 + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_convert("UTF-8", "windows-1251", out.data(), static_cast<int32_t>(out.size()),
                                      cp1251.data(), static_cast<int32_t>(cp1251.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

}  // namespace ds::testing
