// The dataset's numbered properties.
#include <cstring>
#include <string>

#include "dataset/dsbase.h"
#include "index/dsidx.h"
#include "packet/packet_interfaces.h"

namespace ds {

namespace {

using Guard = std::lock_guard<OwnedMutex>;

void PutNumber(void* value, uint32_t number) { std::memcpy(value, &number, sizeof(number)); }

uint32_t TakeNumber(const void* value) {
  uint32_t number;
  std::memcpy(&number, value, sizeof(number));
  return number;
}

}  // namespace

DSResult DSBASE::GetProperty(uint32_t property, void* value) {
  Guard guard(lock_);
  if (property > PROP_LOAD_LIMIT_MB || property == PROP_UNUSED_14) return ERR_INVALID_PARAMETER;
  if (value == nullptr) return DS_OK;
  return GetPropertyLocked(property, value);
}

DSResult DSBASE::GetPropertyLocked(uint32_t property, void* value) {
  switch (property) {
    case PROP_LOG_CHANGES:
      PutNumber(value, loggingOff_ ? 0 : 1);
      return DS_OK;
    case PROP_READ_ONLY:
      PutNumber(value, readOnly_ ? 1 : 0);
      return DS_OK;
    case PROP_CHANGE_COUNT:
      PutNumber(value, NetChangeCount());
      return DS_OK;
    case PROP_NO_CONSTRAINTS:
      PutNumber(value, constraintsOff_ ? 1 : 0);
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
      PutNumber(value, rowsOnly_ ? 1 : 0);
      return DS_OK;
    case PROP_BLOB_LIMIT:
      PutNumber(value, blobLimit_);
      return DS_OK;
    case PROP_SAVEPOINT: {
      uint32_t token = 0;
      DSResult result = log_ ? log_->TakeSavepoint(&token) : DS_OK;
      if (result == DS_OK) PutNumber(value, token);
      return result;
    }
    case PROP_DEFINED_FIELDS:
      PutNumber(value, reportDefinedFields_ ? 1 : 0);
      return DS_OK;
    case PROP_LINK_FLAGS:
      PutNumber(value, linkFlags_);
      return DS_OK;
    case PROP_FIELD_PATH:
      return FieldPath(TakeNumber(value), static_cast<char*>(value));
    case PROP_PARENT_FIELD: {
      uint32_t field = TakeNumber(value);
      if (field == 0 || field > fieldCount()) return ERR_INVALID_PARAMETER;
      PutNumber(value, fields_[field - 1].ParentNumber);
      return DS_OK;
    }
    case PROP_CHANGE_VIEW:
      PutNumber(value, changeView_);
      return DS_OK;
    case PROP_KEY_INDEX:
      for (const std::unique_ptr<DSIDX>& index : indexes_) {
        if (index->IsShared() && index->descriptor().Unique != 0) {
          std::memcpy(value, &index->descriptor(), sizeof(IndexDescriptor));
          return DS_OK;
        }
      }
      return ERR_NO_SUCH_INDEX;
    case PROP_UPDATE_MODE:
      PutNumber(value, updateMode_);
      return DS_OK;
    case PROP_PACKET_MODE:
      PutNumber(value, packetMode_);
      return DS_OK;
    case PROP_NO_DELETES:
      PutNumber(value, noDeletes_ ? 1 : 0);
      return DS_OK;
    case PROP_NO_INSERTS:
      PutNumber(value, noInserts_ ? 1 : 0);
      return DS_OK;
    case PROP_NO_EDITS:
      PutNumber(value, noEdits_ ? 1 : 0);
      return DS_OK;
    case PROP_KEEP_BLANKS:
      PutNumber(value, keepBlanks_ ? 1 : 0);
      return DS_OK;
    case PROP_CHANGES_MADE: {
      uint32_t made = changesMade_;
      for (size_t i = 0; made == 0 && i < details_.size(); ++i) {
        details_[i].dataset->GetProperty(PROP_CHANGES_MADE, &made);
      }
      PutNumber(value, made);
      return DS_OK;
    }
    case PROP_LOAD_LIMIT_MB:
      PutNumber(value, loadLimitMiB_);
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
  for (uint32_t parent = fields_[fieldNumber - 1].ParentNumber; parent != 0;
       parent = fields_[parent - 1].ParentNumber) {
    if (parent > fieldCount()) break;
    const FieldDescriptor& group = fields_[parent - 1];
    if (group.FieldType == FT_ARRAY) continue;
    path = std::string(group.FieldName) + "." + path;
  }
  size_t length = std::min(path.size(), kFieldPathSize - 1);
  std::memcpy(text, path.data(), length);
  text[length] = '\0';
  return DS_OK;
}

void DSBASE::PassOn(uint32_t property, uint32_t value) {
  for (Detail& detail : details_) detail.dataset->SetProperty(property, value);
}

DSResult DSBASE::SetProperty(uint32_t property, uint32_t value) {
  Guard guard(lock_);
  return SetPropertyLocked(property, value);
}

DSResult DSBASE::SetPropertyLocked(uint32_t property, uint32_t value) {
  const bool on = value != 0;
  switch (property) {
    case PROP_LOG_CHANGES:
      loggingOff_ = !on;
      PassOn(property, value);
      return DS_OK;
    case PROP_READ_ONLY:
      readOnly_ = on;
      return DS_OK;
    case PROP_NO_CONSTRAINTS:
      constraintsOff_ = on;
      return DS_OK;
    case PROP_PARTIAL:
      // Only a dataset with a parked packet reader can take further packets.
      if (state_ == STATE_LOADING) return DS_OK;
      if (!parkedReader_ || state_ != STATE_READY) return ERR_NOT_APPLICABLE;
      activeReader_ = std::move(parkedReader_);
      state_ = STATE_LOADING;
      return DS_OK;
    case PROP_NO_AUTOINC:
      if (!on) return DS_OK;
      if (autoIncField_ == 0) return ERR_NOT_APPLICABLE;
      autoIncField_ = 0;
      return DS_OK;
    case PROP_ROWS_ONLY:
      rowsOnly_ = on;
      return DS_OK;
    case PROP_BLOB_LIMIT:
      blobLimit_ = value;
      return DS_OK;
    case PROP_DEFINED_FIELDS:
      reportDefinedFields_ = on;
      return DS_OK;
    case PROP_LINK_FLAGS:
      linkFlags_ |= value;
      return DS_OK;
    case PROP_CHANGE_VIEW: {
      if (value > 0xFF) return ERR_INVALID_PARAMETER;
      uint8_t view = static_cast<uint8_t>(value);
      if (view == changeView_) return DS_OK;
      changeView_ = view;
      if (changeIndex_ == nullptr) return DS_OK;
      changeIndex_->setView(view);
      return changeIndex_->Build(nullptr, nullptr);
    }
    case PROP_UPDATE_MODE:
      updateMode_ = value;
      return DS_OK;
    case PROP_PACKET_MODE:
      packetMode_ = value;
      PassOn(property, value);
      return DS_OK;
    case PROP_NO_DELETES:
      noDeletes_ = on;
      PassOn(property, value);
      return DS_OK;
    case PROP_NO_INSERTS:
      noInserts_ = on;
      PassOn(property, value);
      return DS_OK;
    case PROP_NO_EDITS:
      noEdits_ = on;
      PassOn(property, value);
      return DS_OK;
    case PROP_KEEP_BLANKS:
      keepBlanks_ = on;
      PassOn(property, value);
      return DS_OK;
    case PROP_CHANGES_MADE:
      changesMade_ = value;
      PassOn(property, value);
      return DS_OK;
    case PROP_LOAD_LIMIT_MB:
      loadLimitMiB_ = value;
      return DS_OK;
    default:
      // Read-only and unknown properties.
      return ERR_INVALID_PARAMETER;
  }
}

}  // namespace ds
