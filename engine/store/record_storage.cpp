/*
 * Keeps each field in an array of its own and moves whole records between these arrays and flat
 * buffers at the descriptors' offsets. Reset comes first, since it sets the fields that every size
 * derives from. The growth methods all end in Grow, which widens the arrays, then raises capacity_
 * and charges the budget. State, Value and NullFlags do not check the record number, so callers
 * must keep it within 1 to capacity_. Growth and column changes can move the arrays and so
 * invalidate pointers into them.
 */
#include "store/record_storage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace ds {

namespace {

constexpr uint32_t kLoadReserveExtra = 25;
constexpr uint32_t kUnknownRowCount = 100;
constexpr uint32_t kSingleRecordGrowth = 100;

// Makes `bytes` `size` long, the new part zero. Growth for loading is exact,
// so the storage holds what the capacity asks for; growth by single records
// reserves geometrically underneath, so that a million inserts do not copy
// the columns ten thousand times.
void WidenTo(ColumnBytes* bytes, size_t size, bool exact) {
  if (size <= bytes->size()) return;
  // With capacity 1000 and size 1100, exact growth reserves 1100 bytes, the other kind 1500.
  if (size > bytes->capacity()) bytes->reserve(exact ? size : std::max(size, bytes->capacity() + bytes->capacity() / 2));
  bytes->resize(size);
}

}  // namespace

void RecordStorage::Reset(std::span<const FieldDescriptor> fields) {
  fields_.assign(fields.begin(), fields.end());
  fieldCount_ = static_cast<uint32_t>(fields.size());
  capacity_ = 0;
  states_.clear();
  // clear alone keeps the memory; the columns need no such call because their vectors are
  // destroyed.
  states_.shrink_to_fit();
  nullRows_.clear();
  nullRows_.shrink_to_fit();
  columns_.clear();
  columns_.resize(fieldCount_);
  ComputeSlotBytes();
}

void RecordStorage::ComputeSlotBytes() {
  // One state byte plus one flag per field: two fields of 4 and 10 bytes make a slot of 1 + 2 + 14
  // = 17 bytes.
  slotBytes_ = 1 + uint64_t(fieldCount_);
  for (const FieldDescriptor& field : fields_) slotBytes_ += field.FieldLength;
}

uint32_t RecordStorage::Affordable(uint32_t slots) const {
  if (budget_ == nullptr || slotBytes_ == 0) return slots;
  // Rounds down to whole slots: 100 bytes left at 17 per slot pay for 5. The result never exceeds
  // `slots`, so the cast loses nothing.
  return static_cast<uint32_t>(std::min<uint64_t>(slots, budget_->bytesLeft / slotBytes_));
}

DSResult RecordStorage::Grow(uint32_t slots, bool exact) {
  if (slots == 0) return DS_OK;
  uint64_t wanted = uint64_t(capacity_) + slots;
  // The limit leaves room in 32 bits for the record number that follows the last slot.
  if (wanted > UINT32_MAX - 1 || Affordable(slots) < slots) return ERR_NO_MEMORY;
  try {
    WidenTo(&states_, wanted, exact);
    WidenTo(&nullRows_, wanted * fieldCount_, exact);
    for (uint32_t i = 0; i < fieldCount_; ++i) {
      if (fields_[i].FieldLength != 0) WidenTo(&columns_[i], wanted * fields_[i].FieldLength, exact);
    }
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  } catch (const std::length_error&) {
    return ERR_NO_MEMORY;
  }
  // A failure above leaves some arrays longer than the capacity, which is
  // harmless: only slots below the capacity are ever used.
  capacity_ = static_cast<uint32_t>(wanted);
  // Charged only after every array has grown, so a failed attempt costs the budget nothing.
  if (budget_ != nullptr) budget_->bytesLeft -= uint64_t(slots) * slotBytes_;
  return DS_OK;
}

DSResult RecordStorage::ReserveForLoad(uint32_t nextRecord, int64_t rowCount) {
  uint64_t rows = rowCount < 0 ? kUnknownRowCount : uint64_t(rowCount);
  // For nextRecord 1 and 10 rows this is 35 slots. The 64-bit sum cannot wrap even for the largest
  // row count.
  uint64_t wanted = uint64_t(nextRecord) - 1 + rows + kLoadReserveExtra;
  if (wanted <= capacity_) return DS_OK;
  if (wanted > UINT32_MAX - 1) return ERR_NO_MEMORY;
  // When nothing is affordable this is Grow(0), which succeeds without adding a slot.
  return Grow(Affordable(static_cast<uint32_t>(wanted - capacity_)));
}

DSResult RecordStorage::GrowAfterLoadedRow(uint32_t nextRecord) {
  // Growth starts while the last slot is still free: at capacity 35, record number 35 already
  // triggers it.
  if (nextRecord < capacity_) return DS_OK;
  uint32_t slots = capacity_ > 1000 ? capacity_ / 2 : capacity_;
  // The minimum of 1 lets an empty storage start growing, as doubling 0 would add nothing.
  return Grow(Affordable(std::max<uint32_t>(slots, 1)));
}

DSResult RecordStorage::GrowForSingleRecord(uint32_t nextRecord) {
  if (nextRecord < capacity_) return DS_OK;
  // Not trimmed to the budget: either all 100 slots are added or the call fails.
  return Grow(kSingleRecordGrowth, false);
}

uint8_t* RecordStorage::Value(uint32_t record, uint32_t fieldNumber) {
  const FieldDescriptor& field = fields_[fieldNumber - 1];
  // A field without bytes has an empty column, so there is no element to point at.
  if (field.FieldLength == 0) return nullptr;
  return &columns_[fieldNumber - 1][size_t(record - 1) * field.FieldLength];
}

const uint8_t* RecordStorage::Value(uint32_t record, uint32_t fieldNumber) const {
  return const_cast<RecordStorage*>(this)->Value(record, fieldNumber);
}

void RecordStorage::ReadRecord(uint32_t record, uint8_t* buffer) const {
  for (uint32_t i = 0; i < fieldCount_; ++i) {
    const FieldDescriptor& field = fields_[i];
    if (field.FieldLength != 0) {
      std::memcpy(buffer + field.FieldOffset, Value(record, i + 1), field.FieldLength);
    }
  }
  // The flags form one run in the buffer, starting at the first field's NullOffset; without fields
  // there is no fields_[0] to ask.
  if (fieldCount_ != 0) std::memcpy(buffer + fields_[0].NullOffset, NullFlags(record), fieldCount_);
}

void RecordStorage::Prefetch(uint32_t record) const {
  constexpr size_t kCacheLine = 64;
  for (uint32_t i = 0; i < fieldCount_; ++i) {
    const uint32_t length = fields_[i].FieldLength;
    if (length == 0) continue;
    const uint8_t* value = &columns_[i][size_t(record - 1) * length];
    for (size_t offset = 0; offset < length; offset += kCacheLine) __builtin_prefetch(value + offset);
    // A value need not start on a cache line: 100 bytes starting at byte 60 of a line touch three
    // lines, while the loop's two steps reach only the first two.
    __builtin_prefetch(value + length - 1);
  }
  __builtin_prefetch(NullFlags(record));
}

void RecordStorage::WriteRecord(uint32_t record, const uint8_t* buffer) {
  for (uint32_t i = 0; i < fieldCount_; ++i) {
    const FieldDescriptor& field = fields_[i];
    if (field.FieldLength != 0) {
      std::memcpy(Value(record, i + 1), buffer + field.FieldOffset, field.FieldLength);
    }
  }
  if (fieldCount_ != 0) std::memcpy(NullFlags(record), buffer + fields_[0].NullOffset, fieldCount_);
}

void RecordStorage::CopySlot(uint32_t target, uint32_t source) {
  State(target) = State(source);
  for (uint32_t i = 0; i < fieldCount_; ++i) {
    if (fields_[i].FieldLength != 0) {
      std::memcpy(Value(target, i + 1), Value(source, i + 1), fields_[i].FieldLength);
    }
  }
  if (fieldCount_ != 0) {
    std::memcpy(NullFlags(target), NullFlags(source), fieldCount_);
    // Only the flags of the source are cleared; its state and values stay as they were.
    std::memset(NullFlags(source), 0, fieldCount_);
  }
}

DSResult RecordStorage::AppendColumn(std::span<const FieldDescriptor> fields, uint8_t flag) {
  const uint32_t newCount = static_cast<uint32_t>(fields.size());
  const FieldDescriptor& added = fields.back();
  try {
    // Both arrays are built as locals, so running out of memory here leaves the members untouched.
    ColumnBytes column(size_t(capacity_) * added.FieldLength);
    ColumnBytes nullRows(size_t(capacity_) * newCount);
    for (uint32_t slot = 0; slot < capacity_; ++slot) {
      // Every row moves because the stride changes: going from 2 to 3 fields, the row of slot 4
      // moves from offset 8 to 12.
      uint8_t* row = &nullRows[size_t(slot) * newCount];
      if (fieldCount_ != 0) std::memcpy(row, &nullRows_[size_t(slot) * fieldCount_], fieldCount_);
      row[newCount - 1] = flag;
    }
    // Comes before the swap because it can still throw, while the swap cannot.
    columns_.push_back(std::move(column));
    nullRows_.swap(nullRows);
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  fields_.assign(fields.begin(), fields.end());
  fieldCount_ = newCount;
  ComputeSlotBytes();
  return DS_OK;
}

void RecordStorage::TruncateColumns(std::span<const FieldDescriptor> fields, uint32_t keep) {
  if (keep >= fieldCount_) return;
  ColumnBytes nullRows(size_t(capacity_) * keep);
  // With `keep` 0 the new array is empty and must not be indexed.
  for (uint32_t slot = 0; slot < capacity_ && keep != 0; ++slot) {
    std::memcpy(&nullRows[size_t(slot) * keep], &nullRows_[size_t(slot) * fieldCount_], keep);
  }
  nullRows_.swap(nullRows);
  columns_.resize(keep);
  // Follows the copy loop, which still needs the old fieldCount_ as the stride of the old rows.
  fields_.assign(fields.begin(), fields.begin() + keep);
  fieldCount_ = keep;
  ComputeSlotBytes();
}

}  // namespace ds
