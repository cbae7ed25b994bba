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

  // Room for `count` more entries: the log grows by 16 entries when full.
  DSResult MakeRoom(size_t count = 1);
  // Appends an entry; call MakeRoom first so that this cannot fail.
  void Append(const ChangeEntry& entry) { entries_.push_back(entry); }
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

 private:
  struct Savepoint {
    uint32_t generation;  // 0: invalid
    uint32_t length;
    uint32_t uses;
  };
  static constexpr size_t kGrowEntries = 16;
  static constexpr size_t kGrowSavepoints = 16;
  static constexpr uint32_t kGeneration = 1;

  void InvalidateBeyond(size_t length);

  std::vector<ChangeEntry> entries_;
  std::vector<Savepoint> savepoints_;
};

}  // namespace ds
