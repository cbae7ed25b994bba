#include "storage/change_log.h"

#include <algorithm>
#include <new>
#include <utility>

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

namespace {

// (record number, log position) pairs, sorted: all the positions under one
// record number, in log order.
using PositionsByRecord = std::vector<std::pair<uint32_t, uint32_t>>;

std::pair<PositionsByRecord::const_iterator, PositionsByRecord::const_iterator> Under(const PositionsByRecord& table,
                                                                                      uint32_t record) {
  return std::equal_range(table.begin(), table.end(), std::pair<uint32_t, uint32_t>{record, 0},
                          [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

// The chains are found through two tables made once, so a merge costs
// n log n in the log's length instead of a search of the log per entry.
DSResult ChangeLog::RecordsInMergeOrder(std::vector<uint32_t>* records) const {
  return NoMemoryOnAllocationFailure([&] {
    const uint32_t count = static_cast<uint32_t>(entries_.size());
    // Every entry but a detail's, under its record and the version it names.
    PositionsByRecord touching;
    // A deletion under its record, a modification under the version it replaced.
    PositionsByRecord following;
    for (uint32_t at = 0; at < count; ++at) {
      const ChangeEntry& entry = entries_[at];
      if (entry.kind == CHANGE_DETAIL) continue;
      touching.emplace_back(entry.record, at);
      if (entry.previous != entry.record) touching.emplace_back(entry.previous, at);
      if (entry.kind == CHANGE_DELETE) following.emplace_back(entry.record, at);
      if (entry.kind == CHANGE_MODIFY) following.emplace_back(entry.previous, at);
    }
    std::sort(touching.begin(), touching.end());
    std::sort(following.begin(), following.end());
    std::vector<bool> taken(count);
    // A round settles its first record and one more per modification taken.
    records->reserve(records->size() + 2 * size_t{count});

    constexpr uint32_t kNone = UINT32_MAX;
    uint32_t oldest = 0;
    uint32_t left = count;
    const auto take = [&](uint32_t at) {
      taken[at] = true;
      --left;
    };
    for (uint32_t rounds = count; rounds > 0 && left > 0; --rounds) {
      while (taken[oldest]) ++oldest;
      const ChangeEntry first = entries_[oldest];
      const uint32_t start = first.kind == CHANGE_MODIFY && first.previous != 0 ? first.previous : first.record;
      // The chain's first entry: the oldest entry itself, unless that is a
      // detail's, which only points at a record whose entries may follow.
      uint32_t at = first.kind == CHANGE_DETAIL ? kNone : oldest;
      if (at == kNone) {
        for (auto [it, end] = Under(touching, start); it != end; ++it) {
          if (!taken[it->second]) {
            at = it->second;
            break;
          }
        }
      }
      if (at == kNone) {
        take(oldest);  // no chain takes it (a detail or ordering mark)
        continue;
      }
      if (first.kind == CHANGE_NONE) {
        take(at);
        continue;
      }
      records->push_back(start);
      if (first.kind == CHANGE_INSERT) {
        take(at);  // nothing older in the log can belong to a new record
        continue;
      }
      while (true) {
        const ChangeEntry entry = entries_[at];
        take(at);
        if (entry.kind != CHANGE_MODIFY) break;
        records->push_back(entry.record);
        // The next link: the first entry after this one that deletes or
        // replaces the version it made.
        auto [it, end] = Under(following, entry.record);
        it = std::upper_bound(it, end, std::pair<uint32_t, uint32_t>{entry.record, at});
        while (it != end && taken[it->second]) ++it;
        if (it == end) break;
        at = it->second;
      }
    }
    return DS_OK;
  });
}

}  // namespace ds
