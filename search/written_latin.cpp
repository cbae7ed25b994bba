// Names written in Latin letters: the same Russian name reaches a phone
// book as "Tsoi", "Tsoy" or "Tzoi", and its owner types "цой" or "tsoy".
// Both sides are compared with common alternative spellings written one
// way (FoldLatinVariants), and a word of Russian letters is looked for as
// its two Latin spellings (WrittenLatinNeedles). The words of a text come
// from SplitWords.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_rules.h"
#include "search/search_rules_internal.h"

namespace zorkan {
namespace {

bool IsLatinVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

bool IsLatinLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A byte that separates the words of a text: a blank, or a control
// character pasted in with it.
bool SeparatesWords(char c) { return static_cast<uint8_t>(c) <= ' '; }

bool HasWildcard(std::string_view text) { return text.find_first_of("%_\\") != std::string_view::npos; }

}  // namespace

void FoldLatinVariants(std::string_view folded, std::string* out) {
  out->clear();
  out->reserve(folded.size() + folded.size() / 2);
  // Each rule looks at the characters as written, not as rewritten, so the
  // result does not depend on the order the rules are applied in.
  for (size_t i = 0; i < folded.size(); ++i) {
    const char c = folded[i];
    const char before = i > 0 ? folded[i - 1] : ' ';
    const char after = i + 1 < folded.size() ? folded[i + 1] : ' ';
    switch (c) {
      case 'x':
        out->append("ks");
        break;
      case 'z':
        out->push_back(before == 't' ? 's' : 'z');
        break;
      case 'h':
        if (before == 'c' || before == 'k' || before == 's' || before == 'z') {
          out->push_back('h');
        } else {
          out->append("kh");
        }
        break;
      case 'y':
        out->push_back(IsLatinVowel(before) || IsLatinVowel(after) ? 'i' : 'y');
        break;
      default:
        out->push_back(c);
    }
  }
}

bool HoldsLatinLetter(std::string_view text) { return std::any_of(text.begin(), text.end(), IsLatinLetter); }

std::vector<std::string> WrittenLatinNeedles(std::string_view word) {
  std::vector<std::string> needles;
  if (word.size() < kShortestRespelledText || HasWildcard(word) ||
      std::any_of(word.begin(), word.end(), SeparatesWords)) {
    return needles;
  }
  const std::string folded = FoldForSearch(word);
  std::string needle;
  if (SpellsLatin(word)) {
    FoldLatinVariants(folded, &needle);
    needles.push_back(needle);
    return needles;
  }
  // A word of Russian letters: three of them at least that a spelling
  // shows (ь and ъ may vanish), and no Latin letter, which no spelling of
  // a Russian word holds beside them.
  const auto spelled = static_cast<size_t>(std::count_if(folded.begin(), folded.end(), [](char c) {
    const auto byte = static_cast<uint8_t>(c);
    return IsRussianLetter(byte) && !SilentInSpelling(byte);
  }));
  if (spelled < kShortestRespelledText || HoldsLatinLetter(folded)) return needles;
  std::string spelling;
  for (const auto scheme : {Transliteration::Passport, Transliteration::BgnPcgn}) {
    Transliterate(folded, scheme, &spelling);
    FoldLatinVariants(spelling, &needle);
    if (std::find(needles.begin(), needles.end(), needle) == needles.end()) needles.push_back(needle);
  }
  return needles;
}

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !SeparatesWords(text[i])) {
      // A backslash takes the next character into the word, a blank too.
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      continue;
    }
    if (i > start) words.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return words;
}

}  // namespace zorkan
