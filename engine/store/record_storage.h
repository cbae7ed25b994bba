// Column-wise storage of a dataset's records: one state byte, one value per
// field column and one row of null flags per record slot. Slot r - 1 holds
// record r. New slots are zero-filled: state 0, every null flag 0.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result_codes.h"
#include "store/column_allocator.h"
#include "store/field_descriptor.h"

namespace ds {

// Bytes of record storage that a load may still add. One budget is shared by
// the storages of a dataset and its detail datasets while a packet loads, so
// a small packet cannot make them build gigabytes of blank records.
struct StorageBudget {
  uint64_t bytesLeft = 0;
};

class RecordStorage {
 public:
  // Forgets every slot and sets the fields the columns follow.
  void Reset(std::span<const FieldDescriptor> fields);

  uint32_t capacity() const { return capacity_; }
  // Bytes one slot takes: its state, null flags and values.
  uint64_t SlotBytes() const { return slotBytes_; }

  // While `budget` is set (nullptr: none), growth is charged to it and what
  // it cannot pay for is not built.
  void setBudget(StorageBudget* budget) { budget_ = budget; }

  // Adds `slots` zero-filled slots; ERR_NO_MEMORY leaves the capacity as it
  // was, also when the budget cannot pay for them. Without `exact` the memory
  // underneath grows geometrically.
  DSResult Grow(uint32_t slots, bool exact = true);

  // Room for a packet of `rowCount` rows (negative: unknown, counted as 100)
  // plus 25, counted from `nextRecord`; less when the budget cannot pay for
  // it all, since the reservation is only a guess.
  DSResult ReserveForLoad(uint32_t nextRecord, int64_t rowCount);
  // Growth after a loaded row, once the next record number reaches the
  // capacity: by the capacity, or by half of it above 1000 slots, or by what
  // the budget still pays for. The row that finds no slot fails, not this.
  DSResult GrowAfterLoadedRow(uint32_t nextRecord);
  // Growth before a single record is stored: by 100 slots.
  DSResult GrowForSingleRecord(uint32_t nextRecord);

  uint8_t& State(uint32_t record) { return states_[record - 1]; }
  uint8_t State(uint32_t record) const { return states_[record - 1]; }
  uint8_t* Value(uint32_t record, uint32_t fieldNumber);
  const uint8_t* Value(uint32_t record, uint32_t fieldNumber) const;
  uint8_t* NullFlags(uint32_t record) { return &nullRows_[size_t(record - 1) * fieldCount_]; }
  const uint8_t* NullFlags(uint32_t record) const { return &nullRows_[size_t(record - 1) * fieldCount_]; }

  // Assembles record `record` into a record buffer, and spreads one over it.
  void ReadRecord(uint32_t record, uint8_t* buffer) const;
  // Asks the processor to start loading the values and null flags of
  // `record` (1 … capacity) into the cache, for a reader that will want them
  // soon: records walked in an index's order lie scattered in the columns.
  void Prefetch(uint32_t record) const;
  void WriteRecord(uint32_t record, const uint8_t* buffer);

  // Copies state, values and null flags of `source` into `target` and zeroes
  // the source's null flags.
  void CopySlot(uint32_t target, uint32_t source);

  // Adds a column for the new last field of `fields`; every slot gets the
  // flag `flag` for it. On failure nothing changes.
  DSResult AppendColumn(std::span<const FieldDescriptor> fields, uint8_t flag);
  // Drops the columns of the fields after the first `keep`.
  void TruncateColumns(std::span<const FieldDescriptor> fields, uint32_t keep);

 private:
  // Of `slots`, as many as the budget still pays for.
  uint32_t Affordable(uint32_t slots) const;
  void ComputeSlotBytes();

  std::vector<FieldDescriptor> fields_;
  uint32_t fieldCount_ = 0;
  uint32_t capacity_ = 0;
  uint64_t slotBytes_ = 0;
  StorageBudget* budget_ = nullptr;
  ColumnBytes states_;
  std::vector<ColumnBytes> columns_;
  ColumnBytes nullRows_;
};

}  // namespace ds
