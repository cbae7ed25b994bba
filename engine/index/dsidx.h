// Index objects: an array of record numbers kept in an order. A keyed index
// keeps its records sorted by its key fields; an index without key fields
// keeps arrival order; the change index keeps the records that have logged
// changes, in log order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result_codes.h"
#include "index/index_descriptor.h"
#include "index/key_comparator.h"
#include "storage/column_allocator.h"

namespace ds {

class AggregateManager;
class RecordTable;

enum IndexKind : uint32_t {
  INDEX_ORDINARY = 1,
  INDEX_CHANGE = 2,
  INDEX_FILTERED = 3,
};

// Which of several entries with an equal key a search answers with.
enum class SearchMode {
  FIRST_EQUAL,
  ANY_EQUAL,
  LAST_EQUAL,
};

class DSIDX {
 public:
  explicit DSIDX(const RecordTable* table, uint32_t kind = INDEX_ORDINARY);
  DSIDX(const DSIDX&) = delete;
  DSIDX& operator=(const DSIDX&) = delete;

  // The five operations every index class answers, in this order: destroy,
  // build, add, remove, replace.
  virtual ~DSIDX();
  // Sets the descriptor when one is given (ERR_INVALID_FIELD_TYPE for a key
  // field that cannot be one, and nothing changes), empties the index and
  // fills it again: every candidate (the entries of `base` in its order, or
  // every record number) that is current goes through Add, which appends
  // while the index is built; a keyed index is then sorted and a unique one
  // checked for equal keys (ERR_KEY_VIOLATION). An index of another kind
  // (a filtered order) overrides Add to choose its records and so builds
  // the same way. Without a descriptor the current one is set up again, for
  // the dataset's locale and fields as they are now.
  [[nodiscard]] virtual DSResult Build(const IndexDescriptor* descriptor, DSIDX* base);
  // Inserts a record after every entry with an equal or smaller key
  // (ERR_KEY_VIOLATION when a unique index holds its key already), or, in an
  // index without key fields, at the insert hint or at the end.
  [[nodiscard]] virtual DSResult Add(uint32_t record);
  // ERR_NOT_APPLICABLE when the index does not hold the record.
  [[nodiscard]] virtual DSResult Remove(uint32_t record);
  // Puts the new version of a record in the old one's place; one whose key
  // changed is removed and added again (when that add is refused the old
  // record goes back and the refusal is returned).
  [[nodiscard]] virtual DSResult Replace(uint32_t newRecord, uint32_t oldRecord);

  // Memory a Build of this index over the dataset as it is now takes at
  // most: what the index keeps (its positions) and what the build frees
  // again (the sort's entries, buffers and collation keys).
  struct BuildBytes {
    uint64_t kept = 0;
    uint64_t transient = 0;
  };
  BuildBytes EstimateBuild() const;

  const IndexDescriptor& descriptor() const { return descriptor_; }
  const char* name() const { return descriptor_.Name; }
  bool HasKey() const { return descriptor_.KeyFieldCount > 0; }
  bool IsUnique() const { return descriptor_.Unique != 0; }
  // 0 not unique, 1 unique, 2 primary key.
  void setUnique(uint32_t unique) { descriptor_.Unique = unique; }
  uint32_t kind() const { return kind_; }
  bool isPrivate() const { return private_; }
  void setPrivate(bool value) { private_ = value; }
  // Shared indexes of kinds 1 and 2 are the ones the dataset lists, counts
  // and finds by name.
  bool IsShared() const { return !private_ && (kind_ == INDEX_ORDINARY || kind_ == INDEX_CHANGE); }

  uint32_t id() const { return id_; }
  void setId(uint32_t id) { id_ = id; }
  int32_t version() const { return version_; }
  uint32_t count() const { return count_; }
  bool HasPositions() const { return !positions_.empty(); }
  // Record number at 1-based position `position` (1 … count()).
  uint32_t RecordAt(uint32_t position) const { return positions_[position]; }
  // 1-based position of `record`, 0 when the index does not hold it.
  uint32_t PositionOf(uint32_t record) const;
  // The same, faster: by key in a keyed index, by a record-to-position map
  // in a large one.
  uint32_t Locate(uint32_t record) const;

  // The cursors reading through this index; the dataset owns it and keeps a
  // shared index that a cursor uses. Counted under the dataset's lock.
  uint32_t cursorCount() const { return cursorCount_; }
  void AddCursor() { ++cursorCount_; }
  // One cursor fewer; true when no cursor is left.
  bool DropCursor() { return cursorCount_ == 0 || --cursorCount_ == 0; }

  uint32_t insertHint() const { return insertHint_; }
  void setInsertHint(uint32_t position) { insertHint_ = position; }

  // Empties the index; the version goes on counting.
  void Clear();

  // Puts `fieldNumber` in front of the key fields (ascending, case-sensitive)
  // unless the key already begins with it, and sorts the entries again.
  void PutKeyFieldInFront(uint32_t fieldNumber);

  // Key comparisons. Records are read from the dataset's storage; a field
  // whose null flag is not 0 has no value.
  // Record `record` against record `entry`, key field by key field.
  int CompareRecords(uint32_t record, uint32_t entry) const;
  // A key buffer (a record buffer holding values for the first key fields)
  // against record `entry`: `fullFields` key fields in full, then, when
  // `partialLength` is not 0, the next key field on its first
  // `partialLength` characters, whatever its descending flag.
  int CompareKey(const uint8_t* key, uint32_t fullFields, uint32_t partialLength, uint32_t entry) const;

  // Searches the entries for a record's key, or for a key buffer's. DS_OK
  // with the position of an equal entry (the first or the last of several
  // in those modes), or ERR_RECORD_NOT_FOUND with the position of the last
  // entry with a smaller key (0: none).
  [[nodiscard]] DSResult FindRecord(uint32_t record, SearchMode mode, uint32_t* position) const;
  [[nodiscard]] DSResult FindKey(const uint8_t* key, uint32_t fullFields, uint32_t partialLength, SearchMode mode,
                                 uint32_t* position) const;
  // Whether two stored records agree on the first `fields` key fields (all
  // of them when the key has fewer).
  bool SameLeadingKeys(uint32_t fields, uint32_t a, uint32_t b) const;

  // Maintained aggregates and grouping levels (index/aggregate_manager.h):
  // nullptr until the first is attached. Every add, remove, replace, clear
  // and build keeps them current.
  AggregateManager* aggregates() const { return aggregates_.get(); }
  // The manager, made on first use (nullptr when memory ran out).
  AggregateManager* MakeAggregates();
  // Takes a manager made for this index (AggregateManager::CopyFor).
  void AdoptAggregates(std::unique_ptr<AggregateManager> manager);

 protected:
  // Room a new position array has beyond the records it is made for.
  static constexpr uint32_t kRoomExtra = 10;

  // Room for one more entry (and the sentinel after it).
  [[nodiscard]] DSResult EnsureRoom();
  [[nodiscard]] DSResult InsertAt(uint32_t position, uint32_t record);
  void RemoveAt(uint32_t position);

  // Checks a descriptor against the dataset's fields and makes its key
  // comparators; changes nothing on failure.
  [[nodiscard]] DSResult SetDescriptor(const IndexDescriptor& descriptor);
  // Group ids from the entries after a build.
  [[nodiscard]] DSResult RebuildGroups();
  // Fills the index from the candidates, appending.
  [[nodiscard]] DSResult Populate(DSIDX* base);
  // Sorts the appended entries: by the bulk sort, or keeping the order of
  // equal keys (as adding them one by one would).
  [[nodiscard]] DSResult SortEntries(bool keepEqualOrder);
  bool SortBySortKeys(bool keepEqualOrder);
  [[nodiscard]] DSResult CheckUnique() const;
  // The value of key field `k` of a stored record, nullptr when null.
  const uint8_t* StoredKeyValue(uint32_t k, uint32_t record) const;
  // Record against entry from key field `first` on.
  int CompareRecordsFrom(uint32_t first, uint32_t record, uint32_t entry) const;
  template <typename CompareWithEntry>
  [[nodiscard]] DSResult Search(const CompareWithEntry& compare, SearchMode mode, uint32_t* position) const;

  const RecordTable* table_;
  uint32_t kind_;
  bool private_ = false;
  uint32_t cursorCount_ = 0;
  int32_t version_ = 0;
  uint32_t count_ = 0;
  uint32_t id_ = 0;
  IndexDescriptor descriptor_{};
  KeyComparator comparators_[kMaxKeyFields];  // one per key field
  // Set while Build fills the index: every Add appends.
  bool appending_ = false;
  // Whether Add reads the record it is given (a filtered order tests it).
  bool readsCandidates_ = false;
  // Entries 1 … count_ hold record numbers; entries 0 and count_ + 1 are
  // kept free for the sentinels of sorting.
  std::vector<uint32_t> positions_;
  // Record number to position, for Locate in large indexes; may be stale.
  mutable std::vector<uint32_t, ColumnAllocator<uint32_t>> map_;
  mutable int32_t mapVersion_ = 0;  // the version the map was made at
  static constexpr uint32_t kMapThreshold = 4096;
  uint32_t MappedPosition(uint32_t record) const;
  void RebuildMap() const;
  // Notes where a search found `record` (building the map when there is none).
  void MapFound(uint32_t record, uint32_t position) const;
  void MapReplaced(uint32_t newRecord, uint32_t position);
  // Whether the map holds every entry, as of the current version.
  bool MapIsWhole() const;
  // After a shift of the entries from `position` on: their new places, and
  // the map whole again.
  void RenumberMapFrom(uint32_t position);
  uint32_t insertHint_ = 0;
  std::unique_ptr<AggregateManager> aggregates_;
};

// The change index: the records that have logged changes, in log order.
class DSIDXCHG : public DSIDX {
 public:
  explicit DSIDXCHG(const RecordTable* table);

  [[nodiscard]] DSResult Build(const IndexDescriptor* descriptor, DSIDX* base) override;
  [[nodiscard]] DSResult Add(uint32_t record) override;
  [[nodiscard]] DSResult Remove(uint32_t record) override;
  [[nodiscard]] DSResult Replace(uint32_t newRecord, uint32_t oldRecord) override;

  // While suspended the index ignores updates.
  void Suspend() { ++suspend_; }
  void Resume() {
    if (suspend_ > 0) --suspend_;
  }
  uint8_t view() const { return view_; }
  void setView(uint8_t view) { view_ = view; }

 private:
  bool Follows(uint8_t kind) const;
  uint32_t Find(uint32_t record) const;
  void Show(uint32_t record, bool shown);
  // Applies every entry of the dataset's change log, oldest first.
  void ReplayChangeLog();

  uint32_t suspend_ = 0;
  uint8_t view_ = 0;
};

}  // namespace ds
