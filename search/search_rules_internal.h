// What the files of the search rules share and callers of search_rules.h do
// not see: the Windows-1251 letters the rules name, and the parts of one
// rule that another asks for (the query reads the fold table, asks the
// Latin spellings which letters a character may bring in, and asks the
// phone rule whether digits hold a number). Each is defined once, in the
// file of its rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_rules.h"

namespace zorkan {

// Windows-1251 letters the rules name.
constexpr uint8_t kSmallA = 0xE0;    // а, the first of а..я
constexpr uint8_t kSmallIe = 0xE5;   // е
constexpr uint8_t kHardSign = 0xFA;  // ъ
constexpr uint8_t kSoftSign = 0xFC;  // ь

// The other keyboard layout and the Latin spellings come in at this many
// characters of a name text.
constexpr size_t kShortestRespelledText = 3;

// Whether a folded character is one of а..я.
inline bool IsRussianLetter(uint8_t folded) { return folded >= kSmallA; }

// Folding (folding.cpp).

using ByteTable = std::array<uint8_t, 256>;
// Each byte as FoldForSearch writes it.
const ByteTable& FoldTable();

// Latin spellings (transliteration.cpp).

// The Latin letters (bit 0 for a .. bit 25 for z) that a folded character
// may bring into a Latin spelling: its own, or those of its spellings.
uint32_t LatinLettersOf(uint8_t folded);
// Whether BGN/PCGN writes е as "ye" after each character.
const std::array<bool, 256>& EAsYeAfter();
// The letters BGN/PCGN spells unlike the passports: й ъ ю я.
bool SpelledApart(uint8_t folded);
// Whether a name text is one the Latin spellings are asked about: three
// characters or more, all ASCII, at least one a letter.
bool SpellsLatin(std::string_view text);
// Every folded text a Latin spelling of which holds `latin`, as
// SearchQuery::FormNeedles::spelled gives them; false when they are too
// many or one is shorter than three, or the text is too long to take apart
// (each of its characters is a step of the search, on the stack).
bool FindSpelledSources(std::string_view latin, std::vector<SearchQuery::Spelled>* out);

// Names written in Latin letters and the words of a text (written_latin.cpp).

// Whether a text holds a Latin letter, a..z in either case.
bool HoldsLatinLetter(std::string_view text);
// The needles a word (no blank) is looked for with in a name folded by
// FoldLatinVariants: for a word of three characters or more in ASCII with a
// Latin letter, the word so folded; for a word of three Russian letters or
// more that its spellings show (ь and ъ left aside) and no Latin letter,
// its passport and BGN/PCGN spellings so folded. None for other words and
// for a word with a wildcard or an escape. Each holds a Latin letter and
// three bytes at least.
std::vector<std::string> WrittenLatinNeedles(std::string_view word);
// The words of a text: its runs of characters between blanks and control
// characters, where a blank after a backslash belongs to the word.
std::vector<std::string_view> SplitWords(std::string_view text);

// Phone digits (phone_digits.cpp).

// Whether `needle` (not empty) stands in `digits`.
bool HoldsDigits(std::string_view digits, std::string_view needle);
// PhoneDigitForms into `forms`, whose room serves again.
void PhoneDigitFormsInto(std::string_view phone, std::vector<std::string>* forms);

}  // namespace zorkan
