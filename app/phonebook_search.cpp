// The search of the window, answered by the layer: the entries it looks
// at (SearchCorpus) and an index of their forms (SearchIndex) that names
// the entries a text may find, built on a thread of their own by
// SearchDataBuild; the record numbers a text finds in the cursor's order,
// and the results of earlier texts.
//
// The cursor keeps only the record filter that lets every record through,
// so its order holds every record; the rows of a search are the records of
// that order that the search finds, kept as record numbers in found_. A row
// is read by putting the cursor on its record (ToBookmark by record number).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "cursor/order_view.h"
#include "dataset/records_view.h"
#include "phonebook.h"
#include "windows1251_text.h"

namespace zorkan {

namespace {

// Results of earlier texts kept at most, and the record numbers they may
// hold together, one for every this many entries: enough for backspace over
// a typed word, bounded by about 2 bytes per entry. A text of one or two
// characters, whose results are the largest, the index answers quickly
// anyway.
constexpr size_t kEarlierResults = 8;
constexpr size_t kEntriesPerEarlierRecord = 2;

constexpr uint32_t kBitsPerWord = 64;

// The index's candidates settle a search at once when no more than one in
// this many of them must be asked, or no more than one step's worth.
constexpr size_t kSureShare = 4;

// The candidates a search tests first for the rows of the first screen.
constexpr size_t kFirstTest = 1024;

// Values are read ahead for a result of at most one in this many entries
// (or a few thousand rows): two bytes a row, half a byte per entry at most;
// and so many values a step, a couple of milliseconds.
constexpr size_t kEntriesPerRowReadAhead = 4;
constexpr size_t kRowsReadAheadAStep = 16384;

bool BitSet(const std::vector<uint64_t>& bits, uint32_t record) {
  return record / kBitsPerWord < bits.size() && (bits[record / kBitsPerWord] >> (record % kBitsPerWord) & 1) != 0;
}

SearchField FieldOf(SearchMode mode) { return mode == SearchMode::ByName ? SearchField::Name : SearchField::Phone; }

// Below this many entries an order has no record-to-position map, and its
// records are put in order by a walk of the whole order; so are all but
// one in this many of a larger order's records, for which the walk reads
// less than looking up each one's position (measured: a walk costs more
// at four in five).
constexpr uint32_t kMappedOrder = 4096;
constexpr uint32_t kWalkedShare = 16;

// Fewer records than one in this many of a mapped order are sorted by
// their positions rather than marked in a bitmap of every position.
constexpr uint32_t kSortedShare = 256;

// An earlier result that holds every record of a set in the cursor's
// order is walked to put them in that order when it is at most this many
// times larger: finding the positions of records far apart costs about
// as much as looking at a couple of records of such a result (measured).
constexpr size_t kWalkedPerRecord = 2;

// A bit for each of `records`, by record number.
std::vector<uint64_t> MarksOf(const std::vector<uint32_t>& records) {
  const uint32_t highest = records.empty() ? 0 : *std::max_element(records.begin(), records.end());
  std::vector<uint64_t> marks(highest / kBitsPerWord + 1, 0);
  for (const uint32_t record : records) marks[record / kBitsPerWord] |= uint64_t{1} << (record % kBitsPerWord);
  return marks;
}

// `records` (held by the order) put in the order's order: picked out by a
// walk of `holding` (none: nullptr), records in that order that hold every
// one of them the search may find (the others are left out), when it is
// not much larger; a few sorted by their positions; many marked by record
// and picked out by a walk of the order; the others marked at their
// positions and read off by position.
void PutInOrder(const ds::DSIDX& order, std::vector<uint32_t>* records, const std::vector<uint32_t>* holding) {
  if (records->empty()) return;
  if (holding != nullptr && holding->size() / kWalkedPerRecord <= records->size()) {
    const std::vector<uint64_t> marks = MarksOf(*records);
    records->clear();
    for (const uint32_t record : *holding) {
      if (BitSet(marks, record)) records->push_back(record);
    }
    return;
  }
  std::vector<uint64_t> marks;
  if (order.count() >= kMappedOrder && records->size() < order.count() / kSortedShare) {
    for (uint32_t& record : *records) record = order.Locate(record);
    std::erase(*records, 0u);
    std::sort(records->begin(), records->end());
    for (uint32_t& position : *records) position = order.RecordAt(position);
    return;
  }
  if (order.count() < kMappedOrder || records->size() > order.count() - order.count() / kWalkedShare) {
    marks = MarksOf(*records);
    records->clear();
    for (uint32_t position = 1; position <= order.count(); ++position) {
      const uint32_t record = order.RecordAt(position);
      if (BitSet(marks, record)) records->push_back(record);
    }
    return;
  }
  marks.assign(size_t{order.count()} / kBitsPerWord + 1, 0);
  for (const uint32_t record : *records) {
    const uint32_t position = order.Locate(record);
    if (position != 0) marks[position / kBitsPerWord] |= uint64_t{1} << (position % kBitsPerWord);
  }
  records->clear();
  for (size_t word = 0; word < marks.size(); ++word) {
    for (uint64_t set = marks[word]; set != 0; set &= set - 1) {
      records->push_back(order.RecordAt(static_cast<uint32_t>(word * kBitsPerWord + std::countr_zero(set))));
    }
  }
}

}  // namespace

// The stored value of field `field` of record `record`, in Windows-1251;
// empty when it holds none. Only reads the storage: the build of the
// search's index calls it on a thread of its own.
std::string_view PhoneBook::storedValue(uint32_t record, uint32_t field) const {
  const ds::RecordTable& table = ds::RecordsOf(*dataset_);
  if (record == 0 || record >= table.nextRecordNumber()) return {};
  const ds::RecordStorage& storage = table.storage();
  if (storage.NullFlags(record)[field - 1] != ds::NF_VALUE) return {};
  const char* value = reinterpret_cast<const char*>(storage.Value(record, field));
  if (value == nullptr) return {};
  return std::string_view(value, strnlen(value, fields_[field - 1].FieldLength));
}

size_t PhoneBook::searchRowBytes() const {
  return (found_.records.capacity() + left_.records.capacity() + left_.further.capacity()) * sizeof(uint32_t);
}

size_t PhoneBook::searchEarlierBytes() const {
  size_t bytes = 0;
  for (const FoundRows& rows : earlier_) bytes += rows.records.capacity() * sizeof(uint32_t);
  return bytes;
}

// Starts building the search's corpus and index of every entry of the
// cursor's order, and no other, on a thread of their own. The records are
// listed here; the build reads their values from the storage, which
// nothing changes until the build is waited for (settleSearchData).
void PhoneBook::rebuildSearchData() {
  rowsInForce_ = false;
  found_ = FoundRows{};
  left_ = SearchLeft{};
  earlier_.clear();
  nextLetters_.Clear();
  const ds::RecordTable& table = ds::RecordsOf(*dataset_);
  const uint32_t end = table.nextRecordNumber();
  SearchEntries entries;
  if (const ds::DSIDX* order = ds::OrderOf(cursor_.get())) {
    entries.records.reserve(order->count());
    for (uint32_t position = 1; position <= order->count(); ++position) {
      const uint32_t record = order->RecordAt(position);
      if (record != 0 && record < end) entries.records.push_back(record);
    }
  }
  const auto fieldNumber = [this](SearchField field) { return field == SearchField::Name ? nameField_ : phoneField_; };
  entries.valueOf = [this, fieldNumber](uint32_t record, SearchField field) {
    return storedValue(record, fieldNumber(field));
  };
  entries.prefetch = [this, fieldNumber](uint32_t record, SearchField field, bool pointed) {
    const ds::RecordTable& table = ds::RecordsOf(*dataset_);
    if (record == 0 || record >= table.nextRecordNumber()) return;
    if (pointed) {
      table.storage().PrefetchText(record, fieldNumber(field));
    } else {
      table.storage().Prefetch(record, fieldNumber(field));
    }
  };
  searchData_.Start(locale_, std::move(entries));
}

// Waits for a build of the search's data that still runs, before the
// dataset it reads changes.
void PhoneBook::settleSearchData() {
  if (searchData_.running()) searchData_.Data();
}

// found_ for the text in force: taken from an earlier result of the same
// text, narrowed from the result before by what was read ahead of it,
// looked for among an earlier result that holds every match, or looked for
// among all entries; in a large book only the first screen's rows at once
// (see lookFurther).
void PhoneBook::findRows() {
  rowsInForce_ = true;
  forgetCachedRow();
  const SearchField field = FieldOf(searchMode_);
  const std::string text = FirstUnstorableCharacter(searchText_) ? std::string() : ToWindows1251(searchText_);
  // Only whole results serve later texts.
  const bool wholeBefore = !found_.text.empty() && !searchUnfinished();
  if (wholeBefore) earlier_.push_back(std::move(found_));
  found_ = FoundRows{field, text, {}};
  left_ = SearchLeft{};
  const NextLetters readAhead = std::move(nextLetters_);
  nextLetters_.Clear();
  // No stored value can hold a character the code page lacks.
  if (text.empty()) return;
  for (std::unique_ptr<SearchQuery>& query : queries_) query = std::make_unique<SearchQuery>(field, text, locale_);

  const auto same = std::find_if(earlier_.rbegin(), earlier_.rend(),
                                 [&](const FoundRows& rows) { return rows.field == field && rows.text == text; });
  if (same != earlier_.rend()) {
    found_.records = std::move(same->records);
    earlier_.erase(std::next(same).base());
    return;
  }
  if (wholeBefore && readAhead.IsFor(earlier_.back().field, earlier_.back().text, earlier_.back().records.size()) &&
      readAhead.Narrow(*queries_[0], corpus(), earlier_.back().records, &found_.records)) {
    keepEarlierWithinBounds();
    return;
  }
  const FoundRows* narrowest = nullptr;
  for (const FoundRows& rows : earlier_) {
    if (rows.field == field && SearchNarrows(field, rows.text, text) &&
        (narrowest == nullptr || rows.records.size() < narrowest->records.size())) {
      narrowest = &rows;
    }
  }
  // The index, when it names fewer candidates than the narrowest earlier
  // result holds. When it is sure of most of them, or those it is not sure
  // of are no more than a step tests, those are asked at once (in record
  // order, as they lie in the storage) and the whole result is ready; else
  // they are all tested as an earlier result's would be, in the cursor's
  // order.
  std::vector<uint32_t> candidates;
  std::vector<uint32_t> unsure;
  const size_t limit = narrowest != nullptr ? narrowest->records.size() : SIZE_MAX;
  const ds::DSIDX* order = ds::OrderOf(cursor_.get());
  if (order != nullptr && index().Candidates(*queries_[0], field, corpus(), limit, &candidates, &unsure)) {
    if (unsure.size() <= std::max(candidates.size() / kSureShare, searchStep_)) {
      std::vector<uint32_t> found;
      corpus().Filter({queries_[0].get(), queries_[1].get()}, field, unsure, &found);
      std::vector<uint32_t> notFound;
      std::set_difference(unsure.begin(), unsure.end(), found.begin(), found.end(), std::back_inserter(notFound));
      std::vector<uint32_t> records;
      records.reserve(candidates.size() - notFound.size());
      std::set_difference(candidates.begin(), candidates.end(), notFound.begin(), notFound.end(),
                          std::back_inserter(records));
      PutInOrder(*order, &records, narrowest != nullptr ? &narrowest->records : nullptr);
      found_.records = std::move(records);
    } else {
      PutInOrder(*order, &candidates, narrowest != nullptr ? &narrowest->records : nullptr);
      left_.records = std::move(candidates);
      left_.end = left_.records.size();
    }
  } else if (narrowest != nullptr) {
    left_.records = narrowest->records;
    left_.end = left_.records.size();
  } else if (order != nullptr) {
    left_.inOrder = true;
    left_.next = 1;
    left_.end = size_t{order->count()} + 1;
  }

  keepEarlierWithinBounds();
  if (left_.end - left_.next <= searchStep_) {
    finishSearch();
    return;
  }
  // The first screen: a few candidates, then more each time, until the
  // screen is full.
  for (size_t count = std::min(kFirstTest, searchStep_); searchUnfinished() && left_.further.size() < screenRows_;
       count = std::min(count * 2, searchStep_)) {
    testCandidates(count);
  }
  showFurtherRows();
}

// The earlier results stay within their bounds, the oldest going first.
void PhoneBook::keepEarlierWithinBounds() {
  size_t kept = 0;
  size_t firstKept = earlier_.size();
  while (firstKept > 0 && earlier_.size() - firstKept < kEarlierResults &&
         kept + earlier_[firstKept - 1].records.size() <=
             std::max<size_t>(corpus().end() / kEntriesPerEarlierRecord, 1024)) {
    kept += earlier_[--firstKept].records.size();
  }
  earlier_.erase(earlier_.begin(), earlier_.begin() + static_cast<std::ptrdiff_t>(firstKept));
}

bool PhoneBook::readingAhead() {
  if (!rowsInForce_ || found_.text.empty() || searchUnfinished() ||
      found_.records.size() > std::max<size_t>(corpus().end() / kEntriesPerRowReadAhead, 4096)) {
    return false;
  }
  return !nextLetters_.IsFor(found_.field, found_.text, found_.records.size()) || !nextLetters_.done();
}

void PhoneBook::readAhead() {
  if (!readingAhead()) return;
  if (!nextLetters_.IsFor(found_.field, found_.text, found_.records.size())) {
    nextLetters_.Start(found_.field, found_.text, locale_, found_.records.size());
  }
  nextLetters_.Read(corpus(), found_.records, std::min(searchStep_, kRowsReadAheadAStep));
}

// Tests the next `count` candidates of the search in force.
void PhoneBook::testCandidates(size_t count) {
  count = std::min(count, left_.end - left_.next);
  std::vector<uint32_t> records;
  const std::vector<uint32_t>* candidates = &records;
  if (left_.inOrder) {
    const ds::DSIDX* order = ds::OrderOf(cursor_.get());
    if (order == nullptr) {
      left_ = SearchLeft{};
      return;
    }
    records.reserve(count);
    for (size_t position = left_.next; position < left_.next + count; ++position) {
      records.push_back(order->RecordAt(static_cast<uint32_t>(position)));
    }
  } else if (left_.next == 0 && count == left_.records.size()) {
    candidates = &left_.records;
  } else {
    const auto first = left_.records.begin() + static_cast<std::ptrdiff_t>(left_.next);
    records.assign(first, first + static_cast<std::ptrdiff_t>(count));
  }
  left_.next += count;
  std::vector<uint32_t> found;
  corpus().Filter({queries_[0].get(), queries_[1].get()}, found_.field, *candidates, &found);
  if (left_.further.empty()) {
    left_.further.swap(found);
  } else {
    left_.further.insert(left_.further.end(), found.begin(), found.end());
  }
  if (!searchUnfinished()) std::vector<uint32_t>().swap(left_.records);
}

void PhoneBook::lookFurther() {
  if (searchUnfinished()) testCandidates(searchStep_);
}

int PhoneBook::furtherRows() const {
  return static_cast<int>(std::min<size_t>(left_.further.size(), INT32_MAX - found_.records.size()));
}

void PhoneBook::showFurtherRows() {
  std::vector<uint32_t>& further = left_.further;
  if (found_.records.empty()) {
    found_.records.swap(further);
  } else {
    found_.records.insert(found_.records.end(), further.begin(), further.end());
  }
  further.clear();
}

void PhoneBook::finishSearch() {
  if (searchUnfinished()) testCandidates(left_.end - left_.next);
  showFurtherRows();
}

// The search leaves: every record shows again.
void PhoneBook::dropRows() {
  rowsInForce_ = false;
  if (!found_.text.empty() && !searchUnfinished()) earlier_.push_back(std::move(found_));
  found_ = FoundRows{};
  left_ = SearchLeft{};
  nextLetters_.Clear();
  if (earlier_.size() > kEarlierResults) earlier_.erase(earlier_.begin());
  forgetCachedRow();
}

// The cursor's order changed (a title click): the same records, in it.
void PhoneBook::reorderRows() {
  // A search still going on would walk the new order from the old place:
  // whatever changes the order finishes the search before.
  earlier_.clear();
  nextLetters_.Clear();
  forgetCachedRow();
  if (!rowsInForce_ || found_.records.empty()) return;
  const ds::DSIDX* order = ds::OrderOf(cursor_.get());
  if (order == nullptr) {
    found_.records.clear();
    return;
  }
  PutInOrder(*order, &found_.records, nullptr);
}

// The book was changed by more than one entry (an import): the corpus is
// read again and the search in force run again.
void PhoneBook::refreshSearch() {
  const bool inForce = rowsInForce_;
  rebuildSearchData();
  if (inForce) findRows();
}

// Puts the cursor on row `row`; false when there is no such row.
bool PhoneBook::toRow(int row) {
  if (row < 0) return false;
  if (!rowsInForce_) return cursor_->ToOrdinal(static_cast<uint32_t>(row) + 1) == ds::DS_OK;
  if (static_cast<size_t>(row) >= found_.records.size()) return false;
  ds::CursorBookmark mark{};
  mark.record = found_.records[static_cast<size_t>(row)];
  mark.state = ds::DS_OK;
  return cursor_->ToBookmark(&mark) == ds::DS_OK && cursorRecord() == mark.record;
}

// The record the cursor stands on, 0 when none.
uint32_t PhoneBook::cursorRecord() {
  uint32_t record = 0;
  return cursor_->GetRecordId(&record) == ds::DS_OK ? record : 0;
}

int PhoneBook::rowOfRecord(uint32_t record) const {
  const auto found = std::find(found_.records.begin(), found_.records.end(), record);
  return found == found_.records.end() ? -1 : static_cast<int>(found - found_.records.begin());
}

bool PhoneBook::shownBySearch(uint32_t record) {
  if (found_.text.empty() || queries_[0] == nullptr) return false;
  return corpus().Matches(*queries_[0], found_.field, record);
}

// After a change through the layer: record `removed` (0: none) has left the
// book and record `added` (0: none) has come in, standing where `removed`
// stood at position `oldPosition` of the cursor's order when it took its
// place there. The corpus and the rows of the search follow; earlier results
// are dropped rather than retested.
void PhoneBook::noteChange(uint32_t removed, uint32_t added, uint32_t oldPosition) {
  // Changes finish the search before they are made (finishSearch).
  earlier_.clear();
  nextLetters_.Clear();
  forgetCachedRow();
  std::vector<uint32_t>& rows = found_.records;
  int row = -1;
  if (removed != 0) {
    corpus().Remove(removed);
    index().Remove(corpus(), removed);
    row = rowOfRecord(removed);
    if (row >= 0) rows.erase(rows.begin() + row);
  }
  if (added == 0) return;
  corpus().Hold(added);
  index().Add(corpus(), added);
  if (found_.text.empty() || !shownBySearch(added)) return;
  const ds::DSIDX* order = ds::OrderOf(cursor_.get());
  if (order == nullptr) return;
  // The common cases need no search: a new version in its old place, a new
  // entry at the end.
  if (row >= 0 && oldPosition != 0 && oldPosition <= order->count() && order->RecordAt(oldPosition) == added) {
    rows.insert(rows.begin() + row, added);
    return;
  }
  if (order->count() > 0 && order->RecordAt(order->count()) == added) {
    rows.push_back(added);
    return;
  }
  const uint32_t position = order->Locate(added);
  if (position == 0) return;
  const auto at =
      std::partition_point(rows.begin(), rows.end(), [&](uint32_t record) { return order->Locate(record) < position; });
  rows.insert(at, added);
}

}  // namespace zorkan
