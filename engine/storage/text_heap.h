// Variable-length room for the strings of one storage column. A phone book's
// name field is 101 bytes wide while most names are a dozen; keeping each
// string in room of its own length instead of a fixed slot takes a million
// records from about 125 bytes each to about 50.
//
// A string is named by a handle of 8 bytes: the block that holds it, its
// offset there and the room it was given, its NUL included. Handle 0 is the
// empty string and takes no room. Room is carved from blocks that double
// from 4 KiB up to 2 MiB, so a small dataset stays small, growth never
// copies what is stored, and a string never spans two blocks. A string keeps
// its room while it fits, empty or not; one that outgrows it gets at least
// twice the room, so the room given up by a slot edited over and over stays
// below what the slot holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/result_codes.h"
#include "storage/column_allocator.h"

namespace ds {

class TextHeap {
 public:
  using Handle = uint64_t;
  // The longest string, NUL included, a heap column takes.
  static constexpr uint32_t kMaxRoom = 0xFFFF;

  TextHeap() = default;
  ~TextHeap();
  TextHeap(const TextHeap&) = delete;
  TextHeap& operator=(const TextHeap&) = delete;
  TextHeap(TextHeap&& other) noexcept { swap(other); }
  TextHeap& operator=(TextHeap&& other) noexcept {
    TextHeap moved(std::move(other));
    swap(moved);
    return *this;
  }
  void swap(TextHeap& other) noexcept;

  // The NUL-terminated bytes of `handle`; "" for handle 0. Blocks never
  // move, so the pointer stays valid while the heap lives; a later Store
  // into the same handle may change the bytes.
  const uint8_t* Bytes(Handle handle) const {
    if (handle == 0) return kEmpty;
    return blocks_[handle >> kBlockShift] + ((handle >> kRoomBits) & (kLargestBlock - 1));
  }

  // Stores `length` bytes and a NUL in `*handle`'s room when they fit, else
  // in new room of at most `maxRoom` bytes; the empty string needs no room.
  // REQUIRES: length < maxRoom <= kMaxRoom. ERR_NO_MEMORY leaves *handle as
  // it was.
  DSResult Store(Handle* handle, const uint8_t* bytes, size_t length, uint32_t maxRoom);

  // Whether Store would put `length` bytes into `handle`'s own room.
  static bool Fits(Handle handle, size_t length) { return length == 0 ? true : length < Room(handle); }
  // Bytes of the block that Store(handle, …, length, maxRoom) would add; 0
  // when the string fits its room or the last block.
  size_t NewBlockBytes(Handle handle, size_t length, uint32_t maxRoom) const;

  // Bytes of the blocks the heap holds.
  size_t blockBytes() const { return blockBytes_; }

 private:
  static constexpr uint8_t kEmpty[1] = {0};

  static constexpr size_t kFirstBlock = size_t{4} << 10;
  static constexpr size_t kLargestBlock = size_t{2} << 20;
  static constexpr int kRoomBits = 16;
  static constexpr int kBlockShift = kRoomBits + 21;  // 21 bits of offset within a block
  static_assert(kLargestBlock == size_t{1} << 21 && kMaxRoom < (1u << kRoomBits));

  static uint32_t Room(Handle handle) { return static_cast<uint32_t>(handle & kMaxRoom); }
  // Opens a new last block with room for at least `room` bytes.
  DSResult AddBlock(uint32_t room);
  // Bytes of the block AddBlock(room) would open.
  size_t BlockSize(uint32_t room) const;

  std::vector<uint8_t*> blocks_;
  size_t lastSize_ = 0;
  size_t usedInLast_ = 0;
  size_t blockBytes_ = 0;
};

}  // namespace ds
