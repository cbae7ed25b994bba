/*
 * Converts text between Windows-1251, UTF-8 and UTF-16LE one character at a time, with a Unicode
 * code point as the meeting form. The step decoders advance a position owned by the caller and
 * yield one code point; the append functions encode one at the end of the caller's buffer. The
 * whole-string converters loop over these steps and hold no encoding rules of their own. One table
 * serves the upper half of the code page both ways, indexed by byte to decode and searched by
 * value to encode.
 */
#include "base/code_page.h"

namespace ds {

namespace {

// Windows-1251 bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr char16_t kWindows1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0: А...
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0: а...
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443,
    0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xE000; }

// Joins two bytes instead of reading through a char16_t pointer, so the text may start at any
// address and the host's byte order does not matter. Bytes 10 04 give 0x0410.
char32_t Utf16Unit(const uint8_t* bytes, size_t i) {
  return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

}  // namespace

char16_t Windows1251ToUnicode(uint8_t byte) { return byte < 0x80 ? char16_t{byte} : kWindows1251High[byte - 0x80]; }

bool UnicodeToWindows1251(char32_t cp, uint8_t* byte) {
  if (cp < 0x80) {
    *byte = static_cast<uint8_t>(cp);
    return true;
  }
  // The letters А to я run in order from 0xC0; the rest of the upper half is
  // scattered and searched.
  if (cp >= 0x0410 && cp <= 0x044F) {
    *byte = static_cast<uint8_t>(cp - 0x0410 + 0xC0);
    return true;
  }
  // From 0xC0 up the table holds just the letters handled above, so the search can stop there.
  // U+20AC is found at index 8 and gives byte 0x88.
  for (int b = 0x80; b < 0xC0; ++b) {
    if (kWindows1251High[b - 0x80] == cp) {
      *byte = static_cast<uint8_t>(b);
      return true;
    }
  }
  return false;
}

// The lead byte's high bits tell the length and each later byte carries six bits. U+0416 takes two
// bytes: 0x416 >> 6 is 0x10, giving D0, and the low six bits 0x16 give 96.
void AppendUtf8(char32_t cp, std::string* out) {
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
  // C0 and C1 could begin only overlong forms of ASCII, and leads above F4 only values past
  // U+10FFFF. The minimum is the smallest code point that needs the given length.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  // `at` is below the size here, so the subtraction cannot wrap.
  if (text.size() - at - 1 < extra) return false;
  for (size_t i = 1; i <= extra; ++i) {
    const uint8_t next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  // The lead alone does not rule out every bad form: E0 80 80 decodes to 0, below the minimum
  // 0x800, and ED A0 80 to the surrogate 0xD800.
  if (value < minimum || value > 0x10FFFF || IsSurrogate(value)) return false;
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

bool NextUtf16Le(const uint8_t* bytes, size_t units, size_t* i, char32_t* cp) {
  const char32_t unit = Utf16Unit(bytes, *i);
  ++*i;
  if (!IsSurrogate(unit)) {
    *cp = unit;
    return true;
  }
  if (unit >= 0xDC00 || *i >= units) return false;
  const char32_t low = Utf16Unit(bytes, *i);
  // The second unit is not consumed on failure, so the next call decodes it afresh: D800 0041
  // fails once and then gives "A".
  if (low < 0xDC00 || low >= 0xE000) return false;
  ++*i;
  *cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  return true;
}

void AppendUtf16Le(char32_t cp, std::vector<uint8_t>* out) {
  auto put = [out](char32_t unit) {
    out->push_back(static_cast<uint8_t>(unit));
    out->push_back(static_cast<uint8_t>(unit >> 8));
  };
  if (cp >= 0x10000) {
    // Taking 0x10000 away leaves 20 bits, ten for each half. U+1F600 leaves 0xF600, which splits
    // into 0x3D and 0x200 and gives D83D DE00.
    put(0xD800 + ((cp - 0x10000) >> 10));
    put(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    put(cp);
  }
}

void AppendWindows1251AsUtf8(std::string_view bytes, std::string* out) {
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out->push_back(c);
    } else {
      AppendUtf8(Windows1251ToUnicode(b), out);
    }
  }
}

std::string Windows1251ToUtf8(const uint8_t* bytes, size_t size) {
  size_t length = 0;
  while (length < size && bytes[length] != 0) ++length;
  std::string text;
  AppendWindows1251AsUtf8(std::string_view(reinterpret_cast<const char*>(bytes), length), &text);
  return text;
}

std::string Utf16LeToUtf8(const uint8_t* bytes, size_t size) {
  std::string text;
  const size_t units = size / 2;
  size_t i = 0;
  while (i < units) {
    char32_t cp = 0;
    // A failed step has still moved i past the bad unit, so the loop makes progress and each
    // unpaired surrogate gives one replacement.
    if (!NextUtf16Le(bytes, units, &i, &cp)) cp = kReplacement;
    AppendUtf8(cp, &text);
  }
  if (size % 2 != 0) AppendUtf8(kReplacement, &text);
  return text;
}

}  // namespace ds
