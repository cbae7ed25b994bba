// Text helpers the contact readers, rules and writers share.
#pragma once

#include <string>
#include <string_view>

namespace zorkan::contact_text {

// Lower case of a code point: Latin and the Cyrillic letters of
// Windows-1251; others unchanged.
char32_t LowerCase(char32_t cp);

// The text as UTF-8: kept when it is UTF-8, else read as Windows-1251.
std::string AsUtf8(std::string_view bytes);

// The value as an entry holds it: every line break (CRLF, LF or CR) one
// space, blanks and control characters at both ends taken off, and cut at
// kMaxReadValueBytes.
std::string EntryValue(std::string_view value);

// ASCII case-insensitive comparison.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

}  // namespace zorkan::contact_text
