// DSIDXCHG: the records that have logged changes, in the order of the log.
#include <cstring>
#include <new>

#include "base/allocation_failure.h"
#include "index/dsidx.h"
#include "storage/record_table.h"

namespace ds {

DSIDXCHG::DSIDXCHG(const RecordTable* table) : DSIDX(table, INDEX_CHANGE) {
  std::strcpy(descriptor_.Name, kChangeIndexName);
}

bool DSIDXCHG::Follows(uint8_t kind) const {
  return suspend_ == 0 && table_->loggingOn() && (view_ == 0 || (view_ & kind) != 0);
}

// A large change index keeps its record map current (InsertAt and RemoveAt
// keep a whole map whole), so replaying a long log finds each record at
// once.
uint32_t DSIDXCHG::Find(uint32_t record) const {
  if (count_ < kMapThreshold) return PositionOf(record);
  if (map_.empty() || mapVersion_ != version_) RebuildMap();
  if (map_.empty()) return PositionOf(record);
  return MappedPosition(record);
}

void DSIDXCHG::Show(uint32_t record, bool shown) {
  const uint32_t position = Find(record);
  if (shown && position == 0) {
    static_cast<void>(InsertAt(count_ + 1, record));  // a record without room is missing from the view
  } else if (!shown && position != 0) {
    RemoveAt(position);
  }
}

DSResult DSIDXCHG::Build(const IndexDescriptor*, DSIDX*) {
  suspend_ = 0;
  positions_.clear();
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        positions_.resize(table_->ChangeLogLength() + kRoomExtra);
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  Clear();
  ReplayChangeLog();
  return DS_OK;
}

// A record the index has no room for is missing from the view until the
// next Build.
void DSIDXCHG::ReplayChangeLog() {
  const ChangeLog* log = table_->changeLog();
  if (log == nullptr) return;
  for (const ChangeEntry& entry : log->entries()) {
    switch (entry.kind) {
      case CHANGE_DELETE:
        static_cast<void>(Remove(entry.record));
        break;
      case CHANGE_INSERT:
        static_cast<void>(Add(entry.record));
        break;
      case CHANGE_MODIFY:
        static_cast<void>(Replace(entry.record, entry.previous));
        break;
      default:
        break;
    }
  }
}

DSResult DSIDXCHG::Add(uint32_t record) {
  if (Follows(RS_INSERTED)) Show(record, (table_->RecordState(record) & RS_INSERTED) != 0);
  return DS_OK;
}

DSResult DSIDXCHG::Remove(uint32_t record) {
  if (Follows(RS_DELETED)) Show(record, table_->RecordState(record) != 0);
  return DS_OK;
}

DSResult DSIDXCHG::Replace(uint32_t newRecord, uint32_t oldRecord) {
  if (!Follows(RS_MODIFIED)) return DS_OK;
  uint8_t oldState = table_->RecordState(oldRecord);
  if (oldState == RS_SUPERSEDED) {
    Show(oldRecord, true);
  } else if (oldState != (RS_SUPERSEDED | RS_INSERTED)) {
    Show(oldRecord, false);
  }
  uint8_t newState = table_->RecordState(newRecord);
  if (newState == 0) {
    Show(newRecord, false);
  } else if (newState != RS_INSERTED) {
    Show(newRecord, true);
  }
  return DS_OK;
}

}  // namespace ds
