#include "packet/xml_chars.h"

#include "base/code_page.h"

namespace ds {

void AppendCodePointUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool NextUtf8(std::string_view text, size_t* pos, char32_t* cp) {
  const size_t at = *pos;
  if (at >= text.size()) return false;
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  if (lead < 0x80) {
    *cp = lead;
    *pos = at + 1;
    return true;
  }
  size_t extra = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (text.size() - at - 1 < extra) return false;
  for (size_t i = 1; i <= extra; ++i) {
    const uint8_t next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return false;
  *cp = value;
  *pos = at + 1 + extra;
  return true;
}

bool IsUtf8(std::string_view text) {
  size_t pos = 0;
  char32_t cp = 0;
  while (pos < text.size()) {
    // Runs of ASCII are the common case.
    if (static_cast<uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!NextUtf8(text, &pos, &cp)) return false;
  }
  return true;
}

bool UnicodeToWindows1251(char32_t cp, uint8_t* byte) {
  if (cp < 0x80) {
    *byte = static_cast<uint8_t>(cp);
    return true;
  }
  // Cyrillic letters without the ones the code page scatters.
  if (cp >= 0x0410 && cp <= 0x044F) {
    *byte = static_cast<uint8_t>(cp - 0x0410 + 0xC0);
    return true;
  }
  for (int b = 0x80; b < 0xC0; ++b) {
    if (Windows1251ToUnicode(static_cast<uint8_t>(b)) == cp) {
      *byte = static_cast<uint8_t>(b);
      return true;
    }
  }
  return false;
}

void AppendWindows1251AsUtf8(std::string_view bytes, std::string* out) {
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out->push_back(c);
    } else {
      AppendCodePointUtf8(Windows1251ToUnicode(b), out);
    }
  }
}

bool IsXmlNameStart(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp == '_';
  return (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) ||
         (cp >= 0x370 && cp <= 0x37D) || (cp >= 0x37F && cp <= 0x1FFF) || (cp >= 0x200C && cp <= 0x200D) ||
         (cp >= 0x2070 && cp <= 0x218F) || (cp >= 0x2C00 && cp <= 0x2FEF) || (cp >= 0x3001 && cp <= 0xD7FF) ||
         (cp >= 0xF900 && cp <= 0xFDCF) || (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF);
}

bool IsXmlNameChar(char32_t cp) {
  if (IsXmlNameStart(cp)) return true;
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || cp == '-' || cp == '.';
  return cp == 0xB7 || (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x203F && cp <= 0x2040);
}

}  // namespace ds
