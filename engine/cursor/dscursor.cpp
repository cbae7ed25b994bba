#include "cursor/dscursor.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <new>

#include "base/allocation_failure.h"
#include "dataset/dsbase.h"
#include "index/dsidx.h"
#include "index/filtered_index.h"

namespace ds {

namespace {
using Guard = std::lock_guard<OwnedMutex>;
}  // namespace

DSResult CreateCursorObject(const Guid& iid, void** out) {
  DSCursor* cursor = new (std::nothrow) DSCursor();
  if (cursor == nullptr) return ERR_NO_MEMORY;
  cursor->AddRef();
  DSResult result = cursor->QueryInterface(iid, out);
  cursor->Release();
  return result;
}

DSCursor::DSCursor() { LiveObjects::Added(); }

DSCursor::~DSCursor() {
  if (master_) {
    if (master_->detail_ == this) master_->detail_ = nullptr;
    master_.reset();
  }
  if (dataset_) {
    {
      Lock guard(*this);
      if (changeCallback_ != nullptr) dataset_->RemoveChangeListener(&DSCursor::OnDatasetChange, this);
      ChangeIndex(nullptr);
    }
    dataset_.reset();
  }
  LiveObjects::Removed();
}

DSResult DSCursor::QueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return ERR_INVALID_PARAMETER;
  if (iid == IID_IDSCursor || iid == IID_IEngineObject) {
    *out = static_cast<IDSCursor*>(this);
    AddRef();
    return DS_OK;
  }
  *out = nullptr;
  return E_NO_INTERFACE;
}

uint32_t DSCursor::AddRef() { return refCount_.Add(); }

uint32_t DSCursor::Release() {
  uint32_t left = 0;
  if (refCount_.Drop(&left)) delete this;
  return left;
}

// Reads through `index` from now on and leaves the index read before; an
// order that belonged to this cursor alone goes with it.
void DSCursor::ChangeIndex(DSIDX* index) {
  if (index != nullptr) index->AddCursor();
  if (index_ != nullptr && index_->DropCursor() && !index_->IsShared()) dataset_->DestroyIndex(index_);
  index_ = index;
}

// --- Attaching and describing -----------------------------------------------

// The one call for a cursor that is not attached yet: it takes the lock of
// the dataset it is given, not through Enter.
DSResult DSCursor::Attach(IDSBase* dataset) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (dataset == nullptr) return ERR_INVALID_PARAMETER;
    if (Attached()) return ERR_NOT_APPLICABLE;
    auto* base = static_cast<DSBASE*>(dataset);
    Guard guard(base->lock());
    if (base->state() == STATE_EMPTY || base->defaultOrder() == nullptr) return ERR_NOT_APPLICABLE;
    fields_.assign(base->fields().begin(), base->fields().end());
    scratch_.assign(base->recordSize(), 0);
    // The cursor's record buffer follows the same layout as the dataset's.
    valueAreaSize_ = 0;
    for (FieldDescriptor& field : fields_) {
      field.FieldOffset = valueAreaSize_;
      valueAreaSize_ += field.FieldLength;
    }
    for (size_t i = 0; i < fields_.size(); ++i) fields_[i].NullOffset = valueAreaSize_ + static_cast<uint32_t>(i);
    recordSize_ = valueAreaSize_ + static_cast<uint32_t>(fields_.size());

    base->AddRef();
    dataset_ = Ref<DSBASE>(base);
    ChangeIndex(base->defaultOrder());
    seenVersion_ = index_->version();
    ComputeWindow();
    position_ = first_ - 1;
    state_ = ERR_AT_BEGINNING;
    rememberedPosition_ = first_ - 1;
    rememberedState_ = ERR_AT_BEGINNING;
    rememberedRecord_ = 0;
    changeCounter_ = 0;
    return DS_OK;
  });
}

// May attach this cursor first, so it enters through the source's lock.
DSResult DSCursor::CopyCursor(IDSCursor* other) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (other == nullptr || other == this) return ERR_INVALID_PARAMETER;
    auto* source = static_cast<DSCursor*>(other);
    if (!source->dataset_) return ERR_INVALID_PARAMETER;
    Guard guard(source->dataset_->lock());
    if (!Attached()) {
      DSResult result = Attach(source->dataset_.get());
      if (result != DS_OK) return result;
    } else if (dataset_.get() != source->dataset_.get()) {
      return ERR_NOT_APPLICABLE;
    }
    if (source->master_ && !master_) {
      DSResult result =
          source->master_->BindDetail(source->linkCount_, source->masterLinkFields_, source->detailLinkFields_, this);
      if (result != DS_OK) return result;
    }
    source->CatchUp();
    CursorBookmark mark;
    DSResult result = source->TakeBookmark(&mark);
    if (result != DS_OK) return result;
    if (source->index_ != index_) {
      // Orders made for one cursor alone arrive with OrderByFields.
      if (!source->index_->IsShared()) return ERR_NOT_SUPPORTED;
      result = SelectIndex(source->index_->name());
      if (result != DS_OK) return result;
    }
    if (source->rangeActive_ && !source->master_) {
      rangeActive_ = true;
      pointRange_ = source->pointRange_;
      hasStart_ = source->hasStart_;
      hasEnd_ = source->hasEnd_;
      startInclusive_ = source->startInclusive_;
      endInclusive_ = source->endInclusive_;
      startCount_ = source->startCount_;
      endCount_ = source->endCount_;
      startKey_ = source->startKey_;
      endKey_ = source->endKey_;
      seenVersion_ = index_->version() - 1;  // the window is computed next time
    }
    return ToBookmark(&mark);
  });
}

// Without the cursor's lock: the dataset answers under its own, and the
// sizes given are the cursor's, fixed when it was attached.
DSResult DSCursor::DescribeCursor(DatasetInfo* info) {
  return Enter(Entry::kAttached, info != nullptr, [&]() -> DSResult {
    DSResult result = dataset_->GetDatasetInfo(info);
    info->RecordSize = recordSize_;
    info->BookmarkSize = sizeof(CursorBookmark);
    return result;
  });
}

// Without the cursor's lock: the dataset copies under its own.
DSResult DSCursor::DescribeFields(FieldDescriptor* fields) {
  return Enter(Entry::kAttached, fields != nullptr, [&]() { return dataset_->CopyFieldDescriptors(fields); });
}

DSResult DSCursor::DescribeIndexes(bool currentOnly, IndexDescriptor* indexes) {
  return Enter(Entry::kLocked, indexes != nullptr, [&]() -> DSResult {
    if (currentOnly) {
      *indexes = index_->descriptor();
      return DS_OK;
    }
    return dataset_->CopyIndexDescriptors(indexes);
  });
}

// --- Positions ---------------------------------------------------------------

void DSCursor::ComputeWindow() {
  first_ = 1;
  last_ = index_ != nullptr ? index_->count() : 0;
  if (master_ && masterless_) {
    last_ = 0;  // no master record, no rows
    return;
  }
  if (!rangeActive_ || index_ == nullptr || !index_->HasKey()) return;
  if (hasStart_) first_ = RangeStart();
  if (hasEnd_) last_ = RangeEnd();
}

uint32_t DSCursor::CurrentRecord() const {
  if (index_ == nullptr || !index_->HasPositions() || position_ < 1 || position_ > index_->count()) return 0;
  return index_->RecordAt(position_);
}

// When the index changed since the cursor last looked, find the record the
// cursor stood on again: at its old position, or by its number.
void DSCursor::CatchUp() {
  if (index_ == nullptr || (index_->version() == seenVersion_ && !filterRebuildPending_)) return;
  Lock guard(*this);
  RefreshFilteredOrder();
  if (index_->version() == seenVersion_) return;
  ComputeWindow();
  if (state_ != ERR_AT_BEGINNING && state_ != ERR_AT_END) {
    uint32_t found = 0;
    const uint32_t count = index_->HasPositions() ? index_->count() : 0;
    if (rememberedRecord_ != 0 && rememberedPosition_ >= 1 && rememberedPosition_ <= count &&
        index_->RecordAt(rememberedPosition_) == rememberedRecord_) {
      found = rememberedPosition_;
    } else if (rememberedRecord_ != 0) {
      found = index_->Locate(rememberedRecord_);
    }
    if (found == 0) {
      // The record has left this order; the position now names the entry
      // that followed it. In a unique order its key (still in storage)
      // says where that is.
      state_ = ERR_RECORD_DELETED;
      if (index_->HasKey() && index_->IsUnique() && rememberedRecord_ != 0 &&
          rememberedRecord_ < dataset_->nextRecordNumber()) {
        uint32_t at = 0;
        if (index_->FindRecord(rememberedRecord_, SearchMode::FIRST_EQUAL, &at) == DS_OK) {
          position_ = at;
        } else {
          position_ = at >= last_ + 1 ? at : at + 1;
        }
      }
    } else {
      position_ = found;
      rememberedPosition_ = found;
      if (position_ <= first_ - 1) {
        GoToStart();
      } else if (position_ >= last_ + 1) {
        GoToEnd();
      }
    }
  }
  seenVersion_ = index_->version();
  ++changeCounter_;
}

void DSCursor::Remember() {
  if (state_ != ERR_AT_BEGINNING && state_ != ERR_AT_END) rememberedRecord_ = CurrentRecord();
  if (position_ != rememberedPosition_) {
    rememberedPosition_ = position_;
    ++changeCounter_;
  }
  if (state_ != rememberedState_) {
    rememberedState_ = state_;
    ++changeCounter_;
  }
}

void DSCursor::GoToStart() {
  state_ = ERR_AT_BEGINNING;
  CatchUp();
  position_ = first_ - 1;
  Remember();
}

void DSCursor::GoToEnd() {
  state_ = ERR_AT_END;
  CatchUp();
  position_ = last_ + 1;
  Remember();
}

// GoToStart and GoToEnd catch up themselves.
DSResult DSCursor::ToStart() {
  return Enter(Entry::kFollowing, [&]() -> DSResult {
    GoToStart();
    return DS_OK;
  });
}

DSResult DSCursor::ToEnd() {
  return Enter(Entry::kFollowing, [&]() -> DSResult {
    GoToEnd();
    return DS_OK;
  });
}

DSResult DSCursor::Step(int32_t count) {
  return Enter(Entry::kCaughtUp, [&]() -> DSResult {
    if (count == 0) return state_;
    const int64_t before = int64_t(first_) - 1;  // the position before the first entry
    const int64_t after = int64_t(last_) + 1;
    int64_t position = position_;
    DSResult result;
    if (count > 0) {
      int64_t n = count;
      if (state_ == ERR_AT_BEGINNING) position = before;
      // After a deletion the position already names the record that followed.
      if (state_ == ERR_RECORD_DELETED) {
        n = 0;
        if (position <= before) position = before + 1;
      }
      if (position < after && position + n < after && position + n > before) {
        result = DS_OK;
        position += n;
      } else {
        result = ERR_AT_END;
        position = after;
      }
    } else {
      int64_t k = -int64_t(count);
      if (state_ == ERR_AT_END || (state_ == ERR_RECORD_DELETED && position >= after)) {
        // After the last entry (also when the deleted record was the last).
        position = after;
      } else if (state_ == ERR_AT_BEGINNING || state_ == ERR_NO_CURRENT_RECORD || state_ == ERR_RECORD_DELETED) {
        // Between entries, or on the entry after a deleted record, one step
        // back reaches the entry at the position.
        --k;
      }
      if (before < position && before < position - k) {
        result = DS_OK;
        position -= k;
      } else {
        result = ERR_AT_BEGINNING;
        position = before;
      }
    }
    position_ = static_cast<uint32_t>(position);
    state_ = result;
    Remember();
    return result;
  });
}

DSResult DSCursor::ToOrdinal(uint32_t ordinal) {
  return Enter(Entry::kCaughtUp, [&]() -> DSResult {
    uint64_t position = uint64_t(ordinal) + first_ - 1;
    DSResult result = DS_OK;
    if (position <= uint64_t(first_) - 1) {
      position = first_ - 1;
      result = ERR_AT_BEGINNING;
    } else if (position >= uint64_t(last_) + 1) {
      position = last_ + 1;
      result = ERR_AT_END;
    }
    position_ = static_cast<uint32_t>(position);
    state_ = result;
    Remember();
    return result;
  });
}

DSResult DSCursor::GetOrdinal(uint32_t* ordinal) {
  return Enter(Entry::kOnRecord, ordinal != nullptr, [&]() -> DSResult {
    *ordinal = position_ - (first_ - 1);
    return DS_OK;
  });
}

DSResult DSCursor::CountRows(uint32_t* count) {
  return Enter(Entry::kFollowing, count != nullptr, [&]() -> DSResult {
    // A detail without a master record has no rows: the link value it last
    // followed (which may name rows not fetched) no longer counts.
    if (master_ && !MasterOnRecord()) {
      *count = 0;
      return DS_OK;
    }
    CatchUp();
    if (master_ && linkValue_ < 0) {
      *count = 0x80000000;
      return ERR_DETAILS_NOT_FETCHED;
    }
    *count = last_ + 1 > first_ ? last_ - first_ + 1 : 0;
    return DS_OK;
  });
}

DSResult DSCursor::ReadCurrent(uint8_t* record) {
  return Enter(Entry::kOnRecord, [&]() -> DSResult {
    if (record == nullptr) return DS_OK;
    // A reader walking the order forward wants the records after this one
    // next; start loading one a few steps ahead, and the heap strings of one
    // half as far, whose handles that earlier step brought in.
    constexpr uint32_t kReadAhead = 16;
    constexpr uint32_t kTextAhead = kReadAhead / 2;
    const RecordStorage& storage = dataset_->storage();
    if (position_ + kReadAhead <= index_->count()) {
      const uint32_t ahead = index_->RecordAt(position_ + kReadAhead);
      if (ahead != 0 && ahead <= storage.capacity()) storage.Prefetch(ahead);
    }
    if (position_ + kTextAhead <= index_->count()) {
      const uint32_t ahead = index_->RecordAt(position_ + kTextAhead);
      if (ahead != 0 && ahead <= storage.capacity()) storage.PrefetchText(ahead);
    }
    return dataset_->ReadRecord(CurrentRecord(), record);
  });
}

DSResult DSCursor::ReadBlock(uintptr_t, uintptr_t, uintptr_t) { return DS_OK; }

const FieldDescriptor* DSCursor::Field(uint32_t field) const {
  if (field == 0 || field > fields_.size()) return nullptr;
  return &fields_[field - 1];
}

// Without `record`, reads the current record's stored value. With one, reads
// the caller's buffer alone, without a lock. A detached cursor has no fields,
// so every field number is out of range.
DSResult DSCursor::ReadField(const uint8_t* record, uint32_t field, void* value, uint8_t* flag) {
  const FieldDescriptor* descriptor = Field(field);
  if (descriptor == nullptr) return ERR_OUT_OF_RANGE;
  if (record == nullptr) {
    return Enter(Entry::kOnRecord, [&]() { return dataset_->GetStoredValue(CurrentRecord(), field, value, flag); });
  }
  if (value != nullptr && descriptor->FieldLength != 0) {
    std::memcpy(value, record + descriptor->FieldOffset, descriptor->FieldLength);
  }
  if (flag != nullptr && descriptor->NullOffset != 0) *flag = record[descriptor->NullOffset];
  return DS_OK;
}

// Marks the place as the cursor holds it, with the version it holds it for:
// ToBookmark finds the record again when the index has changed since.
DSResult DSCursor::TakeBookmark(CursorBookmark* bookmark) {
  return Enter(Entry::kLocked, bookmark != nullptr, [&]() -> DSResult {
    bookmark->position = position_;
    bookmark->state = state_;
    bookmark->record = CurrentRecord();
    bookmark->version = static_cast<uint32_t>(seenVersion_);
    bookmark->indexId = index_->id();
    return DS_OK;
  });
}

// Takes its place from the bookmark instead of catching up: only the window
// is brought up to date first.
DSResult DSCursor::ToBookmark(const CursorBookmark* bookmark) {
  return Enter(Entry::kFollowing, bookmark != nullptr, [&]() -> DSResult {
    RefreshFilteredOrder();
    if (index_->version() != seenVersion_) ComputeWindow();
    uint32_t position;
    if (bookmark->indexId == index_->id() && static_cast<int32_t>(bookmark->version) == index_->version()) {
      position = bookmark->position;
    } else {
      position = bookmark->record != 0 ? index_->Locate(bookmark->record) : 0;
    }
    if (position >= last_ + 1) {
      GoToEnd();
      return DS_OK;
    }
    if (position <= first_ - 1) {
      GoToStart();
      return DS_OK;
    }
    position_ = position;
    // Only the cursor's own states are taken from the caller's words; a
    // version counts only for the index the bookmark was taken on.
    switch (bookmark->state) {
      case DS_OK:
      case ERR_AT_BEGINNING:
      case ERR_AT_END:
      case ERR_RECORD_DELETED:
      case ERR_NO_CURRENT_RECORD:
        state_ = bookmark->state;
        break;
      default:
        state_ = ERR_NO_CURRENT_RECORD;
        break;
    }
    seenVersion_ = bookmark->indexId == index_->id() ? static_cast<int32_t>(bookmark->version) : index_->version();
    Remember();
    return DS_OK;
  });
}

// Compares the marks alone: no dataset is needed, so a detached cursor
// answers too.
DSResult DSCursor::CompareMarks(const CursorBookmark* a, const CursorBookmark* b, int32_t* order) {
  if (a == nullptr || b == nullptr || order == nullptr) return ERR_INVALID_PARAMETER;
  *order = a->position == b->position ? 0 : (a->position < b->position ? -1 : 1);
  return DS_OK;
}

DSResult DSCursor::GetRowStatus(uint8_t* status) {
  return Enter(Entry::kOnRecord, status != nullptr, [&]() -> DSResult {
    const uint32_t record = CurrentRecord();
    uint8_t state = 0;
    DSResult result = dataset_->GetStoredValue(record, 0, nullptr, &state);
    if (result != DS_OK) return result;
    // An inserted record that was modified afterwards still counts as inserted.
    if ((state & RS_MODIFIED) != 0 && dataset_->changeLog() != nullptr) {
      const uint32_t earliest = dataset_->EarliestVersion(record);
      if (earliest != record && (dataset_->RecordState(earliest) & RS_INSERTED) != 0) state = RS_INSERTED;
    }
    *status = state;
    return DS_OK;
  });
}

DSResult DSCursor::GetRecordId(uint32_t* record) {
  return Enter(Entry::kOnRecord, record != nullptr, [&]() -> DSResult {
    *record = CurrentRecord();
    return DS_OK;
  });
}

// --- Options and callbacks ------------------------------------------------------

// The dataset is given wherever the cursor stands; only the earliest version
// needs a current record, so that case alone catches up.
DSResult DSCursor::GetCursorOption(uint32_t option, void* value) {
  return Enter(Entry::kLocked, value != nullptr, [&]() -> DSResult {
    switch (option) {
      case CURSOR_OPTION_DATASET:
        // The dataset itself, without a new reference.
        *static_cast<IDSBase**>(value) = dataset_.get();
        return DS_OK;
      case CURSOR_OPTION_EARLIEST: {
        CatchUp();
        if (state_ != DS_OK) return state_;
        const uint32_t record = CurrentRecord();
        const uint32_t earliest = dataset_->EarliestVersion(record);
        if (earliest == record) return ERR_RECORD_NOT_FOUND;
        return dataset_->ReadRecord(earliest, static_cast<uint8_t*>(value));
      }
      default:
        return ERR_INVALID_PARAMETER;
    }
  });
}

DSResult DSCursor::SetCursorOption(uint32_t option, uint32_t value) {
  return Enter(Entry::kLocked, [&]() -> DSResult {
    switch (option) {
      case CURSOR_OPTION_LEAVE_RECORD:
        if (state_ == DS_OK) {
          state_ = value != 0 ? value : ERR_NO_CURRENT_RECORD;
          rememberedPosition_ = position_;
          ++changeCounter_;
        }
        return DS_OK;
      case CURSOR_OPTION_FIELD_WRITABLE:
      case CURSOR_OPTION_FIELD_READ_ONLY: {
        if (value == 0 || value > fields_.size()) return ERR_INVALID_PARAMETER;
        FieldDescriptor& field = fields_[value - 1];
        if (option == CURSOR_OPTION_FIELD_READ_ONLY) {
          field.FieldAttributes |= FA_READ_ONLY;
        } else {
          field.FieldAttributes &= ~FA_READ_ONLY;
        }
        return DS_OK;
      }
      default:
        return ERR_INVALID_PARAMETER;
    }
  });
}

void DSCursor::OnDatasetChange(void* user) {
  auto* cursor = static_cast<DSCursor*>(user);
  if (cursor->changeCallback_ != nullptr) cursor->changeCallback_(cursor->changeUser_);
}

DSResult DSCursor::SetChangeCallback(void* user, CursorChangeCallback callback) {
  return Enter(Entry::kLocked, [&]() -> DSResult {
    if (changeCallback_ != nullptr) {
      dataset_->RemoveChangeListener(&DSCursor::OnDatasetChange, this);
      changeCallback_ = nullptr;
      changeUser_ = nullptr;
    }
    if (callback == nullptr) return DS_OK;
    DSResult result = dataset_->AddChangeListener(&DSCursor::OnDatasetChange, this);
    if (result != DS_OK) return result;
    changeCallback_ = callback;
    changeUser_ = user;
    return DS_OK;
  });
}

DSCursor::Lock::Lock(const DSCursor& cursor) {
  if (!cursor.master_) {
    if (cursor.dataset_) {
      held_[0] = &cursor.dataset_->lock();
      held_[0]->lock();
      count_ = 1;
    }
    return;
  }
  // The chain from this cursor outwards; the nearest masters when it is
  // deeper than the room here.
  std::array<OwnedMutex*, kMaxHeld> chain;
  size_t length = 0;
  for (const DSCursor* at = &cursor; at != nullptr && length < kMaxHeld; at = at->master_.get()) {
    if (at->dataset_) chain[length++] = &at->dataset_->lock();
  }
  while (length > 0) {
    OwnedMutex* mutex = chain[--length];
    mutex->lock();
    held_[count_++] = mutex;
  }
}

DSCursor::Lock::~Lock() {
  while (count_ > 0) held_[--count_]->unlock();
}

// --- Detail cursors ------------------------------------------------------------

// Binds `detail` to this cursor: it then shows only the rows whose detail
// fields equal this cursor's current record's master fields (for a nested
// detail, those whose link field holds the record's link number).
DSResult DSCursor::BindDetail(uint32_t count, const uint32_t* masterFields, const uint32_t* detailFields,
                              IDSCursor* detail) {
  const bool valid = detail != nullptr && detail != this && count <= kMaxKeyFields &&
                     (count == 0 || (masterFields != nullptr && detailFields != nullptr));
  return Enter(Entry::kLocked, valid, [&]() -> DSResult {
    auto* bound = static_cast<DSCursor*>(detail);
    if (!bound->Attached()) return ERR_NOT_APPLICABLE;
    Guard detailGuard(bound->dataset_->lock());
    const IndexDescriptor& order = bound->index_->descriptor();
    if (count == 0) {
      // A nested detail follows its master through its link field.
      if (bound->dataset_->linkField() == 0 || dataset_->NestedFieldOf(bound->dataset_.get()) == 0) {
        return ERR_INVALID_PARAMETER;
      }
      if (order.KeyFieldCount == 0 || order.KeyFields[0] != bound->dataset_->linkField()) return ERR_OUT_OF_RANGE;
    } else {
      if (count > order.KeyFieldCount) return ERR_OUT_OF_RANGE;
      for (uint32_t i = 0; i < count; ++i) {
        if (masterFields[i] == 0 || masterFields[i] > fields_.size()) return ERR_INVALID_PARAMETER;
        if (order.KeyFields[i] != detailFields[i]) return ERR_OUT_OF_RANGE;
      }
    }
    AddRef();
    bound->master_ = Ref<DSCursor>(this);
    bound->linkCount_ = count;
    for (uint32_t i = 0; i < count; ++i) {
      bound->masterLinkFields_[i] = masterFields[i];
      bound->detailLinkFields_[i] = detailFields[i];
    }
    bound->followedMaster_ = false;
    detail_ = bound;
    return DS_OK;
  });
}

DSResult DSCursor::TrackMaster() {
  if (!master_) return DS_OK;
  assert(dataset_->lock().HeldByThisThread());
  DSResult result = master_->TrackMaster();
  if (result != DS_OK) return result;
  master_->CatchUp();
  if (followedMaster_ && master_->changeCounter_ == masterCounterSeen_) return DS_OK;
  if (master_->state_ != DS_OK) {
    masterless_ = true;
    ComputeWindow();
    position_ = 0;
    state_ = ERR_NO_CURRENT_RECORD;
  } else {
    masterless_ = false;
    std::vector<uint8_t> key(recordSize_, 0);
    uint32_t keyFields = linkCount_;
    if (linkCount_ == 0) {
      const uint32_t nested = master_->dataset_->NestedFieldOf(dataset_.get());
      // The master stands on a stored record, whose link field always reads.
      static_cast<void>(master_->dataset_->GetStoredValue(master_->CurrentRecord(), nested, &linkValue_, nullptr));
      keyFields = UINT32_MAX;  // the link field alone
    } else {
      linkValue_ = 0;
    }
    // Rows not fetched yet leave the link blank: the window is empty, and
    // CountRows says why.
    result = WriteMasterLinks(key.data());
    if (result != DS_OK && result != ERR_DETAILS_NOT_FETCHED) return result;
    result = LimitRange(keyFields, key.data(), true, key.data(), true);
    if (result != DS_OK) return result;
  }
  followedMaster_ = true;
  masterCounterSeen_ = master_->changeCounter_;
  return DS_OK;
}

// ERR_NO_CURRENT_RECORD when the master stands on no record: the detail then
// has no rows.
DSResult DSCursor::FollowMaster() {
  return Enter(Entry::kFollowing, [&]() { return master_ && !MasterOnRecord() ? ERR_NO_CURRENT_RECORD : DS_OK; });
}

// --- Fetching rows on demand ---------------------------------------------------------

DSResult DSCursor::BuildRowRequest(uintptr_t, uintptr_t) { return ERR_NOT_SUPPORTED; }
DSResult DSCursor::MergeFetchedRows(uintptr_t, uintptr_t) { return ERR_NOT_SUPPORTED; }

}  // namespace ds
