// The change log of a dataset: every insertion, modification and deletion in
// the order the changes were made, with a table of savepoints into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result_codes.h"

namespace ds {

enum ChangeKind : uint32_t {
  CHANGE_NONE = 0,
  CHANGE_DELETE = 2,
  CHANGE_INSERT = 4,
  CHANGE_MODIFY = 8,
  CHANGE_DETAIL = 64,
  CHANGE_ORDER = 256,
};

struct ChangeEntry {
  uint32_t record;    // record number the change produced or touched
  uint32_t previous;  // modification: the version it replaced; detail change: detail position
  uint32_t kind;      // a ChangeKind
};
static_assert(sizeof(ChangeEntry) == 12);

class ChangeLog {
 public:
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const ChangeEntry& operator[](size_t position) const { return entries_[position]; }
  const std::vector<ChangeEntry>& entries() const { return entries_; }

  // Room for `count` more entries: the log grows by 16 entries when full,
  // and by half its size once it holds more than 1000.
  DSResult MakeRoom(size_t count = 1);
  // Appends an entry; call MakeRoom first so that this cannot fail.
  void Append(const ChangeEntry& entry) {
    entries_.push_back(entry);
    earlierKnown_ = false;
  }
  // Removes the entry at `position`; savepoints after it move down by one.
  void RemoveAt(size_t position);
  // Removes the newest entry; savepoints past the new length become invalid.
  void DropNewest();
  void Clear();

  // A new savepoint token for the current length; 0 when the log is empty.
  DSResult TakeSavepoint(uint32_t* token);
  // The log length a valid token stands for; false for an invalid token.
  bool SavepointLength(uint32_t token, uint32_t* length) const;
  bool HasSavepoints() const { return !savepoints_.empty(); }

  // The version a modification entry names as replaced by `record`: the
  // first such entry in log order whose earlier record is a lower number
  // than `record`; 0 when there is none. A loaded log answers this for every
  // row it touches, so the answers come from a table sorted by record, made
  // on the first question after a change (a scan when memory runs out).
  uint32_t EarlierVersion(uint32_t record) const;

  // The record numbers a merge settles, in the order it settles them. The
  // merge takes the oldest entry left, follows its record's chain of
  // versions forward through the log (a modification to the version it made,
  // on to a deletion), and takes every entry of the chain out; an insertion
  // is a chain of one, an entry no chain takes is dropped. At most one round
  // per entry; what is left after that is dropped unsettled.
  // ERR_NO_MEMORY when the tables this needs cannot be had.
  DSResult RecordsInMergeOrder(std::vector<uint32_t>* records) const;

 private:
  struct Savepoint {
    uint32_t generation;  // 0: invalid
    uint32_t length;
    uint32_t uses;
  };
  static constexpr size_t kGrowEntries = 16;
  static constexpr size_t kGeometricFrom = 1000;
  static constexpr size_t kGrowSavepoints = 16;
  static constexpr uint32_t kGeneration = 1;

  void InvalidateBeyond(size_t length);

  std::vector<ChangeEntry> entries_;
  std::vector<Savepoint> savepoints_;
  struct Earlier {
    uint32_t record;
    uint32_t previous;
  };
  mutable std::vector<Earlier> earlier_;  // sorted by record, equal records in log order
  mutable bool earlierKnown_ = false;
};

}  // namespace ds
