// NextLetters: what the values (names or phones) a search found hold right
// after its text, read while the window waits for the next keystroke. When
// the next text is that one with a character more, its rows are those of
// the rows found whose values hold that character there, told without
// reading a value again: the rows of a typed word narrow in a fraction of
// a millisecond however many values the index can only name as candidates.
//
// Memory: two bytes per row read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_corpus.h"
#include "search/search_rules.h"

namespace zorkan {

class NextLetters {
 public:
  NextLetters();
  ~NextLetters();
  NextLetters(NextLetters&&) noexcept;
  NextLetters& operator=(NextLetters&&) noexcept;

  // Forgets what was read.
  void Clear();
  // Whether what it reads, or has read, is for `rows` rows that the text
  // `text` found in field `field`.
  bool IsFor(SearchField field, std::string_view text, size_t rows) const;
  // Starts over for `rows` rows that `text` found in field `field` of a book
  // of locale `locale`. Nothing is to be read when no longer text can
  // extend this one (see SearchQuery::Extensible).
  void Start(SearchField field, std::string text, uint32_t locale, size_t rows);
  bool done() const { return next_ == follow_.size(); }
  // Reads the values of up to `count` more of `rows`, the rows started for.
  void Read(const SearchCorpus& corpus, const std::vector<uint32_t>& rows, size_t count);

  // When every row is read and `longer` extends the text by a byte (see
  // SearchQuery::ExtendsByOneByte): the rows of `rows` that `longer` finds,
  // in their order, into `found`, and true. Values the forms cannot tell
  // about are asked of the corpus.
  bool Narrow(SearchQuery& longer, const SearchCorpus& corpus, const std::vector<uint32_t>& rows,
              std::vector<uint32_t>* found) const;

  // Bytes taken, with the room kept for growth.
  size_t bytes() const { return follow_.capacity() * sizeof(uint16_t); }

 private:
  // By row, the one (needle number << 8 | byte) that its value holds after
  // the text; or the digits that follow the first needle, a bit each above
  // kDigits (a phone holds its digits in many places); or one of these.
  static constexpr size_t kPairedNeedles = 3;  // a query's needles at most
  static constexpr uint16_t kPairs = kPairedNeedles << 8;
  static constexpr uint16_t kNothing = 0;  // nothing follows the text in its forms
  static constexpr uint16_t kDigits = 0x8000;
  static constexpr uint16_t kAskValue = 0xFFFF;  // more than one pair, or the forms cannot tell
  // What Read keeps of a value's FollowersIn.
  static uint16_t Packed(const std::vector<uint16_t>& pairs);
  class Wanted;  // what Narrow keeps

  SearchField field_ = SearchField::Name;
  std::string text_;
  std::unique_ptr<SearchQuery> query_;
  size_t rows_ = 0;
  std::vector<uint16_t> follow_;  // empty when no longer text can extend the text
  size_t next_ = 0;               // rows read
};

}  // namespace zorkan
