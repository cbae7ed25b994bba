// Choosing a cursor's order (by index name or by fields), key ranges that
// narrow the cursor to a stretch of its order, and positioning by key.
#include <cstring>
#include <mutex>
#include <new>

#include "cursor/dscursor.h"
#include "dataset/dsbase.h"
#include "index/dsidx.h"
#include "index/filtered_index.h"

namespace ds {

namespace {

bool SameOrder(const IndexDescriptor& a, const IndexDescriptor& b) {
  return std::strncmp(a.Name, b.Name, kIndexNameSize) == 0 && SameIndexDefinition(a, b);
}

}  // namespace

// --- Choosing the order ----------------------------------------------------------

// Switches to the named shared index, staying on the current record. A
// filtered order stays filtered: it is rebuilt in the new order.
//
// Catches up only once a range is cleared: clearing it sets a detail's
// window anew (following its master), which catching up then takes in.
DSResult DSCursor::SelectIndex(const char* name) {
  return Enter(Entry::kLocked, [&]() -> DSResult {
    DSIDX* found = dataset_->FindIndex(name);
    if (found == nullptr) return ERR_NO_SUCH_INDEX;
    if (found == index_ || (IsFiltered() && SameOrder(index_->descriptor(), found->descriptor()))) return DS_OK;
    DSResult result = rangeActive_ ? ClearRange() : DS_OK;
    if (result != DS_OK) return result;
    CatchUp();
    CursorBookmark mark;
    result = TakeBookmark(&mark);
    if (result != DS_OK) return result;
    const bool onRecord = state_ == DS_OK;
    if (IsFiltered()) {
      result = index_->Build(&found->descriptor(), found);
      if (result != DS_OK) return result;
    } else {
      ChangeIndex(found);
    }
    return ReturnTo(mark, onRecord);
  });
}

// Orders the cursor by the given fields: through an order of its own, built
// from a shared index of that key when there is one.
DSResult DSCursor::OrderByFields(uint32_t count, const uint32_t* fields, const uint32_t* descending,
                                 const uint32_t* caseInsensitive) {
  return Enter(Entry::kCaughtUp, count != 0 && count <= kMaxKeyFields && fields != nullptr, [&]() -> DSResult {
    for (uint32_t i = 0; i < count; ++i) {
      if (fields[i] == 0 || fields[i] > fields_.size()) return ERR_INVALID_PARAMETER;
    }
    CursorBookmark mark;
    DSResult result = TakeBookmark(&mark);
    if (result != DS_OK) return result;
    const bool onRecord = state_ == DS_OK;
    if (rangeActive_) {
      result = ClearRange();
      if (result != DS_OK) return result;
    }

    IndexDescriptor order{};
    for (uint32_t i = 0; i < count; ++i) {
      order.KeyFields[i] = fields[i];
      order.Descending[i] = descending != nullptr && descending[i] != 0 ? 1 : 0;
      order.CaseInsensitive[i] = caseInsensitive != nullptr && caseInsensitive[i] != 0 ? 1 : 0;
    }
    order.KeyFieldCount = count;
    const uint32_t link = dataset_->linkField();
    bool linkGiven = false;
    for (uint32_t i = 0; i < count; ++i) linkGiven = linkGiven || fields[i] == link;
    if (link != 0 && !linkGiven) {
      // Detail rows stay grouped by their master.
      if (count == kMaxKeyFields) return ERR_INVALID_PARAMETER;
      PutKeyFieldInFront(&order, link);
    }
    const char* firstName = fields_[fields[0] - 1].FieldName;
    std::memcpy(order.Name, firstName, strnlen(firstName, kIndexNameSize - 1));
    if (KeyBeginsWith(index_->descriptor(), order)) return DS_OK;

    DSIDX* base = dataset_->FindBaseIndex(order);
    if (IsFiltered() || index_->isPrivate()) {
      result = index_->Build(&order, base);
      if (result != DS_OK) return result;
    } else {
      std::unique_ptr<DSIDX> own(new (std::nothrow) DSIDX(dataset_.get()));
      if (!own) return ERR_NO_MEMORY;
      own->setPrivate(true);
      result = own->Build(&order, base);
      DSIDX* added = nullptr;
      if (result == DS_OK) result = dataset_->RegisterIndex(std::move(own), &added);
      if (result != DS_OK) return result;
      ChangeIndex(added);
    }
    if (master_) followedMaster_ = false;
    return ReturnTo(mark, onRecord);
  });
}

// After the order changed: back to the record the cursor stood on, found by
// its number, or to the start.
DSResult DSCursor::ReturnTo(const CursorBookmark& mark, bool onRecord) {
  seenVersion_ = index_->version() - 1;
  if (onRecord) return ToBookmark(&mark);
  GoToStart();
  return DS_OK;
}

// --- Key ranges ------------------------------------------------------------------

DSResult DSCursor::KeyFieldsFor(uint32_t keyFields, uint32_t* count) const {
  const uint32_t indexFields = index_->descriptor().KeyFieldCount;
  uint32_t k = keyFields;
  if (k == UINT32_MAX) {
    k = 1;  // the link field alone
  } else if (dataset_->linkField() != 0 && k > 0 && k < indexFields) {
    ++k;  // the link field leads every key of a nested detail
  }
  if (k == 0) k = indexFields;
  if (k > indexFields) return ERR_OUT_OF_RANGE;
  *count = k;
  return DS_OK;
}

// Entered locked only: it is how a detail follows its master (TrackMaster),
// so it must not follow the master itself.
DSResult DSCursor::LimitRange(uint32_t keyFields, const uint8_t* startKey, bool startInclusive, const uint8_t* endKey,
                              bool endInclusive) {
  return Enter(Entry::kLocked, [&]() -> DSResult {
    RefreshFilteredOrder();
    if (!index_->HasKey()) return ERR_NOT_INDEXED;
    uint32_t k = 0;
    const DSResult result = KeyFieldsFor(keyFields, &k);
    if (result != DS_OK) return result;
    if (startKey != nullptr) startKey_.assign(startKey, startKey + recordSize_);
    if (endKey != nullptr) endKey_.assign(endKey, endKey + recordSize_);
    hasStart_ = startKey != nullptr;
    hasEnd_ = endKey != nullptr;
    startCount_ = hasStart_ ? k : 0;
    endCount_ = hasEnd_ ? k : 0;
    startInclusive_ = startInclusive;
    endInclusive_ = endInclusive;
    rangeActive_ = hasStart_ || hasEnd_;
    pointRange_ = hasStart_ && hasEnd_ && startInclusive == endInclusive && startKey_ == endKey_;
    ComputeWindow();
    seenVersion_ = index_->version();
    GoToStart();
    return DS_OK;
  });
}

// A detail keeps the range of its master's rows: it is set anew at once.
DSResult DSCursor::ClearRange() {
  return Enter(Entry::kLocked, [&]() -> DSResult {
    rangeActive_ = pointRange_ = hasStart_ = hasEnd_ = false;
    startCount_ = endCount_ = 0;
    seenVersion_ = index_->version() - 1;  // the window is recomputed next time
    followedMaster_ = false;
    return TrackMaster();
  });
}

// The first entry of the window: the first one with the start key, or past
// them when the start is exclusive, or the first greater one.
uint32_t DSCursor::RangeStart() const {
  uint32_t position = 0;
  if (index_->FindKey(startKey_.data(), startCount_, 0, SearchMode::FIRST_EQUAL, &position) != DS_OK) {
    return position + 1;
  }
  if (!startInclusive_) {
    while (position <= index_->count() &&
           index_->CompareKey(startKey_.data(), startCount_, 0, index_->RecordAt(position)) == 0) {
      ++position;
    }
  }
  return position;
}

// The last entry of the window: the last one with the end key (the one
// before the first of them when the end is exclusive), or the last smaller.
uint32_t DSCursor::RangeEnd() const {
  uint32_t position = 0;
  if (index_->FindKey(endKey_.data(), endCount_, 0, SearchMode::FIRST_EQUAL, &position) != DS_OK) return position;
  if (!endInclusive_) return position - 1;
  while (position + 1 <= index_->count() &&
         index_->CompareKey(endKey_.data(), endCount_, 0, index_->RecordAt(position + 1)) == 0) {
    ++position;
  }
  return position;
}

// --- Key search ------------------------------------------------------------------

DSResult DSCursor::SeekKey(uint32_t mode, uint32_t keyFields, uint32_t partialLength, const uint8_t* key) {
  return Enter(Entry::kCaughtUp, key != nullptr && mode <= 2, [&]() -> DSResult {
    if (!index_->HasKey()) return ERR_NOT_INDEXED;
    const IndexDescriptor& order = index_->descriptor();
    uint32_t k = keyFields;
    const uint8_t* wanted = key;
    std::vector<uint8_t> linked;
    if (dataset_->linkField() != 0 && k < order.KeyFieldCount) {
      // The link field leads every key of a nested detail; a detail cursor
      // looks among its master's rows.
      if (k > 0) ++k;
      if (master_) {
        if (master_->state_ != DS_OK) return master_->state_;
        if (linkCount_ == 0 && linkValue_ == 0) return ERR_RECORD_NOT_FOUND;
        linked.assign(key, key + recordSize_);
        const DSResult result = CopyMasterLinks(linked.data());
        if (result != DS_OK) return result;
        wanted = linked.data();
      }
    }
    if (k == 0 && partialLength == 0) k = order.KeyFieldCount;
    if (k > order.KeyFieldCount || (partialLength > 0 && k == order.KeyFieldCount)) return ERR_OUT_OF_RANGE;
    if (partialLength > 0) {
      const uint32_t type = fields_[order.KeyFields[k] - 1].FieldType;
      if (type != FT_STRING && type != FT_WIDE_STRING) return ERR_INVALID_PARAMETER;
    }

    uint32_t found = 0;
    const bool match = index_->FindKey(wanted, k, partialLength, SearchMode::FIRST_EQUAL, &found) == DS_OK;
    uint32_t position = found;  // the last entry with a smaller key when none matched
    if (match) {
      if (mode == 1) {
        while (position < index_->count() &&
               index_->CompareKey(wanted, k, partialLength, index_->RecordAt(position + 1)) == 0) {
          ++position;
        }
      } else {
        position = found - 1;
      }
    } else if (mode == 0) {
      return ERR_RECORD_NOT_FOUND;
    }
    if (position >= last_ + 1) {
      GoToEnd();
    } else if (position <= first_ - 1) {
      GoToStart();
    } else {
      position_ = position;
      state_ = ERR_NO_CURRENT_RECORD;
      Remember();
    }
    return DS_OK;
  });
}

// Its seek, step and read each enter as their own calls, under the lock
// held here so that they make one step.
DSResult DSCursor::FindByKey(uint32_t keyFields, uint32_t partialLength, const uint8_t* key, uint8_t* record) {
  return Enter(Entry::kLocked, [&]() -> DSResult {
    DSResult result = SeekKey(0, keyFields, partialLength, key);
    if (result == DS_OK && state_ != DS_OK) result = Step(1);
    if (result == DS_OK && record != nullptr) result = ReadCurrent(record);
    return result;
  });
}

// Without a key buffer there is nothing to copy, which is no failure.
DSResult DSCursor::CopyKeyFields(const uint8_t* record, uint8_t* key) {
  if (key == nullptr) return DS_OK;
  return Enter(Entry::kLocked, record != nullptr, [&]() -> DSResult {
    const IndexDescriptor& order = index_->descriptor();
    for (uint32_t k = 0; k < order.KeyFieldCount; ++k) {
      const FieldDescriptor* field = Field(order.KeyFields[k]);
      if (field == nullptr) return ERR_INVALID_PARAMETER;
      std::memcpy(key, record + field->FieldOffset, field->FieldLength);
      key += field->FieldLength;
    }
    return DS_OK;
  });
}

}  // namespace ds
