// What a text typed into the phone book's search box finds.
//
// A text finds an entry when the searched value (the name, or the phone) is
// like '%text%' ignoring case, with % and _ as wildcards and \ escaping the
// next character; and, to find what people mean, also when:
//   - name: the text is found with ё and е taken as one letter, case ignored;
//   - name: the text typed in the other keyboard layout (Russian ЙЦУКЕН and
//     English QWERTY on a PC keyboard, both ways) is found that way;
//   - name: a text in Latin letters is found in a Latin spelling of the name,
//     as in Russian international passports or as BGN/PCGN writes it;
//   - name: a word in Latin letters, or a word of Russian letters as either
//     of those two spellings, is found among the Latin letters the name is
//     written in, both sides with common alternative spellings written one
//     way (FoldLatinVariants): "tsoy", "tsoi" and "цой" find "Tsoi Viktor",
//     "mihail" finds "Mikhail";
//     (these three from three characters on, not counting ь and ъ in a
//     Russian word: one or two find too much);
//   - name: a text of several words (split at blanks; a blank after \ is
//     part of a word) is found when every word is, each by the rules above,
//     in any order: "дарья ёлкина" finds "Ёлкина Дарья";
//   - name: a number of three digits or more, as the phone rule below takes
//     it, also finds the entries whose phone that rule finds it in;
//   - phone: a number (digits with blanks, brackets, dashes and dots, and
//     perhaps a leading +) is found among the digits of a phone written the
//     same way, where a Russian number also counts with 7 and with 8 in
//     front of its last ten digits.
// In short: a name text finds an entry when its rules find it in the name,
// or when each of its words' rules do, or (a number) when the phone rules
// find it in the phone.
//
// Values and texts are Windows-1251 bytes, as the phone book stores them. A
// SearchQuery is made once per text and then asked about every entry; it
// keeps scratch space, so one query serves one thread at a time.
//
// Defined a rule to a file: folding.cpp (case, ё as е, the other keyboard
// layout), transliteration.cpp (the Latin spellings), written_latin.cpp
// (names written in Latin letters, and the words of a text),
// phone_digits.cpp (the digits of a phone) and search_query.cpp
// (SearchQuery and SearchNarrows, which put them together);
// search_rules_internal.h holds what they share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ds {
class Collation;
class LikeMatcher;
}  // namespace ds

namespace zorkan {

enum class SearchField { Name, Phone };

class SearchQuery {
 public:
  // `text` is the typed text in Windows-1251, trimmed of blanks and control
  // characters at both ends by the caller; `locale` is the dataset's locale,
  // whose collation the plain rule compares with.
  SearchQuery(SearchField field, std::string_view text, uint32_t locale)
      : SearchQuery(field, text, locale, Part::Text) {}
  ~SearchQuery();
  SearchQuery(const SearchQuery&) = delete;
  SearchQuery& operator=(const SearchQuery&) = delete;

  // True when the text finds the entry whose searched value is the `length`
  // bytes at `value`, leaving aside a name text's look among phones (see
  // phoneQuery).
  bool Matches(const char* value, size_t length);
  bool Matches(std::string_view value) { return Matches(value.data(), value.size()); }
  // True when the text finds the entry of this name and phone: by the
  // searched value, or, for a name text that is a number, by the phone.
  bool MatchesEntry(std::string_view name, std::string_view phone);
  // For a name text that is a number of three digits or more: the query of
  // the phone rules for it, which finds the entries whose phone holds the
  // number; null for any other text.
  SearchQuery* phoneQuery() { return phone_.get(); }
  const SearchQuery* phoneQuery() const { return phone_.get(); }
  // For a name text of several words: the queries of those of its words
  // that find every name the text finds (each of three characters or more
  // and, when the text is spelled in Latin, itself spelled in Latin), so
  // that an index may look for the names that hold them all. Empty for a
  // text of one word, and for a text the collation may find apart from its
  // folded form (see NeedlesInForms).
  void WordsOfEveryMatch(std::vector<const SearchQuery*>* words) const;
  bool HasWords() const { return !words_.empty(); }

  // What the search form of a value tells without the value itself: Yes and
  // No are Matches()' answer (the phone of a number's entry is not asked),
  // AskValue says that only the value can tell.
  // The form of a name is FoldForSearch of it, and `singleElements` says
  // whether each of the name's bytes is one collation element (see
  // Collation::IsSingleElement); the form of a phone is NumberDigits of it,
  // and `singleElements` is not read.
  enum class FormAnswer { No, Yes, AskValue };
  FormAnswer MatchesForm(std::string_view form, bool singleElements);
  // Whether a name as stored holds, once folded, a folded text that makes
  // MatchesForm say Yes: a plain needle, or a Russian word the Latin needle
  // is spelled from. Bytes are folded only as the comparison reaches them,
  // so a name that matches is most often told from its first few bytes.
  // False tells nothing.
  bool NameHoldsFoldedText(std::string_view value) const;

  // What an index of forms may answer from. Every form that MatchesForm
  // says Yes to holds one of `needles` as a plain substring or, for a
  // phone, is a Russian number (10 digits, or 11 starting with 7 or 8)
  // whose last ten digits start with `russianTail` (if there is one);
  // and MatchesForm says No to every other name form of single elements
  // and to every other nonempty number form.
  // For a Latin text, `spelled` holds folded texts one of which every name
  // form whose Latin spelling holds the text holds, as it stands or with its
  // silent letters left out (see SilentInSpelling); MatchesForm says Yes to
  // every form that holds a `sure` one as it stands.
  // And every name form holding a Latin letter whose FoldLatinVariants
  // holds one of `written` (each of three bytes or more, no blank) is one
  // MatchesForm says Yes to; no other form holds a written needle there.
  struct Spelled {
    std::string text;
    bool sure = false;
  };
  struct FormNeedles {
    std::vector<std::string_view> needles;
    std::optional<std::string_view> russianTail;
    std::vector<Spelled> spelled;
    std::vector<std::string_view> written;
  };
  // False when the forms alone cannot tell, so that every value must be
  // asked: an empty text, a wildcard or an escape, a text the collation may
  // find where the folded text is not, a Latin text whose spellings come
  // from too many folded texts or from one shorter than three, a phone text
  // not of digits alone; and a text of several words (see
  // WordsOfEveryMatch). For a number in name mode the needles are those of
  // the name; the phone query has its own. The views point into the query.
  bool NeedlesInForms(FormNeedles* out) const;

  // What a value holds right after the text, so that what the text with one
  // more character finds among the values this one finds can be told
  // without reading them again (see ExtendsByOneByte). From the value's
  // form as MatchesForm takes it, into `follow`, each place where one of
  // the query's needles stands in it (a folded needle in the folded name,
  // the Latin needle in either spelling of it, a written Latin needle in
  // the name as FoldLatinVariants writes it, the digits in a phone's number
  // digits) as the needle's number and the byte after it: number << 8 |
  // byte, each once, leaving out blanks and control characters, which end
  // no typed text. False when the form cannot tell: a
  // name of characters the collation expands (`singleElements` false), or a
  // phone not written as a number (no digits), which the plain rule may
  // find where no needle stands.
  bool FollowersIn(std::string_view form, bool singleElements, std::vector<uint16_t>* follow);
  // Whether this text is `shorter` with one byte more, each needle being
  // the one of the same number of `shorter` with one byte more (`added`, by
  // number; not a blank), and the forms tell what it finds: then it finds a
  // value for which FollowersIn of `shorter` says true exactly when that
  // gives (number << 8 | added[number]) for one of the numbers. The
  // written Latin needles count among the needles, followed in the name
  // form as FoldLatinVariants writes it; a text whose written needles do
  // not each grow by a byte does not extend.
  bool ExtendsByOneByte(const SearchQuery& shorter, std::vector<uint8_t>* added) const;
  // Whether a text one byte longer may extend this one: a name text of one
  // word of three characters or more, without wildcards, that is not a
  // number looked for among phones; a phone text of digits alone that does
  // not start with 7 or 8.
  bool Extensible() const;

 private:
  // A word of a text is asked about names alone.
  enum class Part { Text, Word };
  SearchQuery(SearchField field, std::string_view text, uint32_t locale, Part part);

  // The rules on the text as a whole (Matches without the words).
  bool MatchesText(const char* value, size_t length);
  // The number of each written needle among the needles (see FollowersIn).
  std::vector<uint16_t> WrittenNumbers() const;
  FormAnswer TextMatchesForm(std::string_view form, bool singleElements);

  // One form of the text, looked for in one form of the value: as a plain
  // substring, or, when the text holds a wildcard or an escape, through LIKE.
  struct Needle {
    std::string text;
    std::unique_ptr<ds::LikeMatcher> like;  // null: a plain substring
  };
  static Needle MakeNeedle(std::string text, uint32_t locale);
  static bool Found(Needle& needle, std::string_view haystack);

  // *plainNeeded tells whether the plain rule may still find the value when
  // this finds nothing.
  bool MatchesName(std::string_view value, bool* plainNeeded);
  // The name rules but the plain one, on a folded value.
  bool FoundInFolded(std::string_view folded);
  bool DigitsFound(std::string_view phone);
  bool NumberFound(std::string_view digits);
  bool MatchesPhone(std::string_view value);

  // What the name rules need of each character, for one locale.
  struct ByteInfo {
    uint8_t folded = 0;   // see FoldForSearch
    bool single = false;  // one collation element (see Collation::IsSingleElement)
    // single, and equal to no character that folds differently: where the
    // collation finds it, its folded form stands
    bool foldsAlike = false;
    uint32_t latin = 0;  // Latin letters its spellings may bring in, a bit each
  };
  using ByteInfoTable = std::array<ByteInfo, 256>;
  // Made once per locale, since the collation is asked about every pair of
  // characters; a query is made on every keystroke.
  static const ByteInfoTable& BytesOf(uint32_t locale);

  SearchField field_;
  std::string text_;
  uint32_t locale_;
  std::unique_ptr<ds::LikeMatcher> plain_;  // '%text%' ignoring case; made when first asked
  // Whatever the plain rule finds in a value of single collation elements,
  // the first folded needle finds too.
  bool plainWithinFolded_ = false;
  const ByteInfoTable* bytes_ = nullptr;
  uint32_t latinLetters_ = 0;   // the Latin needle's letters
  std::vector<Needle> folded_;  // in the folded value
  std::vector<Needle> latin_;   // in the Latin spellings of the value
  // What the Latin needle is spelled from (see FormNeedles::spelled), when
  // it can be told.
  bool spelledSourcesFound_ = false;
  std::vector<Spelled> spelledSources_;
  // Russian texts whose every spelling in one scheme holds the Latin
  // needle: a folded value that holds one is found without spelling it out.
  static constexpr size_t kMostSpelledFrom = 4;
  std::vector<std::string> spelledFrom_;
  // Looked for in a name form holding a Latin letter once FoldLatinVariants
  // has written it (see WrittenLatinNeedles): a text of one word only.
  std::vector<std::string> written_;
  std::string writtenForm_;
  // A text with blanks: a query of each word, which the value must all
  // find when the text as a whole does not.
  std::vector<std::unique_ptr<SearchQuery>> words_;
  std::unique_ptr<SearchQuery> phone_;  // see phoneQuery
  std::string digits_;                  // empty: not a number search
  // A phone text of digits alone: the plain rule finds nothing in a phone
  // written as a number that its digits do not.
  bool digitsOnly_ = false;
  std::string scratch_;
  std::string spelling_;
  std::vector<std::string> phoneForms_;
};

// Lower case, with ё written as е: the form in which names are compared.
std::string FoldForSearch(std::string_view text);

// Whether the folded form of a name byte shows where the plain rule finds
// it, as one collation element does (see SearchQuery::MatchesForm's
// `singleElements`).
bool FoldedFormShows(const ds::Collation& collation, uint8_t byte);

// The text as the same keys give it in the other keyboard layout: Latin
// letters and the keys [ ] ; ' , . ` become Russian letters, Russian letters
// become those keys. Other characters stay.
std::string SwitchKeyboardLayout(std::string_view text);

enum class Transliteration { Passport, BgnPcgn };

// A Latin spelling of a folded text (see FoldForSearch): its Russian letters
// spelled in the scheme, other characters kept.
void Transliterate(std::string_view folded, Transliteration scheme, std::string* out);

// Whether a Latin spelling may leave out this folded character: ь in both
// schemes, ъ in BGN/PCGN.
bool SilentInSpelling(uint8_t folded);

// A folded text (see FoldForSearch) with common alternative Latin spellings
// written one way, so that the ways a name is written in Latin letters
// compare equal: x as ks (Alexei, Aleksei); z after t as s (Tzoi, Tsoi); an
// h that does not end ch, kh, sh or zh as kh (Mihail, Mikhail); y next to a
// vowel a e i o u as i (Tsoy, Tsoi; Yulia, Iulia; Sergey, Sergei). Each rule
// reads the characters as written; other characters stay.
void FoldLatinVariants(std::string_view folded, std::string* out);

// The phone's digits in the forms a Russian number is written in: as stored,
// and for an 11-digit number starting with 7 or 8, or a 10-digit one, also
// with 7 and with 8 before its last ten digits. One empty form for a phone
// that is not written as a number.
std::vector<std::string> PhoneDigitForms(std::string_view phone);

// The digits of a phone written as a number (digits with blanks, brackets,
// dashes and dots between them and perhaps a + in front); empty for any
// other text.
std::string NumberDigits(std::string_view phone);
// The same into `digits`, whose room serves again.
void NumberDigitsInto(std::string_view phone, std::string* digits);
// Whether a number's digits may be a Russian number, written with 7 or 8
// in front or without: ten digits, or eleven starting with 7 or 8.
bool IsRussianNumber(std::string_view digits);

// True when every entry that the text `after` finds, the text `before` finds
// too, so that what `after` finds may be looked for among what `before`
// found: `after` holds `before`, neither has a wildcard or an escape, and
// `after` brings in no rule that `before` lacks (for names, the other
// layout and the Latin spellings come in at three characters, the look
// among phones at three digits); and for names each word of `before` is
// held so by a word of `after` whose written Latin needles each hold one of
// its own.
bool SearchNarrows(SearchField field, std::string_view before, std::string_view after);

}  // namespace zorkan
