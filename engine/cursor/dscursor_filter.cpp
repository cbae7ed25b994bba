// Filters of a cursor: expression and callback conditions kept by a filtered
// order of the cursor's own, and the search for the next record that meets a
// condition.
#include <cassert>
#include <mutex>
#include <new>

#include "cursor/dscursor.h"
#include "dataset/dsbase.h"
#include "expr/condition_list.h"
#include "index/aggregate_manager.h"
#include "index/dsidx.h"
#include "index/filtered_index.h"

namespace ds {

// The order a filtered order is rebuilt from: the shared index it was made
// from when that is still there, else one whose key begins with its key.
DSIDX* DSCursor::BaseOf(const DSIDX* filtered) const {
  DSIDX* named = dataset_->FindIndex(filtered->name());
  if (named != nullptr && named->kind() == INDEX_ORDINARY &&
      SameIndexDefinition(named->descriptor(), filtered->descriptor())) {
    return named;
  }
  return filtered->HasKey() ? dataset_->FindBaseIndex(filtered->descriptor()) : nullptr;
}

bool DSCursor::IsFiltered() const { return index_ != nullptr && index_->kind() == INDEX_FILTERED; }

// The first filter turns the current order into a filtered order of the same
// key, built from it; later ones rebuild that order in place. Either way the
// cursor stays on its record when the record passes, else it stands at the
// start. A condition that cannot be added leaves the cursor as it was.
//
// Entered locked only: it takes over a rebuild still pending before it
// follows the master and catches up, which would otherwise build the
// filtered order once more just before the rebuild below.
template <typename AddCondition>
DSResult DSCursor::AttachFilter(const AddCondition& add, uint32_t* filterId, bool takeAggregates) {
  assert(dataset_->lock().HeldByThisThread());
  const bool pending = filterRebuildPending_;
  filterRebuildPending_ = false;
  DSResult result = TrackMaster();
  if (result != DS_OK) {
    filterRebuildPending_ = pending;
    return result;
  }
  CatchUp();
  CursorBookmark mark;
  result = TakeBookmark(&mark);
  if (result != DS_OK) {
    filterRebuildPending_ = pending;
    return result;
  }
  uint32_t id = 0;
  if (IsFiltered()) {
    auto* filtered = static_cast<DSIDXFILT*>(index_);
    result = add(filtered, &id);
    if (result != DS_OK) {
      filterRebuildPending_ = pending;
      return result;
    }
    result = filtered->Build(nullptr, BaseOf(filtered));
    if (result != DS_OK) {
      // Taken back as far as it goes: the failure to report is the build's.
      static_cast<void>(filtered->RemoveCondition(id));
      static_cast<void>(filtered->Build(nullptr, BaseOf(filtered)));
      seenVersion_ = index_->version() - 1;
      return result;
    }
  } else {
    std::unique_ptr<DSIDXFILT> filtered(new (std::nothrow) DSIDXFILT(dataset_.get()));
    if (!filtered) return ERR_NO_MEMORY;
    result = add(filtered.get(), &id);
    if (result == DS_OK) result = filtered->Build(&index_->descriptor(), index_);
    if (result == DS_OK && takeAggregates && index_->aggregates() != nullptr) {
      // The new order keeps the cursor's aggregates, computed over its own
      // records when first read.
      std::unique_ptr<AggregateManager> aggregates;
      result = index_->aggregates()->CopyFor(filtered.get(), &aggregates);
      if (result == DS_OK) filtered->AdoptAggregates(std::move(aggregates));
    }
    DSIDXFILT* added = nullptr;
    if (result == DS_OK) result = dataset_->RegisterIndex(std::move(filtered), &added);
    if (result != DS_OK) return result;
    ChangeIndex(added);
  }
  ++filterCount_;
  if (filterId != nullptr) *filterId = id;
  seenVersion_ = index_->version() - 1;
  return ToBookmark(&mark);
}

DSResult DSCursor::AttachExprFilter(const void* blob, uint32_t size, uint32_t* filterId) {
  return Enter(Entry::kLocked, blob != nullptr && size != 0, [&]() -> DSResult {
    return AttachFilter([&](DSIDXFILT* index, uint32_t* id) { return index->AddExpression(blob, size, id); }, filterId,
                        true);
  });
}

DSResult DSCursor::AttachCallbackFilter(void* user, RecordFilterCallback callback, uint32_t* filterId) {
  return Enter(Entry::kLocked, callback != nullptr, [&]() -> DSResult {
    return AttachFilter([&](DSIDXFILT* index, uint32_t* id) { return index->AddCallback(user, callback, id); },
                        filterId, false);
  });
}

// Removes one condition; the filtered order is rebuilt without it and stays
// the cursor's order, holding every record once the last condition is gone.
DSResult DSCursor::DetachFilter(uint32_t filterId) {
  return Enter(Entry::kLocked, [&]() -> DSResult {
    if (filterId == 0) return DS_OK;  // no filter was attached under it
    if (!IsFiltered()) return ERR_NOT_APPLICABLE;
    auto* filtered = static_cast<DSIDXFILT*>(index_);
    const DSResult result = filtered->RemoveCondition(filterId);
    if (result == DS_OK) {
      filterRebuildPending_ = true;
      if (filterCount_ > 0) --filterCount_;
    }
    // The next operation finds the current record again by its number.
    seenVersion_ = index_->version() - 1;
    return result;
  });
}

void DSCursor::RefreshFilteredOrder() {
  if (!filterRebuildPending_) return;
  filterRebuildPending_ = false;
  if (!IsFiltered()) return;
  auto* filtered = static_cast<DSIDXFILT*>(index_);
  static_cast<void>(filtered->Build(nullptr, BaseOf(filtered)));  // a build that fails leaves the order empty
  seenVersion_ = index_->version() - 1;
}

// Steps forward until the record at the cursor meets the condition (a new
// one when a blob is given, else the last one given).
// Each step is a Step(1), which follows the master and catches up.
DSResult DSCursor::FindNextMatch(const void* blob, uint32_t size) {
  return Enter(Entry::kLocked, [&]() -> DSResult {
    if (!matchCondition_) {
      matchCondition_.reset(new (std::nothrow) ConditionList());
      matchBlobs_.reset(new (std::nothrow) StoredBlobs(dataset_.get()));
      if (!matchCondition_ || !matchBlobs_) {
        matchCondition_.reset();
        return ERR_NO_MEMORY;
      }
    }
    const ExpressionSchema schema{dataset_->fields(), dataset_->locale(), matchBlobs_.get()};
    DSResult result = DS_OK;
    if (blob != nullptr && size != 0) {
      if (matchConditionId_ != 0) matchCondition_->Remove(matchConditionId_);
      matchConditionId_ = 0;
      result = matchCondition_->AddExpression(EXPR_FILTER, blob, size, schema, &matchConditionId_);
      if (result != DS_OK) return result;
      matchRecordSize_ = dataset_->recordSize();
    } else if (matchRecordSize_ != dataset_->recordSize()) {
      // The condition reads fields where they lay when it was compiled.
      result = matchCondition_->Recompile(schema);
      if (result != DS_OK) return result;
      matchRecordSize_ = dataset_->recordSize();
    }
    std::vector<uint8_t> record;
    record.assign(dataset_->recordSize(), 0);
    for (;;) {
      result = Step(1);
      if (result != DS_OK) break;
      result = dataset_->ReadRecord(CurrentRecord(), record.data());
      if (result != DS_OK || matchCondition_->Test(record.data())) break;
    }
    return result == ERR_AT_END ? ERR_RECORD_NOT_FOUND : result;
  });
}

}  // namespace ds
