// The index's array of entries, its key comparisons and searches, and the
// add, remove and replace operations the dataset calls on every change.
#include "index/dsidx.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocation_failure.h"
#include "index/aggregate_manager.h"
#include "storage/record_table.h"

namespace ds {

namespace {

constexpr uint32_t kGrowEntries = 50;

}  // namespace

DSIDX::DSIDX(const RecordTable* table, uint32_t kind) : table_(table), kind_(kind) {}

DSIDX::~DSIDX() = default;

uint32_t DSIDX::PositionOf(uint32_t record) const {
  if (count_ == 0) return 0;
  const uint32_t* begin = positions_.data() + 1;
  const uint32_t* end = begin + count_;
  const uint32_t* found = std::find(begin, end, record);
  return found == end ? 0 : static_cast<uint32_t>(found - begin) + 1;
}

// The position of a record the index holds. A large index keeps a map from
// record number to position: built on the first miss, kept up by in-place
// replacements (the common edit that leaves the key as it was), and checked
// against the entries on every answer, so a map made stale by an insert or a
// removal costs a slower search, never a wrong position. Without a mapped
// answer a keyed index finds the first entry with the record's key by
// bisection and looks among the equal ones; when the stored key no longer
// leads to the record, a scan does.
uint32_t DSIDX::Locate(uint32_t record) const {
  uint32_t position = MappedPosition(record);
  if (position != 0) return position;
  // A map made since the last insert or removal holds every entry.
  if (!map_.empty() && mapVersion_ == version_) return 0;
  if (HasKey() && record != 0 && record < table_->nextRecordNumber()) {
    if (FindRecord(record, SearchMode::FIRST_EQUAL, &position) == DS_OK) {
      for (; position <= count_ && CompareRecords(record, positions_[position]) == 0; ++position) {
        if (positions_[position] == record) {
          MapFound(record, position);
          return position;
        }
      }
    }
  }
  if (count_ < kMapThreshold) return PositionOf(record);
  RebuildMap();
  return MappedPosition(record);
}

uint32_t DSIDX::MappedPosition(uint32_t record) const {
  if (record >= map_.size()) return 0;
  const uint32_t position = map_[record];
  return position >= 1 && position <= count_ && positions_[position] == record ? position : 0;
}

void DSIDX::RebuildMap() const {
  if (!AllocationSucceeded([&] {
        uint32_t highest = 0;
        for (uint32_t position = 1; position <= count_; ++position) highest = std::max(highest, positions_[position]);
        // Room for half as many records again: new versions get higher numbers,
        // and growing a large map later copies it.
        map_.reserve(size_t{highest} + 1 + highest / 2);
        map_.assign(size_t{highest} + 1, 0);
        for (uint32_t position = 1; position <= count_; ++position) map_[positions_[position]] = position;
        mapVersion_ = version_;
      })) {
    map_.clear();  // the scan still answers
  }
}

void DSIDX::MapFound(uint32_t record, uint32_t position) const {
  if (count_ < kMapThreshold) return;
  if (map_.empty()) {
    RebuildMap();
    return;
  }
  if (record < map_.size()) map_[record] = position;
}

void DSIDX::MapReplaced(uint32_t newRecord, uint32_t position) {
  if (map_.empty()) return;
  if (!AllocationSucceeded([&] {
        if (newRecord >= map_.size()) {
          // Within the room the map has, else half as much again.
          const size_t wanted = size_t{newRecord} + 1;
          map_.resize(wanted <= map_.capacity() ? map_.capacity() : wanted + map_.size() / 2, 0);
        }
        map_[newRecord] = position;
      })) {
    map_.clear();
  }
}

void DSIDX::Clear() {
  if (count_ != 0) ++version_;
  count_ = 0;
  insertHint_ = 0;
  map_.clear();
  if (aggregates_) aggregates_->Reset();
}

AggregateManager* DSIDX::MakeAggregates() {
  if (!aggregates_) aggregates_.reset(new (std::nothrow) AggregateManager(this, table_));
  return aggregates_.get();
}

void DSIDX::AdoptAggregates(std::unique_ptr<AggregateManager> manager) { aggregates_ = std::move(manager); }

DSResult DSIDX::RebuildGroups() { return aggregates_ ? aggregates_->Rebuilt() : DS_OK; }

void DSIDX::PutKeyFieldInFront(uint32_t fieldNumber) {
  IndexDescriptor keyed = descriptor_;
  ds::PutKeyFieldInFront(&keyed, fieldNumber);
  // Building with the longer key sorts what the index holds by it; a field
  // that cannot be a key leaves the index as it was.
  static_cast<void>(Build(&keyed, nullptr));
}

DSResult DSIDX::EnsureRoom() {
  // Entry 0 and the entry after the last are reserved, hence count_ + 2.
  if (count_ + 2 <= positions_.size()) return DS_OK;
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        positions_.resize(positions_.size() + kGrowEntries);
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  return DS_OK;
}

// While a build appends, groups wait for RebuildGroups; otherwise the
// aggregates follow every entry that comes and goes.
// A map that held every entry is kept so through an insert or a removal:
// the entries after it are renumbered, which moving them costs already.
// Without that, a run of removals (an import taken back) rebuilt the whole
// map for each one.
DSResult DSIDX::InsertAt(uint32_t position, uint32_t record) {
  DSResult result = EnsureRoom();
  if (result == DS_OK && aggregates_ && !appending_) result = aggregates_->Prepare();
  if (result != DS_OK) return result;
  const bool mapped = MapIsWhole();
  std::memmove(&positions_[position + 1], &positions_[position], (count_ + 1 - position) * sizeof(uint32_t));
  positions_[position] = record;
  ++count_;
  ++version_;
  if (mapped) {
    MapReplaced(record, position);
    RenumberMapFrom(position + 1);
  }
  if (aggregates_ && !appending_) aggregates_->Added(position);
  return DS_OK;
}

void DSIDX::RemoveAt(uint32_t position) {
  if (aggregates_ && !appending_) aggregates_->Removed(position);
  const bool mapped = MapIsWhole();
  const uint32_t removed = positions_[position];
  std::memmove(&positions_[position], &positions_[position + 1], (count_ - position) * sizeof(uint32_t));
  --count_;
  ++version_;
  if (mapped) {
    if (removed < map_.size()) map_[removed] = 0;
    RenumberMapFrom(position);
  }
}

bool DSIDX::MapIsWhole() const { return !map_.empty() && mapVersion_ == version_; }

void DSIDX::RenumberMapFrom(uint32_t position) {
  if (map_.empty()) return;  // given up for want of memory
  for (uint32_t later = position; later <= count_; ++later) map_[positions_[later]] = later;
  mapVersion_ = version_;
}

// --- Key comparison ---------------------------------------------------------

const uint8_t* DSIDX::StoredKeyValue(uint32_t k, uint32_t record) const {
  const uint32_t field = descriptor_.KeyFields[k];
  // A key field the dataset has since dropped (a trailing calculated one)
  // reads as null rather than past the storage.
  if (field > table_->fieldCount()) return nullptr;
  const RecordStorage& storage = table_->storage();
  return storage.NullFlags(record)[field - 1] != NF_VALUE ? nullptr : storage.Value(record, field);
}

int DSIDX::CompareRecordsFrom(uint32_t first, uint32_t record, uint32_t entry) const {
  for (uint32_t k = first; k < descriptor_.KeyFieldCount; ++k) {
    const int result = comparators_[k].Compare(StoredKeyValue(k, record), StoredKeyValue(k, entry));
    if (result != 0) return result;
  }
  return 0;
}

int DSIDX::CompareRecords(uint32_t record, uint32_t entry) const { return CompareRecordsFrom(0, record, entry); }

bool DSIDX::SameLeadingKeys(uint32_t fields, uint32_t a, uint32_t b) const {
  const uint32_t count = std::min(fields, descriptor_.KeyFieldCount);
  for (uint32_t k = 0; k < count; ++k) {
    if (comparators_[k].Compare(StoredKeyValue(k, a), StoredKeyValue(k, b)) != 0) return false;
  }
  return true;
}

int DSIDX::CompareKey(const uint8_t* key, uint32_t fullFields, uint32_t partialLength, uint32_t entry) const {
  const std::span<const FieldDescriptor> fields = table_->fields();
  auto keyValue = [&](uint32_t k) -> const uint8_t* {
    if (descriptor_.KeyFields[k] > fields.size()) return nullptr;
    const FieldDescriptor& field = fields[descriptor_.KeyFields[k] - 1];
    return key[field.NullOffset] != NF_VALUE ? nullptr : key + field.FieldOffset;
  };
  const uint32_t full = fullFields < descriptor_.KeyFieldCount ? fullFields : descriptor_.KeyFieldCount;
  for (uint32_t k = 0; k < full; ++k) {
    const int result = comparators_[k].Compare(keyValue(k), StoredKeyValue(k, entry));
    if (result != 0) return result;
  }
  if (partialLength == 0 || full == descriptor_.KeyFieldCount) return 0;
  return comparators_[full].ComparePrefix(keyValue(full), StoredKeyValue(full, entry), partialLength);
}

// --- Searching --------------------------------------------------------------

// `compare(p)` compares the wanted key with entry p. The last and the first
// entry are tried before bisecting, so that keys beyond either end (the
// common case when records arrive in order) cost two comparisons.
template <typename CompareWithEntry>
DSResult DSIDX::Search(const CompareWithEntry& compare, SearchMode mode, uint32_t* position) const {
  const uint32_t n = count_;
  uint32_t found = 0;
  uint32_t smaller = 0;
  if (n == 0) {
    smaller = 0;
  } else if (int last = compare(n); last >= 0) {
    if (last == 0) found = n;
    smaller = n;
  } else if (int first = compare(1); first <= 0) {
    if (first == 0) found = 1;
    smaller = 0;
  } else if (n == 2) {
    smaller = 1;
  } else {
    uint32_t low = 1;
    uint32_t high = n;
    while (found == 0 && low + 1 < high) {
      const uint32_t probe = low + (high - low) / 2;
      const int result = compare(probe);
      if (result < 0) {
        high = probe;
      } else if (result > 0) {
        low = probe;
      } else {
        found = probe;
      }
    }
    smaller = low;
  }
  if (found == 0) {
    *position = smaller;
    return ERR_RECORD_NOT_FOUND;
  }
  if (mode == SearchMode::FIRST_EQUAL) {
    while (found > 1 && compare(found - 1) == 0) --found;
  } else if (mode == SearchMode::LAST_EQUAL) {
    while (found < n && compare(found + 1) == 0) ++found;
  }
  *position = found;
  return DS_OK;
}

DSResult DSIDX::FindRecord(uint32_t record, SearchMode mode, uint32_t* position) const {
  uint32_t ignored = 0;
  if (position == nullptr) position = &ignored;
  *position = 0;
  if (record == 0 || record > table_->storage().capacity()) return ERR_OUT_OF_RANGE;
  if (!HasKey()) return ERR_NOT_INDEXED;
  return Search([&](uint32_t p) { return CompareRecords(record, positions_[p]); }, mode, position);
}

DSResult DSIDX::FindKey(const uint8_t* key, uint32_t fullFields, uint32_t partialLength, SearchMode mode,
                        uint32_t* position) const {
  uint32_t ignored = 0;
  if (position == nullptr) position = &ignored;
  *position = 0;
  if (key == nullptr) return ERR_INVALID_PARAMETER;
  if (!HasKey()) return ERR_NOT_INDEXED;
  return Search([&](uint32_t p) { return CompareKey(key, fullFields, partialLength, positions_[p]); }, mode, position);
}

// --- Add, remove, replace ---------------------------------------------------

DSResult DSIDX::Add(uint32_t record) {
  if (appending_ || !HasKey()) {
    uint32_t position = count_ + 1;
    if (!appending_ && insertHint_ != 0 && insertHint_ <= count_) position = insertHint_;
    return InsertAt(position, record);
  }
  uint32_t position = 0;
  DSResult found = FindRecord(record, IsUnique() ? SearchMode::ANY_EQUAL : SearchMode::LAST_EQUAL, &position);
  if (found == DS_OK && IsUnique()) return ERR_KEY_VIOLATION;
  if (found != DS_OK && found != ERR_RECORD_NOT_FOUND) return found;
  return InsertAt(position + 1, record);
}

DSResult DSIDX::Remove(uint32_t record) {
  uint32_t position = Locate(record);
  if (position == 0) return ERR_NOT_APPLICABLE;
  if (aggregates_) {
    DSResult prepared = aggregates_->Prepare();
    if (prepared != DS_OK) return prepared;
  }
  RemoveAt(position);
  return DS_OK;
}

DSResult DSIDX::Replace(uint32_t newRecord, uint32_t oldRecord) {
  uint32_t position = Locate(oldRecord);
  if (position == 0) return ERR_NOT_APPLICABLE;
  if (aggregates_) {
    DSResult prepared = aggregates_->Prepare();
    if (prepared != DS_OK) return prepared;
  }
  if (HasKey()) {
    if (newRecord == 0 || newRecord > table_->storage().capacity()) return ERR_OUT_OF_RANGE;
    if (CompareRecords(newRecord, oldRecord) != 0) {
      RemoveAt(position);
      DSResult result = Add(newRecord);
      // Putting the old record back takes the room it just left, so it
      // cannot fail; the first failure is the one to report.
      if (result != DS_OK) static_cast<void>(Add(oldRecord));
      return result;
    }
  }
  positions_[position] = newRecord;
  MapReplaced(newRecord, position);
  if (aggregates_) aggregates_->Replaced(position, oldRecord);
  return DS_OK;
}

}  // namespace ds
