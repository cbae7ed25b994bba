// The query: what a text typed into the search box finds. SearchQuery puts
// the rules together (the plain LIKE rule, folding, the other keyboard
// layout, the Latin spellings, the phone digits), answers for a value or for
// its search form, and tells an index what to look for; SearchNarrows tells
// when a longer text may be looked for among what a shorter one found.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/collation.h"
#include "expr/like_matcher.h"
#include "search/search_rules.h"
#include "search/search_rules_internal.h"

namespace zorkan {
namespace {

// Whether a text holds a LIKE wildcard or the escape.
bool HasWildcard(std::string_view text) { return text.find_first_of("%_\\") != std::string_view::npos; }

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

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

namespace {

// SearchNarrows for the rules on a text as a whole.
bool TextNarrows(SearchField field, std::string_view before, std::string_view after) {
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

// Whether a name text is a number looked for among phones too.
bool LooksInPhones(std::string_view text) { return NumberDigits(text).size() >= kShortestRespelledText; }

// Whether every name the word `after` finds, the word `before` finds: by
// the rules on a text, and where a written Latin needle of `after` stands,
// one of `before` stands too.
bool WordNarrows(std::string_view before, std::string_view after) {
  if (!TextNarrows(SearchField::Name, before, after)) return false;
  const std::vector<std::string> longer = WrittenLatinNeedles(after);
  if (longer.empty()) return true;
  const std::vector<std::string> shorter = WrittenLatinNeedles(before);
  return std::all_of(longer.begin(), longer.end(), [&](const std::string& needle) {
    return std::any_of(shorter.begin(), shorter.end(),
                       [&](const std::string& held) { return needle.find(held) != std::string::npos; });
  });
}

}  // namespace

// What `after` finds it finds by its rules on the whole text (then
// `before`'s find it), by its words (then each word of `before`, held by
// one of them, finds it), or by the phone (then so does `before`'s).
bool SearchNarrows(SearchField field, std::string_view before, std::string_view after) {
  if (!TextNarrows(field, before, after)) return false;
  if (field == SearchField::Phone) return true;
  if (LooksInPhones(after) && !(LooksInPhones(before) && TextNarrows(SearchField::Phone, before, after))) {
    return false;
  }
  const std::vector<std::string_view> beforeWords = SplitWords(before);
  const std::vector<std::string_view> afterWords = SplitWords(after);
  if (beforeWords.empty()) return afterWords.empty();
  return std::all_of(beforeWords.begin(), beforeWords.end(), [&](std::string_view word) {
    return std::any_of(afterWords.begin(), afterWords.end(),
                       [&](std::string_view longer) { return WordNarrows(word, longer); });
  });
}

SearchQuery::SearchQuery(SearchField field, std::string_view text, uint32_t locale, Part part)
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
  if (part == Part::Text && LooksInPhones(text)) {
    phone_ = std::make_unique<SearchQuery>(SearchField::Phone, text, locale);
  }
  const std::vector<std::string_view> words = SplitWords(text);
  if (words.size() == 1 && words.front().size() == text.size()) {
    written_ = WrittenLatinNeedles(text);
  } else {
    for (const std::string_view word : words) {
      words_.push_back(std::unique_ptr<SearchQuery>(new SearchQuery(SearchField::Name, word, locale, Part::Word)));
    }
  }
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
  if (MatchesText(value, length)) return true;
  if (words_.empty()) return false;
  return std::all_of(words_.begin(), words_.end(),
                     [&](const std::unique_ptr<SearchQuery>& word) { return word->Matches(value, length); });
}

bool SearchQuery::MatchesEntry(std::string_view name, std::string_view phone) {
  if (field_ == SearchField::Phone) return Matches(phone);
  return Matches(name) || (phone_ != nullptr && phone_->Matches(phone));
}

void SearchQuery::WordsOfEveryMatch(std::vector<const SearchQuery*>* words) const {
  words->clear();
  // What the text as a whole finds, each of its words finds by the same
  // rule: the plain one, the folded one, and the other layout and the
  // Latin spelling, which a word has of its own from three characters on.
  // A word of digits and signs in a Latin text has no Latin spelling of its
  // own, and the text's may hold it across a silent letter.
  // The plain rule on the whole text is another matter where the collation
  // may find it apart from its folded form (a character it ignores, a
  // wildcard): then no word is sure to be found. Blanks part the words.
  if (HasWildcard(text_) || !std::all_of(text_.begin(), text_.end(), [&](char c) {
        return c == ' ' || (*bytes_)[static_cast<uint8_t>(c)].foldsAlike;
      })) {
    return;
  }
  const bool latin = SpellsLatin(text_);
  for (const std::unique_ptr<SearchQuery>& word : words_) {
    if (word->text_.size() >= kShortestRespelledText && (!latin || SpellsLatin(word->text_))) {
      words->push_back(word.get());
    }
  }
}

bool SearchQuery::MatchesText(const char* value, size_t length) {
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
  if (!written_.empty() && HoldsLatinLetter(folded)) {
    FoldLatinVariants(folded, &writtenForm_);
    for (const std::string& needle : written_) {
      if (writtenForm_.find(needle) != std::string::npos) return true;
    }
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
  const FormAnswer whole = TextMatchesForm(form, singleElements);
  if (whole == FormAnswer::Yes || words_.empty()) return whole;
  FormAnswer every = FormAnswer::Yes;
  for (const std::unique_ptr<SearchQuery>& word : words_) {
    const FormAnswer answer = word->MatchesForm(form, singleElements);
    if (answer == FormAnswer::No) {
      every = FormAnswer::No;
      break;
    }
    if (answer == FormAnswer::AskValue) every = FormAnswer::AskValue;
  }
  if (every == FormAnswer::Yes) return FormAnswer::Yes;
  return whole == FormAnswer::No && every == FormAnswer::No ? FormAnswer::No : FormAnswer::AskValue;
}

SearchQuery::FormAnswer SearchQuery::TextMatchesForm(std::string_view form, bool singleElements) {
  if (field_ == SearchField::Name) {
    if (folded_.empty()) return FormAnswer::AskValue;
    if (FoundInFolded(form)) return FormAnswer::Yes;
    return plainWithinFolded_ && singleElements ? FormAnswer::No : FormAnswer::AskValue;
  }
  if (!form.empty() && NumberFound(form)) return FormAnswer::Yes;
  return digitsOnly_ && !form.empty() ? FormAnswer::No : FormAnswer::AskValue;
}

bool SearchQuery::NameHoldsFoldedText(std::string_view value) const {
  for (const Needle& needle : folded_) {
    if (needle.like == nullptr && HoldsWhenFolded(value, needle.text)) return true;
  }
  for (const std::string& source : spelledFrom_) {
    if (HoldsWhenFolded(value, source)) return true;
  }
  return !words_.empty() && std::all_of(words_.begin(), words_.end(), [&](const std::unique_ptr<SearchQuery>& word) {
    return word->NameHoldsFoldedText(value);
  });
}

bool SearchQuery::FollowersIn(std::string_view form, bool singleElements, std::vector<uint16_t>* follow) {
  follow->clear();
  if (field_ == SearchField::Phone) {
    // A phone not written as a number is found by the plain rule alone.
    if (form.empty()) return false;
    AddFollowers(form, digits_, 0, follow);
    return true;
  }
  // The words of a text each have needles of their own.
  if (!singleElements || !words_.empty()) return false;
  uint16_t number = 0;
  for (const Needle& needle : folded_) AddFollowers(form, needle.text, number++, follow);
  if (!written_.empty() && HoldsLatinLetter(form)) {
    FoldLatinVariants(form, &writtenForm_);
    const std::vector<uint16_t> numbers = WrittenNumbers();
    for (size_t i = 0; i < written_.size(); ++i) AddFollowers(writtenForm_, written_[i], numbers[i], follow);
  }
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

// A written needle the same as a folded one or the Latin one takes its
// number: one byte typed grows both alike, and a name holding the text in
// either way then gives one pair, which the letters read ahead keep.
std::vector<uint16_t> SearchQuery::WrittenNumbers() const {
  std::vector<uint16_t> numbers;
  auto next = static_cast<uint16_t>(folded_.size() + latin_.size());
  for (const std::string& needle : written_) {
    const auto same =
        std::find_if(folded_.begin(), folded_.end(), [&](const Needle& folded) { return folded.text == needle; });
    if (same != folded_.end()) {
      numbers.push_back(static_cast<uint16_t>(same - folded_.begin()));
    } else if (!latin_.empty() && needle == latin_.front().text) {
      numbers.push_back(static_cast<uint16_t>(folded_.size()));
    } else {
      numbers.push_back(next++);
    }
  }
  return numbers;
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
  // Each written needle the one of the same number grown by a byte: not so
  // where a rule of FoldLatinVariants reads the byte typed (an h, an x, a
  // vowel after y) or a Russian letter is spelled in more than one.
  const std::vector<uint16_t> numbers = WrittenNumbers();
  if (written_.size() != shorter.written_.size() || numbers != shorter.WrittenNumbers()) return false;
  for (size_t i = 0; i < written_.size(); ++i) {
    const std::string& longer = written_[i];
    const std::string& before = shorter.written_[i];
    if (longer.size() != before.size() + 1 || !longer.starts_with(before) ||
        EndsNoText(static_cast<uint8_t>(longer.back()))) {
      return false;
    }
    const auto byte = static_cast<uint8_t>(longer.back());
    if (numbers[i] < added->size()) {
      if ((*added)[numbers[i]] != byte) return false;
    } else {
      added->push_back(byte);
    }
  }
  return true;
}

bool SearchQuery::Extensible() const {
  // A number text starting with 7 or 8 finds more than its digits (see
  // NumberFound).
  if (field_ == SearchField::Phone) return digitsOnly_ && !digits_.empty() && digits_[0] != '7' && digits_[0] != '8';
  const auto plain = [](const Needle& needle) { return needle.like == nullptr; };
  return text_.size() >= kShortestRespelledText && words_.empty() && phone_ == nullptr &&
         std::all_of(folded_.begin(), folded_.end(), plain) && std::all_of(latin_.begin(), latin_.end(), plain);
}

bool SearchQuery::NeedlesInForms(FormNeedles* out) const {
  out->needles.clear();
  out->russianTail.reset();
  out->spelled.clear();
  out->written.clear();
  if (field_ == SearchField::Name) {
    if (folded_.empty() || !plainWithinFolded_ || !words_.empty()) return false;
    for (const Needle& needle : folded_) {
      if (needle.like != nullptr) return false;
      out->needles.push_back(needle.text);
    }
    if (!latin_.empty()) {
      if (!spelledSourcesFound_) return false;
      out->spelled = spelledSources_;
    }
    out->written.assign(written_.begin(), written_.end());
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
