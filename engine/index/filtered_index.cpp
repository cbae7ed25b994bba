/*
 * Narrows an index to the records that pass a list of conditions. Filling goes through the
 * overridden Add, and Add, Remove and Replace all ask Passes, which copies the stored record into
 * one reused buffer and runs the conditions on it. That buffer must match the table's record size,
 * so it is fitted before a build, before an expression is compiled and when a test finds the size
 * changed.
 */
#include "index/filtered_index.h"

#include <new>

#include "base/allocation_failure.h"
#include "base/unaligned.h"
#include "storage/record_table.h"

namespace ds {

namespace {

// A filtered order of a large dataset starts with room for a fifth of the
// records, as a search usually keeps few; it grows as records pass.
constexpr uint32_t kSmallDataset = 500;

}  // namespace

bool StoredBlobs::ReadBlobValue(const uint8_t* record, uint32_t fieldNumber, const uint8_t** bytes, size_t* length) {
  const std::span<const FieldDescriptor> fields = table_->fields();
  if (fieldNumber == 0 || fieldNumber > fields.size()) return false;
  const FieldDescriptor& field = fields[fieldNumber - 1];
  if (field.FieldType != FT_BLOB || record[field.NullOffset] != NF_VALUE) return false;
  const uint32_t handle = LoadU32(record + field.FieldOffset);
  // Handle 0 and handles with the top bit set are never looked up; the caller gets false and its
  // outputs stay untouched.
  if (handle == 0 || (handle & 0x80000000) != 0 || table_->blobs() == nullptr) return false;
  const std::vector<uint8_t>* blob = table_->blobs()->Get(handle);
  if (blob == nullptr) return false;
  *bytes = blob->data();
  *length = blob->size();
  return true;
}

DSIDXFILT::DSIDXFILT(const RecordTable* table) : DSIDX(table, INDEX_FILTERED), blobs_(table) {
  setPrivate(true);
  // Makes Populate prefetch the records a few entries ahead when it fills from a base, since each
  // one is read for its test.
  readsCandidates_ = true;
}

ExpressionSchema DSIDXFILT::Schema() { return ExpressionSchema{table_->fields(), table_->locale(), &blobs_}; }

ConditionList* DSIDXFILT::Conditions() {
  if (!conditions_) conditions_.reset(new (std::nothrow) ConditionList());
  return conditions_.get();
}

DSResult DSIDXFILT::FitRecordBuffer() {
  const uint32_t size = table_->recordSize();
  if (record_.size() == size) return DS_OK;
  // An empty buffer means a first sizing, which needs no recompiling.
  const bool refit = !record_.empty();
  if (!AllocationSucceeded([&] { record_.assign(size, 0); })) {
    record_.clear();
    return ERR_NO_MEMORY;
  }
  // Expressions read fields at the offsets they were compiled for.
  if (refit && conditions_) return conditions_->Recompile(Schema());
  return DS_OK;
}

bool DSIDXFILT::Passes(uint32_t record) {
  if (!HasConditions()) return true;
  // Record numbers start at 1, so 0 and numbers beyond the storage's capacity fail before anything
  // is read.
  if (record == 0 || record > table_->storage().capacity()) return false;
  if (record_.size() != table_->recordSize() && FitRecordBuffer() != DS_OK) return false;
  table_->storage().ReadRecord(record, record_.data());
  return conditions_->Test(record_.data());
}

DSResult DSIDXFILT::Build(const IndexDescriptor* descriptor, DSIDX* base) {
  // Either refusal leaves the index as it was.
  DSResult result = FitRecordBuffer();
  if (result != DS_OK) return result;
  if (descriptor != nullptr) {
    result = SetDescriptor(*descriptor);
    if (result != DS_OK) return result;
  }
  Clear();
  const uint32_t records = table_->currentRecordCount();
  // 500 records get room for 500 plus kRoomExtra, 1000 only for 200 plus kRoomExtra.
  const uint32_t room = (records > kSmallDataset ? records / 5 : records) + kRoomExtra;
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        // The swap frees the old array before the new one is allocated. Populate then finds
        // positions_ filled and skips its own sizing for every candidate.
        std::vector<uint32_t>().swap(positions_);
        positions_.resize(size_t{room} + 2);
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  // DSIDX::Build drops the base of an unkeyed index and would fill by record number, so an unkeyed
  // ordinary base is handled below. The null descriptor makes it reuse the one set above.
  if (HasKey() || base == nullptr || base == this || base->kind() != INDEX_ORDINARY || base->HasKey()) {
    return DSIDX::Build(nullptr, base);
  }
  // An order without key fields keeps the sequence of the unkeyed order it
  // filters, so that rows keep their places when the filter goes.
  appending_ = true;
  result = Populate(base);
  appending_ = false;
  if (result == DS_OK) result = RebuildGroups();
  if (result != DS_OK) Clear();
  return result;
}

DSResult DSIDXFILT::Add(uint32_t record) { return Passes(record) ? DSIDX::Add(record) : DS_OK; }

DSResult DSIDXFILT::Remove(uint32_t record) {
  // The test reads the stored bytes, so the record must still hold the values it was indexed with,
  // or its entry stays behind.
  if (!Passes(record)) return DS_OK;
  DSResult result = DSIDX::Remove(record);
  return result == ERR_NOT_APPLICABLE ? DS_OK : result;
}

DSResult DSIDXFILT::Replace(uint32_t newRecord, uint32_t oldRecord) {
  const bool newPasses = Passes(newRecord);
  const bool oldPasses = Passes(oldRecord);
  if (newPasses && oldPasses) {
    DSResult result = DSIDX::Replace(newRecord, oldRecord);
    // An old version that DSIDX cannot replace does not keep the new one out: it is added instead.
    return result == ERR_NOT_APPLICABLE ? DSIDX::Add(newRecord) : result;
  }
  if (newPasses) return DSIDX::Add(newRecord);
  if (oldPasses) {
    DSResult result = DSIDX::Remove(oldRecord);
    return result == ERR_NOT_APPLICABLE ? DS_OK : result;
  }
  return DS_OK;
}

DSResult DSIDXFILT::AddExpression(const void* blob, uint32_t size, uint32_t* id) {
  // Fitting first recompiles existing conditions after a layout change, so old and new expressions
  // share the same offsets.
  DSResult result = FitRecordBuffer();
  if (result != DS_OK) return result;
  ConditionList* conditions = Conditions();
  if (conditions == nullptr) return ERR_NO_MEMORY;
  return conditions->AddExpression(EXPR_FILTER, blob, size, Schema(), id);
}

DSResult DSIDXFILT::AddCallback(void* user, ConditionCallback callback, uint32_t* id) {
  ConditionList* conditions = Conditions();
  if (conditions == nullptr) return ERR_NO_MEMORY;
  return conditions->AddCallback(user, callback, id);
}

DSResult DSIDXFILT::RemoveCondition(uint32_t id) {
  if (!conditions_) return ERR_NOT_APPLICABLE;
  DSResult result = conditions_->Remove(id);
  // With the list gone, Passes accepts every record without reading it.
  if (result == DS_OK && conditions_->empty()) conditions_.reset();
  return result;
}

}  // namespace ds
