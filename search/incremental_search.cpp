// The incremental search: a keystroke's rows from an earlier result, from
// what was read ahead, or from the index's candidates checked against the
// corpus, put in the order of rows; in a large book the first screen's rows
// at once and the rest a step at a time.
#include "search/incremental_search.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>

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

// A text of several words checks each word of every candidate: about this
// many times the work of one word (measured: «ivan k» over the 73 698 rows
// of «ivan» took 28 ms in one go), so a step tests as many times fewer.
constexpr size_t kWordsCostMore = 8;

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

void IncrementalSearch::Start(uint32_t locale, SearchCorpus::ValueOf valueOf, SearchCorpus::Prefetch prefetch) {
  kept_.clear();
  locale_ = locale;
  valueOf_ = std::move(valueOf);
  prefetch_ = std::move(prefetch);
  inForce_ = false;
  found_ = FoundRows{};
  left_ = Left{};
  ForgetEarlier();
  SearchEntries entries;
  if (const ds::DSIDX* order = order_()) {
    entries.records.reserve(order->count());
    for (uint32_t position = 1; position <= order->count(); ++position) {
      const uint32_t record = order->RecordAt(position);
      if (record != 0) entries.records.push_back(record);
    }
  }
  entries.valueOf = valueOf_;
  entries.prefetch = prefetch_;
  data_.Start(locale_, std::move(entries));
}

void IncrementalSearch::Refresh() {
  const bool inForce = inForce_;
  const FoundRows before = {found_.field, found_.text, {}};
  Start(locale_, valueOf_, prefetch_);
  if (inForce) Find(before.field, before.text);
}

void IncrementalSearch::Settle() {
  if (data_.running()) data_.Data();
}

void IncrementalSearch::Stop() {
  data_.Stop();
  Drop();
  earlier_.clear();
}

size_t IncrementalSearch::rowBytes() const {
  return (found_.records.capacity() + left_.records.capacity() + left_.further.capacity()) * sizeof(uint32_t);
}

size_t IncrementalSearch::earlierBytes() const {
  size_t bytes = 0;
  for (const FoundRows& rows : earlier_) bytes += rows.records.capacity() * sizeof(uint32_t);
  return bytes;
}

// The rows of `text`: taken from an earlier result of the same text,
// narrowed from the result before by what was read ahead of it, looked for
// among an earlier result that holds every match, or looked for among all
// entries; in a large book only the first screen's rows at once.
void IncrementalSearch::Find(SearchField field, std::string text) {
  DropKept();
  inForce_ = true;
  ForgetFoundByPhone();
  // Only whole results serve later texts.
  const bool wholeBefore = !found_.text.empty() && !unfinished();
  if (wholeBefore) earlier_.push_back(std::move(found_));
  found_ = FoundRows{field, std::move(text), {}};
  left_ = Left{};
  const NextLetters readAhead = std::move(nextLetters_);
  nextLetters_.Clear();
  if (found_.text.empty()) return;
  for (std::unique_ptr<SearchQuery>& query : queries_) {
    query = std::make_unique<SearchQuery>(field, found_.text, locale_);
  }

  const auto same = std::find_if(earlier_.rbegin(), earlier_.rend(), [&](const FoundRows& rows) {
    return rows.field == field && rows.text == found_.text;
  });
  if (same != earlier_.rend()) {
    found_.records = std::move(same->records);
    earlier_.erase(std::next(same).base());
    return;
  }
  if (wholeBefore && readAhead.IsFor(earlier_.back().field, earlier_.back().text, earlier_.back().records.size()) &&
      readAhead.Narrow(*queries_[0], corpus(), earlier_.back().records, &found_.records)) {
    KeepEarlierWithinBounds();
    return;
  }
  const FoundRows* narrowest = nullptr;
  for (const FoundRows& rows : earlier_) {
    if (rows.field == field && SearchNarrows(field, rows.text, found_.text) &&
        (narrowest == nullptr || rows.records.size() < narrowest->records.size())) {
      narrowest = &rows;
    }
  }
  // The index, when it names fewer candidates than the narrowest earlier
  // result holds. When it is sure of most of them, or those it is not sure
  // of are no more than a step tests, those are asked at once (in record
  // order, as they lie in the storage) and the whole result is ready; else
  // they are all tested as an earlier result's would be, in the order.
  std::vector<uint32_t> candidates;
  std::vector<uint32_t> unsure;
  const size_t limit = narrowest != nullptr ? narrowest->records.size() : SIZE_MAX;
  const ds::DSIDX* order = order_();
  if (order != nullptr && index().Candidates(*queries_[0], field, corpus(), limit, &candidates, &unsure)) {
    if (unsure.size() <= std::max(candidates.size() / kSureShare, CandidatesAStep())) {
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

  KeepEarlierWithinBounds();
  if (left_.end - left_.next <= CandidatesAStep()) {
    Finish();
    return;
  }
  // The first screen: a few candidates, then more each time, until the
  // screen is full.
  for (size_t count = std::min(kFirstTest, CandidatesAStep()); unfinished() && left_.further.size() < screenRows_;
       count = std::min(count * 2, CandidatesAStep())) {
    TestCandidates(count);
  }
  ShowFurther();
}

// The earlier results stay within their bounds, the oldest going first.
void IncrementalSearch::KeepEarlierWithinBounds() {
  size_t kept = 0;
  size_t firstKept = earlier_.size();
  while (firstKept > 0 && earlier_.size() - firstKept < kEarlierResults &&
         kept + earlier_[firstKept - 1].records.size() <=
             std::max<size_t>(corpus().end() / kEntriesPerEarlierRecord, 1024)) {
    kept += earlier_[--firstKept].records.size();
  }
  earlier_.erase(earlier_.begin(), earlier_.begin() + static_cast<std::ptrdiff_t>(firstKept));
}

bool IncrementalSearch::readingAhead() {
  if (!inForce_ || found_.text.empty() || unfinished() ||
      found_.records.size() > std::max<size_t>(corpus().end() / kEntriesPerRowReadAhead, 4096)) {
    return false;
  }
  return !nextLetters_.IsFor(found_.field, found_.text, found_.records.size()) || !nextLetters_.done();
}

void IncrementalSearch::ReadAhead() {
  if (!readingAhead()) return;
  if (!nextLetters_.IsFor(found_.field, found_.text, found_.records.size())) {
    nextLetters_.Start(found_.field, found_.text, locale_, found_.records.size());
  }
  nextLetters_.Read(corpus(), found_.records, std::min(step_, kRowsReadAheadAStep));
}

// Tests the next `count` candidates of the search in force.
void IncrementalSearch::TestCandidates(size_t count) {
  count = std::min(count, left_.end - left_.next);
  std::vector<uint32_t> records;
  const std::vector<uint32_t>* candidates = &records;
  if (left_.inOrder) {
    const ds::DSIDX* order = order_();
    if (order == nullptr) {
      left_ = Left{};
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
  if (!unfinished()) std::vector<uint32_t>().swap(left_.records);
}

size_t IncrementalSearch::CandidatesAStep() const {
  const bool words = queries_[0] != nullptr && queries_[0]->HasWords();
  return words ? std::max<size_t>(step_ / kWordsCostMore, 1) : step_;
}

void IncrementalSearch::LookFurther() {
  if (unfinished()) TestCandidates(CandidatesAStep());
}

void IncrementalSearch::ShowFurther() {
  std::vector<uint32_t>& further = left_.further;
  if (found_.records.empty()) {
    found_.records.swap(further);
  } else {
    found_.records.insert(found_.records.end(), further.begin(), further.end());
  }
  further.clear();
}

void IncrementalSearch::Finish() {
  if (unfinished()) TestCandidates(left_.end - left_.next);
  ShowFurther();
}

bool IncrementalSearch::foundByPhone() {
  if (!inForce_ || found_.text.empty() || queries_[0] == nullptr || queries_[0]->phoneQuery() == nullptr) return false;
  while (!byPhone_ && byPhoneAsked_ < found_.records.size()) {
    byPhone_ = corpus().FoundByPhoneAlone(*queries_[0], found_.records[byPhoneAsked_++]);
  }
  return byPhone_;
}

void IncrementalSearch::Drop() {
  DropKept();
  inForce_ = false;
  ForgetFoundByPhone();
  if (!found_.text.empty() && !unfinished()) earlier_.push_back(std::move(found_));
  found_ = FoundRows{};
  left_ = Left{};
  nextLetters_.Clear();
  if (earlier_.size() > kEarlierResults) earlier_.erase(earlier_.begin());
}

void IncrementalSearch::Reorder() {
  // A search still going on would walk the new order from the old place:
  // whatever changes the order finishes the search before.
  ForgetEarlier();
  ForgetFoundByPhone();
  if (!inForce_ || found_.records.empty()) return;
  const ds::DSIDX* order = order_();
  if (order == nullptr) {
    found_.records.clear();
    return;
  }
  PutInOrder(*order, &found_.records, nullptr);
}

int IncrementalSearch::RowOf(uint32_t record) {
  auto row = [&] {
    const auto found = std::find(found_.records.begin(), found_.records.end(), record);
    return found == found_.records.end() ? -1 : static_cast<int>(found - found_.records.begin());
  };
  int at = row();
  if (at < 0 && unfinished() && corpus().Holds(record) && Shows(record)) {
    Finish();
    at = row();
  }
  return at;
}

bool IncrementalSearch::Shows(uint32_t record) {
  if (found_.text.empty() || queries_[0] == nullptr) return false;
  return corpus().Matches(*queries_[0], found_.field, record);
}

void IncrementalSearch::DropKept() {
  if (kept_.empty()) return;
  ForgetFoundByPhone();
  std::erase_if(found_.records, [&](uint32_t record) { return kept(record); });
  kept_.clear();
}

bool IncrementalSearch::Keep(uint32_t record) {
  if (!inForce_ || record == 0) return false;
  if (kept(record) || RowOf(record) >= 0) return true;
  const ds::DSIDX* order = order_();
  if (order == nullptr || order->Locate(record) == 0) return false;
  // Earlier results and what was read ahead hold the text's matches only.
  ForgetEarlier();
  ForgetFoundByPhone();
  InsertInOrder(record, *order);
  kept_.push_back(record);
  return true;
}

void IncrementalSearch::InsertInOrder(uint32_t record, const ds::DSIDX& order) {
  std::vector<uint32_t>& rows = found_.records;
  const uint32_t position = order.Locate(record);
  if (position == 0) return;
  const auto at =
      std::partition_point(rows.begin(), rows.end(), [&](uint32_t row) { return order.Locate(row) < position; });
  rows.insert(at, record);
}

void IncrementalSearch::NoteChange(uint32_t removed, uint32_t added, uint32_t oldPosition) {
  ForgetEarlier();
  std::erase(kept_, removed);
  ForgetFoundByPhone();
  std::vector<uint32_t>& rows = found_.records;
  int row = -1;
  if (removed != 0) {
    corpus().Remove(removed);
    index().Remove(corpus(), removed);
    const auto at = std::find(rows.begin(), rows.end(), removed);
    if (at != rows.end()) {
      row = static_cast<int>(at - rows.begin());
      rows.erase(at);
    }
  }
  if (added == 0) return;
  corpus().Hold(added);
  index().Add(corpus(), added);
  if (found_.text.empty() || !Shows(added)) return;
  const ds::DSIDX* order = order_();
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
  InsertInOrder(added, *order);
}

}  // namespace zorkan
