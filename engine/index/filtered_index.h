// DSIDXFILT: a cursor's private order that holds, in the order of the index
// it was made from, only the records that pass its conditions (filter
// expressions and callbacks). The dataset updates it on every change like
// any other index, so a filtered cursor walks and counts it at no extra cost.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "expr/condition_list.h"
#include "index/dsidx.h"

namespace ds {

// Blob values of records in the dataset's layout, for a blob LIKE in a
// condition: read from the dataset's blob store by the handle in the record.
class StoredBlobs final : public BlobValueSource {
 public:
  explicit StoredBlobs(const RecordTable* table) : table_(table) {}
  bool ReadBlobValue(const uint8_t* record, uint32_t fieldNumber, const uint8_t** bytes, size_t* length) override;

 private:
  const RecordTable* table_;
};

class DSIDXFILT final : public DSIDX {
 public:
  explicit DSIDXFILT(const RecordTable* table);

  // Empties the index and fills it again with the passing candidates: the
  // entries of `base` in its order (keyed, or both without key fields), or
  // else every current record in number order, sorted by the key. A
  // descriptor (when given) is set first.
  [[nodiscard]] DSResult Build(const IndexDescriptor* descriptor, DSIDX* base) override;
  // Each takes only passing records; a record that does not pass is not in
  // the index.
  [[nodiscard]] DSResult Add(uint32_t record) override;
  [[nodiscard]] DSResult Remove(uint32_t record) override;
  // A version that passes takes the place of one that did (or enters the
  // index); one that no longer passes leaves it.
  [[nodiscard]] DSResult Replace(uint32_t newRecord, uint32_t oldRecord) override;

  // The conditions. Adding compiles against the dataset's fields; neither
  // changes the entries: the caller rebuilds.
  [[nodiscard]] DSResult AddExpression(const void* blob, uint32_t size, uint32_t* id);
  [[nodiscard]] DSResult AddCallback(void* user, ConditionCallback callback, uint32_t* id);
  // ERR_NOT_APPLICABLE without conditions, ERR_OBJECT_NOT_FOUND for an id
  // that none has.
  [[nodiscard]] DSResult RemoveCondition(uint32_t id);
  bool HasConditions() const { return conditions_ && !conditions_->empty(); }

  // Whether stored record `record` passes every condition.
  bool Passes(uint32_t record);

 private:
  // Sizes the test buffer for the dataset's record layout, compiling the
  // conditions again when the layout changed.
  [[nodiscard]] DSResult FitRecordBuffer();
  ExpressionSchema Schema();
  ConditionList* Conditions();

  std::unique_ptr<ConditionList> conditions_;
  std::vector<uint8_t> record_;  // the record under test
  StoredBlobs blobs_;
};

}  // namespace ds
