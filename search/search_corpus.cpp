#include "search/search_corpus.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "base/collation.h"

namespace zorkan {

namespace {

// Below this many candidates a second thread costs more than it saves.
constexpr uint32_t kCandidatesWorthAThread = 8192;
// Candidates a thread takes at a time: about a tenth of a millisecond.
constexpr size_t kCandidatesAPiece = 2048;

// How far ahead a filter asks for the values of candidates: what stands by
// their numbers, then what that points at.
constexpr size_t kSlotsAhead = 48;
constexpr size_t kPointedAhead = 16;

}  // namespace

SearchCorpus::SearchCorpus(uint32_t locale, ValueOf valueOf, Prefetch prefetch)
    : valueOf_(std::move(valueOf)), prefetch_(std::move(prefetch)) {
  const ds::Collation& collation = ds::Collation::For(locale, true);
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    fold_[byte] = static_cast<uint8_t>(FoldForSearch(std::string_view(&c, 1))[0]);
    single_[byte] = FoldedFormShows(collation, static_cast<uint8_t>(byte)) ? 1 : 0;
  }
}

void SearchCorpus::Clear() {
  std::vector<uint64_t>().swap(held_);
  end_ = 0;
}

void SearchCorpus::Hold(uint32_t record) {
  if (record == 0) return;
  const size_t word = record / kBitsPerWord;
  if (word >= held_.size()) held_.resize(word + 1, 0);
  held_[word] |= uint64_t{1} << (record % kBitsPerWord);
  end_ = std::max(end_, record + 1);
}

void SearchCorpus::Remove(uint32_t record) {
  if (Holds(record)) held_[record / kBitsPerWord] &= ~(uint64_t{1} << (record % kBitsPerWord));
}

void SearchCorpus::FormOf(uint32_t record, SearchField field, std::string* buffer, std::string_view* form,
                          bool* singleElements) const {
  FormOfValue(valueOf_(record, field), field, buffer, form, singleElements);
}

void SearchCorpus::FormOfValue(std::string_view value, SearchField field, std::string* buffer, std::string_view* form,
                               bool* singleElements) const {
  if (field == SearchField::Phone) {
    NumberDigitsInto(value, buffer);
    *form = *buffer;
    *singleElements = true;
    return;
  }
  // Through local pointers: a store through a char pointer may change
  // anything, so the compiler would read the tables' places again for every
  // byte.
  buffer->resize(value.size());
  char* out = buffer->data();
  const uint8_t* const fold = fold_.data();
  const uint8_t* const single = single_.data();
  uint8_t allSingle = 1;
  for (size_t i = 0; i < value.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(value[i]);
    out[i] = static_cast<char>(fold[byte]);
    allSingle &= single[byte];
  }
  *form = *buffer;
  *singleElements = allSingle != 0;
}

// A name that holds the text as it stands is found before its form is made.
bool SearchCorpus::MatchesValue(SearchQuery& query, SearchField field, std::string_view value,
                                std::string* buffer) const {
  if (field == SearchField::Name && query.NameHoldsFoldedText(value)) return true;
  std::string_view form;
  bool singleElements = false;
  FormOfValue(value, field, buffer, &form, &singleElements);
  switch (query.MatchesForm(form, singleElements)) {
    case SearchQuery::FormAnswer::Yes:
      return true;
    case SearchQuery::FormAnswer::No:
      return false;
    case SearchQuery::FormAnswer::AskValue:
      break;
  }
  return query.Matches(value);
}

bool SearchCorpus::FoundByPhone(SearchQuery& query, SearchField field, uint32_t record, std::string* buffer) const {
  SearchQuery* phone = field == SearchField::Name ? query.phoneQuery() : nullptr;
  return phone != nullptr && MatchesValue(*phone, SearchField::Phone, valueOf_(record, SearchField::Phone), buffer);
}

bool SearchCorpus::Matches(SearchQuery& query, SearchField field, uint32_t record) const {
  std::string buffer;
  return MatchesValue(query, field, valueOf_(record, field), &buffer) || FoundByPhone(query, field, record, &buffer);
}

bool SearchCorpus::FoundByPhoneAlone(SearchQuery& query, uint32_t record) const {
  std::string buffer;
  return FoundByPhone(query, SearchField::Name, record, &buffer) &&
         !MatchesValue(query, SearchField::Name, valueOf_(record, SearchField::Name), &buffer);
}

void SearchCorpus::ReadValues(std::span<const uint32_t> records, SearchField field, const Visit& visit) const {
  const size_t count = records.size();
  for (size_t i = 0; i < count; ++i) {
    if (prefetch_) {
      if (i + kSlotsAhead < count) prefetch_(records[i + kSlotsAhead], field, false);
      if (i + kPointedAhead < count) prefetch_(records[i + kPointedAhead], field, true);
    }
    visit(i, valueOf_(records[i], field));
  }
}

namespace {

// Runs part(0) .. part(parts - 1), the last one here and the others on
// threads of their own; a thread that cannot be had runs its part here.
template <typename Part>
void RunParts(uint32_t parts, const Part& part) {
  std::vector<std::thread> helpers;
  std::vector<uint32_t> left;
  for (uint32_t i = 0; i + 1 < parts; ++i) {
    try {
      helpers.emplace_back([&part, i] { part(i); });
    } catch (const std::system_error&) {
      left.push_back(i);
    }
  }
  if (parts > 0) part(parts - 1);
  for (const uint32_t i : left) part(i);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

void SearchCorpus::Filter(const QueryPair& queries, SearchField field, const std::vector<uint32_t>& candidates,
                          std::vector<uint32_t>* found) const {
  const size_t count = candidates.size();
  const uint32_t parts =
      std::clamp<uint32_t>(static_cast<uint32_t>(count / kCandidatesWorthAThread), 1, queries.size());
  // The candidates go in pieces to whichever thread is free: a thread that
  // starts late (a processor of a virtual machine woken up) or runs slower
  // leaves its share to the other instead of keeping it waiting.
  const size_t pieces = (count + kCandidatesAPiece - 1) / kCandidatesAPiece;
  std::vector<std::vector<uint32_t>> foundIn(pieces);
  std::atomic<size_t> nextPiece{0};
  RunParts(parts, [&](uint32_t part) {
    SearchQuery& query = *queries[part];
    std::string buffer;
    for (size_t piece = nextPiece++; piece < pieces; piece = nextPiece++) {
      const size_t first = piece * kCandidatesAPiece;
      const std::span<const uint32_t> mine(candidates.data() + first, std::min(kCandidatesAPiece, count - first));
      std::vector<uint32_t>& out = foundIn[piece];
      ReadValues(mine, field, [&](size_t i, std::string_view value) {
        if (MatchesValue(query, field, value, &buffer) || FoundByPhone(query, field, mine[i], &buffer)) {
          out.push_back(mine[i]);
        }
      });
    }
  });
  if (pieces == 1) {
    found->swap(foundIn[0]);
    return;
  }
  found->clear();
  size_t total = 0;
  for (const std::vector<uint32_t>& piece : foundIn) total += piece.size();
  found->reserve(total);
  for (const std::vector<uint32_t>& piece : foundIn) found->insert(found->end(), piece.begin(), piece.end());
}

}  // namespace zorkan
