/*
 * Brings contact text to one form for storing and comparing, without shared state. EntryValue
 * looks for UTF-8 character starts when it cuts, so bytes of unknown encoding belong in AsUtf8
 * first. LowerCase works on decoded code points, while the two comparisons fold ASCII letters only
 * and need other bytes to match exactly.
 */
#include "contacts/contact_text.h"

#include "base/code_page.h"
#include "contacts/contact_files.h"

namespace zorkan::contact_text {

char32_t LowerCase(char32_t cp) {
  if (cp >= U'A' && cp <= U'Z') return cp + 0x20;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;  // А..Я
  // This row lies 0x50 below its small letters, not 0x20: Ё, U+0401, becomes U+0451.
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;  // Ѐ..Џ, Ё among them
  if (cp == 0x490) return 0x491;                     // Ґ
  return cp;
}

std::string AsUtf8(std::string_view bytes) {
  // The text is judged as a whole: one malformed sequence makes all of it read as Windows-1251.
  if (ds::IsUtf8(bytes)) return std::string(bytes);
  std::string out;
  ds::AppendWindows1251AsUtf8(bytes, &out);
  return out;
}

std::string EntryValue(std::string_view value) {
  std::string out;
  out.reserve(std::min(value.size(), kMaxReadValueBytes));
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  size_t begin = 0;
  size_t end = out.size();
  while (begin < end && static_cast<unsigned char>(out[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(out[end - 1]) <= ' ') --end;
  out = out.substr(begin, end - begin);
  // Measured after trimming, so blanks at the ends do not count. The ellipsis adds three bytes, so
  // a cut value can reach 1027.
  if (out.size() > kMaxReadValueBytes) {
    size_t cut = kMaxReadValueBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "\xE2\x80\xA6";  // …
  }
  return out;
}

namespace {
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }
}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace zorkan::contact_text
