/*
 * Classifies code points for XML names by fixed ranges: one test for the first character, and a
 * wider one for the rest that builds on it.
 */
#include "packet/xml_chars.h"

namespace ds {

bool IsXmlNameStart(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp == '_';
  // The gaps matter: 0xD7 and 0xF7, the multiplication and division signs, fall between ranges.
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
