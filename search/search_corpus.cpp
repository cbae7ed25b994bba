#include "search/search_corpus.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

#include "base/collation.h"

namespace zorkan {

namespace {

// Number digits are kept two to a byte, the first in the high half.
size_t PackedSize(size_t digits) { return (digits + 1) / 2; }

// Below this many candidates a second thread costs more than it saves.
constexpr uint32_t kCandidatesWorthAThread = 8192;

// How far ahead a filter asks for the slots and the forms of candidates.
constexpr size_t kSlotsAhead = 16;
constexpr size_t kFormsAhead = 8;

// Room for `size` items and a sixteenth more: the entries added or edited
// after a load then fill room already there, instead of one of them copying
// every copy (tens of megabytes at a million entries) to grow it.
size_t WithRoom(size_t size) { return size + size / 16 + 1024; }

// Gives back what `items` keeps beyond WithRoom of its size when that is
// more than a sixteenth of its size.
template <typename Container>
void KeepRoom(Container& items) {
  const size_t room = WithRoom(items.size());
  if (items.capacity() <= room + items.size() / 16) return;
  Container kept;
  kept.reserve(room);
  kept.insert(kept.end(), items.begin(), items.end());
  items.swap(kept);
}

}  // namespace

SearchCorpus::SearchCorpus(uint32_t locale) {
  const ds::Collation& collation = ds::Collation::For(locale, true);
  for (int byte = 0; byte < 256; ++byte) single_[byte] = collation.IsSingleElement(static_cast<uint8_t>(byte));
  // Ё and ё are е with a diaeresis to the collation, two elements; but no
  // Windows-1251 text holds the diaeresis alone, so the plain rule finds ё
  // only where the text has a letter equal to it, ё or (ignoring accents)
  // е, and the folded name, where ё is е, shows the same place.
  single_[0xA8] = true;
  single_[0xB8] = true;
}

void SearchCorpus::Clear() {
  std::vector<Slot>().swap(slots_);
  std::string().swap(text_);
  dropped_ = 0;
}

void SearchCorpus::Set(uint32_t record, std::string_view name, std::string_view phone) {
  if (record == 0) return;
  Remove(record);
  if (record >= slots_.size()) slots_.resize(size_t{record} + 1);
  folded_ = FoldForSearch(name);
  const std::string digits = NumberDigits(phone);
  Slot& slot = slots_[record];
  slot.held = 1;
  slot.singleElements = std::all_of(name.begin(), name.end(), [&](char c) { return single_[static_cast<uint8_t>(c)]; });
  if (folded_.size() > std::numeric_limits<uint16_t>::max() || digits.size() > std::numeric_limits<uint8_t>::max() ||
      text_.size() + folded_.size() + digits.size() > std::numeric_limits<uint32_t>::max()) {
    slot.longForm = 1;
    return;
  }
  slot.longForm = 0;
  slot.offset = static_cast<uint32_t>(text_.size());
  slot.nameLength = static_cast<uint16_t>(folded_.size());
  slot.digitsLength = static_cast<uint8_t>(digits.size());
  text_ += folded_;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = digits[i] - '0';
    const int low = i + 1 < digits.size() ? digits[i + 1] - '0' : 0;
    text_ += static_cast<char>(high << 4 | low);
  }
}

void SearchCorpus::Reserve(size_t records, size_t textBytes) {
  slots_.reserve(WithRoom(records));
  text_.reserve(WithRoom(textBytes));
}

void SearchCorpus::Trim() {
  KeepRoom(slots_);
  KeepRoom(text_);
}

void SearchCorpus::Remove(uint32_t record) {
  if (!Holds(record)) return;
  Slot& slot = slots_[record];
  if (!slot.longForm) dropped_ += size_t{slot.nameLength} + PackedSize(slot.digitsLength);
  slot = Slot{};
  if (dropped_ > text_.size() / 3 && dropped_ > 4096) Pack();
}

// Copies the forms still pointed at into a new text, in record order.
void SearchCorpus::Pack() {
  std::string packed;
  packed.reserve(WithRoom(text_.size() - dropped_));
  for (Slot& slot : slots_) {
    if (!slot.held || slot.longForm) continue;
    const uint32_t offset = static_cast<uint32_t>(packed.size());
    packed.append(text_, slot.offset, size_t{slot.nameLength} + PackedSize(slot.digitsLength));
    slot.offset = offset;
  }
  text_.swap(packed);
  dropped_ = 0;
}

bool SearchCorpus::FormOf(uint32_t record, SearchField field, DigitBuffer* digits, std::string_view* form,
                          bool* singleElements) const {
  const Slot& slot = slots_[record];
  *singleElements = slot.singleElements;
  if (slot.longForm) return false;
  const char* name = text_.data() + slot.offset;
  if (field == SearchField::Name) {
    *form = std::string_view(name, slot.nameLength);
    return true;
  }
  const uint8_t* packed = reinterpret_cast<const uint8_t*>(name + slot.nameLength);
  char* out = digits->data();
  for (size_t i = 0; i < PackedSize(slot.digitsLength); ++i) {
    out[2 * i] = static_cast<char>('0' + (packed[i] >> 4));
    out[2 * i + 1] = static_cast<char>('0' + (packed[i] & 0x0F));
  }
  *form = std::string_view(digits->data(), slot.digitsLength);
  return true;
}

SearchQuery::FormAnswer SearchCorpus::Test(SearchQuery& query, SearchField field, uint32_t record) const {
  DigitBuffer digits;
  std::string_view form;
  bool singleElements = false;
  if (!FormOf(record, field, &digits, &form, &singleElements)) return SearchQuery::FormAnswer::AskValue;
  return query.MatchesForm(form, singleElements);
}

bool SearchCorpus::Matches(SearchQuery& query, SearchField field, uint32_t record, const ValueOf& valueOf) const {
  switch (Test(query, field, record)) {
    case SearchQuery::FormAnswer::Yes:
      return true;
    case SearchQuery::FormAnswer::No:
      return false;
    case SearchQuery::FormAnswer::AskValue:
      break;
  }
  return query.Matches(valueOf(record));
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

void SearchCorpus::Filter(const QueryPair& queries, SearchField field, const ValueOf& valueOf,
                          const std::vector<uint32_t>& candidates, std::vector<uint32_t>* found) const {
  const size_t count = candidates.size();
  const uint32_t parts =
      std::clamp<uint32_t>(static_cast<uint32_t>(count / kCandidatesWorthAThread), 1, queries.size());
  std::vector<std::vector<uint32_t>> foundOf(parts);
  RunParts(parts, [&](uint32_t part) {
    SearchQuery& query = *queries[part];
    std::vector<uint32_t>& out = foundOf[part];
    out.reserve(count / parts + 1);
    const size_t end = count * (part + 1) / parts;
    for (size_t i = count * part / parts; i < end; ++i) {
      // Candidates lie apart in memory: their slots and forms are asked for
      // ahead, so that the waits for memory overlap.
      if (i + kSlotsAhead < end) __builtin_prefetch(&slots_[candidates[i + kSlotsAhead]]);
      if (i + kFormsAhead < end) __builtin_prefetch(text_.data() + slots_[candidates[i + kFormsAhead]].offset);
      if (Matches(query, field, candidates[i], valueOf)) out.push_back(candidates[i]);
    }
  });
  if (parts == 1) {
    found->swap(foundOf[0]);
    return;
  }
  found->clear();
  size_t total = 0;
  for (const std::vector<uint32_t>& part : foundOf) total += part.size();
  found->reserve(total);
  for (const std::vector<uint32_t>& part : foundOf) found->insert(found->end(), part.begin(), part.end());
}

}  // namespace zorkan
