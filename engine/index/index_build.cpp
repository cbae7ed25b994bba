// Building an index: setting up its key, filling it from the dataset or a
// base order, and sorting what was appended.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "base/allocation_failure.h"
#include "base/code_page.h"
#include "base/collation.h"
#include "base/unaligned.h"
#include "index/dsidx.h"
#include "index/index_sort.h"
#include "storage/record_table.h"

namespace ds {

namespace {

// Sentinel entries of the sort: record 0 stands below every record, this
// number above.
constexpr uint32_t kAboveAll = 0xFFFFFFFF;

// -1 for the sentinel below everything, 1 for the one above, 0 for a record.
int SentinelRank(uint32_t record) { return record == 0 ? -1 : record == kAboveAll ? 1 : 0; }

// A record with the collation sort key of its first key field: the first 16
// bytes of the key inline, so that most comparisons touch nothing else, and
// where the whole key lies.
struct KeyedEntry {
  uint64_t head;  // bytes 0-7 of the key; 0 only for a null, as a key's
                  // bytes are never 0 but its last
  uint64_t next;  // bytes 8-15, zero-padded
  uint32_t record;
  uint32_t key;  // offset of the whole key, or kNoKey for a null
};

constexpr uint32_t kNoKey = 0xFFFFFFFF;
constexpr size_t kInlineKeyBytes = 16;

// Bytes `from` to `from` + 7 of a key as a big-endian number, zero-padded.
uint64_t KeyBytes(const uint8_t* key, size_t length, size_t from) {
  uint64_t bytes = 0;
  for (size_t i = from; i < from + 8; ++i) bytes = (bytes << 8) | (i < length ? key[i] : 0);
  return bytes;
}

// Names repeat in a phone book, and making a collation key is the costliest
// step of sorting by one. This table remembers where the key of a recently
// seen value was made, by a hash of the value's bytes, so that a repeat
// shares that key. When the first values show few repeats the table stops
// looking, as hashing would only add to the work.
class RepeatedKeys {
 public:
  // A table for sorting `values` values: no larger than they could fill.
  explicit RepeatedKeys(uint32_t values) : slots_(std::min(std::bit_ceil(std::max<size_t>(values, 16)), kMaxSlots)) {}

  struct Slot {
    const uint8_t* chars = nullptr;  // the value's bytes in the storage
    size_t length = 0;
    uint32_t entry = 0;  // the sort entry that holds its key
  };

  // The slot holding these bytes, or the one to fill with them (chars
  // nullptr until then); nullptr once the table has stopped looking.
  Slot* Find(const uint8_t* chars, size_t length) {
    if (!looking_) return nullptr;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ chars[i]) * 0x100000001b3ull;
    Slot& slot = slots_[(hash ^ (hash >> 32)) & (slots_.size() - 1)];
    if (slot.chars != nullptr && slot.length == length && std::memcmp(slot.chars, chars, length) == 0) {
      ++hits_;
      return &slot;
    }
    if (++misses_ == kTrialLookups && hits_ < kTrialLookups / 16) looking_ = false;
    slot.chars = nullptr;
    return &slot;
  }

 private:
  static constexpr size_t kMaxSlots = size_t{1} << 16;
  static constexpr uint32_t kTrialLookups = 1 << 16;

  std::vector<Slot> slots_;
  uint32_t hits_ = 0;
  uint32_t misses_ = 0;
  bool looking_ = true;
};

bool IsDefaultOrderName(const char* name) { return std::strncmp(name, kDefaultOrderName, kIndexNameSize) == 0; }

}  // namespace

DSResult DSIDX::SetDescriptor(const IndexDescriptor& given) {
  if (given.KeyFieldCount > kMaxKeyFields) return ERR_INVALID_PARAMETER;
  const std::span<const FieldDescriptor> fields = table_->fields();
  KeyComparator comparators[kMaxKeyFields];
  uint32_t keyLength = 0;
  for (uint32_t k = 0; k < given.KeyFieldCount; ++k) {
    const uint32_t number = given.KeyFields[k];
    if (number == 0 || number > fields.size()) return ERR_INVALID_PARAMETER;
    const FieldDescriptor& field = fields[number - 1];
    DSResult result =
        comparators[k].Init(field, given.Descending[k] != 0, given.CaseInsensitive[k] != 0, table_->locale());
    if (result != DS_OK) return result;
    keyLength += field.FieldLength;
  }
  descriptor_ = given;
  descriptor_.Name[kIndexNameSize - 1] = '\0';
  descriptor_.KeyLength = keyLength;
  std::copy(comparators, comparators + given.KeyFieldCount, comparators_);
  return DS_OK;
}

DSResult DSIDX::Build(const IndexDescriptor* descriptor, DSIDX* base) {
  DSResult result = SetDescriptor(descriptor != nullptr ? *descriptor : descriptor_);
  if (result != DS_OK) return result;
  Clear();
  if (base != nullptr && (base == this || !base->HasPositions() || !HasKey() || table_->nextRecordNumber() <= 1)) {
    base = nullptr;
  }
  // A new keyed order is filled and then sorted once. The default order and
  // an order taken from a base keep equal keys in the order they arrive, as
  // adding them one by one would.
  const bool bulk = HasKey() && base == nullptr && !IsDefaultOrderName(descriptor_.Name);
  // Entries taken from a base whose key begins with this one arrive sorted.
  const bool sorted = base != nullptr && KeyBeginsWith(base->descriptor_, descriptor_);
  appending_ = true;
  result = Populate(base);
  appending_ = false;
  if (result == DS_OK && HasKey() && !sorted) result = SortEntries(!bulk);
  if (result == DS_OK) result = RebuildGroups();
  if (result != DS_OK) {
    // Entries appended but never sorted would mislead every search: a build
    // that could not finish leaves the index empty.
    Clear();
    return result;
  }
  return HasKey() && IsUnique() ? CheckUnique() : DS_OK;
}

DSIDX::BuildBytes DSIDX::EstimateBuild() const {
  const uint64_t n = table_->isDelta() ? table_->nextRecordNumber() - 1 : table_->currentRecordCount();
  BuildBytes bytes;
  bytes.kept = (n + 2 + kRoomExtra) * sizeof(uint32_t);
  if (!HasKey()) return bytes;
  // A sort that keeps equal keys in their order takes a buffer of up to its
  // entries.
  bytes.transient = (n + 2) * sizeof(uint32_t);
  const KeyComparator& first = comparators_[0];
  const uint32_t field = descriptor_.KeyFields[0];
  if (first.collation() == nullptr || field == 0 || field > table_->fieldCount()) return bytes;
  // Sorting by collation keys: the keyed entries and the sort's buffer of
  // them, the table of repeated values, and the keys, each at most four
  // bytes a character and 16 more (SortBySortKeys' first guess), in an array
  // that holds up to twice that while it grows.
  const RecordStorage& storage = table_->storage();
  uint64_t chars = storage.HoldsText(field) ? storage.TextHeapBytes(field) : n * first.fieldLength();
  if (first.fieldType() == FT_WIDE_STRING) chars /= 2;
  const uint64_t repeats = std::min<uint64_t>(std::bit_ceil(std::max<uint64_t>(n, 16)), uint64_t{1} << 16);
  bytes.transient = 2 * (n + 2) * sizeof(KeyedEntry) + repeats * sizeof(RepeatedKeys::Slot) + 2 * (4 * chars + 16 * n);
  return bytes;
}

DSResult DSIDX::Populate(DSIDX* base) {
  const bool delta = table_->isDelta();
  // A new array has room for every candidate; one that exists (an index
  // rebuilt, or a kind that sized its own) grows as entries arrive.
  if (positions_.empty()) {
    const uint32_t expected = base != nullptr ? base->count_
                              : delta         ? table_->nextRecordNumber() - 1
                                              : table_->currentRecordCount();
    if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
          positions_.resize(size_t{expected} + kRoomExtra);
          return DS_OK;
        });
        failed != DS_OK) {
      return failed;
    }
  }
  // Records that are not current are candidates only in a delta, which
  // holds every kind of change as rows.
  auto consider = [&](uint32_t record) {
    if (!delta && !IsCurrentState(table_->RecordState(record))) return DS_OK;
    return Add(record);
  };
  if (base != nullptr) {
    constexpr uint32_t kReadAhead = 16;
    const RecordStorage& storage = table_->storage();
    for (uint32_t position = 1; position <= base->count_; ++position) {
      // An index that tests its candidates reads each one: start loading
      // the one a few entries ahead, as the base's order scatters them, and
      // the strings of one half as far.
      if (readsCandidates_ && position + kReadAhead <= base->count_) {
        const uint32_t ahead = base->positions_[position + kReadAhead];
        if (ahead != 0 && ahead <= storage.capacity()) storage.Prefetch(ahead);
        const uint32_t nearer = base->positions_[position + kReadAhead / 2];
        if (nearer != 0 && nearer <= storage.capacity()) storage.PrefetchText(nearer);
      }
      DSResult result = consider(base->positions_[position]);
      if (result != DS_OK) return result;
    }
    return DS_OK;
  }
  for (uint32_t record = 1; record < table_->nextRecordNumber(); ++record) {
    DSResult result = consider(record);
    if (result != DS_OK) return result;
  }
  return DS_OK;
}

DSResult DSIDX::SortEntries(bool keepEqualOrder) {
  const uint32_t n = count_;
  if (n < 2) return DS_OK;
  if (positions_.size() < size_t{n} + 2) {
    if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
          positions_.resize(size_t{n} + 2 + kRoomExtra);
          return DS_OK;
        });
        failed != DS_OK) {
      return failed;
    }
  }
  if (SortBySortKeys(keepEqualOrder)) return DS_OK;

  // Without sort keys (not a text key, or no memory for them) the records
  // are compared directly.
  uint32_t* entries = positions_.data();
  if (keepEqualOrder) {
    std::stable_sort(entries + 1, entries + n + 1, [this](uint32_t a, uint32_t b) { return CompareRecords(a, b) < 0; });
    return DS_OK;
  }
  entries[0] = 0;
  entries[n + 1] = kAboveAll;
  SortIndexEntries(entries, n, [this](uint32_t a, uint32_t b) {
    const int ra = SentinelRank(a);
    const int rb = SentinelRank(b);
    if (ra != 0 || rb != 0) return ra - rb;
    return CompareRecords(a, b);
  });
  return DS_OK;
}

// Comparing text by collation is slow next to comparing bytes. When the first
// key field is text, each record's collation sort key is made once and the
// sort compares those: they order exactly as the collation does, so every
// comparison has the same outcome and the sort the same result. False when
// there is no such key or no memory for them.
bool DSIDX::SortBySortKeys(bool keepEqualOrder) {
  const KeyComparator& first = comparators_[0];
  const Collation* collation = first.collation();
  if (collation == nullptr) return false;
  const bool wide = first.fieldType() == FT_WIDE_STRING;
  const uint32_t n = count_;
  std::vector<KeyedEntry> entries;
  std::vector<uint8_t> keys;
  const bool made = AllocationSucceeded([&] {
    std::vector<char16_t> text(first.fieldLength() + 1);
    RepeatedKeys repeats(n);
    entries.resize(size_t{n} + 2);
    keys.reserve(size_t{n} * 32);
    for (uint32_t i = 1; i <= n; ++i) {
      const uint32_t record = positions_[i];
      KeyedEntry& entry = entries[i];
      entry.record = record;
      const uint8_t* value = StoredKeyValue(0, record);
      if (value == nullptr) {
        entry.head = 0;
        entry.next = 0;
        entry.key = kNoKey;
        continue;
      }
      size_t length = 0;
      const uint8_t* chars = value;
      if (wide) {
        length = StoredWideLength(value, first.fieldLength());
        chars = value + 2;
      } else {
        length = StoredStringLength(value, first.fieldLength());
      }
      const size_t charBytes = wide ? length * 2 : length;
      RepeatedKeys::Slot* seen = repeats.Find(chars, charBytes);
      if (seen != nullptr && seen->chars != nullptr) {
        entry = entries[seen->entry];
        entry.record = record;
        continue;
      }
      for (size_t c = 0; c < length; ++c) {
        text[c] = wide ? static_cast<char16_t>(LoadU16(chars + 2 * c)) : Windows1251ToUnicode(chars[c]);
      }
      const size_t offset = keys.size();
      if (offset >= kNoKey) return false;
      size_t room = length * 4 + 16;
      keys.resize(offset + room);
      size_t written = collation->SortKey(text.data(), length, keys.data() + offset, room);
      if (written > room) {
        keys.resize(offset + written);
        written = collation->SortKey(text.data(), length, keys.data() + offset, written);
      }
      if (written == 0) return false;
      keys.resize(offset + written);
      entry.key = static_cast<uint32_t>(offset);
      entry.head = KeyBytes(keys.data() + offset, written, 0);
      entry.next = KeyBytes(keys.data() + offset, written, 8);
      if (seen != nullptr) *seen = {chars, charBytes, i};
    }
    return true;
  });
  if (!made) return false;

  const uint8_t* keyBytes = keys.data();
  const bool descending = first.descending();
  const bool moreFields = descriptor_.KeyFieldCount > 1;
  auto compare = [&](const KeyedEntry& a, const KeyedEntry& b) {
    const int ra = SentinelRank(a.record);
    const int rb = SentinelRank(b.record);
    if (ra != 0 || rb != 0) return ra - rb;
    int result = 0;
    if (a.head != b.head) {
      result = a.head < b.head ? -1 : 1;
    } else if (a.next != b.next) {
      result = a.next < b.next ? -1 : 1;
    } else if (a.key == kNoKey || b.key == kNoKey) {
      result = a.key == b.key ? 0 : a.key == kNoKey ? -1 : 1;
    } else if (a.key == b.key) {
      result = 0;  // one key shared by a repeated value
    } else if ((a.next & 0xFF) != 0) {
      // Neither key ended within the inline bytes: compare the rest.
      result = std::strcmp(reinterpret_cast<const char*>(keyBytes + a.key + kInlineKeyBytes),
                           reinterpret_cast<const char*>(keyBytes + b.key + kInlineKeyBytes));
      result = result < 0 ? -1 : result > 0 ? 1 : 0;
    }
    if (descending) result = -result;
    if (result != 0 || !moreFields) return result;
    return CompareRecordsFrom(1, a.record, b.record);
  };

  if (keepEqualOrder) {
    std::stable_sort(entries.begin() + 1, entries.begin() + n + 1,
                     [&](const KeyedEntry& a, const KeyedEntry& b) { return compare(a, b) < 0; });
  } else {
    entries[0] = KeyedEntry{0, 0, 0, kNoKey};
    entries[n + 1] = KeyedEntry{~uint64_t{0}, ~uint64_t{0}, kAboveAll, kNoKey};
    SortIndexEntries(entries.data(), n, compare);
  }
  for (uint32_t i = 1; i <= n; ++i) positions_[i] = entries[i].record;
  return true;
}

DSResult DSIDX::CheckUnique() const {
  for (uint32_t position = 1; position < count_; ++position) {
    if (CompareRecords(positions_[position], positions_[position + 1]) == 0) return ERR_KEY_VIOLATION;
  }
  return DS_OK;
}

}  // namespace ds
