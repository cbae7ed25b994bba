// Column-wise storage of a dataset's records: one state byte, one value per
// field column and one row of null flags per record slot. Slot r - 1 holds
// record r. New slots are zero-filled: state 0, every null flag 0.
//
// A string field wider than kInlineStringLimit keeps its strings in a text
// heap, its column holding one handle per slot. Readers see every value laid
// out as in a record buffer: a string's bytes after its NUL read as zero.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result_codes.h"
#include "storage/column_allocator.h"
#include "storage/field_descriptor.h"
#include "storage/text_heap.h"

namespace ds {

// Bytes of memory that a load may still take. One budget is shared by the
// storages of a dataset and its detail datasets while a packet loads, and by
// what else the load builds (text heaps, blobs, indexes, a decoded copy of
// the document), so a small packet cannot make them build gigabytes.
struct StorageBudget {
  uint64_t bytesLeft = 0;

  // Takes `bytes` from the budget; false, taking nothing, when it cannot pay.
  bool Take(uint64_t bytes) {
    if (bytes > bytesLeft) return false;
    bytesLeft -= bytes;
    return true;
  }
  // Gives back what a transient buffer took once it is gone.
  void GiveBack(uint64_t bytes) { bytesLeft += bytes; }
};

// String fields up to this many bytes, NUL included, keep fixed slots: a
// heap handle would take as much room as a short one saves.
inline constexpr uint32_t kInlineStringLimit = 32;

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
  StorageBudget* budget() const { return budget_; }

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
  uint8_t* NullFlags(uint32_t record) { return &nullRows_[size_t(record - 1) * fieldCount_]; }
  const uint8_t* NullFlags(uint32_t record) const { return &nullRows_[size_t(record - 1) * fieldCount_]; }

  // Whether field `fieldNumber` keeps its strings in a text heap, and the
  // bytes that heap has taken.
  bool HoldsText(uint32_t fieldNumber) const { return heaps_[fieldNumber - 1] != nullptr; }
  size_t TextHeapBytes(uint32_t fieldNumber) const {
    return HoldsText(fieldNumber) ? heaps_[fieldNumber - 1]->blockBytes() : 0;
  }
  // The stored value of a field, nullptr for one without bytes. A heap
  // string reads as its NUL-terminated bytes, which may be shorter than the
  // field. Valid until the storage is next changed.
  const uint8_t* Value(uint32_t record, uint32_t fieldNumber) const;
  // The slot of a field that does not hold text, for writing in place.
  uint8_t* MutableValue(uint32_t record, uint32_t fieldNumber);
  // Copies a value out as a record buffer holds it: FieldLength bytes.
  void CopyValue(uint32_t record, uint32_t fieldNumber, uint8_t* out) const;
  // Stores a value given as a record buffer holds it. ERR_NO_MEMORY, only
  // possible for a heap string, leaves the value as it was.
  DSResult StoreValue(uint32_t record, uint32_t fieldNumber, const uint8_t* value);
  // Stores `length` bytes of a string field (REQUIRES: length < FieldLength)
  // with its NUL and zeroes after it.
  DSResult StoreString(uint32_t record, uint32_t fieldNumber, const uint8_t* chars, size_t length);
  // Makes a value all zero bytes.
  void ClearValue(uint32_t record, uint32_t fieldNumber);

  // Assembles record `record` into a record buffer.
  void ReadRecord(uint32_t record, uint8_t* buffer) const;
  // Asks the processor to start loading the values and null flags of
  // `record` (1 … capacity) into the cache, for a reader that will want them
  // soon: records walked in an index's order lie scattered in the columns.
  // Only field `fieldNumber`'s value, unless it is 0.
  void Prefetch(uint32_t record, uint32_t fieldNumber = 0) const;
  // The same for the heap strings of `record`, whose handles a Prefetch a
  // few records earlier has brought in.
  void PrefetchText(uint32_t record, uint32_t fieldNumber = 0) const;
  // Spreads a record buffer over the storage of `record`. ERR_NO_MEMORY,
  // only possible when a heap string needs new room, leaves the record as
  // it was.
  DSResult WriteRecord(uint32_t record, const uint8_t* buffer);

  // Copies state, values and null flags of `source` into `target` and zeroes
  // the source's null flags. ERR_NO_MEMORY leaves both as they were.
  DSResult CopySlot(uint32_t target, uint32_t source);

  // Adds a column for the new last field of `fields`; every slot gets the
  // flag `flag` for it. On failure nothing changes.
  DSResult AppendColumn(std::span<const FieldDescriptor> fields, uint8_t flag);
  // Drops the columns of the fields after the first `keep`.
  void TruncateColumns(std::span<const FieldDescriptor> fields, uint32_t keep);

 private:
  // Of `slots`, as many as the budget still pays for, with the copy the
  // growth makes of the widest array on top.
  uint32_t Affordable(uint32_t slots) const;
  static bool KeepsInHeap(const FieldDescriptor& field);
  // Sets up the columns' widths and heaps for fields_.
  void LayOutColumns();
  TextHeap::Handle* HandleOf(uint32_t record, uint32_t i) {
    return reinterpret_cast<TextHeap::Handle*>(&columns_[i][size_t(record - 1) * sizeof(TextHeap::Handle)]);
  }
  const TextHeap::Handle* HandleOf(uint32_t record, uint32_t i) const {
    return const_cast<RecordStorage*>(this)->HandleOf(record, i);
  }
  // A string's bytes and length before its NUL.
  struct Text {
    const uint8_t* bytes;
    size_t length;
  };
  Text TextIn(const uint8_t* buffer, uint32_t i) const;
  Text StoredText(uint32_t record, uint32_t i) const;
  // Gives each heap string of `record` room for `textOf(i)`, the string the
  // caller is about to store in column i, so that the stores cannot fail.
  template <class TextOf>
  DSResult MakeTextRoom(uint32_t record, TextOf textOf);

  std::vector<FieldDescriptor> fields_;
  uint32_t fieldCount_ = 0;
  uint32_t capacity_ = 0;
  uint64_t slotBytes_ = 0;
  StorageBudget* budget_ = nullptr;
  ColumnBytes states_;
  std::vector<ColumnBytes> columns_;
  std::vector<uint32_t> widths_;                  // bytes per slot of each column
  std::vector<std::unique_ptr<TextHeap>> heaps_;  // nullptr for a fixed column
  std::vector<TextHeap::Handle> pending_;         // MakeTextRoom's new handles
  ColumnBytes nullRows_;
};

}  // namespace ds
