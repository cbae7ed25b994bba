// The phone book's search, the module's map. What a typed text finds is
// the rules' (search_rules.h, a rule to a file); how fast it is found is
// this module's other files, and this class runs them a keystroke at a time
// for the window. `zorkan --find` takes the same path and finishes it.
//
// A keystroke's path through Find(), the first answer that serves winning:
//   1. an earlier result of the same text (backspace): taken back whole;
//   2. the letters read ahead (next_letters.h): when the text is the one
//      before with a character more, the rows before that hold that
//      character after the text, told without reading a value (a text of
//      one word, not a number in name mode; rows whose names hold Latin
//      letters are checked as in 4);
//   3. the index's candidates (search_index.h): the entries whose search
//      forms hold the text's trigrams (names) or digit fours (phones),
//      those it is sure of and those the corpus must check; for a text of
//      several words, those holding each word it can look for, all to be
//      checked; for a number in name mode, with those of its phones;
//   4. the corpus's check (search_corpus.h): each unsure candidate's folded
//      copy asked of the query (SearchQuery::MatchesForm, else Matches), on
//      two threads for a long list; for a number in name mode, the phone of
//      each whose name does not match;
//   5. putting rows in order: the found records in the order the window
//      shows (RowOrder), by a walk of an earlier result that holds them, by
//      their positions, or by marks over the order.
// With no index answer (it is still being built, or the text is too short
// to narrow), the candidates are an earlier result that holds every match,
// or the whole order; they are checked a step at a time (LookFurther) after
// the first screen's rows, so that a keystroke never waits for the book.
//
// Who owns what: the owner of the book keeps the records and the order;
// IncrementalSearch keeps, as record numbers, the rows, the earlier
// results and what was read ahead, and owns SearchData (search_data.h): the
// corpus (a folded copy of each entry) and the index over it.
//
// Threads: everything here runs on the owner's thread, but SearchData is
// built on a thread of its own at open (so the first rows show at once),
// reading the owner's stored values; and a long corpus check splits over
// two threads for the length of the call.
//
// IncrementalSearch itself. Invariants:
//  1. found_.records are records of the order, in its order, each once;
//     while the search is unfinished they are the matches among the
//     candidates tested so far, and left_.further those not yet shown.
//     The only rows that do not match are kept_ (Keep), which go when the
//     text does and never reach earlier_.
//  2. earlier_ holds only whole results (a text whose search finished),
//     most recent last, within kEarlierResults and about two bytes per entry.
//  3. nextLetters_ is for found_ only, once found_ is whole.
//  4. While a build of the data runs, nothing touches the corpus or the index
//     but the build; every call that needs them waits for it first.
//
// Thread safety: one thread (the owner's). The build reads the owner's
// stored values on a thread of its own (see search_data.h): the owner calls
// Settle() before it changes any record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "index/dsidx.h"
#include "search/next_letters.h"
#include "search/search_data.h"
#include "search/search_rules.h"

namespace zorkan {

// The order the rows stand in: positions 1 … count() and their records,
// read-only, as the owner's cursor walks them now; nullptr when it has no
// order that keeps positions. Asked afresh at each use, since a sort or a
// change of the book replaces it.
using RowOrder = std::function<const ds::DSIDX*()>;

class IncrementalSearch {
 public:
  explicit IncrementalSearch(RowOrder order) : order_(std::move(order)) {}
  ~IncrementalSearch() { data_.Stop(); }
  IncrementalSearch(const IncrementalSearch&) = delete;
  IncrementalSearch& operator=(const IncrementalSearch&) = delete;

  // The entries: every record of the order, whose values `valueOf` reads (in
  // Windows-1251, for a book of locale `locale`). Starts building the data
  // on a thread of its own; the search in force ends.
  void Start(uint32_t locale, SearchCorpus::ValueOf valueOf, SearchCorpus::Prefetch prefetch);
  // The book changed by many entries at once: the data is built again from
  // the same source and the text in force looked for again.
  void Refresh();
  // Waits for a build that still runs; the owner calls it before any record
  // the build may read changes.
  void Settle();
  // Stops a build and forgets everything: no entries, no search.
  void Stop();

  // Looks for `text` (Windows-1251; empty finds nothing) in `field`: the
  // rows of the first screen at once, the rest by LookFurther() in a large
  // book. The rows are in force until Drop().
  void Find(SearchField field, std::string text);
  // No search: the owner shows every record of the order.
  void Drop();
  // Whether Find's rows are in force.
  bool inForce() const { return inForce_; }

  size_t rowCount() const { return found_.records.size(); }
  // Whether a row shows by its phone alone: the text in force is a number
  // that name mode also looks for among phones (SearchQuery::phoneQuery),
  // and a row's name does not hold it. Each row is asked once, and only
  // until one is, so the window may ask after every keystroke.
  bool foundByPhone();
  uint32_t recordAt(size_t row) const { return found_.records[row]; }
  // The row of `record`, -1 when it is not a row. A record the text finds
  // beyond the rows found so far finishes the search first.
  int RowOf(uint32_t record);

  // While unfinished(), the rows are the start of the whole result:
  // LookFurther() tests a step's candidates (a few milliseconds), keeping
  // aside the further() rows it finds until ShowFurther() appends them.
  // Finish() tests the rest and shows it.
  bool unfinished() const { return left_.next < left_.end; }
  void LookFurther();
  size_t further() const { return left_.further.size(); }
  void ShowFurther();
  void Finish();
  // The rows a keystroke finds before it returns, and the candidates a later
  // step tests; small values let a test see the steps.
  void SetSteps(size_t screenRows, size_t candidates) {
    screenRows_ = screenRows;
    step_ = std::max<size_t>(candidates, 1);
  }

  // Once the rows are whole, what each holds after the text is read ahead a
  // step at a time (see NextLetters), so that the next character narrows
  // them at once.
  bool readingAhead();
  void ReadAhead();
  // Forgets earlier results and what was read ahead.
  void ForgetEarlier() {
    earlier_.clear();
    nextLetters_.Clear();
  }

  // Shows `record`, which the text in force does not find (an entry just
  // added or changed by the user), among the rows at its place in the
  // order, until the text changes: an entry typed does not vanish. Whether
  // it is a row now (not without a search, or out of the order).
  bool Keep(uint32_t record);
  // Whether `record` is a row only because it was kept.
  bool kept(uint32_t record) const { return std::find(kept_.begin(), kept_.end(), record) != kept_.end(); }

  // The order changed (a sort): the same rows, put in the new order.
  void Reorder();
  // After a change of one entry: record `removed` (0: none) left the book
  // and `added` (0: none) came in, standing where `removed` stood at
  // `oldPosition` of the order when it took its place there. The data and
  // the rows follow; earlier results go.
  // REQUIRES: the search is finished (Finish) and the data settled.
  void NoteChange(uint32_t removed, uint32_t added, uint32_t oldPosition);

  // Bytes kept beside the book: the data (once built), the rows, the
  // earlier results, what was read ahead.
  size_t corpusBytes() { return corpus().bytes(); }
  size_t indexBytes() { return index().bytes(); }
  size_t rowBytes() const;
  size_t earlierBytes() const;
  size_t aheadBytes() const { return nextLetters_.bytes(); }

 private:
  struct FoundRows {
    SearchField field = SearchField::Name;
    std::string text;               // Windows-1251
    std::vector<uint32_t> records;  // in the order's order
  };
  // The candidates an unfinished search has still to test, in the order's
  // order: positions next … end-1 of the order (inOrder), or records[next …
  // end-1], from the index or an earlier result that holds every match.
  struct Left {
    bool inOrder = false;
    std::vector<uint32_t> records;
    size_t next = 0;
    size_t end = 0;
    std::vector<uint32_t> further;
  };
  // A screen's worth with room to scroll; a step of a few milliseconds.
  static constexpr size_t kScreenRows = 64;
  static constexpr size_t kStep = 131072;

  SearchCorpus& corpus() { return data_.Data().corpus; }
  SearchIndex& index() { return data_.Data().index; }
  bool Shows(uint32_t record);
  void TestCandidates(size_t count);
  // The candidates a step tests for the text in force.
  size_t CandidatesAStep() const;
  // Takes the kept rows out of found_: they are not the text's result.
  void DropKept();
  void InsertInOrder(uint32_t record, const ds::DSIDX& order);
  void KeepEarlierWithinBounds();
  void ForgetFoundByPhone() {
    byPhoneAsked_ = 0;
    byPhone_ = false;
  }

  RowOrder order_;
  uint32_t locale_ = 0;
  SearchCorpus::ValueOf valueOf_;
  SearchCorpus::Prefetch prefetch_;
  SearchDataBuild data_;
  bool inForce_ = false;
  FoundRows found_;
  std::unique_ptr<SearchQuery> queries_[2];  // the text's, one per thread of a step
  Left left_;
  size_t screenRows_ = kScreenRows;
  size_t step_ = kStep;
  std::vector<FoundRows> earlier_;
  NextLetters nextLetters_;
  std::vector<uint32_t> kept_;  // rows of found_ that do not match
  // foundByPhone()'s answer, from rows 0 … byPhoneAsked_ - 1.
  size_t byPhoneAsked_ = 0;
  bool byPhone_ = false;
};

}  // namespace zorkan
