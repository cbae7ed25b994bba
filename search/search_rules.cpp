#include "search/search_rules.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/code_page.h"
#include "base/collation.h"
#include "expr/like_matcher.h"

namespace zorkan {
namespace {

using ByteTable = std::array<uint8_t, 256>;

// The Windows-1251 byte of a Unicode character, or 0 when it has none.
uint8_t ByteOf(char16_t character) {
  uint8_t byte = 0;
  return ds::UnicodeToWindows1251(character, &byte) ? byte : 0;
}

constexpr uint8_t kSmallIe = 0xE5;  // е
constexpr size_t kShortestRespelledText = 3;
constexpr uint8_t kSmallA = 0xE0;    // а, the first of а..я
constexpr uint8_t kHardSign = 0xFA;  // ъ
constexpr uint8_t kSoftSign = 0xFC;  // ь

const ByteTable& FoldTable() {
  static const ByteTable table = [] {
    ByteTable t{};
    for (int byte = 0; byte < 256; ++byte) {
      const char16_t lower = static_cast<char16_t>(u_tolower(ds::Windows1251ToUnicode(static_cast<uint8_t>(byte))));
      const uint8_t folded = ByteOf(lower);
      t[byte] = folded != 0 ? folded : static_cast<uint8_t>(byte);
    }
    t[ByteOf(u'ё')] = kSmallIe;
    t[ByteOf(u'Ё')] = kSmallIe;
    return t;
  }();
  return table;
}

// Keys of a PC keyboard: what each gives in the English and in the Russian
// layout, unshifted and shifted.
constexpr std::u16string_view kEnglishKeys = u"qwertyuiop[]asdfghjkl;'zxcvbnm,.`QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>~";
constexpr std::u16string_view kRussianKeys = u"йцукенгшщзхъфывапролджэячсмитьбюёЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁ";
static_assert(kEnglishKeys.size() == kRussianKeys.size());

const ByteTable& LayoutTable() {
  static const ByteTable table = [] {
    ByteTable t{};
    for (int byte = 0; byte < 256; ++byte) t[byte] = static_cast<uint8_t>(byte);
    for (size_t i = 0; i < kEnglishKeys.size(); ++i) {
      const uint8_t english = static_cast<uint8_t>(kEnglishKeys[i]);
      const uint8_t russian = ByteOf(kRussianKeys[i]);
      t[english] = russian;
      t[russian] = english;
    }
    return t;
  }();
  return table;
}

// Latin spellings of а..я (ё is folded into е before spelling).
using Spelling = std::array<std::string_view, 32>;
constexpr size_t kLongestSpelling = 4;  // щ: shch
constexpr Spelling kPassport = {"a",  "b",  "v",  "g",    "d",  "e", "zh", "z", "i",  "i", "k",
                                "l",  "m",  "n",  "o",    "p",  "r", "s",  "t", "u",  "f", "kh",
                                "ts", "ch", "sh", "shch", "ie", "y", "",   "e", "iu", "ia"};
constexpr Spelling kBgnPcgn = {"a", "b", "v", "g", "d", "e",  "zh", "z",  "i",  "y",    "k", "l", "m", "n", "o",  "p",
                               "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "",  "y", "",  "e", "yu", "ya"};

bool IsRussianLetter(uint8_t folded) { return folded >= kSmallA; }

// After these (or at a word's start) BGN/PCGN writes е as "ye".
bool TakesYe(uint8_t previous) {
  static constexpr std::string_view kAfter = "\xE0\xE5\xE8\xEE\xF3\xFB\xFD\xFE\xFF\xE9\xFA\xFC";  // аеиоуыэюя йъь
  return kAfter.find(static_cast<char>(previous)) != std::string_view::npos;
}

bool IsLetter(uint8_t byte) {
  const char16_t character = ds::Windows1251ToUnicode(byte);
  return u_isalpha(character);
}

bool HasWildcard(std::string_view text) { return text.find_first_of("%_\\") != std::string_view::npos; }

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The Latin letters (bit 0 for a .. bit 25 for z) that a folded character
// may bring into a Latin spelling: its own, or those of its spellings.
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

// Whether `needle` (not empty) stands in `digits`: each place of its first
// digit found with memchr, the rest compared there. Asked of every phone
// while a number is typed, where a library call per comparison costs more
// than the comparison.
bool HoldsDigits(std::string_view digits, std::string_view needle) {
  const char* at = digits.data();
  const char* const end = digits.data() + digits.size();
  while (static_cast<size_t>(end - at) >= needle.size()) {
    at = static_cast<const char*>(std::memchr(at, needle[0], static_cast<size_t>(end - at) - needle.size() + 1));
    if (at == nullptr) return false;
    if (std::equal(needle.begin() + 1, needle.end(), at + 1)) return true;
    ++at;
  }
  return false;
}

void PhoneDigitFormsInto(std::string_view phone, std::vector<std::string>* forms) {
  // Room for every form first: `digits` and `lastTen` point into the first.
  forms->reserve(3);
  forms->resize(1);
  std::string& digits = (*forms)[0];
  NumberDigitsInto(phone, &digits);
  if (digits.empty()) return;
  if (!IsRussianNumber(digits)) return;
  const std::string_view lastTen = std::string_view(digits).substr(digits.size() - 10);
  for (const char prefix : {'7', '8'}) {
    std::string form(1, prefix);
    form.append(lastTen);
    if (form != digits) forms->push_back(std::move(form));
  }
}

}  // namespace

std::string FoldForSearch(std::string_view text) {
  const ByteTable& fold = FoldTable();
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(fold[static_cast<uint8_t>(c)]);
  return folded;
}

// Ё and ё are е with a diaeresis to the collation, two elements; but no
// Windows-1251 text holds the diaeresis alone, so the plain rule finds ё
// only where the text has a letter equal to it, ё or (ignoring accents) е,
// and the folded name, where ё is е, shows the same place.
bool FoldedFormShows(const ds::Collation& collation, uint8_t byte) {
  return collation.IsSingleElement(byte) || byte == ByteOf(u'Ё') || byte == ByteOf(u'ё');
}

std::string SwitchKeyboardLayout(std::string_view text) {
  const ByteTable& layout = LayoutTable();
  std::string switched(text);
  for (char& c : switched) c = static_cast<char>(layout[static_cast<uint8_t>(c)]);
  return switched;
}

// Whether BGN/PCGN writes е as "ye" after this character.
const std::array<bool, 256>& EAsYeAfter() {
  static const std::array<bool, 256> after = [] {
    std::array<bool, 256> table{};
    for (int byte = 0; byte < 256; ++byte) table[byte] = !IsLetter(static_cast<uint8_t>(byte)) || TakesYe(byte);
    return table;
  }();
  return after;
}

// The letters BGN/PCGN spells unlike the passports: й ъ ю я.
bool SpelledApart(uint8_t folded) { return folded == 0xE9 || folded == 0xFA || folded == 0xFE || folded == 0xFF; }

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

std::vector<std::string> PhoneDigitForms(std::string_view phone) {
  std::vector<std::string> forms;
  PhoneDigitFormsInto(phone, &forms);
  return forms;
}

void NumberDigitsInto(std::string_view text, std::string* digits) {
  digits->clear();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits->push_back(c);
      continue;
    }
    switch (c) {
      case ' ':
      case '(':
      case ')':
      case '-':
      case '.':
        break;
      default:
        digits->clear();
        return;
    }
  }
}

std::string NumberDigits(std::string_view phone) {
  std::string digits;
  NumberDigitsInto(phone, &digits);
  return digits;
}

bool IsRussianNumber(std::string_view digits) {
  return digits.size() == 10 || (digits.size() == 11 && (digits[0] == '7' || digits[0] == '8'));
}

namespace {

// A name text that the Latin spellings are asked about.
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

// Every folded text a Latin spelling of which holds `latin`, as
// SearchQuery::FormNeedles::spelled gives them; false when they are too
// many or one is shorter than three, or the text is too long to take apart
// (each of its characters is a step of the search, on the stack).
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

}  // namespace

bool SearchNarrows(SearchField field, std::string_view before, std::string_view after) {
  if (before.empty() || HasWildcard(before) || HasWildcard(after)) return false;
  if (after.find(before) == std::string_view::npos) return false;
  if (field == SearchField::Phone) {
    // A number text finds by digits; its digits hold those of the shorter
    // number text, whose digit rule then finds the same phones.
    return NumberDigits(after).empty() || !NumberDigits(before).empty();
  }
  const bool respelledBefore = before.size() >= kShortestRespelledText;
  const bool respelledAfter = after.size() >= kShortestRespelledText;
  return respelledBefore == respelledAfter && (!SpellsLatin(after) || SpellsLatin(before));
}

SearchQuery::SearchQuery(SearchField field, std::string_view text, uint32_t locale)
    : field_(field), text_(text), locale_(locale) {
  bytes_ = &BytesOf(locale);
  if (text.empty()) return;

  // The plain rule can find nothing the folded text does not when each of
  // the text's characters folds alike: then, in a value of single collation
  // elements too, a place where the collation finds the text is a place
  // where the folded text stands.
  plainWithinFolded_ = !HasWildcard(text) && std::all_of(text.begin(), text.end(), [&](char c) {
    return (*bytes_)[static_cast<uint8_t>(c)].foldsAlike;
  });

  if (field == SearchField::Phone) {
    NumberDigitsInto(text, &digits_);
    digitsOnly_ = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return;
  }
  folded_.push_back(MakeNeedle(FoldForSearch(text), locale));
  // One or two letters in the other layout or in Latin letters find too
  // much to mean anything.
  if (text.size() < kShortestRespelledText) return;
  const std::string switched = FoldForSearch(SwitchKeyboardLayout(text));
  if (switched != folded_.front().text) folded_.push_back(MakeNeedle(switched, locale));
  if (SpellsLatin(text)) {
    latin_.push_back(MakeNeedle(AsciiLower(text), locale));
    for (const char c : latin_.back().text) {
      if (c >= 'a' && c <= 'z') latinLetters_ |= uint32_t{1} << (c - 'a');
    }
    // The folded texts the needle is spelled from, for an index; the Russian
    // words most names that match are spelled from are looked for before
    // any name is spelled out.
    spelledSourcesFound_ = latin_.back().like == nullptr && FindSpelledSources(latin_.back().text, &spelledSources_);
    if (spelledSourcesFound_) {
      for (const Spelled& source : spelledSources_) {
        const bool russian = std::all_of(source.text.begin(), source.text.end(),
                                         [](char c) { return IsRussianLetter(static_cast<uint8_t>(c)); });
        if (source.sure && russian && spelledFrom_.size() < kMostSpelledFrom) spelledFrom_.push_back(source.text);
      }
    }
  }
}

SearchQuery::~SearchQuery() = default;

const SearchQuery::ByteInfoTable& SearchQuery::BytesOf(uint32_t locale) {
  static std::mutex mutex;
  static std::map<uint32_t, std::unique_ptr<const ByteInfoTable>> made;
  const std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<const ByteInfoTable>& table = made[locale];
  if (table != nullptr) return *table;
  const ds::Collation& collation = ds::Collation::For(locale, true);
  const ByteTable& fold = FoldTable();
  auto bytes = std::make_unique<ByteInfoTable>();
  for (int byte = 0; byte < 256; ++byte) {
    ByteInfo& info = (*bytes)[byte];
    info.folded = fold[byte];
    info.single = collation.IsSingleElement(static_cast<uint8_t>(byte));
    info.latin = LatinLettersOf(info.folded);
    info.foldsAlike = info.single;
    const char p = static_cast<char>(byte);
    for (int other = 0; other < 256 && info.foldsAlike; ++other) {
      const char v = static_cast<char>(other);
      if (fold[other] != fold[byte] && collation.Compare(&v, 1, &p, 1) == 0) info.foldsAlike = false;
    }
  }
  table = std::move(bytes);
  return *table;
}

SearchQuery::Needle SearchQuery::MakeNeedle(std::string text, uint32_t locale) {
  Needle needle{std::move(text), nullptr};
  if (HasWildcard(needle.text)) {
    const std::string pattern = "%" + needle.text + "%";
    needle.like = std::make_unique<ds::LikeMatcher>();
    ds::CompileLikePattern(pattern.data(), pattern.size(), false, ds::kLikeEscape, locale, needle.like.get());
  }
  return needle;
}

bool SearchQuery::Found(Needle& needle, std::string_view haystack) {
  if (needle.like == nullptr) return haystack.find(needle.text) != std::string_view::npos;
  return ds::MatchLike(*needle.like, reinterpret_cast<const uint8_t*>(haystack.data()), haystack.size());
}

bool SearchQuery::Matches(const char* value, size_t length) {
  const std::string_view text(value, length);
  if (field_ == SearchField::Name) {
    bool plainNeeded = true;
    if (MatchesName(text, &plainNeeded)) return true;
    if (!plainNeeded) return false;
  } else if (MatchesPhone(text)) {
    return true;
  }
  // The plain rule asks the collation about the text's characters when it
  // is made: only the few values the other rules leave to it pay for that.
  if (plain_ == nullptr) {
    const std::string pattern = "%" + text_ + "%";
    auto plain = std::make_unique<ds::LikeMatcher>();
    ds::CompileLikePattern(pattern.data(), pattern.size(), true, ds::kLikeEscape, locale_, plain.get());
    plain->TabulateRuns();
    plain_ = std::move(plain);
  }
  return ds::MatchLike(*plain_, reinterpret_cast<const uint8_t*>(value), length);
}

bool SearchQuery::MatchesName(std::string_view value, bool* plainNeeded) {
  if (folded_.empty()) return false;
  // One pass folds the value and notes whether the plain rule may find what
  // the folded one does not.
  scratch_.resize(value.size());
  bool single = true;
  for (size_t i = 0; i < value.size(); ++i) {
    const ByteInfo& info = (*bytes_)[static_cast<uint8_t>(value[i])];
    scratch_[i] = static_cast<char>(info.folded);
    single = single && info.single;
  }
  *plainNeeded = !(plainWithinFolded_ && single);
  return FoundInFolded(scratch_);
}

bool SearchQuery::FoundInFolded(std::string_view folded) {
  for (Needle& needle : folded_) {
    if (Found(needle, folded)) return true;
  }
  if (latin_.empty()) return false;
  for (const std::string& source : spelledFrom_) {
    if (folded.find(source) != std::string_view::npos) return true;
  }
  // A Latin spelling can hold the text only if the value can bring in each
  // of its letters; most values cannot, and are spared the spelling. The
  // table is that of the folded bytes too, since folding twice changes
  // nothing.
  uint32_t latinLetters = 0;
  bool russian = false;
  for (const char c : folded) {
    const uint8_t byte = static_cast<uint8_t>(c);
    latinLetters |= (*bytes_)[byte].latin;
    russian = russian || IsRussianLetter(byte);
  }
  if ((latinLetters_ & ~latinLetters) != 0 || !russian) return false;
  Transliterate(folded, Transliteration::Passport, &spelling_);
  for (Needle& needle : latin_) {
    if (Found(needle, spelling_)) return true;
  }
  // The second spelling differs from the first only through й ъ ю я and an
  // е that starts a word or follows a vowel.
  const std::array<bool, 256>& eAsYeAfter = EAsYeAfter();
  bool apart = false;
  uint8_t previous = ' ';
  for (const char c : folded) {
    const uint8_t byte = static_cast<uint8_t>(c);
    apart = apart || SpelledApart(byte) || (byte == kSmallIe && eAsYeAfter[previous]);
    previous = byte;
  }
  if (!apart) return false;
  Transliterate(folded, Transliteration::BgnPcgn, &spelling_);
  for (Needle& needle : latin_) {
    if (Found(needle, spelling_)) return true;
  }
  return false;
}

SearchQuery::FormAnswer SearchQuery::MatchesForm(std::string_view form, bool singleElements) {
  if (field_ == SearchField::Name) {
    if (folded_.empty()) return FormAnswer::AskValue;
    if (FoundInFolded(form)) return FormAnswer::Yes;
    return plainWithinFolded_ && singleElements ? FormAnswer::No : FormAnswer::AskValue;
  }
  if (!form.empty() && NumberFound(form)) return FormAnswer::Yes;
  return digitsOnly_ && !form.empty() ? FormAnswer::No : FormAnswer::AskValue;
}

namespace {

// Whether `value` folded holds `folded`, folding a byte only where the
// comparison reaches it.
bool HoldsWhenFolded(std::string_view value, std::string_view folded) {
  const ByteTable& fold = FoldTable();
  const size_t length = folded.size();
  if (length == 0) return true;
  if (length > value.size()) return false;
  const auto* text = reinterpret_cast<const uint8_t*>(folded.data());
  const auto* const bytes = reinterpret_cast<const uint8_t*>(value.data());
  const uint8_t* const last = bytes + (value.size() - length);
  for (const uint8_t* start = bytes; start <= last; ++start) {
    if (fold[start[0]] != text[0]) continue;
    size_t i = 1;
    while (i < length && fold[start[i]] == text[i]) ++i;
    if (i == length) return true;
  }
  return false;
}

}  // namespace

bool SearchQuery::NameHoldsFoldedText(std::string_view value) const {
  for (const Needle& needle : folded_) {
    if (needle.like == nullptr && HoldsWhenFolded(value, needle.text)) return true;
  }
  for (const std::string& source : spelledFrom_) {
    if (HoldsWhenFolded(value, source)) return true;
  }
  return false;
}

namespace {

// A typed text is trimmed of these at its end, so no text is another with
// one of them added.
bool EndsNoText(uint8_t byte) { return byte <= ' '; }

// Each place `needle` stands in `form` that a byte follows, as
// (number << 8 | that byte) into `follow`, unless there already.
void AddFollowers(std::string_view form, std::string_view needle, uint16_t number, std::vector<uint16_t>* follow) {
  if (needle.empty()) return;
  for (size_t at = form.find(needle); at != std::string_view::npos; at = form.find(needle, at + 1)) {
    if (at + needle.size() >= form.size()) break;
    const uint8_t next = static_cast<uint8_t>(form[at + needle.size()]);
    const auto pair = static_cast<uint16_t>(number << 8 | next);
    if (!EndsNoText(next) && std::find(follow->begin(), follow->end(), pair) == follow->end()) follow->push_back(pair);
  }
}

}  // namespace

bool SearchQuery::FollowersIn(std::string_view form, bool singleElements, std::vector<uint16_t>* follow) {
  follow->clear();
  if (field_ == SearchField::Phone) {
    // A phone not written as a number is found by the plain rule alone.
    if (form.empty()) return false;
    AddFollowers(form, digits_, 0, follow);
    return true;
  }
  if (!singleElements) return false;
  uint16_t number = 0;
  for (const Needle& needle : folded_) AddFollowers(form, needle.text, number++, follow);
  if (latin_.empty() ||
      std::none_of(form.begin(), form.end(), [](char c) { return IsRussianLetter(static_cast<uint8_t>(c)); })) {
    return true;
  }
  for (const auto scheme : {Transliteration::Passport, Transliteration::BgnPcgn}) {
    Transliterate(form, scheme, &spelling_);
    AddFollowers(spelling_, latin_.front().text, number, follow);
  }
  return true;
}

bool SearchQuery::ExtendsByOneByte(const SearchQuery& shorter, std::vector<uint8_t>* added) const {
  added->clear();
  if (!Extensible() || !shorter.Extensible() || field_ != shorter.field_ ||
      !SearchNarrows(field_, shorter.text_, text_)) {
    return false;
  }
  if (field_ == SearchField::Phone) {
    if (digits_.size() != shorter.digits_.size() + 1 || !digits_.starts_with(shorter.digits_)) return false;
    added->push_back(static_cast<uint8_t>(digits_.back()));
    return true;
  }
  if (!plainWithinFolded_ || folded_.size() != shorter.folded_.size() || latin_.size() != shorter.latin_.size()) {
    return false;
  }
  const auto extends = [&](const Needle& longer, const Needle& before) {
    if (longer.text.size() != before.text.size() + 1 || !longer.text.starts_with(before.text) ||
        EndsNoText(static_cast<uint8_t>(longer.text.back()))) {
      return false;
    }
    added->push_back(static_cast<uint8_t>(longer.text.back()));
    return true;
  };
  for (size_t i = 0; i < folded_.size(); ++i) {
    if (!extends(folded_[i], shorter.folded_[i])) return false;
  }
  for (size_t i = 0; i < latin_.size(); ++i) {
    if (!extends(latin_[i], shorter.latin_[i])) return false;
  }
  return true;
}

bool SearchQuery::Extensible() const {
  // A number text starting with 7 or 8 finds more than its digits (see
  // NumberFound).
  if (field_ == SearchField::Phone) return digitsOnly_ && !digits_.empty() && digits_[0] != '7' && digits_[0] != '8';
  const auto plain = [](const Needle& needle) { return needle.like == nullptr; };
  return text_.size() >= kShortestRespelledText && std::all_of(folded_.begin(), folded_.end(), plain) &&
         std::all_of(latin_.begin(), latin_.end(), plain);
}

bool SearchQuery::NeedlesInForms(FormNeedles* out) const {
  out->needles.clear();
  out->russianTail.reset();
  out->spelled.clear();
  if (field_ == SearchField::Name) {
    if (folded_.empty() || !plainWithinFolded_) return false;
    for (const Needle& needle : folded_) {
      if (needle.like != nullptr) return false;
      out->needles.push_back(needle.text);
    }
    if (!latin_.empty()) {
      if (!spelledSourcesFound_) return false;
      out->spelled = spelledSources_;
    }
    return true;
  }
  if (!digitsOnly_ || digits_.empty()) return false;
  out->needles.push_back(digits_);
  // See NumberFound.
  if ((digits_[0] == '7' || digits_[0] == '8') && digits_.size() <= 11) {
    out->russianTail = std::string_view(digits_).substr(1);
  }
  return true;
}

bool SearchQuery::MatchesPhone(std::string_view value) { return DigitsFound(value); }

// The digit rule on a number's digits, without spelling out its other
// forms: they are its last ten digits after a 7 or an 8, so what they hold
// beyond the digits themselves starts with that 7 or 8.
bool SearchQuery::NumberFound(std::string_view digits) {
  if (digits_.empty()) return false;
  if (HoldsDigits(digits, digits_)) return true;
  if (!IsRussianNumber(digits) || (digits_[0] != '7' && digits_[0] != '8') || digits_.size() > 11) return false;
  return digits.substr(digits.size() - 10).starts_with(std::string_view(digits_).substr(1));
}

bool SearchQuery::DigitsFound(std::string_view value) {
  if (digits_.empty()) return false;
  PhoneDigitFormsInto(value, &phoneForms_);
  for (const std::string& form : phoneForms_) {
    if (form.find(digits_) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zorkan
