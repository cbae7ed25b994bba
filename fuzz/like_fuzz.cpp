// Matches LIKE patterns against values with the pcode matcher (also as
// prepared for reuse) and with a plain recursive matcher, which must agree.
// Byte 0: bit 0 asks for case-insensitive matching, byte 1 the pattern's
// length; the pattern follows, then the value.
//
// Case-sensitive inputs use every byte (a NUL in the pattern ends it, as for
// a zero-terminated pattern; values may hold NULs). Case-insensitive inputs
// are mapped onto letters of both cases (Latin and Cyrillic in
// Windows-1251), digits, punctuation and the wildcards: for these the
// locale's comparison of runs ignoring case is the comparison of their
// characters by Windows-1251 case, which the reference uses
// (tests/expr/like_reference.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "expr/like_matcher.h"
#include "expr/like_reference.h"

namespace {

const char kAlphabet[] =
    "abcxyzABCXYZ09 .-%_\\"
    "\xE0\xE1\xE5\xB8\xFF\xC0\xC1\xC5\xA8\xDF";  // а б е ё я А Б Е Ё Я

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool ignoreCase = (data[0] & 1) != 0;
  const size_t patternLength = std::min<size_t>(data[1] % 64, size - 2);
  std::string pattern(reinterpret_cast<const char*>(data + 2), patternLength);
  std::string value(reinterpret_cast<const char*>(data + 2 + patternLength),
                    std::min<size_t>(size - 2 - patternLength, 512));
  if (ignoreCase) {
    for (char& c : pattern) c = kAlphabet[static_cast<uint8_t>(c) % (sizeof kAlphabet - 1)];
    for (char& c : value) c = kAlphabet[static_cast<uint8_t>(c) % (sizeof kAlphabet - 1)];
  } else {
    pattern.resize(strnlen(pattern.c_str(), pattern.size()));
  }

  static ds::LikeMatcher matcher;
  ds::CompileLikePattern(pattern.c_str(), pattern.size() + 1, ignoreCase, '\\', 0, &matcher);
  const bool fast = ds::MatchLike(matcher, reinterpret_cast<const uint8_t*>(value.data()), value.size());
  ds::testing::ReferenceLike reference(pattern, value, ignoreCase);
  if (fast != reference.Matches()) std::abort();
  // A matcher prepared for reuse answers the same.
  static ds::LikeMatcher reused;
  ds::CompileLikePattern(pattern.c_str(), pattern.size() + 1, ignoreCase, '\\', 0, &reused);
  reused.TabulateRuns();
  if (ds::MatchLike(reused, reinterpret_cast<const uint8_t*>(value.data()), value.size()) != fast) std::abort();
  return 0;
}
