// Maintained aggregates and grouping levels through a cursor: attaching them
// to the cursor's current index, reading a group's value at the cursor's
// record, and moving by groups. The index keeps them (index/aggregate_manager.h).
#include <mutex>
#include <new>
#include <vector>

#include "cursor/dscursor.h"
#include "dataset/dsbase.h"
#include "index/aggregate_manager.h"
#include "index/dsidx.h"

namespace ds {

uint32_t DSCursor::IndexLevel(uint32_t level) const {
  if (dataset_->linkField() != 0 && level < index_->descriptor().KeyFieldCount) return level + 1;
  return level;
}

// Levels above 0 need an order every cursor shares: a filtered or private
// order belongs to one cursor and is rebuilt whenever its conditions change.
DSResult DSCursor::AttachAggregate(uint32_t level, uint32_t size, const void* blob, uint32_t* id) {
  return Enter(Entry::kLocked, id != nullptr, [&]() -> DSResult {
    if (level > 0 && (index_->kind() != INDEX_ORDINARY || index_->isPrivate())) return ERR_NOT_APPLICABLE;
    AggregateManager* aggregates = index_->MakeAggregates();
    if (aggregates == nullptr) return ERR_NO_MEMORY;
    const uint32_t indexLevel = IndexLevel(level);
    if (indexLevel > index_->descriptor().KeyFieldCount || indexLevel > kMaxGroupLevel) return ERR_OUT_OF_RANGE;
    return aggregates->Attach(indexLevel, size != 0 ? blob : nullptr, size, id);
  });
}

DSResult DSCursor::DetachAggregate(uint32_t id) {
  return Enter(Entry::kLocked, [&]() -> DSResult {
    if (index_->aggregates() == nullptr) return ERR_INVALID_PARAMETER;
    if (filterCount_ > 0 || index_->isPrivate()) return ERR_NOT_APPLICABLE;
    return index_->aggregates()->Detach(id);
  });
}

DSResult DSCursor::ReadAnyAggregate(uint32_t id, uint32_t position, void* value, uint8_t* flag) {
  if (index_->aggregates() != nullptr && index_->aggregates()->HoldsAggregate(id)) {
    return index_->aggregates()->Read(id, position, value, flag);
  }
  // Any other index of the dataset that keeps this aggregate, in list order.
  for (const std::unique_ptr<DSIDX>& index : dataset_->indexes()) {
    if (index->aggregates() != nullptr && index->aggregates()->HoldsAggregate(id)) {
      return index->aggregates()->Read(id, position, value, flag);
    }
  }
  return ERR_INVALID_PARAMETER;
}

// A level-0 aggregate has one value for the whole order; one of level 1 in
// a nested detail, one for the rows of the master's current record.
DSResult DSCursor::ReadAggregate(uint32_t id, void* value, uint8_t* flag) {
  return Enter(Entry::kCaughtUp, [&]() -> DSResult {
    const uint32_t level = id >> kAggregateLevelShift;
    const bool nested = dataset_->linkField() != 0;
    if (level == 0 || (level == 1 && nested)) {
      uint32_t position = position_;
      if (level == 1 && state_ != DS_OK) {
        if (last_ < first_) {
          if (flag != nullptr) *flag = NF_BLANK;
          return DS_OK;
        }
        position = first_;
      }
      return ReadAnyAggregate(id, position, value, flag);
    }
    if (state_ != DS_OK) return state_;
    if (index_->aggregates() == nullptr) return ERR_NO_AGGREGATE;
    return index_->aggregates()->Read(id, position_, value, flag);
  });
}

DSResult DSCursor::DescribeAggregate(uint32_t id, FieldDescriptor* field) {
  return Enter(Entry::kLocked, field != nullptr, [&]() -> DSResult {
    if (index_->aggregates() == nullptr) return ERR_INVALID_PARAMETER;
    return index_->aggregates()->Describe(id, field);
  });
}

// Moves to the first record of the next group of `level` within the window;
// from before the start, to the first record. Past the last group the
// cursor goes to the end.
DSResult DSCursor::SkipGroup(uint32_t level) {
  return Enter(Entry::kCaughtUp, [&]() -> DSResult {
    if (index_->aggregates() == nullptr) return ERR_INVALID_PARAMETER;
    const AggregateManager* aggregates = index_->aggregates();
    const uint32_t indexLevel = IndexLevel(level);
    uint32_t next = 0;
    if (aggregates->HasGroupIds(indexLevel) && state_ != ERR_AT_END) {
      if (state_ == ERR_AT_BEGINNING || position_ < first_) {
        next = first_;
      } else if (position_ <= last_) {
        const uint32_t group = aggregates->GroupOf(indexLevel, position_);
        for (uint32_t p = position_ + 1; p <= last_; ++p) {
          if (aggregates->GroupOf(indexLevel, p) != group) {
            next = p;
            break;
          }
        }
      }
    }
    if (next == 0 || next > last_) {
      GoToEnd();
      return ERR_AT_END;
    }
    // The cursor keeps its state, except that from before the first record it
    // now stands on one.
    if (position_ < first_ || state_ == ERR_AT_BEGINNING) state_ = DS_OK;
    position_ = next;
    Remember();
    return DS_OK;
  });
}

// An index without aggregates is refused before the state is looked at.
DSResult DSCursor::GroupEdgeState(uint32_t level, uint32_t* bits) {
  return Enter(Entry::kCaughtUp, bits != nullptr, [&]() -> DSResult {
    if (index_->aggregates() == nullptr) return ERR_INVALID_PARAMETER;
    if (state_ != DS_OK) return state_;
    const AggregateManager* aggregates = index_->aggregates();
    const uint32_t indexLevel = IndexLevel(level);
    if (!aggregates->HasGroupIds(indexLevel)) return ERR_NOT_APPLICABLE;
    const uint32_t p = position_;
    const uint32_t n = index_->count();
    const uint32_t group = aggregates->GroupOf(indexLevel, p);
    uint32_t edges = 0;
    if (p == 1 || aggregates->GroupOf(indexLevel, p - 1) != group) edges |= kFirstOfGroup;
    if (p == n || aggregates->GroupOf(indexLevel, p + 1) != group) edges |= kLastOfGroup;
    *bits = edges;
    return DS_OK;
  });
}

}  // namespace ds
