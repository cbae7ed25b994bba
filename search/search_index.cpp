#include "search/search_index.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <system_error>
#include <thread>

namespace zorkan {

namespace {

constexpr uint32_t kBitsPerWord = 64;

// Keys: a name trigram is its three bytes; the others are tagged above
// them: four digits of a phone, the first three of a Russian number's last
// ten digits, a byte of a name, a digit of a phone, the one key of every
// Russian number, two bytes that no longer key holds, a trigram that a name
// holds only once its silent letters are left out, a phone's last three
// digits, and a trigram of a name holding Latin letters as
// FoldLatinVariants writes it.
constexpr uint32_t kPhoneQuad = 1u << 24;
constexpr uint32_t kRussianStart = 2u << 24;
constexpr uint32_t kNameByte = 3u << 24;
constexpr uint32_t kPhoneDigit = 4u << 24;
constexpr uint32_t kRussianNumber = 5u << 24;
constexpr uint32_t kPair = 6u << 24;
constexpr uint32_t kNameUnsilenced = 7u << 24;
constexpr uint32_t kPhoneEnd = 8u << 24;
constexpr uint32_t kNameWritten = 9u << 24;
constexpr uint32_t kTagMask = 0xFFu << 24;

uint32_t NameKey(const char* bytes) {
  return uint32_t{static_cast<uint8_t>(bytes[0])} << 16 | uint32_t{static_cast<uint8_t>(bytes[1])} << 8 |
         uint32_t{static_cast<uint8_t>(bytes[2])};
}

uint32_t Digit(char c) { return static_cast<uint32_t>(c - '0'); }

// A key of tag `tag` for the `count` digits at `digits`.
uint32_t DigitsKey(uint32_t tag, const char* digits, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value * 10 + Digit(digits[i]);
  return tag | value;
}

uint32_t QuadKey(const char* digits) { return DigitsKey(kPhoneQuad, digits, 4); }
uint32_t EndKey(const char* digits) { return DigitsKey(kPhoneEnd, digits, 3); }
uint32_t RussianStartKey(const char* digits) { return DigitsKey(kRussianStart, digits, 3); }

uint32_t PairKey(const char* bytes) {
  return kPair | uint32_t{static_cast<uint8_t>(bytes[0])} << 8 | uint32_t{static_cast<uint8_t>(bytes[1])};
}

uint32_t ByteKey(SearchField field, char c) {
  return field == SearchField::Name ? kNameByte | static_cast<uint8_t>(c) : kPhoneDigit | Digit(c);
}

// Texts with a blank are left to a scan (the collation weighs blanks apart
// from the folded form), so no key holds one: a fifth of a name's trigrams
// are saved.
constexpr char kBlank = ' ';

bool HoldsBlank(std::string_view bytes) { return bytes.find(kBlank) != std::string_view::npos; }

uint32_t Slot(uint32_t key, size_t capacity) {
  return static_cast<uint32_t>((key * 0x9E3779B1u) >> (32 - std::countr_zero(capacity)));
}

// United lists of fewer records than one in this many are sorted rather
// than marked in a bitmap of every record.
constexpr uint32_t kSortedShare = 1024;

// A list this many times longer than the candidates so far is not walked
// to narrow them: asking the corpus about each candidate costs about as
// much as walking this many entries of a list.
constexpr size_t kWalkPerCandidate = 16;

// Numbers used again, or removed records, that start a build once they are
// this many and a share of the records indexed.
constexpr uint32_t kFewChanges = 1024;

}  // namespace

void SearchIndex::Clear() {
  for (FieldLists& lists : lists_) lists = FieldLists{};
  std::vector<uint32_t>().swap(reused_);
  last_ = 0;
  indexed_ = 0;
  stale_ = 0;
}

// Names on a thread of their own, phones here; lists keep their form until
// all is in.
void SearchIndex::Build(const SearchCorpus& corpus) {
  Clear();
  auto build = [&corpus](FieldLists* lists, SearchField field) {
    std::string buffer;
    for (uint32_t record = 1; record < corpus.end(); ++record) {
      if (corpus.Holds(record)) Index(lists, field, corpus, record, true, &buffer);
    }
    for (Postings& postings : lists->postings) {
      if (DenseEnough(postings)) ChangeForm(&postings);
      postings.gaps.shrink_to_fit();
    }
    lists->postings.shrink_to_fit();
    lists->always.shrink_to_fit();
  };
  std::thread names;
  try {
    names = std::thread(build, &lists_[0], SearchField::Name);
  } catch (const std::system_error&) {
    build(&lists_[0], SearchField::Name);
  }
  build(&lists_[1], SearchField::Phone);
  if (names.joinable()) names.join();
  for (uint32_t record = 1; record < corpus.end(); ++record) {
    if (!corpus.Holds(record)) continue;
    last_ = record;
    ++indexed_;
  }
}

void SearchIndex::Add(const SearchCorpus& corpus, uint32_t record) {
  if (record == 0 || !corpus.Holds(record)) return;
  if (record > last_) {
    std::string buffer;
    Index(&lists_[0], SearchField::Name, corpus, record, false, &buffer);
    Index(&lists_[1], SearchField::Phone, corpus, record, false, &buffer);
    last_ = record;
    ++indexed_;
    return;
  }
  reused_.push_back(record);
  if (reused_.size() > kFewChanges && reused_.size() > indexed_ / 16) Build(corpus);
}

void SearchIndex::Remove(const SearchCorpus& corpus, uint32_t record) {
  if (record == 0 || record > last_) return;
  ++stale_;
  if (stale_ > kFewChanges && stale_ > indexed_ / 4) Build(corpus);
}

// The keys of the record's form into the lists, or the record into the
// list of those every search asks.
void SearchIndex::Index(FieldLists* lists, SearchField field, const SearchCorpus& corpus, uint32_t record,
                        bool building, std::string* buffer) {
  std::string_view form;
  bool single = false;
  corpus.FormOf(record, field, buffer, &form, &single);
  if (field == SearchField::Name ? !single : form.empty()) {
    lists->always.push_back(record);
    return;
  }
  // A byte that comes again finds its list already holding the record.
  for (const char c : form) {
    if (c != kBlank) AddKey(lists, ByteKey(field, c), record, building);
  }
  if (field == SearchField::Name) {
    for (size_t i = 0; i + 3 <= form.size(); ++i) {
      if (!HoldsBlank(form.substr(i, 3))) AddKey(lists, NameKey(form.data() + i), record, building);
    }
    IndexUnsilenced(lists, form, record, building);
    IndexWritten(lists, form, record, building);
    // Two bytes between blanks or the ends, as in "Ли Ян", which no
    // trigram key holds.
    for (size_t i = 0; i + 2 <= form.size(); ++i) {
      const bool alone = (i == 0 || form[i - 1] == kBlank) && (i + 2 == form.size() || form[i + 2] == kBlank);
      if (alone && !HoldsBlank(form.substr(i, 2))) AddKey(lists, PairKey(form.data() + i), record, building);
    }
  } else {
    // Every piece of a phone of up to four digits lies in one of its four
    // digits, or near the end in its last three. The first four of an
    // eleven-digit Russian number are left out: a text that starts with its
    // 7 or 8 is found by the start of its last ten (russianTail).
    const bool leadingSeven = form.size() == 11 && IsRussianNumber(form);
    for (size_t i = leadingSeven ? 1 : 0; i + 4 <= form.size(); ++i) {
      AddKey(lists, QuadKey(form.data() + i), record, building);
    }
    if (form.size() >= 3) AddKey(lists, EndKey(form.data() + form.size() - 3), record, building);
    if (IsRussianNumber(form)) {
      AddKey(lists, kRussianNumber, record, building);
      AddKey(lists, RussianStartKey(form.data() + form.size() - 10), record, building);
    }
    if (form.size() == 2) AddKey(lists, PairKey(form.data()), record, building);
  }
}

// The trigrams that a name form holds only with its silent letters (see
// SilentInSpelling) left out, which a Latin spelling of the name shows
// side by side.
void SearchIndex::IndexUnsilenced(FieldLists* lists, std::string_view form, uint32_t record, bool building) {
  const auto silent = [](char c) { return SilentInSpelling(static_cast<uint8_t>(c)); };
  if (std::none_of(form.begin(), form.end(), silent)) return;
  std::string unsilenced(form);
  std::erase_if(unsilenced, silent);
  for (size_t i = 0; i + 3 <= unsilenced.size(); ++i) {
    const std::string_view trigram = std::string_view(unsilenced).substr(i, 3);
    if (!HoldsBlank(trigram) && form.find(trigram) == std::string_view::npos) {
      AddKey(lists, kNameUnsilenced | NameKey(trigram.data()), record, building);
    }
  }
}

// The trigrams of a name holding Latin letters as FoldLatinVariants writes
// it, where a written Latin needle (SearchQuery::FormNeedles::written) is
// looked for. Names without a Latin letter have none: no needle is found
// in them that way.
void SearchIndex::IndexWritten(FieldLists* lists, std::string_view form, uint32_t record, bool building) {
  if (std::none_of(form.begin(), form.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return;
  std::string written;
  FoldLatinVariants(form, &written);
  for (size_t i = 0; i + 3 <= written.size(); ++i) {
    if (!HoldsBlank(std::string_view(written).substr(i, 3))) {
      AddKey(lists, kNameWritten | NameKey(written.data() + i), record, building);
    }
  }
}

void SearchIndex::AddKey(FieldLists* lists, uint32_t key, uint32_t record, bool building) {
  if ((lists->postings.size() + 1) * 2 > lists->places.size()) Grow(lists);
  const size_t mask = lists->places.size() - 1;
  for (uint32_t slot = Slot(key, lists->places.size());; slot = (slot + 1) & mask) {
    if (lists->places[slot] == 0) {
      lists->keys[slot] = key;
      lists->postings.emplace_back();
      lists->places[slot] = static_cast<uint32_t>(lists->postings.size());
    } else if (lists->keys[slot] != key) {
      continue;
    }
    Postings& postings = lists->postings[lists->places[slot] - 1];
    Append(&postings, record);
    // After a build a list changes form when the other is clearly smaller.
    if (building) return;
    if (postings.bits.empty() ? DenseEnough(postings) : SparseEnough(postings)) ChangeForm(&postings);
    return;
  }
}

void SearchIndex::Grow(FieldLists* lists) {
  const size_t capacity = std::max<size_t>(64, lists->places.size() * 2);
  std::vector<uint32_t> keys(capacity, 0);
  std::vector<uint32_t> places(capacity, 0);
  for (size_t old = 0; old < lists->places.size(); ++old) {
    if (lists->places[old] == 0) continue;
    uint32_t slot = Slot(lists->keys[old], capacity);
    while (places[slot] != 0) slot = (slot + 1) & (capacity - 1);
    keys[slot] = lists->keys[old];
    places[slot] = lists->places[old];
  }
  lists->keys.swap(keys);
  lists->places.swap(places);
}

const SearchIndex::Postings* SearchIndex::Find(SearchField field, uint32_t key) const {
  const FieldLists& lists = ListsOf(field);
  if (lists.places.empty()) return nullptr;
  for (uint32_t slot = Slot(key, lists.places.size());; slot = (slot + 1) & (lists.places.size() - 1)) {
    if (lists.places[slot] == 0) return nullptr;
    if (lists.keys[slot] == key) return &lists.postings[lists.places[slot] - 1];
  }
}

// Gaps that take more bytes than a bitmap up to the last record.
bool SearchIndex::DenseEnough(const Postings& postings) {
  return postings.gaps.size() > (size_t{postings.last} / kBitsPerWord + 1) * sizeof(uint64_t);
}

// A bitmap of more bytes than its records would take as gaps of up to two
// bytes, twice over: a list whose records thinned out as the book grew.
bool SearchIndex::SparseEnough(const Postings& postings) {
  return postings.bits.size() * sizeof(uint64_t) > size_t{postings.count} * 4 + 64;
}

void SearchIndex::Append(Postings* postings, uint32_t record) {
  if (postings->count != 0 && record <= postings->last) return;
  if (!postings->bits.empty()) {
    if (record / kBitsPerWord >= postings->bits.size()) postings->bits.resize(record / kBitsPerWord + 1, 0);
    postings->bits[record / kBitsPerWord] |= uint64_t{1} << (record % kBitsPerWord);
  } else {
    uint32_t gap = record - postings->last;
    while (gap >= 0x80) {
      postings->gaps.push_back(static_cast<uint8_t>(gap | 0x80));
      gap >>= 7;
    }
    postings->gaps.push_back(static_cast<uint8_t>(gap));
  }
  postings->last = record;
  ++postings->count;
}

void SearchIndex::ChangeForm(Postings* postings) {
  std::vector<uint32_t> records;
  Decode(*postings, &records);
  if (records.empty()) return;
  const bool toBitmap = postings->bits.empty();
  std::vector<uint8_t>().swap(postings->gaps);
  std::vector<uint64_t>().swap(postings->bits);
  postings->count = 0;
  postings->last = 0;
  if (toBitmap) postings->bits.assign(size_t{records.back()} / kBitsPerWord + 1, 0);
  for (const uint32_t record : records) Append(postings, record);
}

namespace {

// The gap that starts at *at, which is moved past it.
uint32_t ReadGap(const uint8_t** at, const uint8_t* end) {
  uint32_t gap = 0;
  for (int shift = 0; *at < end; shift += 7) {
    const uint8_t byte = *(*at)++;
    gap |= uint32_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) break;
  }
  return gap;
}

}  // namespace

void SearchIndex::Decode(const Postings& postings, std::vector<uint32_t>* records) {
  records->clear();
  records->reserve(postings.count);
  if (!postings.bits.empty()) {
    for (size_t word = 0; word < postings.bits.size(); ++word) {
      for (uint64_t bits = postings.bits[word]; bits != 0; bits &= bits - 1) {
        records->push_back(static_cast<uint32_t>(word * kBitsPerWord + std::countr_zero(bits)));
      }
    }
    return;
  }
  uint32_t record = 0;
  const uint8_t* at = postings.gaps.data();
  const uint8_t* const end = at + postings.gaps.size();
  while (at < end) {
    record += ReadGap(&at, end);
    records->push_back(record);
  }
}

// Keeps the records that the list holds too.
void SearchIndex::Intersect(const Postings& postings, std::vector<uint32_t>* records) {
  if (!postings.bits.empty()) {
    const std::vector<uint64_t>& bits = postings.bits;
    std::erase_if(*records, [&](uint32_t record) {
      return record / kBitsPerWord >= bits.size() || (bits[record / kBitsPerWord] >> (record % kBitsPerWord) & 1) == 0;
    });
    return;
  }
  auto kept = records->begin();
  auto next = records->begin();
  uint32_t record = 0;
  const uint8_t* at = postings.gaps.data();
  const uint8_t* const end = at + postings.gaps.size();
  while (at < end && next != records->end()) {
    record += ReadGap(&at, end);
    while (next != records->end() && *next < record) ++next;
    if (next != records->end() && *next == record) *kept++ = *next++;
  }
  records->erase(kept, records->end());
}

bool SearchIndex::NeedleCandidates(SearchField field, std::string_view needle, size_t limit, std::vector<uint32_t>* out,
                                   bool* sure, uint32_t nameTag) const {
  out->clear();
  const size_t keyLength = field == SearchField::Name ? 3 : 4;
  *sure = needle.size() <= keyLength;
  if (needle.empty() || HoldsBlank(needle) || (nameTag != 0 && needle.size() < keyLength)) return false;
  if (needle.size() == 1) return ListCandidates(Find(field, ByteKey(field, needle[0])), limit, out);
  if (field == SearchField::Phone && needle.size() < 4) return ShortPhoneCandidates(needle, limit, out);
  if (needle.size() == 2) return PairCandidates(needle, limit, out);
  std::vector<const Postings*> lists;
  for (size_t i = 0; i + keyLength <= needle.size(); ++i) {
    const Postings* postings =
        Find(field, field == SearchField::Name ? nameTag | NameKey(needle.data() + i) : QuadKey(needle.data() + i));
    if (postings == nullptr) return true;  // no form holds this piece
    if (std::find(lists.begin(), lists.end(), postings) == lists.end()) lists.push_back(postings);
  }
  std::sort(lists.begin(), lists.end(), [](const Postings* a, const Postings* b) { return a->count < b->count; });
  if (lists.front()->count > limit) return false;
  Decode(*lists.front(), out);
  for (size_t i = 1; i < lists.size() && !out->empty(); ++i) {
    if (lists[i]->bits.empty() && lists[i]->count > out->size() * kWalkPerCandidate) continue;
    Intersect(*lists[i], out);
  }
  return true;
}

// The records of one list (none when there is no list); false when they
// are more than `limit`.
bool SearchIndex::ListCandidates(const Postings* postings, size_t limit, std::vector<uint32_t>* out) {
  out->clear();
  if (postings == nullptr) return true;
  if (postings->count > limit) return false;
  Decode(*postings, out);
  return true;
}

// A name form holds the two bytes of `pair` when one of its trigram keys
// starts or ends with them, or else under the pair's own key.
bool SearchIndex::PairCandidates(std::string_view pair, size_t limit, std::vector<uint32_t>* out) const {
  std::vector<const Postings*> lists;
  const FieldLists& names = ListsOf(SearchField::Name);
  // A trigram key is its three bytes; the pair is two of them.
  const uint32_t twoBytes = PairKey(pair.data()) & ~kTagMask;
  for (size_t slot = 0; slot < names.places.size(); ++slot) {
    const uint32_t key = names.keys[slot];
    if (names.places[slot] == 0 || (key & kTagMask) != 0) continue;
    if ((key >> 8) == twoBytes || (key & 0xFFFF) == twoBytes) lists.push_back(&names.postings[names.places[slot] - 1]);
  }
  AddList(SearchField::Name, PairKey(pair.data()), &lists);
  return UniteLists(lists, limit, out);
}

// A phone form holds two or three digits where four of its digits start
// with them, or else in its last three digits, or (two) as the whole form.
bool SearchIndex::ShortPhoneCandidates(std::string_view digits, size_t limit, std::vector<uint32_t>* out) const {
  std::vector<const Postings*> lists;
  AddListsStartingWith(kPhoneQuad, 4, digits, &lists);
  if (digits.size() == 3) {
    AddList(SearchField::Phone, EndKey(digits.data()), &lists);
  } else {
    AddListsStartingWith(kPhoneEnd, 3, digits, &lists);
    for (char first = '0'; first <= '9'; ++first) {
      const char end[3] = {first, digits[0], digits[1]};
      AddList(SearchField::Phone, EndKey(end), &lists);
    }
    AddList(SearchField::Phone, PairKey(digits.data()), &lists);
  }
  return UniteLists(lists, limit, out);
}

void SearchIndex::AddList(SearchField field, uint32_t key, std::vector<const Postings*>* lists) const {
  if (const Postings* postings = Find(field, key)) lists->push_back(postings);
}

// The lists of the phone keys of tag `tag` and `length` digits that start
// with `digits`.
void SearchIndex::AddListsStartingWith(uint32_t tag, size_t length, std::string_view digits,
                                       std::vector<const Postings*>* lists) const {
  uint32_t first = DigitsKey(tag, digits.data(), digits.size());
  uint32_t count = 1;
  for (size_t i = digits.size(); i < length; ++i) {
    first = tag | (first & ~kTagMask) * 10;
    count *= 10;
  }
  for (uint32_t key = first; key < first + count; ++key) AddList(SearchField::Phone, key, lists);
}

// The records of any of `lists`, in increasing order; false when the lists
// hold more than `limit`.
bool SearchIndex::UniteLists(const std::vector<const Postings*>& lists, size_t limit,
                             std::vector<uint32_t>* out) const {
  out->clear();
  size_t postings = 0;
  for (const Postings* list : lists) postings += list->count;
  if (postings > limit) return false;
  std::vector<uint32_t> records;
  // A few records are sorted; many are marked in a bitmap of every record.
  if (postings < last_ / kSortedShare) {
    out->reserve(postings);
    for (const Postings* list : lists) {
      Decode(*list, &records);
      out->insert(out->end(), records.begin(), records.end());
    }
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
    return true;
  }
  std::vector<uint64_t> bits(size_t{last_} / kBitsPerWord + 1, 0);
  for (const Postings* list : lists) {
    if (!list->bits.empty()) {
      for (size_t word = 0; word < list->bits.size() && word < bits.size(); ++word) bits[word] |= list->bits[word];
      continue;
    }
    Decode(*list, &records);
    for (const uint32_t record : records) bits[record / kBitsPerWord] |= uint64_t{1} << (record % kBitsPerWord);
  }
  for (size_t word = 0; word < bits.size(); ++word) {
    for (uint64_t set = bits[word]; set != 0; set &= set - 1) {
      out->push_back(static_cast<uint32_t>(word * kBitsPerWord + std::countr_zero(set)));
    }
  }
  return true;
}

bool SearchIndex::Candidates(const SearchQuery& query, SearchField field, const SearchCorpus& corpus, size_t limit,
                             std::vector<uint32_t>* candidates, std::vector<uint32_t>* unsure) const {
  std::vector<uint32_t> asked;
  const bool answered = EntryCandidates(query, field, corpus, limit, candidates, &asked);
  if (!answered) {
    candidates->clear();
    asked.clear();
  }
  if (unsure != nullptr) unsure->swap(asked);
  return answered;
}

// The text's candidates in its field and, for a number in name mode, its
// phone query's among phones: sure where either is.
bool SearchIndex::EntryCandidates(const SearchQuery& query, SearchField field, const SearchCorpus& corpus, size_t limit,
                                  std::vector<uint32_t>* candidates, std::vector<uint32_t>* unsure) const {
  if (!TextCandidates(query, field, corpus, limit, candidates, unsure)) return false;
  const SearchQuery* phone = field == SearchField::Name ? query.phoneQuery() : nullptr;
  if (phone == nullptr) return true;
  std::vector<uint32_t> byPhone;
  std::vector<uint32_t> byPhoneUnsure;
  if (!FormCandidates(*phone, SearchField::Phone, corpus, limit, &byPhone, &byPhoneUnsure)) return false;
  std::vector<uint32_t> sure;
  std::vector<uint32_t> sureByPhone;
  std::set_difference(candidates->begin(), candidates->end(), unsure->begin(), unsure->end(), std::back_inserter(sure));
  std::set_difference(byPhone.begin(), byPhone.end(), byPhoneUnsure.begin(), byPhoneUnsure.end(),
                      std::back_inserter(sureByPhone));
  std::vector<std::vector<uint32_t>> parts(2);
  parts[0].swap(*candidates);
  parts[1].swap(byPhone);
  Unite(&parts, candidates);
  parts.assign(2, {});
  parts[0].swap(sure);
  parts[1].swap(sureByPhone);
  Unite(&parts, &sure);
  unsure->clear();
  std::set_difference(candidates->begin(), candidates->end(), sure.begin(), sure.end(), std::back_inserter(*unsure));
  return true;
}

// A text of several words: the names holding every word the index can
// look for (see SearchQuery::WordsOfEveryMatch), each to be asked.
bool SearchIndex::TextCandidates(const SearchQuery& query, SearchField field, const SearchCorpus& corpus, size_t limit,
                                 std::vector<uint32_t>* candidates, std::vector<uint32_t>* unsure) const {
  if (field != SearchField::Name || !query.HasWords()) {
    return FormCandidates(query, field, corpus, limit, candidates, unsure);
  }
  std::vector<const SearchQuery*> words;
  query.WordsOfEveryMatch(&words);
  bool answered = false;
  std::vector<uint32_t> part;
  std::vector<uint32_t> partUnsure;
  for (const SearchQuery* word : words) {
    if (!FormCandidates(*word, field, corpus, limit, &part, &partUnsure)) continue;
    if (!answered) {
      candidates->swap(part);
      answered = true;
    } else {
      std::vector<uint32_t> kept;
      std::set_intersection(candidates->begin(), candidates->end(), part.begin(), part.end(), std::back_inserter(kept));
      candidates->swap(kept);
    }
    limit = std::min(limit, candidates->size());
  }
  if (!answered) return false;
  *unsure = *candidates;
  return true;
}

// The candidates of a text of one word, from its needles in the forms.
bool SearchIndex::FormCandidates(const SearchQuery& query, SearchField field, const SearchCorpus& corpus, size_t limit,
                                 std::vector<uint32_t>* candidates, std::vector<uint32_t>* unsure) const {
  candidates->clear();
  unsure->clear();
  SearchQuery::FormNeedles needles;
  if (!query.NeedlesInForms(&needles)) return false;
  const std::vector<uint32_t>& always = ListsOf(field).always;
  const size_t fixed = always.size() + reused_.size();
  if (fixed > limit) return false;
  limit -= fixed;

  // Sorted parts, united below: those whose records the query finds, and
  // those it must be asked about.
  std::vector<std::vector<uint32_t>> sureParts;
  std::vector<std::vector<uint32_t>> unsureParts;
  for (const std::string_view needle : needles.needles) {
    std::vector<uint32_t> part;
    bool sure = false;
    if (!NeedleCandidates(field, needle, limit, &part, &sure)) return false;
    (sure ? sureParts : unsureParts).push_back(std::move(part));
  }
  // A Russian number whose last ten digits start with the tail: all of
  // them for no tail, those of the keys that start with a tail of one or
  // two, of the one key of a tail of three; for a longer tail, those of the
  // key of its first three whose form holds it.
  if (needles.russianTail) {
    const std::string_view tail = *needles.russianTail;
    std::vector<uint32_t> part;
    bool sure = true;
    if (tail.empty()) {
      if (!ListCandidates(Find(field, kRussianNumber), limit, &part)) return false;
    } else if (tail.size() < 3) {
      std::vector<const Postings*> lists;
      AddListsStartingWith(kRussianStart, 3, tail, &lists);
      if (!UniteLists(lists, limit, &part)) return false;
    } else {
      if (!ListCandidates(Find(field, RussianStartKey(tail.data())), limit, &part)) return false;
      if (tail.size() > 3) {
        std::vector<uint32_t> holding;
        bool holdingSure = false;
        if (NeedleCandidates(field, tail, limit, &holding, &holdingSure)) {
          std::erase_if(part,
                        [&](uint32_t record) { return !std::binary_search(holding.begin(), holding.end(), record); });
        }
        sure = false;
      }
    }
    (sure ? sureParts : unsureParts).push_back(std::move(part));
  }
  for (const SearchQuery::Spelled& spelled : needles.spelled) {
    std::vector<uint32_t> standing;
    std::vector<uint32_t> unsilenced;
    if (!SpelledCandidates(spelled.text, limit, &standing, &unsilenced)) return false;
    const bool sure = spelled.sure && spelled.text.size() == 3;
    (sure ? sureParts : unsureParts).push_back(std::move(standing));
    unsureParts.push_back(std::move(unsilenced));
  }
  // A written needle of three bytes is one key; a longer one's keys may
  // stand apart.
  for (const std::string_view needle : needles.written) {
    std::vector<uint32_t> part;
    bool sure = false;
    if (!NeedleCandidates(field, needle, limit, &part, &sure, kNameWritten)) return false;
    (sure ? sureParts : unsureParts).push_back(std::move(part));
  }
  unsureParts.push_back(always);
  unsureParts.push_back(reused_);
  std::sort(unsureParts.back().begin(), unsureParts.back().end());

  // Records removed since the build stay in the lists; until one is, every
  // record listed is held.
  const auto held = [&](std::vector<uint32_t>* records) {
    if (stale_ != 0) std::erase_if(*records, [&](uint32_t record) { return !corpus.Holds(record); });
  };
  std::vector<uint32_t> asked;
  Unite(&unsureParts, &asked);
  held(&asked);
  Unite(&sureParts, candidates);
  held(candidates);
  if (!asked.empty()) {
    std::vector<uint32_t> united;
    united.reserve(candidates->size() + asked.size());
    std::set_union(candidates->begin(), candidates->end(), asked.begin(), asked.end(), std::back_inserter(united));
    candidates->swap(united);
  }
  unsure->swap(asked);
  return true;
}

// The records whose name form holds `text` (three bytes or more): for a
// text of three, in *standing those that hold it as they stand, in
// *unsilenced those that hold it once their silent letters are left out;
// for a longer one, all in *unsilenced, which may hold more.
bool SearchIndex::SpelledCandidates(std::string_view text, size_t limit, std::vector<uint32_t>* standing,
                                    std::vector<uint32_t>* unsilenced) const {
  standing->clear();
  unsilenced->clear();
  if (text.size() < 3 || HoldsBlank(text)) return false;
  const auto unsilencedList = [&](const char* trigram) {
    return Find(SearchField::Name, kNameUnsilenced | NameKey(trigram));
  };
  if (text.size() == 3) {
    return ListCandidates(Find(SearchField::Name, NameKey(text.data())), limit, standing) &&
           ListCandidates(unsilencedList(text.data()), limit, unsilenced);
  }
  // Each trigram's records, as it stands or unsilenced, narrowed in turn.
  for (size_t i = 0; i + 3 <= text.size(); ++i) {
    std::vector<std::vector<uint32_t>> parts(2);
    if (!ListCandidates(Find(SearchField::Name, NameKey(text.data() + i)), limit, &parts[0]) ||
        !ListCandidates(unsilencedList(text.data() + i), limit, &parts[1])) {
      unsilenced->clear();
      return false;
    }
    std::vector<uint32_t> holding;
    Unite(&parts, &holding);
    if (i == 0) {
      unsilenced->swap(holding);
    } else {
      std::vector<uint32_t> kept;
      std::set_intersection(unsilenced->begin(), unsilenced->end(), holding.begin(), holding.end(),
                            std::back_inserter(kept));
      unsilenced->swap(kept);
    }
    if (unsilenced->empty()) break;
  }
  return true;
}

// The union of sorted `parts`, which it takes apart, sorted and each record
// once.
void SearchIndex::Unite(std::vector<std::vector<uint32_t>>* parts, std::vector<uint32_t>* out) {
  out->clear();
  std::vector<uint32_t> united;
  for (std::vector<uint32_t>& part : *parts) {
    if (part.empty()) continue;
    if (out->empty()) {
      out->swap(part);
      continue;
    }
    united.clear();
    united.reserve(out->size() + part.size());
    std::set_union(out->begin(), out->end(), part.begin(), part.end(), std::back_inserter(united));
    out->swap(united);
  }
  out->erase(std::unique(out->begin(), out->end()), out->end());
}

size_t SearchIndex::bytes() const {
  size_t bytes = reused_.capacity() * sizeof(uint32_t);
  for (const FieldLists& lists : lists_) {
    bytes += lists.postings.capacity() * sizeof(Postings) +
             (lists.keys.capacity() + lists.places.capacity() + lists.always.capacity()) * sizeof(uint32_t);
    for (const Postings& postings : lists.postings) {
      bytes += postings.gaps.capacity() + postings.bits.capacity() * sizeof(uint64_t);
    }
  }
  return bytes;
}

}  // namespace zorkan
