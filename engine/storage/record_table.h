// RecordTable: the part of a dataset that its indexes read: the field
// layout, the stored records with their states, the blob values and the
// change log. The dataset derives from it and is the only writer; an index
// holds a pointer to it and sees nothing else of the dataset.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "storage/blob_store.h"
#include "storage/change_log.h"
#include "storage/field_descriptor.h"
#include "storage/field_layout.h"
#include "storage/record_state.h"
#include "storage/record_storage.h"

namespace ds {

class RecordTable {
 public:
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;

  // The expanded field list, laid out.
  std::span<const FieldDescriptor> fields() const { return fields_; }
  uint32_t fieldCount() const { return static_cast<uint32_t>(fields_.size()); }
  uint32_t recordSize() const { return layout_.recordSize; }
  // Record numbers below this one have been stored.
  uint32_t nextRecordNumber() const { return nextRecord_; }
  uint32_t currentRecordCount() const { return currentCount_; }
  uint8_t RecordState(uint32_t record) const { return storage_.State(record); }
  bool isDelta() const { return isDelta_; }
  bool loggingOn() const { return !loggingOff_; }
  // The locale of string comparisons (0: the default).
  uint32_t locale() const { return locale_; }
  const RecordStorage& storage() const { return storage_; }
  BlobStore* blobs() const { return blobs_.get(); }
  // The change log, nullptr when there is none.
  const ChangeLog* changeLog() const { return log_.get(); }
  uint32_t ChangeLogLength() const { return log_ ? static_cast<uint32_t>(log_->size()) : 0; }

 protected:
  RecordTable() = default;
  ~RecordTable() = default;

  std::vector<FieldDescriptor> fields_;  // the expanded field list
  RecordLayout layout_;
  RecordStorage storage_;
  std::unique_ptr<ChangeLog> log_;
  std::unique_ptr<BlobStore> blobs_;
  uint32_t currentCount_ = 0;
  uint32_t nextRecord_ = 1;
  bool isDelta_ = false;
  bool loggingOff_ = false;
  uint32_t locale_ = 0;
};

}  // namespace ds
