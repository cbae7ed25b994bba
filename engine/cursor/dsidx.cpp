/*
 * Keeps an order of a dataset's records as an array of record numbers with 1-based positions.
 * Adding, removing and replacing go through a position search and, where entries must shift,
 * through one insert and one remove routine, which keep the count and raise the version that
 * cursors compare with the one they last saw. The base class fills itself in record-number order
 * and refuses keyed orders. The change order derives from it and decides by each record's state
 * whether to list it, filling itself by a replay of the dataset's change log.
 */
#include "cursor/dsidx.h"

#include <cstring>
#include <new>

#include "store/dsbase.h"

namespace ds {

namespace {

constexpr uint32_t kGrowEntries = 50;
constexpr uint32_t kInitialExtra = 10;

}  // namespace

// Names and key lengths are not compared. Flags count as equal when both are zero or both nonzero,
// so 1 matches 2.
bool SameIndexDefinition(const IndexDescriptor& a, const IndexDescriptor& b) {
  if (a.KeyFieldCount != b.KeyFieldCount || (a.Unique != 0) != (b.Unique != 0)) return false;
  uint32_t count = a.KeyFieldCount < kMaxKeyFields ? a.KeyFieldCount : kMaxKeyFields;
  for (uint32_t i = 0; i < count; ++i) {
    if (a.KeyFields[i] != b.KeyFields[i]) return false;
    if ((a.Descending[i] != 0) != (b.Descending[i] != 0)) return false;
    if ((a.CaseInsensitive[i] != 0) != (b.CaseInsensitive[i] != 0)) return false;
  }
  return true;
}

DSIDX::DSIDX(DSBASE* dataset, uint32_t kind) : dataset_(dataset), kind_(kind) {}

DSIDX::~DSIDX() = default;

// Returns 0 for a record that is not listed, which no entry can have as its position.
uint32_t DSIDX::PositionOf(uint32_t record) const {
  for (uint32_t position = 1; position <= count_; ++position) {
    if (positions_[position] == record) return position;
  }
  return 0;
}

void DSIDX::Clear() {
  // Emptying an order that is already empty changes nothing a cursor could see, so the version
  // stays.
  if (count_ != 0) ++version_;
  count_ = 0;
  insertHint_ = 0;
}

void PutKeyFieldInFront(IndexDescriptor* descriptor, uint32_t fieldNumber) {
  IndexDescriptor& d = *descriptor;
  if (d.KeyFieldCount != 0 && d.KeyFields[0] == fieldNumber) return;
  // A full key loses its last field to make room.
  uint32_t count = d.KeyFieldCount < kMaxKeyFields ? d.KeyFieldCount : kMaxKeyFields - 1;
  // Runs from the back so that no field is overwritten before it has moved: 7 put before {3, 5}
  // gives {7, 3, 5}.
  for (uint32_t i = count; i > 0; --i) {
    d.KeyFields[i] = d.KeyFields[i - 1];
    d.Descending[i] = d.Descending[i - 1];
    d.CaseInsensitive[i] = d.CaseInsensitive[i - 1];
  }
  d.KeyFields[0] = fieldNumber;
  d.Descending[0] = 0;
  d.CaseInsensitive[0] = 0;
  d.KeyFieldCount = count + 1;
}

void DSIDX::PutKeyFieldInFront(uint32_t fieldNumber) { ds::PutKeyFieldInFront(&descriptor_, fieldNumber); }

DSResult DSIDX::EnsureRoom() {
  // Entry 0 and the entry after the last are reserved, hence count_ + 2.
  if (count_ + 2 <= positions_.size()) return DS_OK;
  try {
    positions_.resize(positions_.size() + kGrowEntries);
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  return DS_OK;
}

DSResult DSIDX::InsertAt(uint32_t position, uint32_t record) {
  DSResult result = EnsureRoom();
  if (result != DS_OK) return result;
  // With count_ 3 and position 2, two entries move, from 2 and 3 to 3 and 4. The position must lie
  // between 1 and count_ + 1, or the unsigned length wraps.
  std::memmove(&positions_[position + 1], &positions_[position], (count_ + 1 - position) * sizeof(uint32_t));
  positions_[position] = record;
  ++count_;
  ++version_;
  return DS_OK;
}

void DSIDX::RemoveAt(uint32_t position) {
  std::memmove(&positions_[position], &positions_[position + 1], (count_ - position) * sizeof(uint32_t));
  --count_;
  ++version_;
}

DSResult DSIDX::Build(const IndexDescriptor* descriptor, DSIDX* base) {
  // A null descriptor rebuilds the order under the definition it already has.
  if (descriptor != nullptr) {
    // Sorted keyed orders are not built into this engine yet.
    if (descriptor->KeyFieldCount != 0) return ERR_NOT_SUPPORTED;
    descriptor_ = *descriptor;
    descriptor_.KeyLength = 0;
  }
  if (positions_.empty()) {
    try {
      positions_.resize(dataset_->CurrentRecordCount() + kInitialExtra);
    } catch (const std::bad_alloc&) {
      return ERR_NO_MEMORY;
    }
  }
  Clear();
  if (base != nullptr && !base->HasPositions()) base = nullptr;
  // Without key fields the base order is not used: the index fills in
  // record-number order.
  const bool skipNotCurrent = !dataset_->IsDelta();
  for (uint32_t record = 1; record < dataset_->NextRecordNumber(); ++record) {
    if (skipNotCurrent && !IsCurrentState(dataset_->RecordState(record))) continue;
    DSResult result = Add(record);
    if (result != DS_OK) return result;
  }
  return DS_OK;
}

DSResult DSIDX::Add(uint32_t record) {
  if (HasKey()) return ERR_NOT_SUPPORTED;
  uint32_t position = count_ + 1;
  // A hint within the list puts the record there and shifts the rest back; with count_ 5, a hint
  // of 0 or 6 appends at 6.
  if (insertHint_ != 0 && insertHint_ <= count_) position = insertHint_;
  return InsertAt(position, record);
}

DSResult DSIDX::Remove(uint32_t record) {
  uint32_t position = PositionOf(record);
  if (position == 0) return ERR_NOT_APPLICABLE;
  RemoveAt(position);
  return DS_OK;
}

DSResult DSIDX::Replace(uint32_t newRecord, uint32_t oldRecord) {
  uint32_t position = PositionOf(oldRecord);
  if (position == 0) return ERR_NOT_APPLICABLE;
  if (HasKey()) return ERR_NOT_SUPPORTED;
  // The new record takes over the position, so count_ and version_ stay as they are.
  positions_[position] = newRecord;
  return DS_OK;
}

DSIDXCHG::DSIDXCHG(DSBASE* dataset) : DSIDX(dataset, INDEX_CHANGE) {
  std::strcpy(descriptor_.Name, kChangeIndexName);
}

bool DSIDXCHG::Follows(uint8_t kind) const {
  // A view_ of 0 lets every kind of change through; otherwise it is a mask of the kinds to follow.
  return suspend_ == 0 && dataset_->LoggingOn() && (view_ == 0 || (view_ & kind) != 0);
}

// Repeating a call does no harm: a listed record is not added twice, and an unlisted one is not
// removed.
void DSIDXCHG::Show(uint32_t record, bool shown) {
  uint32_t position = PositionOf(record);
  if (shown && position == 0) {
    InsertAt(count_ + 1, record);
  } else if (!shown && position != 0) {
    RemoveAt(position);
  }
}

DSResult DSIDXCHG::Build(const IndexDescriptor*, DSIDX*) {
  // While suspend_ is nonzero, Add, Remove and Replace pass over their records.
  suspend_ = 0;
  positions_.clear();
  try {
    positions_.resize(dataset_->ChangeLogLength() + kInitialExtra);
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  // Must precede the replay, since count_ still describes the entries just discarded.
  Clear();
  dataset_->ReplayChangeLog(this);
  return DS_OK;
}

DSResult DSIDXCHG::Add(uint32_t record) {
  if (Follows(RS_INSERTED)) Show(record, (dataset_->RecordState(record) & RS_INSERTED) != 0);
  return DS_OK;
}

DSResult DSIDXCHG::Remove(uint32_t record) {
  // A record whose state has dropped to 0 leaves the order; any other state keeps or puts it
  // there.
  if (Follows(RS_DELETED)) Show(record, dataset_->RecordState(record) != 0);
  return DS_OK;
}

DSResult DSIDXCHG::Replace(uint32_t newRecord, uint32_t oldRecord) {
  if (!Follows(RS_MODIFIED)) return DS_OK;
  uint8_t oldState = dataset_->RecordState(oldRecord);
  // An old record that is superseded and also inserted is left as it stands.
  if (oldState == RS_SUPERSEDED) {
    Show(oldRecord, true);
  } else if (oldState != (RS_SUPERSEDED | RS_INSERTED)) {
    Show(oldRecord, false);
  }
  uint8_t newState = dataset_->RecordState(newRecord);
  if (newState == 0) {
    // A new record that is purely RS_INSERTED is likewise left alone, while state 0 takes it out.
    Show(newRecord, false);
  } else if (newState != RS_INSERTED) {
    Show(newRecord, true);
  }
  return DS_OK;
}

}  // namespace ds
