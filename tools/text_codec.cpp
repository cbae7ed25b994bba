/*
 * Decodes single-byte and UTF-16LE text one code point at a time and hands each to AppendUtf8,
 * which grows the result string; malformed UTF-16 becomes a replacement character, so no call
 * reports failure.
 */
#include "tools/text_codec.h"

#include "base/code_page.h"

namespace ds {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

char32_t Cp1251CodePoint(uint8_t byte) { return Windows1251ToUnicode(byte); }

// Does not check c: a surrogate would come out as three bytes that are not valid UTF-8, so callers
// must filter those out first.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Cp1251ToUtf8(const uint8_t* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && bytes[i] != 0; ++i) AppendUtf8(Cp1251CodePoint(bytes[i]), &text);
  return text;
}

std::string Utf16LeToUtf8(const uint8_t* bytes, size_t size) {
  std::string text;
  size_t i = 0;
  for (; i + 1 < size; i += 2) {
    const char32_t unit = bytes[i] | (bytes[i + 1] << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < size) {
      const char32_t low = bytes[i + 2] | (bytes[i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &text);
        i += 2;
        continue;
      }
    }
    // A high surrogate without its low half uses up only its own two bytes, so the unit after it
    // is still decoded.
    AppendUtf8(unit >= 0xD800 && unit < 0xE000 ? kReplacement : unit, &text);
  }
  if (i < size) AppendUtf8(kReplacement, &text);
  return text;
}

}  // namespace ds
