/*
 * Keeps records column by column: each field has its own array, and each slot also has one state
 * byte and one row of null flags. Record and field numbers start at 1. A string too long to sit
 * inline lives in its field's text heap, and its column then holds just a handle. Reset comes
 * first and leaves no slots; one of the growth methods must raise the capacity before a record is
 * touched, since the accessors do not check numbers against it. Writing or copying a whole record
 * secures all text room first, so a failure leaves the target record as it was.
 */
#include "storage/record_storage.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/allocation_failure.h"

namespace ds {

namespace {

// Spare slots beyond the announced rows: after the last of them nextRecord is still below the
// capacity, so GrowAfterLoadedRow has nothing to do when the count was right.
constexpr uint32_t kLoadReserveExtra = 25;
constexpr uint32_t kUnknownRowCount = 100;
constexpr uint32_t kSingleRecordGrowth = 100;

// Makes `bytes` `size` long, the new part zero. Growth for loading is exact,
// so the storage holds what the capacity asks for; growth by single records
// reserves geometrically underneath, so that a million inserts do not copy
// the columns ten thousand times.
void WidenTo(ColumnBytes* bytes, size_t size, bool exact) {
  if (size <= bytes->size()) return;
  // With capacity 1000 and size 1100, exact growth reserves 1100 bytes and the other kind 1500.
  // The vector's size is 1100 either way.
  if (size > bytes->capacity())
    bytes->reserve(exact ? size : std::max(size, bytes->capacity() + bytes->capacity() / 2));
  bytes->resize(size);
}

}  // namespace

void RecordStorage::Reset(std::span<const FieldDescriptor> fields) {
  fields_.assign(fields.begin(), fields.end());
  fieldCount_ = static_cast<uint32_t>(fields.size());
  capacity_ = 0;
  states_.clear();
  states_.shrink_to_fit();
  nullRows_.clear();
  nullRows_.shrink_to_fit();
  columns_.clear();
  columns_.resize(fieldCount_);
  // The heaps must go before LayOutColumns, which creates a heap only where there is none and
  // would otherwise carry old text into the new layout.
  heaps_.clear();
  LayOutColumns();
}

bool RecordStorage::KeepsInHeap(const FieldDescriptor& field) {
  // A heap string needs room for FieldLength + 1 bytes, its NUL included, so FieldLength has to
  // stay below kMaxRoom. Longer strings are kept inline at full length.
  return field.FieldType == FT_STRING && field.FieldLength > kInlineStringLimit &&
         field.FieldLength < TextHeap::kMaxRoom;
}

void RecordStorage::LayOutColumns() {
  widths_.resize(fieldCount_);
  heaps_.resize(fieldCount_);
  pending_.resize(fieldCount_);
  // The price of one slot: a state byte, a null flag per field and every column's width. Text held
  // in heaps is not part of it.
  slotBytes_ = 1 + uint64_t(fieldCount_);
  for (uint32_t i = 0; i < fieldCount_; ++i) {
    const bool text = KeepsInHeap(fields_[i]);
    if (text && heaps_[i] == nullptr) heaps_[i] = std::make_unique<TextHeap>();
    widths_[i] = text ? sizeof(TextHeap::Handle) : fields_[i].FieldLength;
    slotBytes_ += widths_[i];
  }
}

// A growth copies one array at a time, each while its old bytes still exist:
// for a moment the storage holds the widest array twice. The budget pays for
// that moment too, so that a load never holds more than its budget allows.
uint32_t RecordStorage::Affordable(uint32_t slots) const {
  if (budget_ == nullptr || slotBytes_ == 0) return slots;
  uint64_t widest = std::max<uint64_t>(1, fieldCount_);  // the states, the null flags
  for (uint32_t i = 0; i < fieldCount_; ++i) widest = std::max<uint64_t>(widest, widths_[i]);
  const uint64_t copied = uint64_t(capacity_) * widest;
  if (budget_->bytesLeft <= copied) return 0;
  // With 100 slots, a widest array of 40 bytes per slot, slotBytes_ 60 and 10 000 bytes left, 4000
  // are set aside for the copy and (10 000 - 4000) / 60 = 100 slots can be had, even if 200 were
  // asked for.
  return static_cast<uint32_t>(std::min<uint64_t>(slots, (budget_->bytesLeft - copied) / slotBytes_));
}

DSResult RecordStorage::Grow(uint32_t slots, bool exact) {
  if (slots == 0) return DS_OK;
  uint64_t wanted = uint64_t(capacity_) + slots;
  // All or nothing: callers that accept fewer slots pass the count through Affordable first. The
  // sum is made in 64 bits so that it cannot wrap before this test.
  if (wanted > UINT32_MAX - 1 || Affordable(slots) < slots) return ERR_NO_MEMORY;
  const DSResult widened = NoMemoryOnAllocationFailure([&] {
    WidenTo(&states_, wanted, exact);
    WidenTo(&nullRows_, wanted * fieldCount_, exact);
    for (uint32_t i = 0; i < fieldCount_; ++i) {
      if (widths_[i] != 0) WidenTo(&columns_[i], wanted * widths_[i], exact);
    }
    return DS_OK;
  });
  if (widened != DS_OK) return widened;
  // A failure above leaves some arrays longer than the capacity, which is
  // harmless: only slots below the capacity are ever used.
  capacity_ = static_cast<uint32_t>(wanted);
  // Charged once every array has grown, so a failed growth costs nothing. The temporary copy is
  // tested in Affordable but not charged.
  if (budget_ != nullptr) budget_->bytesLeft -= uint64_t(slots) * slotBytes_;
  return DS_OK;
}

DSResult RecordStorage::ReserveForLoad(uint32_t nextRecord, int64_t rowCount) {
  uint64_t rows = rowCount < 0 ? kUnknownRowCount : uint64_t(rowCount);
  // nextRecord - 1 slots are in use already. An empty storage (nextRecord 1) with an unknown row
  // count asks for 0 + 100 + 25 = 125 slots.
  uint64_t wanted = uint64_t(nextRecord) - 1 + rows + kLoadReserveExtra;
  if (wanted <= capacity_) return DS_OK;
  if (wanted > UINT32_MAX - 1) return ERR_NO_MEMORY;
  // A tight budget shortens the reservation, down to 0 slots, which Grow accepts; DS_OK therefore
  // does not promise room for all the rows.
  return Grow(Affordable(static_cast<uint32_t>(wanted - capacity_)));
}

DSResult RecordStorage::GrowAfterLoadedRow(uint32_t nextRecord) {
  if (nextRecord < capacity_) return DS_OK;
  // Doubles up to 1000 slots, then adds half: 1000 becomes 2000, and 2000 becomes 3000. The
  // minimum of 1 below gets an empty storage started.
  uint32_t slots = capacity_ > 1000 ? capacity_ / 2 : capacity_;
  return Grow(Affordable(std::max<uint32_t>(slots, 1)));
}

DSResult RecordStorage::GrowForSingleRecord(uint32_t nextRecord) {
  if (nextRecord < capacity_) return DS_OK;
  // Not cut down to the budget: if 100 slots cannot be paid for, the result is ERR_NO_MEMORY and
  // the capacity stays.
  return Grow(kSingleRecordGrowth, false);
}

// An inline value has FieldLength bytes, but a heap string may be read only up to its NUL;
// CopyValue gives the padded form. The result is nullptr for a field without bytes, such as a
// group. Growth can move the columns, so do not keep the pointer across it.
const uint8_t* RecordStorage::Value(uint32_t record, uint32_t fieldNumber) const {
  const uint32_t i = fieldNumber - 1;
  if (heaps_[i] != nullptr) return heaps_[i]->Bytes(*HandleOf(record, i));
  if (widths_[i] == 0) return nullptr;
  return &columns_[i][size_t(record - 1) * widths_[i]];
}

uint8_t* RecordStorage::MutableValue(uint32_t record, uint32_t fieldNumber) {
  const uint32_t i = fieldNumber - 1;
  // The column of a heap field holds handles; writing text over one would lose the string. Such
  // fields go through StoreValue or StoreString.
  assert(heaps_[i] == nullptr);
  if (widths_[i] == 0) return nullptr;
  return &columns_[i][size_t(record - 1) * widths_[i]];
}

void RecordStorage::CopyValue(uint32_t record, uint32_t fieldNumber, uint8_t* out) const {
  const uint32_t i = fieldNumber - 1;
  const uint32_t length = fields_[i].FieldLength;
  if (length == 0) return;
  const uint8_t* value = Value(record, fieldNumber);
  if (heaps_[i] == nullptr) {
    std::memcpy(out, value, length);
    return;
  }
  // A heap string holds at most FieldLength bytes before its NUL.
  const size_t stored = ::strnlen(reinterpret_cast<const char*>(value), length);
  std::memcpy(out, value, stored);
  // Zero padding gives heap and inline strings the same full-length form: 3 characters in a
  // 300-byte field are followed by 297 zeros.
  std::memset(out + stored, 0, length - stored);
}

DSResult RecordStorage::StoreValue(uint32_t record, uint32_t fieldNumber, const uint8_t* value) {
  const uint32_t i = fieldNumber - 1;
  if (heaps_[i] == nullptr) {
    // Copies the full width, so `value` must have FieldLength readable bytes even for a short
    // string. StoreString takes a length instead.
    if (widths_[i] != 0) std::memcpy(MutableValue(record, fieldNumber), value, widths_[i]);
    return DS_OK;
  }
  const uint32_t length = fields_[i].FieldLength;
  return heaps_[i]->Store(HandleOf(record, i), value, ::strnlen(reinterpret_cast<const char*>(value), length),
                          length + 1);
}

DSResult RecordStorage::StoreString(uint32_t record, uint32_t fieldNumber, const uint8_t* chars, size_t length) {
  const uint32_t i = fieldNumber - 1;
  if (heaps_[i] != nullptr) {
    // A new block of the text heap is paid for like new slots.
    TextHeap::Handle* handle = HandleOf(record, i);
    const uint32_t maxRoom = fields_[i].FieldLength + 1;
    const size_t block = heaps_[i]->NewBlockBytes(*handle, length, maxRoom);
    // Paid before the store and given back if it fails, so the budget matches the blocks really
    // added.
    if (budget_ != nullptr && !budget_->Take(block)) return ERR_NO_MEMORY;
    const DSResult result = heaps_[i]->Store(handle, chars, length, maxRoom);
    if (result != DS_OK && budget_ != nullptr) budget_->GiveBack(block);
    return result;
  }
  uint8_t* slot = MutableValue(record, fieldNumber);
  std::memcpy(slot, chars, length);
  // `length` must not exceed the field's width, or this subtraction wraps. A string that fills the
  // field exactly leaves no room for a NUL here.
  std::memset(slot + length, 0, widths_[i] - length);
  return DS_OK;
}

void RecordStorage::ClearValue(uint32_t record, uint32_t fieldNumber) {
  const uint32_t i = fieldNumber - 1;
  if (heaps_[i] != nullptr) {
    heaps_[i]->Store(HandleOf(record, i), nullptr, 0, 1);  // keeps the room: cannot fail
  } else if (widths_[i] != 0) {
    std::memset(MutableValue(record, fieldNumber), 0, widths_[i]);
  }
}

// Gathers a record into one buffer laid out by the descriptors' offsets. The state byte is not
// part of that buffer.
void RecordStorage::ReadRecord(uint32_t record, uint8_t* buffer) const {
  for (uint32_t i = 0; i < fieldCount_; ++i) {
    const FieldDescriptor& field = fields_[i];
    if (heaps_[i] != nullptr) {
      CopyValue(record, i + 1, buffer + field.FieldOffset);
    } else if (field.FieldLength != 0) {
      std::memcpy(buffer + field.FieldOffset, &columns_[i][size_t(record - 1) * widths_[i]], field.FieldLength);
    }
  }
  // The flags lie side by side in field order, in the buffer as in the storage, so the first
  // field's NullOffset locates the whole row.
  if (fieldCount_ != 0) std::memcpy(buffer + fields_[0].NullOffset, NullFlags(record), fieldCount_);
}

// Field number 0 means all fields. For a heap field this fetches the handle, not the text.
void RecordStorage::Prefetch(uint32_t record, uint32_t fieldNumber) const {
  constexpr size_t kCacheLine = 64;
  const uint32_t first = fieldNumber == 0 ? 0 : fieldNumber - 1;
  const uint32_t end = fieldNumber == 0 ? fieldCount_ : fieldNumber;
  for (uint32_t i = first; i < end; ++i) {
    const uint32_t width = widths_[i];
    if (width == 0) continue;
    const uint8_t* value = &columns_[i][size_t(record - 1) * width];
    for (size_t offset = 0; offset < width; offset += kCacheLine) __builtin_prefetch(value + offset);
    // A value need not start on a line boundary: 10 bytes starting at byte 60 of a line end in the
    // next one, which the steps of 64 would miss.
    __builtin_prefetch(value + width - 1);
  }
  __builtin_prefetch(NullFlags(record));
}

// Reads the handles to find the text, so it pays off when Prefetch has had time to bring them in.
void RecordStorage::PrefetchText(uint32_t record, uint32_t fieldNumber) const {
  const uint32_t first = fieldNumber == 0 ? 0 : fieldNumber - 1;
  const uint32_t end = fieldNumber == 0 ? fieldCount_ : fieldNumber;
  for (uint32_t i = first; i < end; ++i) {
    if (heaps_[i] != nullptr) __builtin_prefetch(heaps_[i]->Bytes(*HandleOf(record, i)));
  }
}

// `i` is an index from 0, unlike the field numbers. The length is bounded by FieldLength because a
// full field may have no NUL.
RecordStorage::Text RecordStorage::TextIn(const uint8_t* buffer, uint32_t i) const {
  const uint8_t* bytes = buffer + fields_[i].FieldOffset;
  return {bytes, ::strnlen(reinterpret_cast<const char*>(bytes), fields_[i].FieldLength)};
}

RecordStorage::Text RecordStorage::StoredText(uint32_t record, uint32_t i) const {
  const uint8_t* bytes = heaps_[i]->Bytes(*HandleOf(record, i));
  return {bytes, ::strnlen(reinterpret_cast<const char*>(bytes), fields_[i].FieldLength)};
}

// After DS_OK every heap field of `record` has room for its new text, but only strings that had to
// move are already written; the caller stores them all. `textOf` gives the new text for a field
// index.
template <class TextOf>
DSResult RecordStorage::MakeTextRoom(uint32_t record, TextOf textOf) {
  bool fits = true;
  for (uint32_t i = 0; i < fieldCount_ && fits; ++i) {
    if (heaps_[i] != nullptr) fits = TextHeap::Fits(*HandleOf(record, i), textOf(i).length);
  }
  if (fits) return DS_OK;
  // The strings that outgrow their room go to new room under handles of
  // their own first, so that a failure leaves the record as it was. Room
  // taken before a failure stays unused.
  for (uint32_t i = 0; i < fieldCount_; ++i) {
    if (heaps_[i] == nullptr) continue;
    pending_[i] = *HandleOf(record, i);
    const Text text = textOf(i);
    if (TextHeap::Fits(pending_[i], text.length)) continue;
    const DSResult result = heaps_[i]->Store(&pending_[i], text.bytes, text.length, fields_[i].FieldLength + 1);
    if (result != DS_OK) return result;
  }
  for (uint32_t i = 0; i < fieldCount_; ++i) {
    if (heaps_[i] != nullptr) *HandleOf(record, i) = pending_[i];
  }
  return DS_OK;
}

DSResult RecordStorage::WriteRecord(uint32_t record, const uint8_t* buffer) {
  // The only step that can fail, so it must precede the first write to the slot.
  const DSResult result = MakeTextRoom(record, [&](uint32_t i) { return TextIn(buffer, i); });
  if (result != DS_OK) return result;
  for (uint32_t i = 0; i < fieldCount_; ++i) {
    const FieldDescriptor& field = fields_[i];
    if (heaps_[i] != nullptr) {
      const Text text = TextIn(buffer, i);
      heaps_[i]->Store(HandleOf(record, i), text.bytes, text.length, field.FieldLength + 1);  // fits: cannot fail
    } else if (field.FieldLength != 0) {
      std::memcpy(&columns_[i][size_t(record - 1) * widths_[i]], buffer + field.FieldOffset, field.FieldLength);
    }
  }
  if (fieldCount_ != 0) std::memcpy(NullFlags(record), buffer + fields_[0].NullOffset, fieldCount_);
  return DS_OK;
}

DSResult RecordStorage::CopySlot(uint32_t target, uint32_t source) {
  // Without this test, copying a slot onto itself would end by zeroing its own null flags.
  if (target == source) return DS_OK;
  const DSResult result = MakeTextRoom(target, [&](uint32_t i) { return StoredText(source, i); });
  if (result != DS_OK) return result;
  State(target) = State(source);
  for (uint32_t i = 0; i < fieldCount_; ++i) {
    if (heaps_[i] != nullptr) {
      const Text text = StoredText(source, i);
      heaps_[i]->Store(HandleOf(target, i), text.bytes, text.length, fields_[i].FieldLength + 1);
    } else if (widths_[i] != 0) {
      std::memcpy(MutableValue(target, i + 1), Value(source, i + 1), widths_[i]);
    }
  }
  if (fieldCount_ != 0) {
    std::memcpy(NullFlags(target), NullFlags(source), fieldCount_);
    // The source's flag row returns to zero, as in a fresh slot, while its state and values stay.
    std::memset(NullFlags(source), 0, fieldCount_);
  }
  return DS_OK;
}

// `fields` is the complete new list with the added field last. Offsets may differ from before, but
// the earlier fields must keep their lengths, as their columns are reused unchanged.
DSResult RecordStorage::AppendColumn(std::span<const FieldDescriptor> fields, uint8_t flag) {
  const uint32_t newCount = static_cast<uint32_t>(fields.size());
  const FieldDescriptor& added = fields.back();
  const bool text = KeepsInHeap(added);
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        // Everything that allocates comes first, so that a failure changes nothing.
        auto heap = text ? std::make_unique<TextHeap>() : nullptr;
        widths_.reserve(newCount);
        heaps_.reserve(newCount);
        pending_.reserve(newCount);
        columns_.reserve(newCount);
        ColumnBytes column(size_t(capacity_) * (text ? sizeof(TextHeap::Handle) : added.FieldLength));
        ColumnBytes nullRows(size_t(capacity_) * newCount);
        for (uint32_t slot = 0; slot < capacity_; ++slot) {
          // Flag rows get one byte wider, so every slot's row moves: going from 2 fields to 3, the
          // row of slot index 5 moves from byte 10 to byte 15.
          uint8_t* row = &nullRows[size_t(slot) * newCount];
          if (fieldCount_ != 0) std::memcpy(row, &nullRows_[size_t(slot) * fieldCount_], fieldCount_);
          row[newCount - 1] = flag;
        }
        fields_.reserve(newCount);
        columns_.push_back(std::move(column));
        heaps_.push_back(std::move(heap));
        nullRows_.swap(nullRows);
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  fields_.assign(fields.begin(), fields.end());
  fieldCount_ = newCount;
  // Finds the new heap already in place, and prices later growth with the new column included.
  LayOutColumns();
  return DS_OK;
}

// Keeps the first `keep` fields, taking their descriptors from `fields` because the null offsets
// shift when fields go. Dropping a column also drops its text heap.
void RecordStorage::TruncateColumns(std::span<const FieldDescriptor> fields, uint32_t keep) {
  if (keep >= fieldCount_) return;
  ColumnBytes nullRows(size_t(capacity_) * keep);
  // With no fields kept there are no flag bytes to index, so the loop must not run.
  for (uint32_t slot = 0; slot < capacity_ && keep != 0; ++slot) {
    std::memcpy(&nullRows[size_t(slot) * keep], &nullRows_[size_t(slot) * fieldCount_], keep);
  }
  nullRows_.swap(nullRows);
  columns_.resize(keep);
  heaps_.resize(keep);
  fields_.assign(fields.begin(), fields.begin() + keep);
  fieldCount_ = keep;
  LayOutColumns();
}

}  // namespace ds
