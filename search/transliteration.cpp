// Latin spellings of Russian names: the two schemes (international
// passports, BGN/PCGN) as tables of а..я, Transliterate that spells a folded
// name in one of them, and the way back: from a Latin text to the Russian
// texts whose spelling holds it, so that an index of folded names can look
// for a Latin text without spelling out every name.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "base/code_page.h"
#include "search/search_rules.h"
#include "search/search_rules_internal.h"

namespace zorkan {
namespace {

// Latin spellings of а..я (ё is folded into е before spelling).
using Spelling = std::array<std::string_view, 32>;
constexpr size_t kLongestSpelling = 4;  // щ: shch
constexpr Spelling kPassport = {"a",  "b",  "v",  "g",    "d",  "e", "zh", "z", "i",  "i", "k",
                                "l",  "m",  "n",  "o",    "p",  "r", "s",  "t", "u",  "f", "kh",
                                "ts", "ch", "sh", "shch", "ie", "y", "",   "e", "iu", "ia"};
constexpr Spelling kBgnPcgn = {"a", "b", "v", "g", "d", "e",  "zh", "z",  "i",  "y",    "k", "l", "m", "n", "o",  "p",
                               "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "",  "y", "",  "e", "yu", "ya"};

// After these (or at a word's start) BGN/PCGN writes е as "ye".
bool TakesYe(uint8_t previous) {
  static constexpr std::string_view kAfter = "\xE0\xE5\xE8\xEE\xF3\xFB\xFD\xFE\xFF\xE9\xFA\xFC";  // аеиоуыэюя йъь
  return kAfter.find(static_cast<char>(previous)) != std::string_view::npos;
}

bool IsLetter(uint8_t byte) {
  const char16_t character = ds::Windows1251ToUnicode(byte);
  return u_isalpha(character);
}

// A spelling as a fixed block of bytes, copied whole; only `length` count.
struct SpelledLetter {
  std::array<char, kLongestSpelling> bytes{};
  size_t length = 0;
};
using SpelledLetters = std::array<SpelledLetter, 32>;

SpelledLetters Blocks(const Spelling& spelling) {
  SpelledLetters blocks;
  for (size_t i = 0; i < spelling.size(); ++i) {
    std::copy(spelling[i].begin(), spelling[i].end(), blocks[i].bytes.begin());
    blocks[i].length = spelling[i].size();
  }
  return blocks;
}

// A folded character as a Latin spelling shows it, and whether the scheme
// always spells it so.
struct SpellingPiece {
  uint8_t folded = 0;
  std::string_view spelling;
  bool always = true;
};

// Characters that are not Russian letters stand for themselves.
const std::array<char, 128>& AsciiBytes() {
  static const std::array<char, 128> bytes = [] {
    std::array<char, 128> table{};
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(i);
    return table;
  }();
  return bytes;
}

std::vector<SpellingPiece> PiecesOf(Transliteration scheme, std::string_view latin) {
  std::vector<SpellingPiece> pieces;
  const Spelling& spellings = scheme == Transliteration::Passport ? kPassport : kBgnPcgn;
  for (size_t i = 0; i < spellings.size(); ++i) {
    if (spellings[i].empty()) continue;  // silent: see SilentInSpelling
    const uint8_t letter = static_cast<uint8_t>(kSmallA + i);
    // BGN/PCGN writes е as "ye" where it follows a vowel.
    const bool always = scheme == Transliteration::Passport || letter != kSmallIe;
    pieces.push_back({letter, spellings[i], always});
  }
  if (scheme == Transliteration::BgnPcgn) pieces.push_back({kSmallIe, "ye", false});
  const std::array<char, 128>& ascii = AsciiBytes();
  for (const char c : latin) {
    const uint8_t byte = static_cast<uint8_t>(c);
    const bool listed =
        std::any_of(pieces.begin(), pieces.end(), [&](const SpellingPiece& piece) { return piece.folded == byte; });
    if (byte < ascii.size() && !listed) pieces.push_back({byte, std::string_view(&ascii[byte], 1), true});
  }
  return pieces;
}

// The folded texts whose spelling in one scheme holds a Latin text, each
// the characters the text's letters are spelled from; the first and the
// last may be spelled by more than the text holds of them ("t" from ц,
// "ts"). Texts of fewer than three characters end the search: an index of
// trigrams cannot look for them.
class SpelledSources {
 public:
  SpelledSources(std::string_view latin, std::vector<SearchQuery::Spelled>* out) : latin_(latin), out_(out) {}

  bool Find(Transliteration scheme) {
    pieces_ = PiecesOf(scheme, latin_);
    source_.clear();
    From(0, true);
    // The text may start inside a spelling.
    for (const SpellingPiece& piece : pieces_) {
      for (size_t skipped = 1; skipped < piece.spelling.size() && found_; ++skipped) {
        const std::string_view rest = piece.spelling.substr(skipped);
        if (rest.size() >= latin_.size()) {
          if (rest.starts_with(latin_)) found_ = false;  // one character
        } else if (latin_.starts_with(rest)) {
          source_.assign(1, static_cast<char>(piece.folded));
          From(rest.size(), piece.always);
        }
      }
    }
    return found_;
  }

 private:
  static constexpr size_t kShortestSource = 3;
  static constexpr size_t kMostSources = 256;

  void From(size_t at, bool always) {
    if (!found_) return;
    if (at == latin_.size()) return Emit(always);
    const std::string_view rest = latin_.substr(at);
    for (const SpellingPiece& piece : pieces_) {
      const bool whole = rest.starts_with(piece.spelling);
      // The text may end inside a spelling.
      const bool started = !whole && piece.spelling.starts_with(rest);
      if (!whole && !started) continue;
      source_.push_back(static_cast<char>(piece.folded));
      if (whole) {
        From(at + piece.spelling.size(), always && piece.always);
      } else {
        Emit(always && piece.always);
      }
      source_.pop_back();
    }
  }

  void Emit(bool sure) {
    if (source_.size() < kShortestSource || out_->size() >= kMostSources) {
      found_ = false;
      return;
    }
    out_->push_back({source_, sure});
  }

  std::string_view latin_;
  std::vector<SearchQuery::Spelled>* out_;
  std::vector<SpellingPiece> pieces_;
  std::string source_;
  bool found_ = true;
};

}  // namespace

uint32_t LatinLettersOf(uint8_t folded) {
  auto bitsOf = [](std::string_view letters) {
    uint32_t bits = 0;
    for (char c : letters) bits |= uint32_t{1} << (c - 'a');
    return bits;
  };
  if (folded >= 'a' && folded <= 'z') return bitsOf(std::string_view(reinterpret_cast<const char*>(&folded), 1));
  if (!IsRussianLetter(folded)) return 0;
  uint32_t bits = bitsOf(kPassport[folded - kSmallA]) | bitsOf(kBgnPcgn[folded - kSmallA]);
  if (folded == kSmallIe) bits |= bitsOf("ye");
  return bits;
}

const std::array<bool, 256>& EAsYeAfter() {
  static const std::array<bool, 256> after = [] {
    std::array<bool, 256> table{};
    for (int byte = 0; byte < 256; ++byte) table[byte] = !IsLetter(static_cast<uint8_t>(byte)) || TakesYe(byte);
    return table;
  }();
  return after;
}

bool SpelledApart(uint8_t folded) { return folded == 0xE9 || folded == 0xFA || folded == 0xFE || folded == 0xFF; }

void Transliterate(std::string_view folded, Transliteration scheme, std::string* out) {
  // Asked for every character of every name a Latin text is looked for in:
  // plain tables and fixed-size copies, no calls.
  const std::array<bool, 256>& eAsYeAfter = EAsYeAfter();
  static const SpelledLetters kPassportBlocks = Blocks(kPassport);
  static const SpelledLetters kBgnPcgnBlocks = Blocks(kBgnPcgn);
  static const SpelledLetter kYe = {{'y', 'e'}, 2};
  const SpelledLetters& blocks = scheme == Transliteration::Passport ? kPassportBlocks : kBgnPcgnBlocks;
  out->resize(folded.size() * kLongestSpelling);
  char* at = out->data();
  uint8_t previous = ' ';
  for (char c : folded) {
    const uint8_t byte = static_cast<uint8_t>(c);
    if (!IsRussianLetter(byte)) {
      *at++ = c;
    } else {
      const bool ye = byte == kSmallIe && scheme == Transliteration::BgnPcgn && eAsYeAfter[previous];
      const SpelledLetter& letter = ye ? kYe : blocks[byte - kSmallA];
      std::memcpy(at, letter.bytes.data(), kLongestSpelling);
      at += letter.length;
    }
    previous = byte;
  }
  out->resize(static_cast<size_t>(at - out->data()));
}

bool SilentInSpelling(uint8_t folded) { return folded == kSoftSign || folded == kHardSign; }

bool FindSpelledSources(std::string_view latin, std::vector<SearchQuery::Spelled>* out) {
  constexpr size_t kLongestText = 64;
  if (latin.size() > kLongestText) return false;
  SpelledSources sources(latin, out);
  if (!sources.Find(Transliteration::Passport) || !sources.Find(Transliteration::BgnPcgn)) return false;
  std::sort(out->begin(), out->end(), [](const SearchQuery::Spelled& a, const SearchQuery::Spelled& b) {
    return a.text < b.text || (a.text == b.text && a.sure > b.sure);
  });
  out->erase(std::unique(out->begin(), out->end(),
                         [](const SearchQuery::Spelled& a, const SearchQuery::Spelled& b) { return a.text == b.text; }),
             out->end());
  return true;
}

bool SpellsLatin(std::string_view text) {
  return text.size() >= kShortestRespelledText &&
         std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; }) &&
         std::any_of(text.begin(), text.end(), [](char c) { return IsLetter(static_cast<uint8_t>(c)); });
}

}  // namespace zorkan
