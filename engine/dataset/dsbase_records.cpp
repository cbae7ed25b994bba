// Record operations of the dataset that cursors use.
#include <cstring>
#include <new>

#include "dataset/dsbase.h"

namespace ds {

namespace {
using Guard = std::lock_guard<OwnedMutex>;
}  // namespace

// Record numbers start at 1 and nextRecord_ is the first one not yet given out, so with
// nextRecord_ at 5 the valid numbers are 1 to 4.
DSResult DSBASE::ReadRecord(uint32_t record, uint8_t* buffer) {
  Guard guard(lock_);
  if (record == 0 || record >= nextRecord_) return ERR_OUT_OF_RANGE;
  // Without a buffer the record lands in the shared scratch_, whose content holds only until the
  // next use of it.
  storage_.ReadRecord(record, buffer != nullptr ? buffer : scratch_.data());
  return DS_OK;
}

// Field 0 stands for the record's state byte, delivered through flag; value is not touched then.
DSResult DSBASE::GetStoredValue(uint32_t record, uint32_t fieldNumber, void* value, uint8_t* flag) {
  Guard guard(lock_);
  if (record == 0 || record >= nextRecord_) return ERR_OUT_OF_RANGE;
  if (fieldNumber == 0) {
    if (flag != nullptr) *flag = storage_.State(record);
    return DS_OK;
  }
  if (fieldNumber > fieldCount()) return ERR_OUT_OF_RANGE;
  const FieldDescriptor& field = fields_[fieldNumber - 1];
  uint8_t nullFlag = storage_.NullFlags(record)[fieldNumber - 1];
  if (flag != nullptr) *flag = nullFlag;
  // A field of length 0 has no bytes to copy, so only its flag is reported. The copy doesn't
  // depend on the null flag, so the caller has to look at flag to know whether the value counts.
  if (value != nullptr && field.FieldLength != 0) {
    storage_.CopyValue(record, fieldNumber, static_cast<uint8_t*>(value));
  }
  return DS_OK;
}

// A null value blanks the field. Field 0 overwrites the state byte as given, and neither
// currentCount_ nor the indexes are adjusted here; that is left to the caller.
DSResult DSBASE::PutStoredValue(uint32_t record, uint32_t fieldNumber, const void* value) {
  Guard guard(lock_);
  if (record == 0 || record >= nextRecord_) return ERR_OUT_OF_RANGE;
  if (fieldNumber == 0) {
    if (value == nullptr) return ERR_INVALID_PARAMETER;
    storage_.State(record) = *static_cast<const uint8_t*>(value);
    return DS_OK;
  }
  if (fieldNumber > fieldCount()) return ERR_OUT_OF_RANGE;
  const FieldDescriptor& field = fields_[fieldNumber - 1];
  if (value != nullptr) {
    if (field.FieldLength != 0) {
      // Encode into the scratch first so a refused value leaves the record as it was.
      DSResult result = EncodeFieldValue(field, value, valueScratch_.data());
      // The null flag below is changed only after both encoding and storing have succeeded, so
      // flag and value stay in step.
      if (result == DS_OK) result = storage_.StoreValue(record, fieldNumber, valueScratch_.data());
      if (result != DS_OK) return result;
    }
    ApplyNullFlag(fields_, storage_.NullFlags(record), fieldNumber, NF_VALUE);
  } else {
    storage_.ClearValue(record, fieldNumber);
    ApplyNullFlag(fields_, storage_.NullFlags(record), fieldNumber, NF_BLANK);
  }
  return DS_OK;
}

// Works on the caller's record buffer if there is one, and recordNumber is then ignored. Otherwise
// it changes the stored record with that number.
DSResult DSBASE::SetNullFlag(uint8_t* record, uint32_t recordNumber, uint32_t fieldNumber, uint8_t flag) {
  Guard guard(lock_);
  if (fieldNumber == 0 || fieldNumber > fieldCount()) return ERR_OUT_OF_RANGE;
  if (record != nullptr) return SetRecordNullFlag(fields_, record, fieldNumber, flag);
  if (recordNumber == 0 || recordNumber >= nextRecord_) return ERR_OUT_OF_RANGE;
  // The stored path checks the flag itself before applying it; the buffer path leaves the flag to
  // SetRecordNullFlag and returns its result.
  if (flag > NF_UNCHANGED) return ERR_INVALID_PARAMETER;
  ApplyNullFlag(fields_, storage_.NullFlags(recordNumber), fieldNumber, flag);
  return DS_OK;
}

DSResult DSBASE::CheckRecord(uint32_t record) {
  Guard guard(lock_);
  if (record == 0 || record >= nextRecord_) return ERR_OUT_OF_RANGE;
  // In a delta, records in any state pass; elsewhere a record that exists but is no longer current
  // gives ERR_NOT_APPLICABLE, distinct from a number out of range.
  if (!isDelta_ && !IsCurrentState(storage_.State(record))) return ERR_NOT_APPLICABLE;
  return DS_OK;
}

}  // namespace ds
