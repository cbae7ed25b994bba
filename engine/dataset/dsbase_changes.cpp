// Changes to the stored records: inserting, changing and deleting them, the
// change log that keeps every version, undoing, merging and savepoints. The
// delta the log folds into is built by DeltaBuilder (delta_builder.h).
#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocation_failure.h"
#include "dataset/delta_builder.h"
#include "dataset/dsbase.h"
#include "index/dsidx.h"

namespace ds {

namespace {

using Guard = std::lock_guard<OwnedMutex>;

}  // namespace

// --- Indexes ---------------------------------------------------------------

// Each walks the indexes in registration order; when one refuses, the ones
// before it are put back in reverse order and the refusal is returned (an
// index that cannot be put back is rebuilt by Refused).
DSResult DSBASE::AddToIndexes(uint32_t record) {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    DSResult result = indexes_[i]->Add(record);
    if (result != DS_OK) {
      while (i-- > 0) static_cast<void>(indexes_[i]->Remove(record));
      return result;
    }
  }
  return DS_OK;
}

DSResult DSBASE::RemoveFromIndexes(uint32_t record) {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    DSResult result = indexes_[i]->Remove(record);
    if (result != DS_OK) {
      while (i-- > 0) static_cast<void>(indexes_[i]->Add(record));
      return result;
    }
  }
  return DS_OK;
}

DSResult DSBASE::ReplaceInIndexes(uint32_t newRecord, uint32_t oldRecord) {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    DSResult result = indexes_[i]->Replace(newRecord, oldRecord);
    if (result != DS_OK) {
      while (i-- > 0) static_cast<void>(indexes_[i]->Replace(oldRecord, newRecord));
      return result;
    }
  }
  return DS_OK;
}

// The change index shows records by their state rather than undoing its own
// steps: once a refused change has restored the states, it is built again
// from the log. Returns the refusal.
DSResult DSBASE::Refused(DSResult code) {
  // A change index that cannot be built is left empty; the refusal stands.
  if (changeIndex_ != nullptr) static_cast<void>(changeIndex_->Build(nullptr, nullptr));
  return code;
}

// --- Listeners -------------------------------------------------------------

DSResult DSBASE::AddChangeListener(ChangeListener listener, void* user) {
  if (listener == nullptr) return ERR_INVALID_PARAMETER;
  Guard guard(lock_);
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        listeners_.push_back({listener, user});
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  return DS_OK;
}

void DSBASE::RemoveChangeListener(ChangeListener listener, void* user) {
  Guard guard(lock_);
  for (size_t i = 0; i < listeners_.size(); ++i) {
    if (listeners_[i].callback == listener && listeners_[i].user == user) {
      listeners_.erase(listeners_.begin() + i);
      return;
    }
  }
}

void DSBASE::NotifyListeners() {
  // A listener may remove itself; walk a copy.
  std::vector<Listener> listeners = listeners_;
  for (const Listener& listener : listeners) listener.callback(listener.user);
}

// --- Slots -----------------------------------------------------------------

void DSBASE::DiscardSlot(uint32_t record) {
  if ((storage_.State(record) & RS_DISCARDED) != 0) return;
  std::memset(storage_.NullFlags(record), NF_BLANK, fieldCount());
  storage_.State(record) |= RS_DISCARDED;
  if (record + 1 == nextRecord_) {
    --nextRecord_;
  } else {
    ++discardedSlots_;
  }
}

void DSBASE::ReleaseSlot(uint32_t record, bool giveBackAutoInc) {
  if (record + 1 == nextRecord_) {
    storage_.State(record) = 0;
    --nextRecord_;
    if (giveBackAutoInc && autoIncField_ != 0 && nextAutoInc_ > 1) --nextAutoInc_;
  } else {
    DiscardSlot(record);
  }
}

DSResult DSBASE::EnsureLog() {
  if (log_ || isDelta_) return DS_OK;
  log_.reset(new (std::nothrow) ChangeLog());
  if (!log_) return ERR_NO_MEMORY;
  return log_->MakeRoom(3);
}

DSResult DSBASE::RunCalcCallback(uint8_t* record) {
  return calcCallback_ != nullptr ? calcCallback_(calcContext_, record) : DS_OK;
}

// --- Storing ---------------------------------------------------------------

DSResult DSBASE::StoreNewRecord(const uint8_t* buffer, uint32_t* record) {
  Guard guard(lock_);
  if (state_ == STATE_EMPTY) return ERR_NOT_APPLICABLE;
  if (!loggingOff_ && (settings_.readOnly || settings_.noInserts)) return ERR_DATA_READ_ONLY;
  const bool logging = !loggingOff_ && !isDelta_;
  DSResult result = storage_.GrowForSingleRecord(nextRecord_);
  if (result == DS_OK && logging) result = EnsureLog();
  if (result == DS_OK && logging) result = log_->MakeRoom();
  if (result != DS_OK) return result;

  const uint32_t slot = nextRecord_;
  if (buffer != nullptr) {
    std::memcpy(scratch_.data(), buffer, layout_.recordSize);
  } else {
    storage_.ReadRecord(slot, scratch_.data());
  }
  result = RunCalcCallback(scratch_.data());
  // A row appended from a packet is taken as it is.
  if (result == DS_OK && buffer != nullptr) result = CheckRecordConstraints(scratch_.data());
  if (result == DS_OK) result = storage_.WriteRecord(slot, scratch_.data());
  if (result != DS_OK) return result;
  const uint8_t loadedState = storage_.State(slot);
  storage_.State(slot) = logging ? RS_INSERTED : (buffer != nullptr ? 0 : loadedState);

  result = AddToIndexes(slot);
  if (result != DS_OK) {
    storage_.State(slot) = 0;
    return Refused(result);
  }
  ++currentCount_;
  if (logging) log_->Append({slot, 0, CHANGE_INSERT});
  if (record != nullptr) *record = slot;
  ++nextRecord_;
  if (logging) NotifyListeners();
  if (blobs_) blobs_->Commit();
  ++changesMade_;
  return DS_OK;
}

DSResult DSBASE::CheckChangeable(uint32_t record) {
  if (record == 0 || record >= nextRecord_) return ERR_OUT_OF_RANGE;
  if (!isDelta_ && !IsCurrentState(storage_.State(record))) return ERR_NOT_APPLICABLE;
  return DS_OK;
}

DSResult DSBASE::StoreChangedRecord(uint32_t record, const uint8_t* buffer, uint32_t* stored) {
  if (buffer == nullptr) return ERR_INVALID_PARAMETER;
  Guard guard(lock_);
  if (state_ == STATE_EMPTY) return ERR_NOT_APPLICABLE;
  if (!loggingOff_ && (settings_.readOnly || settings_.noEdits)) return ERR_DATA_READ_ONLY;
  const bool logging = !loggingOff_ && !isDelta_;
  DSResult result = storage_.GrowForSingleRecord(nextRecord_);
  if (result == DS_OK) result = CheckChangeable(record);
  if (result != DS_OK) return result;

  if (!logging) {
    result = StoreInPlace(record, buffer);
    if (result == DS_OK && stored != nullptr) *stored = record;
    return result;
  }

  result = EnsureLog();
  if (result == DS_OK) result = log_->MakeRoom();
  if (result != DS_OK) return result;
  std::memcpy(scratch_.data(), buffer, layout_.recordSize);
  result = RunCalcCallback(scratch_.data());
  if (result == DS_OK) result = CheckRecordConstraints(scratch_.data());
  if (result != DS_OK) return result;

  const uint32_t slot = nextRecord_;
  const uint8_t oldState = storage_.State(record);
  result = storage_.WriteRecord(slot, scratch_.data());
  if (result != DS_OK) return result;
  storage_.State(record) = oldState | RS_SUPERSEDED;
  storage_.State(slot) = RS_MODIFIED | (oldState & RS_INSERTED);
  result = ReplaceInIndexes(slot, record);
  if (result != DS_OK) {
    storage_.State(record) = oldState;
    storage_.State(slot) = 0;
    return Refused(result);
  }
  log_->Append({slot, record, CHANGE_MODIFY});
  if (stored != nullptr) *stored = slot;
  ++nextRecord_;
  NotifyListeners();
  if (blobs_) blobs_->Commit();
  ++changesMade_;
  return DS_OK;
}

// Without logging a change overwrites the record. The new values are
// assembled in the next free slot first, so that the indexes can compare the
// old and the new key while they move the record.
DSResult DSBASE::StoreInPlace(uint32_t record, const uint8_t* buffer) {
  const uint32_t work = nextRecord_;
  storage_.ReadRecord(record, scratch_.data());
  bool changed = false;
  const uint8_t* flags = buffer + layout_.nullFlagOffset;
  uint8_t* workFlags = scratch_.data() + layout_.nullFlagOffset;
  for (const FieldDescriptor& field : fields_) {
    const uint8_t flag = flags[field.FieldNumber - 1];
    if (flag == NF_UNCHANGED) continue;
    changed = true;
    if (field.FieldLength != 0) {
      std::memcpy(scratch_.data() + field.FieldOffset, buffer + field.FieldOffset, field.FieldLength);
    }
    ApplyNullFlag(fields_, workFlags, field.FieldNumber, flag);
  }
  if (!changed) return DS_OK;

  // The record is checked as it will be stored: the old values with the new
  // ones put in.
  DSResult result = RunCalcCallback(scratch_.data());
  if (result == DS_OK) result = CheckRecordConstraints(scratch_.data());
  if (result == DS_OK) result = storage_.WriteRecord(work, scratch_.data());
  if (result != DS_OK) return result;
  storage_.State(work) = storage_.State(record);
  if (changeIndex_) changeIndex_->Suspend();
  result = ReplaceInIndexes(work, record);
  if (result == DS_OK) {
    // A record that cannot take the new values goes back in with its old.
    result = storage_.WriteRecord(record, scratch_.data());
    const DSResult back = ReplaceInIndexes(record, work);
    if (result == DS_OK) result = back;
    if (result == DS_OK) ++changesMade_;
  }
  if (changeIndex_) changeIndex_->Resume();
  storage_.State(work) = 0;
  std::memset(storage_.NullFlags(work), 0, fieldCount());
  if (result != DS_OK) return result;
  NotifyListeners();
  if (blobs_) blobs_->Commit();
  return DS_OK;
}

DSResult DSBASE::MarkRecordDeleted(uint32_t record) {
  Guard guard(lock_);
  if (state_ == STATE_EMPTY) return ERR_NOT_APPLICABLE;
  if (!loggingOff_ && (settings_.readOnly || settings_.noDeletes)) return ERR_DATA_READ_ONLY;
  const bool logging = !loggingOff_ && !isDelta_;
  DSResult result = CheckChangeable(record);
  if (result == DS_OK && logging) result = EnsureLog();
  if (result == DS_OK && logging) result = log_->MakeRoom();
  if (result != DS_OK) return result;

  storage_.State(record) |= RS_DELETED;
  result = RemoveFromIndexes(record);
  if (result != DS_OK) {
    storage_.State(record) &= ~RS_DELETED;
    return Refused(result);
  }
  --currentCount_;
  if (logging) log_->Append({record, 0, CHANGE_DELETE});
  NotifyListeners();
  ++changesMade_;
  return DS_OK;
}

// --- Undoing ---------------------------------------------------------------

DSResult DSBASE::RevertLastChange(uint32_t* record) {
  Guard guard(lock_);
  if (!log_) return ERR_NOTHING_TO_UNDO;
  while (!log_->empty()) {
    const ChangeEntry entry = (*log_)[log_->size() - 1];
    if (entry.kind == CHANGE_NONE) {
      log_->DropNewest();
      continue;
    }
    uint32_t touched = 0;
    DSResult result = RevertEntry(entry, &touched);
    if (result != DS_OK) return result;
    log_->DropNewest();
    if (record != nullptr) *record = touched;
    NotifyListeners();
    if (blobs_) blobs_->FreeSinceCommit();
    return DS_OK;
  }
  return ERR_NOTHING_TO_UNDO;
}

// Computes the calculated fields of a record coming back into view. A
// callback that refuses leaves them as they were.
DSResult DSBASE::RecalculateStored(uint32_t record) {
  if (calcCallback_ == nullptr) return DS_OK;
  storage_.ReadRecord(record, scratch_.data());
  if (RunCalcCallback(scratch_.data()) != DS_OK) return DS_OK;
  return storage_.WriteRecord(record, scratch_.data());
}

DSResult DSBASE::RevertEntry(const ChangeEntry& entry, uint32_t* record) {
  const uint32_t a = entry.record;
  const uint32_t b = entry.previous;
  switch (entry.kind) {
    case CHANGE_DELETE: {
      if (a == 0 || a >= nextRecord_) return ERR_OUT_OF_RANGE;
      DSResult result = RecalculateStored(a);
      if (result != DS_OK) return result;
      storage_.State(a) &= ~RS_DELETED;
      result = AddToIndexes(a);
      if (result != DS_OK) {
        storage_.State(a) |= RS_DELETED;
        return Refused(result);
      }
      ++currentCount_;
      *record = a;
      return DS_OK;
    }
    case CHANGE_INSERT: {
      if (a == 0 || a >= nextRecord_) return ERR_OUT_OF_RANGE;
      // Out of the indexes first (the change index drops a record whose state
      // is 0), so that a refusal leaves the record intact.
      const uint8_t state = storage_.State(a);
      storage_.State(a) = 0;
      DSResult result = RemoveFromIndexes(a);
      storage_.State(a) = state;
      if (result != DS_OK) return Refused(result);
      ReleaseSlot(a, true);
      --currentCount_;
      *record = a;
      return DS_OK;
    }
    case CHANGE_MODIFY: {
      if (a == 0 || a >= nextRecord_ || b == 0 || b >= nextRecord_) return ERR_OUT_OF_RANGE;
      DSResult result = RecalculateStored(b);
      if (result != DS_OK) return result;
      const uint8_t newState = storage_.State(a);
      storage_.State(a) = 0;
      storage_.State(b) &= ~RS_SUPERSEDED;
      result = ReplaceInIndexes(b, a);
      if (result != DS_OK) {
        storage_.State(a) = newState;
        storage_.State(b) |= RS_SUPERSEDED;
        return Refused(result);
      }
      storage_.State(a) = newState;
      ReleaseSlot(a, false);
      *record = b;
      return DS_OK;
    }
    case CHANGE_DETAIL: {
      if (b == 0 || b > links_.size()) return ERR_OUT_OF_RANGE;
      uint32_t ignored = 0;
      DSResult result = links_[b - 1].dataset->RevertLastChange(&ignored);
      if (result != DS_OK && result != ERR_NOTHING_TO_UNDO) return result;
      *record = a;
      return DS_OK;
    }
    default:
      *record = a;
      return DS_OK;
  }
}

DSResult DSBASE::RevertToSavepoint(uint32_t savepoint) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    Guard guard(lock_);
    if (!log_) return DS_OK;
    uint32_t length = 0;
    if (savepoint != 0) {
      if (!log_->HasSavepoints() || !log_->SavepointLength(savepoint, &length) || length < 1) {
        return ERR_INVALID_PARAMETER;
      }
    }
    while (log_->size() > length) {
      uint32_t record = 0;
      DSResult result = RevertLastChange(&record);
      if (result != DS_OK) return result;
    }
    return DS_OK;
  });
}

uint32_t DSBASE::EarliestVersion(uint32_t record) const {
  if (!log_) return record;
  uint32_t earliest = record;
  for (size_t i = log_->size(); i-- > 0;) {
    const ChangeEntry& entry = (*log_)[i];
    if (entry.kind == CHANGE_MODIFY && entry.record == earliest && entry.previous != 0) earliest = entry.previous;
  }
  return earliest;
}

uint32_t DSBASE::PreviousVersion(uint32_t record) const {
  if (!log_) return 0;
  for (const ChangeEntry& entry : log_->entries()) {
    if (entry.kind == CHANGE_MODIFY && entry.record == record) return entry.previous;
  }
  return 0;
}

// After their chains left the log: versions that are not current give their
// slots up, the others become unchanged records.
void DSBASE::SettleCollected(const std::vector<uint32_t>& collected) {
  for (uint32_t record : collected) {
    if (record == 0 || record >= nextRecord_) continue;
    if (IsCurrentState(storage_.State(record))) {
      storage_.State(record) = 0;
    } else {
      DiscardSlot(record);
    }
  }
}

// Returns one record to what it was before all its logged changes: the
// version the log started from becomes current again (or, when the log
// inserted the record, the record goes), every later version gives its slot
// up, and the record's entries leave the log. The chain itself is found from
// the log; `earliest` and `kind` are the caller's view of it and must agree:
// `earliest` is the chain's original or, for a deletion, `record` itself.
DSResult DSBASE::UndoRecordChanges(uint32_t earliest, uint32_t record, uint32_t kind, bool revertRecord) {
  Guard guard(lock_);
  if (!log_) return ERR_NOTHING_TO_UNDO;
  if (record == 0 || record >= nextRecord_ || earliest == 0 || earliest >= nextRecord_) return ERR_OUT_OF_RANGE;
  if (kind != CHANGE_DELETE && kind != CHANGE_INSERT && kind != CHANGE_MODIFY) return ERR_INVALID_PARAMETER;
  const uint32_t original = EarliestVersion(record);
  if (earliest != original && earliest != record) return ERR_INVALID_PARAMETER;
  bool inserted = false;
  for (const ChangeEntry& entry : log_->entries()) {
    if (entry.kind == CHANGE_INSERT && entry.record == original) inserted = true;
  }
  if (revertRecord) {
    const uint8_t state = storage_.State(record);
    const bool current = IsCurrentState(state);
    DSResult result = DS_OK;
    if (inserted) {
      // The record did not exist before the log: it leaves every order.
      if (current) {
        storage_.State(record) = 0;
        result = RemoveFromIndexes(record);
        storage_.State(record) = state;
        if (result != DS_OK) return Refused(result);
        --currentCount_;
      }
    } else if (original == record) {
      // Only a deletion to undo.
      if (!current) {
        storage_.State(record) &= ~RS_DELETED;
        result = AddToIndexes(record);
        if (result != DS_OK) {
          storage_.State(record) = state;
          return Refused(result);
        }
        ++currentCount_;
      }
    } else {
      // The original version takes the place of the newest one.
      const uint8_t originalState = storage_.State(original);
      storage_.State(original) &= ~RS_SUPERSEDED;
      storage_.State(record) = 0;
      result = current ? ReplaceInIndexes(original, record) : AddToIndexes(original);
      storage_.State(record) = state;
      if (result != DS_OK) {
        storage_.State(original) = originalState;
        return Refused(result);
      }
      if (!current) ++currentCount_;
    }
  }

  // The chain: the original version and every version made from it.
  std::vector<uint32_t> chain{original};
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        for (size_t i = 0; i < log_->size();) {
          const ChangeEntry entry = (*log_)[i];
          const bool ofChain =
              entry.kind != CHANGE_DETAIL &&
              (std::find(chain.begin(), chain.end(), entry.record) != chain.end() ||
               (entry.kind == CHANGE_MODIFY && std::find(chain.begin(), chain.end(), entry.previous) != chain.end()));
          if (!ofChain) {
            ++i;
            continue;
          }
          if (std::find(chain.begin(), chain.end(), entry.record) == chain.end()) chain.push_back(entry.record);
          log_->RemoveAt(i);
        }
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  if (revertRecord) {
    // Every version but a restored original gives its slot up.
    for (uint32_t version : chain) {
      if (version == original && !inserted) {
        storage_.State(version) = 0;
      } else {
        DiscardSlot(version);
      }
    }
  } else {
    SettleCollected(chain);
  }
  if (changeIndex_) static_cast<void>(changeIndex_->Build(nullptr, nullptr));  // left empty when it fails
  NotifyListeners();
  return DS_OK;
}

// --- Merging ---------------------------------------------------------------

DSResult DSBASE::MergeLog() {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    Guard guard(lock_);
    if (isDelta_) return DS_OK;
    for (Detail& detail : links_) {
      DSResult result = detail.dataset->MergeLog();
      if (result != DS_OK) return result;
    }
    if (!log_) return DS_OK;
    std::vector<uint32_t> settled;
    if (const DSResult failed = log_->RecordsInMergeOrder(&settled); failed != DS_OK) return failed;
    SettleCollected(settled);
    // Whatever is left describes versions that are gone now.
    log_->Clear();
    if (changeIndex_) return changeIndex_->Build(nullptr, nullptr);
    return DS_OK;
  });
}

// --- Deltas ----------------------------------------------------------------

DSResult DSBASE::BuildDelta(IDSBase** delta) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (delta == nullptr) return ERR_INVALID_PARAMETER;
    *delta = nullptr;
    Guard guard(lock_);
    if (isDelta_) {
      AddRef();
      *delta = this;
      return DS_OK;
    }
    Ref<IDSBase> built;
    const DSResult result = DeltaBuilder(*this).Build(&built);
    if (result == DS_OK) *delta = built.release();
    return result;
  });
}

// --- The log as the change index sees it ----------------------------------

}  // namespace ds
