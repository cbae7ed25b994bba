// The dataset's numbered properties.
#include <cstring>
#include <string>

#include "base/allocation_failure.h"
#include "base/unaligned.h"
#include "dataset/delta_builder.h"
#include "dataset/dsbase.h"
#include "index/dsidx.h"
#include "packet/packet_interfaces.h"

namespace ds {

namespace {

using Guard = std::lock_guard<OwnedMutex>;

// The caller's place is untyped and may have any alignment, so numbers go through the byte-wise
// helper.
void PutNumber(void* value, uint32_t number) { StoreU32(static_cast<uint8_t*>(value), number); }

// PROP_FIELD_PATH and PROP_PARENT_FIELD take their field number from the same place that receives
// the answer.
uint32_t TakeNumber(const void* value) { return LoadU32(static_cast<const uint8_t*>(value)); }

}  // namespace

// A null value only asks whether the property number is valid: nothing is read, and no savepoint
// is taken.
DSResult DSBASE::GetProperty(uint32_t property, void* value) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    Guard guard(lock_);
    if (property > PROP_LOAD_LIMIT_MB || property == PROP_UNUSED_14) return ERR_INVALID_PARAMETER;
    if (value == nullptr) return DS_OK;
    return GetPropertyLocked(property, value);
  });
}

// The caller holds lock_ and has ruled out a null value. How many bytes are written depends on the
// property: four for numbers, up to kFieldPathSize for the path, a whole IndexDescriptor for the
// key index.
DSResult DSBASE::GetPropertyLocked(uint32_t property, void* value) {
  switch (property) {
    case PROP_LOG_CHANGES:
      PutNumber(value, loggingOff_ ? 0 : 1);
      return DS_OK;
    case PROP_READ_ONLY:
      PutNumber(value, settings_.readOnly ? 1 : 0);
      return DS_OK;
    case PROP_CHANGE_COUNT:
      // Worked out by a temporary DeltaBuilder on each call, not kept as a counter, so it costs
      // more than reading PROP_RECORD_COUNT.
      PutNumber(value, DeltaBuilder(*this).NetChangeCount());
      return DS_OK;
    case PROP_NO_CONSTRAINTS:
      PutNumber(value, settings_.constraintsOff ? 1 : 0);
      return DS_OK;
    case PROP_PARTIAL:
      PutNumber(value, state_ == STATE_LOADING ? 1 : 0);
      return DS_OK;
    case PROP_RECORD_COUNT:
      PutNumber(value, currentCount_);
      return DS_OK;
    case PROP_NO_AUTOINC:
      PutNumber(value, autoIncField_ == 0 ? 1 : 0);
      return DS_OK;
    case PROP_IS_DELTA:
      PutNumber(value, isDelta_ ? 1 : 0);
      return DS_OK;
    case PROP_ROWS_ONLY:
      PutNumber(value, settings_.rowsOnly ? 1 : 0);
      return DS_OK;
    case PROP_BLOB_LIMIT:
      PutNumber(value, settings_.blobLimit);
      return DS_OK;
    case PROP_SAVEPOINT: {
      uint32_t token = 0;
      // Without a log the token is 0 and the call succeeds. If the log refuses, the caller's place
      // keeps its old content.
      DSResult result = log_ ? log_->TakeSavepoint(&token) : DS_OK;
      if (result == DS_OK) PutNumber(value, token);
      return result;
    }
    case PROP_DEFINED_FIELDS:
      PutNumber(value, settings_.reportDefinedFields ? 1 : 0);
      return DS_OK;
    case PROP_LINK_FLAGS:
      PutNumber(value, links_.flags());
      return DS_OK;
    case PROP_FIELD_PATH:
      // The number is read before FieldPath starts, so writing the text over it does no harm.
      return FieldPath(TakeNumber(value), static_cast<char*>(value));
    case PROP_PARENT_FIELD: {
      // Field number in, number of the enclosing field out; 0 means the field is at the top level.
      uint32_t field = TakeNumber(value);
      if (field == 0 || field > fieldCount()) return ERR_INVALID_PARAMETER;
      PutNumber(value, fields_[field - 1].ParentNumber);
      return DS_OK;
    }
    case PROP_CHANGE_VIEW:
      PutNumber(value, changeView_);
      return DS_OK;
    case PROP_KEY_INDEX:
      // The first shared unique index in list order wins. When there is none, the place is left
      // untouched.
      for (const std::unique_ptr<DSIDX>& index : indexes_) {
        if (index->IsShared() && index->descriptor().Unique != 0) {
          std::memcpy(value, &index->descriptor(), sizeof(IndexDescriptor));
          return DS_OK;
        }
      }
      return ERR_NO_SUCH_INDEX;
    case PROP_UPDATE_MODE:
      PutNumber(value, settings_.updateMode);
      return DS_OK;
    case PROP_PACKET_MODE:
      PutNumber(value, packetMode_);
      return DS_OK;
    case PROP_NO_DELETES:
      PutNumber(value, settings_.noDeletes ? 1 : 0);
      return DS_OK;
    case PROP_NO_INSERTS:
      PutNumber(value, settings_.noInserts ? 1 : 0);
      return DS_OK;
    case PROP_NO_EDITS:
      PutNumber(value, settings_.noEdits ? 1 : 0);
      return DS_OK;
    case PROP_KEEP_BLANKS:
      PutNumber(value, settings_.keepBlanks ? 1 : 0);
      return DS_OK;
    case PROP_CHANGES_MADE: {
      // The details are asked only while the number is still 0, and each asks its own details in
      // turn. The result is the first non-zero number found, not a sum: with 0 here and details
      // holding 0, 5 and 2, it is 5.
      uint32_t made = changesMade_;
      for (size_t i = 0; made == 0 && i < links_.size(); ++i) {
        links_[i].dataset->GetProperty(PROP_CHANGES_MADE, &made);
      }
      PutNumber(value, made);
      return DS_OK;
    }
    case PROP_LOAD_LIMIT_MB:
      PutNumber(value, settings_.loadLimitMiB);
      return DS_OK;
    default:
      return ERR_INVALID_PARAMETER;
  }
}

// The full name of a field: the names of its enclosing groups and its own
// joined by ".", array levels left out, cut to fit kFieldPathSize.
DSResult DSBASE::FieldPath(uint32_t fieldNumber, char* text) const {
  if (fieldNumber == 0 || fieldNumber > fieldCount()) return ERR_INVALID_PARAMETER;
  std::string path = fields_[fieldNumber - 1].FieldName;
  // Climbs from the field to the top level, putting each group's name in front. An array is
  // skipped but its own parent is still visited: QTY in array LINES in group ORDER gives
  // "ORDER.QTY". A parent number beyond the field list ends the climb with the path built so far.
  for (uint32_t parent = fields_[fieldNumber - 1].ParentNumber; parent != 0;
       parent = fields_[parent - 1].ParentNumber) {
    if (parent > fieldCount()) break;
    const FieldDescriptor& group = fields_[parent - 1];
    if (group.FieldType == FT_ARRAY) continue;
    path = std::string(group.FieldName) + "." + path;
  }
  // One byte is kept for the terminator. The cut falls at the end, so a path of 300 characters
  // loses its last 45, which belong to the innermost names.
  size_t length = std::min(path.size(), kFieldPathSize - 1);
  std::memcpy(text, path.data(), length);
  text[length] = '\0';
  return DS_OK;
}

// Goes through each detail's public SetProperty, which takes that detail's lock and passes the
// value on to its own details. The details' results don't reach the caller.
void DSBASE::PassOn(uint32_t property, uint32_t value) {
  for (Detail& detail : links_) detail.dataset->SetProperty(property, value);
}

DSResult DSBASE::SetProperty(uint32_t property, uint32_t value) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    Guard guard(lock_);
    return SetPropertyLocked(property, value);
  });
}

// Settings handed to PassOn hold for the whole tree of details; the others stay with this dataset.
// For switches, any non-zero value means on.
DSResult DSBASE::SetPropertyLocked(uint32_t property, uint32_t value) {
  const bool on = value != 0;
  switch (property) {
    case PROP_LOG_CHANGES:
      // Stored inverted: the property says logging is on, the member says it is off.
      loggingOff_ = !on;
      PassOn(property, value);
      return DS_OK;
    case PROP_READ_ONLY:
      settings_.readOnly = on;
      return DS_OK;
    case PROP_NO_CONSTRAINTS:
      settings_.constraintsOff = on;
      return DS_OK;
    case PROP_PARTIAL:
      // Only a dataset with a parked packet reader can take further packets.
      if (state_ == STATE_LOADING) return DS_OK;
      // Resume() is tried only in STATE_READY, and the state changes only if it succeeds. The
      // value given plays no part.
      if (state_ != STATE_READY || !loader_.Resume()) return ERR_NOT_APPLICABLE;
      state_ = STATE_LOADING;
      return DS_OK;
    case PROP_NO_AUTOINC:
      // Works one way: switching on forgets the autoincrement field, and a later 0 is accepted
      // without bringing it back.
      if (!on) return DS_OK;
      if (autoIncField_ == 0) return ERR_NOT_APPLICABLE;
      autoIncField_ = 0;
      return DS_OK;
    case PROP_ROWS_ONLY:
      settings_.rowsOnly = on;
      return DS_OK;
    case PROP_BLOB_LIMIT:
      settings_.blobLimit = value;
      return DS_OK;
    case PROP_DEFINED_FIELDS:
      settings_.reportDefinedFields = on;
      return DS_OK;
    case PROP_LINK_FLAGS:
      links_.AddFlags(value);
      return DS_OK;
    case PROP_CHANGE_VIEW: {
      // The view is kept in one byte, so 256 would otherwise turn into 0.
      if (value > 0xFF) return ERR_INVALID_PARAMETER;
      uint8_t view = static_cast<uint8_t>(value);
      // An unchanged view skips the rebuild. A new one is remembered even when no change index
      // exists yet; if one does, it must get the view before Build runs.
      if (view == changeView_) return DS_OK;
      changeView_ = view;
      if (changeIndex_ == nullptr) return DS_OK;
      changeIndex_->setView(view);
      return changeIndex_->Build(nullptr, nullptr);
    }
    case PROP_UPDATE_MODE:
      settings_.updateMode = value;
      return DS_OK;
    case PROP_PACKET_MODE:
      packetMode_ = value;
      PassOn(property, value);
      return DS_OK;
    case PROP_NO_DELETES:
      settings_.noDeletes = on;
      PassOn(property, value);
      return DS_OK;
    case PROP_NO_INSERTS:
      settings_.noInserts = on;
      PassOn(property, value);
      return DS_OK;
    case PROP_NO_EDITS:
      settings_.noEdits = on;
      PassOn(property, value);
      return DS_OK;
    case PROP_KEEP_BLANKS:
      settings_.keepBlanks = on;
      PassOn(property, value);
      return DS_OK;
    case PROP_CHANGES_MADE:
      // Passed on because GetProperty also looks into the details: a reset to 0 here alone could
      // still read as non-zero.
      changesMade_ = value;
      PassOn(property, value);
      return DS_OK;
    case PROP_LOAD_LIMIT_MB:
      settings_.loadLimitMiB = value;
      return DS_OK;
    default:
      // Read-only and unknown properties.
      return ERR_INVALID_PARAMETER;
  }
}

}  // namespace ds
