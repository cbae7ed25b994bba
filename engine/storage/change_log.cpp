#include "storage/change_log.h"

#include <algorithm>
#include <new>

#include "base/allocation_failure.h"

namespace ds {

DSResult ChangeLog::MakeRoom(size_t count) {
  if (entries_.size() + count <= entries_.capacity()) return DS_OK;
  // Small logs grow by a few entries; a long one (an import) by half its
  // size, so that adding n entries copies O(n) of them, not O(n^2 / 16).
  const size_t capacity = entries_.capacity();
  const size_t step = std::max(kGrowEntries, capacity > kGeometricFrom ? capacity / 2 : 0);
  const size_t wanted = std::max(capacity + step, entries_.size() + count);
  const DSResult allocated = NoMemoryOnAllocationFailure([&] {
    entries_.reserve(wanted);
    return DS_OK;
  });
  if (allocated != DS_OK) return allocated;
  return DS_OK;
}

void ChangeLog::RemoveAt(size_t position) {
  if (position >= entries_.size()) return;
  entries_.erase(entries_.begin() + position);
  earlierKnown_ = false;
  for (Savepoint& savepoint : savepoints_) {
    if (savepoint.generation != 0 && savepoint.length > position) --savepoint.length;
  }
  InvalidateBeyond(entries_.size());
}

void ChangeLog::DropNewest() {
  if (entries_.empty()) return;
  entries_.pop_back();
  earlierKnown_ = false;
  InvalidateBeyond(entries_.size());
}

void ChangeLog::Clear() {
  entries_.clear();
  earlierKnown_ = false;
  InvalidateBeyond(0);
}

void ChangeLog::InvalidateBeyond(size_t length) {
  for (Savepoint& savepoint : savepoints_) {
    if (savepoint.length > length) savepoint.generation = 0;
  }
}

DSResult ChangeLog::TakeSavepoint(uint32_t* token) {
  *token = 0;
  if (entries_.empty()) return DS_OK;
  const uint32_t length = static_cast<uint32_t>(entries_.size());
  size_t chosen = savepoints_.size();
  for (size_t i = 0; i < savepoints_.size(); ++i) {
    if (savepoints_[i].generation == kGeneration && savepoints_[i].length == length) {
      ++savepoints_[i].uses;
      *token = kGeneration * 65536 + static_cast<uint32_t>(i + 1);
      return DS_OK;
    }
  }
  for (size_t i = 0; i < savepoints_.size(); ++i) {
    if (savepoints_[i].generation != kGeneration) {
      chosen = i;
      break;
    }
  }
  if (chosen == savepoints_.size()) {
    if (savepoints_.size() >= 65535) return ERR_NO_MEMORY;  // tokens hold 16 bits of entry number
    const DSResult allocated = NoMemoryOnAllocationFailure([&] {
      if (savepoints_.size() == savepoints_.capacity()) savepoints_.reserve(savepoints_.size() + kGrowSavepoints);
      savepoints_.push_back({});
      return DS_OK;
    });
    if (allocated != DS_OK) return allocated;
  }
  savepoints_[chosen] = {kGeneration, length, 1};
  *token = kGeneration * 65536 + static_cast<uint32_t>(chosen + 1);
  return DS_OK;
}

bool ChangeLog::SavepointLength(uint32_t token, uint32_t* length) const {
  const uint32_t generation = token >> 16;
  const uint32_t entry = token & 0xFFFF;
  if (generation != kGeneration || entry == 0 || entry > savepoints_.size()) return false;
  const Savepoint& savepoint = savepoints_[entry - 1];
  if (savepoint.generation != generation) return false;
  *length = savepoint.length;
  return true;
}

namespace {

bool NamesEarlierVersion(const ChangeEntry& entry) {
  return entry.kind == CHANGE_MODIFY && entry.previous != 0 && entry.previous < entry.record;
}

}  // namespace

uint32_t ChangeLog::EarlierVersion(uint32_t record) const {
  if (!earlierKnown_) {
    const DSResult built = NoMemoryOnAllocationFailure([&] {
      earlier_.clear();
      for (const ChangeEntry& entry : entries_) {
        if (NamesEarlierVersion(entry)) earlier_.push_back({entry.record, entry.previous});
      }
      std::stable_sort(earlier_.begin(), earlier_.end(),
                       [](const Earlier& a, const Earlier& b) { return a.record < b.record; });
      return DS_OK;
    });
    earlierKnown_ = built == DS_OK;
    if (!earlierKnown_) {
      earlier_ = {};
      for (const ChangeEntry& entry : entries_) {
        if (entry.record == record && NamesEarlierVersion(entry)) return entry.previous;
      }
      return 0;
    }
  }
  const auto found = std::lower_bound(earlier_.begin(), earlier_.end(), record,
                                      [](const Earlier& earlier, uint32_t wanted) { return earlier.record < wanted; });
  return found != earlier_.end() && found->record == record ? found->previous : 0;
}

}  // namespace ds
