// Locale-aware comparison of text, over ICU. Every ordering and matching of
// text that is not byte for byte goes through here, always with the locale
// of the dataset concerned, so that one dataset sorts, searches and filters
// its strings by one set of rules.
//
// Locales are Windows locale ids, as data packets carry them. Locale 0, the
// one every dataset starts with and the one the phone book's data file
// leaves in place, stands for Russian (0x0419, ICU "ru_RU"): the system
// default of the Windows desktops the phone book is made for, and the
// language of its 8-bit code page. It is fixed rather than taken from the
// host, so that a data file sorts the same on every machine. An id that ICU
// cannot map is treated as 0.
//
// 8-bit strings are Windows-1251 text. Comparing them with a case flag:
// - case-sensitive: letters, accents and case all count (characters the
//   collation ignores, such as a soft hyphen or a control character, do
//   not); strings that differ only in letter case are not equal, lower case
//   sorting first;
// - ignore case: letter case (and the other variants of one letter ICU puts
//   on the same level, such as full-width forms) is ignored, but accents are
//   not: "Ёлка" equals "ёлка" and "ANNA" equals "anna", while "ёлка" and
//   "елка", or "é" and "e", stay different.
// Canonically equivalent UTF-16 (a precomposed letter and its decomposed
// form) compares equal. Results are negative, 0 or positive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/code_page.h"

struct UCollator;

namespace ds {

// One collator for a (locale, ignore-case) pair. Made on first use, kept for
// the life of the process and shared by every thread: comparing and making
// sort keys only read it. No comparison allocates: text is converted into
// buffers on the stack, and text too long for them is read through an ICU
// character iterator instead.
class Collation {
 public:
  // The collation of a dataset locale (0: Russian, see above).
  static const Collation& For(uint32_t locale, bool ignoreCase);

  // Windows-1251 text of the given lengths in bytes.
  int Compare(const char* a, size_t aLength, const char* b, size_t bLength) const;
  // UTF-16 text, lengths in code units.
  int CompareWide(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength) const;
  // UTF-16LE text as records store it (any alignment), lengths in code units.
  int CompareStoredWide(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength) const;

  // Writes the sort key of UTF-16 text into `key` (at most `capacity`
  // bytes) and returns its full length, terminating zero included; when that
  // is above `capacity` nothing useful was written. Sort keys compare with
  // strcmp exactly as Compare/CompareWide compare the texts, and hold no zero
  // byte but the last.
  size_t SortKey(const char16_t* text, size_t length, uint8_t* key, size_t capacity) const;

  bool ignoresCase() const { return ignoreCase_; }

  // Whether Windows-1251 byte `byte` is a character that collates as exactly
  // one collation element with a primary weight: no expansion, nothing
  // ignorable. Two runs of such characters of one length are equal exactly
  // when they are equal character by character, so a matcher may compare
  // them through tables of single characters.
  bool IsSingleElement(uint8_t byte) const { return (singleElements_[byte / 64] >> (byte % 64)) & 1; }

 private:
  Collation(UCollator* collator, bool ignoreCase);
  static Collation* Make(const char* icuLocale, bool ignoreCase);

  UCollator* collator_;  // nullptr when ICU could not open one: bytes decide
  bool ignoreCase_;
  uint64_t singleElements_[4] = {};
};

// Two zero-terminated Windows-1251 strings (nullptr reads as empty).
int CollateStrings(uint32_t locale, bool ignoreCase, const char* a, const char* b);

// The first `length` characters of each string, or fewer where a string ends
// before them.
int CollatePrefix(uint32_t locale, bool ignoreCase, const char* a, const char* b, uint32_t length);

// Two UTF-16 strings with their lengths in characters.
int CollateWideStrings(uint32_t locale, bool ignoreCase, const char16_t* a, uint32_t aLength, const char16_t* b,
                       uint32_t bLength);

// The order of stored wide strings where no UTF-16 collation is at hand: the
// bytes over the shorter byte count, then the shorter value first. ICU is
// always linked into this engine, so no order uses it; it is kept as the
// defined fallback.
int CompareWideBytes(const uint8_t* a, uint32_t aBytes, const uint8_t* b, uint32_t bBytes);

}  // namespace ds
