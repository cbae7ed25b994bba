// Editing through a cursor: preparing record buffers, adding, replacing and
// removing the current row, undoing, and the blob values of a buffer.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "base/allocation_failure.h"
#include "base/unaligned.h"
#include "cursor/dscursor.h"
#include "dataset/dsbase.h"
#include "index/dsidx.h"
#include "index/filtered_index.h"

namespace ds {

namespace {

bool IsEmptyString(const FieldDescriptor& field, const uint8_t* record) {
  return field.FieldType == FT_STRING && record[field.FieldOffset] == '\0';
}

// Whether two buffers hold the same bytes for a field. A string ends at its
// NUL: what follows is not kept by the storage of a wide field.
bool SameFieldBytes(const FieldDescriptor& field, const uint8_t* a, const uint8_t* b) {
  if (field.FieldType != FT_STRING) return std::memcmp(a, b, field.FieldLength) == 0;
  const size_t length = ::strnlen(reinterpret_cast<const char*>(a), field.FieldLength);
  return length == ::strnlen(reinterpret_cast<const char*>(b), field.FieldLength) && std::memcmp(a, b, length) == 0;
}

// Whether two record buffers hold the same values and null flags.
bool SameValues(std::span<const FieldDescriptor> fields, const uint8_t* a, const uint8_t* b) {
  for (const FieldDescriptor& field : fields) {
    if (a[field.NullOffset] != b[field.NullOffset]) return false;
    if (!SameFieldBytes(field, a + field.FieldOffset, b + field.FieldOffset)) return false;
  }
  return true;
}

}  // namespace

// Writes the caller's buffer alone, without a lock. A detached cursor has no
// fields, so every field number is out of range.
DSResult DSCursor::WriteField(uint8_t* record, uint32_t field, const void* value) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (record == nullptr) return ERR_INVALID_PARAMETER;
    const FieldDescriptor* descriptor = Field(field);
    if (descriptor == nullptr) return ERR_OUT_OF_RANGE;
    uint8_t* target = record + descriptor->FieldOffset;
    if (value == nullptr) {
      if (descriptor->FieldLength == 0 && IsGroupOrArray(*descriptor)) {
        const uint32_t last = std::min<uint32_t>(field + descriptor->Units2, static_cast<uint32_t>(fields_.size()));
        for (uint32_t f = field; f <= last; ++f) record[fields_[f - 1].NullOffset] = NF_BLANK;
        return DS_OK;
      }
      std::memset(target, 0, descriptor->FieldLength);
      record[descriptor->NullOffset] = NF_BLANK;
      return DS_OK;
    }
    switch (descriptor->FieldType) {
      case FT_STRING: {
        // At most Units1 characters, so the value never runs past the field.
        const char* text = static_cast<const char*>(value);
        size_t length = strnlen(text, descriptor->FieldLength - 1);
        if (!dataset_->keepBlanks()) {
          while (length > 0 && text[length - 1] == ' ') --length;
        }
        std::memset(target, 0, descriptor->FieldLength);
        std::memcpy(target, text, length);
        break;
      }
      case FT_BCD:
      case FT_FMT_BCD: {
        uint8_t converted[64];
        DSResult result = EncodeFieldValue(*descriptor, value, converted);
        if (result != DS_OK) return result;
        std::memcpy(target, converted, descriptor->FieldLength);
        break;
      }
      default:
        std::memcpy(target, value, descriptor->FieldLength);
        break;
    }
    if (descriptor->NullOffset != 0) record[descriptor->NullOffset] = NF_VALUE;
    return DS_OK;
  });
}

DSResult DSCursor::BlankRecord(uint8_t* record) {
  return Enter(Entry::kLocked, record != nullptr, [&]() -> DSResult {
    for (uint32_t field = 1; field <= fields_.size(); ++field) {
      WriteField(record, field, nullptr);
      record[fields_[field - 1].NullOffset] = NF_UNCHANGED;
    }
    // Default values are laid out for the dataset's record, which is the
    // cursor's unless fields were added or dropped since it was attached.
    if (recordSize_ == dataset_->recordSize()) dataset_->ApplyDefaultValues(record);
    // Without a master record (or with its rows not fetched) the link fields
    // stay blank; a master that cannot be followed is a failure.
    if (master_) {
      const DSResult linked = CopyMasterLinks(record);
      if (linked != DS_OK && linked != ERR_NO_MASTER_RECORD && linked != ERR_DETAILS_NOT_FETCHED) return linked;
    }
    return DS_OK;
  });
}

DSResult DSCursor::CopyMasterLinks(uint8_t* record) {
  DSResult result = TrackMaster();
  if (result != DS_OK) return result;
  if (!MasterOnRecord()) return ERR_NO_MASTER_RECORD;
  return WriteMasterLinks(record);
}

// A detail row carries its master record's link values: the link number of
// a nested detail, or the master's values of the linking fields.
DSResult DSCursor::WriteMasterLinks(uint8_t* record) {
  if (linkCount_ == 0) {
    if (linkValue_ < 0) return ERR_DETAILS_NOT_FETCHED;
    const FieldDescriptor& link = fields_[dataset_->linkField() - 1];
    Store<int32_t>(record + link.FieldOffset, linkValue_);
    record[link.NullOffset] = NF_VALUE;
    return DS_OK;
  }
  const uint32_t masterRecord = master_->CurrentRecord();
  for (uint32_t i = 0; i < linkCount_; ++i) {
    const FieldDescriptor& target = fields_[detailLinkFields_[i] - 1];
    std::vector<uint8_t> value(master_->fields_[masterLinkFields_[i] - 1].FieldLength + 1, 0);
    uint8_t flag = NF_BLANK;
    // A value that does not read leaves the field blank.
    static_cast<void>(master_->dataset_->GetStoredValue(masterRecord, masterLinkFields_[i], value.data(), &flag));
    std::memcpy(record + target.FieldOffset, value.data(), std::min<size_t>(value.size(), target.FieldLength));
    record[target.NullOffset] = flag;
  }
  return DS_OK;
}

DSResult DSCursor::CheckFieldValue(uint32_t field, const void* value) {
  return Enter(Entry::kLocked, [&]() -> DSResult {
    if (Field(field) == nullptr) return ERR_OUT_OF_RANGE;
    if (!dataset_->ChecksConstraints()) return DS_OK;
    // The field's checks see a record in which every other field is blank.
    // It is large enough for both the cursor's and the dataset's layout.
    std::vector<uint8_t> record;
    record.assign(std::max(recordSize_, dataset_->recordSize()), 0);
    for (const FieldDescriptor& each : fields_) record[each.NullOffset] = NF_BLANK;
    DSResult result = WriteField(record.data(), field, value);
    if (result != DS_OK) return result;
    return dataset_->CheckFieldConstraints(field, record.data());
  });
}

DSResult DSCursor::CheckRequired(const FieldDescriptor& field, const uint8_t* record) const {
  if ((field.FieldAttributes & FA_REQUIRED) == 0) return DS_OK;
  if (record[field.NullOffset] != NF_VALUE || IsEmptyString(field, record)) return ERR_VALUE_REQUIRED;
  return DS_OK;
}

// Does not catch up first: the cursor moves to the new record, which the next
// call finds by its number.
DSResult DSCursor::AddRecord(const uint8_t* record) {
  return Enter(Entry::kFollowing, record != nullptr, [&]() -> DSResult {
    if (index_->kind() == INDEX_CHANGE) return ERR_INDEX_READ_ONLY;
    if (dataset_->isDelta()) return ERR_NOT_APPLICABLE;
    RefreshFilteredOrder();
    std::fill(scratch_.begin(), scratch_.end(), 0);
    index_->setInsertHint(0);

    const uint32_t autoInc = dataset_->autoIncField();
    for (const FieldDescriptor& field : fields_) {
      const DSResult required = CheckRequired(field, record);
      if (required != DS_OK) return required;
      uint8_t* target = scratch_.data() + field.FieldOffset;
      const uint8_t flag = record[field.NullOffset];
      if (field.FieldNumber == autoInc) {
        Store<int32_t>(target, static_cast<int32_t>(dataset_->nextAutoIncValue()));
        scratch_[field.NullOffset] = NF_VALUE;
      } else if (field.FieldType == FT_NESTED_TABLE && dataset_->HasDetails()) {
        StoreU32(target, dataset_->nextLinkNumber());
        scratch_[field.NullOffset] = NF_VALUE;
      } else if (flag != NF_VALUE) {
        // A field nobody set in a new record is simply blank: "unchanged"
        // means nothing for a record that had no earlier values.
        scratch_[field.NullOffset] = NF_BLANK;
      } else {
        std::memcpy(target, record + field.FieldOffset, field.FieldLength);
        scratch_[field.NullOffset] = NF_VALUE;
      }
    }
    if (master_) {
      const DSResult linked = CopyMasterLinks(scratch_.data());
      if (linked != DS_OK) return linked;
    }
    if (state_ == DS_OK && rememberedPosition_ != 0) index_->setInsertHint(rememberedPosition_);
    uint32_t stored = 0;
    const DSResult result = dataset_->StoreNewRecord(scratch_.data(), &stored);
    index_->setInsertHint(0);
    if (result != DS_OK) return result;

    ++changeCounter_;
    if (IsFiltered() && !static_cast<DSIDXFILT*>(index_)->Passes(stored)) {
      // The new record failed a filter: the cursor stays between the rows.
      state_ = ERR_NO_CURRENT_RECORD;
      rememberedRecord_ = CurrentRecord();
    } else {
      rememberedRecord_ = stored;
      state_ = DS_OK;
    }
    if (autoInc != 0) dataset_->setNextAutoIncValue(dataset_->nextAutoIncValue() + 1);
    if (dataset_->HasDetails()) dataset_->setNextLinkNumber(dataset_->nextLinkNumber() + 1);
    return DS_OK;
  });
}

DSResult DSCursor::ReplaceCurrent(const uint8_t* record) {
  return Enter(Entry::kCaughtUp, record != nullptr, [&]() -> DSResult {
    if (index_->kind() == INDEX_CHANGE) return ERR_INDEX_READ_ONLY;
    if (state_ != DS_OK) return state_;
    const uint32_t current = CurrentRecord();
    DSResult result = dataset_->ReadRecord(current, scratch_.data());
    if (result != DS_OK) return result;
    if (SameValues(fields_, record, scratch_.data())) return DS_OK;  // nothing changed

    for (const FieldDescriptor& field : fields_) {
      const uint8_t flag = record[field.NullOffset];
      uint8_t* stored = scratch_.data() + field.FieldOffset;
      const uint8_t* given = record + field.FieldOffset;
      if ((field.FieldAttributes & FA_READ_ONLY) != 0 && flag == NF_VALUE &&
          (scratch_[field.NullOffset] != NF_VALUE || !SameFieldBytes(field, stored, given))) {
        return ERR_READ_ONLY_FIELD;
      }
      if (field.FieldType == FT_NESTED_TABLE || (field.FieldAttributes & FA_LINK) != 0) continue;
      // A field marked unchanged keeps the stored value, which is what the
      // required check then looks at.
      result = CheckRequired(field, flag == NF_UNCHANGED ? scratch_.data() : record);
      if (result != DS_OK) return result;
      if (flag == NF_UNCHANGED) continue;
      if (flag != NF_VALUE) {
        scratch_[field.NullOffset] = flag;
      } else {
        std::memcpy(stored, given, field.FieldLength);
        scratch_[field.NullOffset] = NF_VALUE;
      }
    }
    uint32_t stored = 0;
    result = dataset_->StoreChangedRecord(current, scratch_.data(), &stored);
    if (result != DS_OK) return result;
    if (stored != rememberedRecord_) {
      rememberedRecord_ = stored;
      ++changeCounter_;
    }
    return DS_OK;
  });
}

DSResult DSCursor::RemoveCurrent() {
  return Enter(Entry::kCaughtUp, [&]() -> DSResult {
    if (index_->kind() == INDEX_CHANGE) return ERR_INDEX_READ_ONLY;
    if (dataset_->isDelta()) return ERR_NOT_APPLICABLE;
    if (state_ != DS_OK) return state_;
    DSResult result = dataset_->MarkRecordDeleted(CurrentRecord());
    if (result != DS_OK) return result;
    ++changeCounter_;
    // The entry has left the index: the position now names the record that
    // followed the deleted one.
    state_ = ERR_RECORD_DELETED;
    return DS_OK;
  });
}

DSResult DSCursor::UndoLatest(bool keepPosition) {
  return Enter(Entry::kLocked, [&]() -> DSResult {
    if (dataset_->isDelta()) return ERR_NOT_APPLICABLE;
    uint32_t record = 0;
    DSResult result = dataset_->RevertLastChange(&record);
    if (result != DS_OK) return result;
    if (keepPosition && (record != rememberedRecord_ || state_ != DS_OK)) {
      // The next operation catches up and finds the restored record (or
      // reports it deleted when no order holds it).
      rememberedRecord_ = record;
      --seenVersion_;
      state_ = DS_OK;
    }
    return DS_OK;
  });
}

// Off a record there is nothing to restore, which is no failure.
DSResult DSCursor::RestoreCurrent() {
  return Enter(Entry::kCaughtUp, [&]() -> DSResult {
    if (dataset_->isDelta()) return ERR_NOT_APPLICABLE;
    const ChangeLog* log = dataset_->changeLog();
    if (log == nullptr || log->empty()) return DS_OK;
    if (state_ != DS_OK && state_ != ERR_RECORD_DELETED) return DS_OK;
    // After a deletion the position names the record that followed; the
    // deleted one is the record the cursor remembers.
    const uint32_t record = state_ == ERR_RECORD_DELETED ? rememberedRecord_ : CurrentRecord();
    if (record >= dataset_->nextRecordNumber()) return DS_OK;
    if (record == 0) return DS_OK;
    const uint8_t state = dataset_->RecordState(record);
    if ((state & (RS_DELETED | RS_INSERTED | RS_MODIFIED)) == 0) return DS_OK;

    uint32_t kind = CHANGE_DELETE;
    uint32_t earliest = record;
    if ((state & RS_DELETED) == 0) {
      kind = CHANGE_NONE;
      for (size_t i = log->size(); i-- > 0;) {
        const ChangeEntry& entry = (*log)[i];
        if (entry.record != record || (entry.kind != CHANGE_INSERT && entry.kind != CHANGE_MODIFY)) continue;
        kind = entry.kind;
        break;
      }
      if (kind == CHANGE_NONE) return DS_OK;
      if (kind == CHANGE_MODIFY) earliest = dataset_->EarliestVersion(record);
    }
    DSResult result = dataset_->UndoRecordChanges(earliest, record, kind, true);
    if (result != DS_OK) return result;
    // The cursor follows the restored version; a record the log had inserted
    // is gone.
    const uint32_t restored = dataset_->EarliestVersion(earliest);
    if (restored < dataset_->nextRecordNumber() && IsCurrentState(dataset_->RecordState(restored))) {
      if (restored != rememberedRecord_) {
        rememberedRecord_ = restored;
        --seenVersion_;
      }
    } else {
      state_ = ERR_RECORD_DELETED;
    }
    return DS_OK;
  });
}

// --- Blobs -----------------------------------------------------------------

// The blob that a blob field of `record` (of the current record when it is
// nullptr) refers to: *blob is nullptr, and *handle 0, for a blank field or
// handle 0. The caller holds the lock.
DSResult DSCursor::FindBlob(const uint8_t* record, uint32_t field, uint32_t* handle, std::vector<uint8_t>** blob) {
  assert(dataset_->lock().HeldByThisThread());
  *handle = 0;
  *blob = nullptr;
  const FieldDescriptor* descriptor = Field(field);
  if (descriptor == nullptr) return ERR_OUT_OF_RANGE;
  if (descriptor->FieldType != FT_BLOB) return ERR_INVALID_FIELD_TYPE;
  uint8_t flag = NF_BLANK;
  DSResult result = ReadField(record, field, handle, &flag);
  if (result != DS_OK) return result;
  if (flag != NF_VALUE || *handle == 0) {
    *handle = 0;
    return DS_OK;
  }
  if ((*handle & 0x80000000) != 0) return ERR_BLOB_NOT_FETCHED;
  *blob = dataset_->blobs() ? dataset_->blobs()->Get(*handle) : nullptr;
  return *blob == nullptr ? ERR_BAD_BLOB_HANDLE : DS_OK;
}

DSResult DSCursor::BlobSize(const uint8_t* record, uint32_t field, uint32_t* length) {
  if (length != nullptr) *length = 0;  // also when the call fails
  return Enter(Entry::kLocked, length != nullptr, [&]() -> DSResult {
    uint32_t handle = 0;
    std::vector<uint8_t>* blob = nullptr;
    const DSResult result = FindBlob(record, field, &handle, &blob);
    if (blob != nullptr) *length = static_cast<uint32_t>(blob->size());
    return result;
  });
}

DSResult DSCursor::ReadBlob(const uint8_t* record, uint32_t field, uint32_t offset, uint32_t* count,
                            void* destination) {
  const bool valid = count != nullptr && (destination != nullptr || *count == 0);
  return Enter(Entry::kLocked, valid, [&]() -> DSResult {
    uint32_t handle = 0;
    std::vector<uint8_t>* blob = nullptr;
    const DSResult result = FindBlob(record, field, &handle, &blob);
    if (result != DS_OK) return result;
    if (blob == nullptr) return ERR_FIELD_BLANK;
    const size_t available = offset < blob->size() ? blob->size() - offset : 0;
    const uint32_t copied = static_cast<uint32_t>(std::min<size_t>(*count, available));
    if (copied != 0) std::memcpy(destination, blob->data() + offset, copied);
    *count = copied;
    return DS_OK;
  });
}

DSResult DSCursor::WriteBlob(uint8_t* record, uint32_t field, uint32_t offset, const void* data, uint32_t count) {
  return Enter(Entry::kLocked, record != nullptr && (data != nullptr || count == 0), [&]() -> DSResult {
    BlobStore* blobs = dataset_->blobs();
    if (blobs == nullptr) return Field(field) == nullptr ? ERR_OUT_OF_RANGE : ERR_BAD_BLOB_HANDLE;
    uint32_t handle = 0;
    std::vector<uint8_t>* blob = nullptr;
    const DSResult found = FindBlob(record, field, &handle, &blob);
    if (found == ERR_OUT_OF_RANGE || found == ERR_INVALID_FIELD_TYPE) return found;

    if (data != nullptr && count != 0 && offset != 0) {
      // Writing inside the existing value: it ends after the bytes written.
      if (found != DS_OK) return found;
      if (blob == nullptr) return ERR_FIELD_BLANK;
      if (offset > blob->size()) return ERR_OUT_OF_RANGE;
      blob->resize(size_t(offset) + count);
      std::memcpy(blob->data() + offset, data, count);
      return DS_OK;
    }
    // Without a log nobody needs the old value once it is replaced.
    const uint32_t replaced = !dataset_->loggingOn() && blob != nullptr ? handle : 0;
    if (data != nullptr && count != 0) {
      uint32_t added = 0;
      const DSResult result = blobs->Add(static_cast<const uint8_t*>(data), count, &added);
      if (result != DS_OK) return result;
      WriteField(record, field, &added);
    } else {
      WriteField(record, field, nullptr);
    }
    if (replaced != 0) dataset_->FreeBlob(replaced);
    blobs->Commit();
    return DS_OK;
  });
}

}  // namespace ds
