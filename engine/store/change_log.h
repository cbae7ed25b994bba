// The change log of a dataset: every insertion, modification and deletion in
// the order the changes were made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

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

struct ChangeLog {
  // Room for one more entry; the log grows by 16 entries when full.
  bool MakeRoom() {
    if (entries.size() < entries.capacity()) return true;
    try {
      entries.reserve(entries.capacity() + kGrowEntries);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  static constexpr size_t kGrowEntries = 16;
  std::vector<ChangeEntry> entries;
};

}  // namespace ds
