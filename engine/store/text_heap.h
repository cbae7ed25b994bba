// Variable-length room for the strings of one storage column. A phone book's
// name field is 101 bytes wide while most names are a dozen; keeping each
// string in room of its own length instead of a fixed slot takes a million
// records from about 125 bytes each to about 50.
//
// A string is named by a handle of 8 bytes: its offset in the heap and the
// room it was given, its NUL included. Handle 0 is the empty string and
// takes no room. Room is carved from blocks of 2 MiB (a string never spans
// two), so growth never copies what is stored. A string keeps its room while
// it fits, empty or not; one that outgrows it gets at least twice the room,
// so the room given up by a slot edited over and over stays below what the
// slot holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/result_codes.h"
#include "store/column_allocator.h"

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
    const uint64_t offset = handle >> 16;
    return blocks_[offset / kBlockBytes] + offset % kBlockBytes;
  }

  // Stores `length` bytes and a NUL in `*handle`'s room when they fit, else
  // in new room of at most `maxRoom` bytes; the empty string needs no room.
  // REQUIRES: length < maxRoom <= kMaxRoom. ERR_NO_MEMORY leaves *handle as
  // it was.
  DSResult Store(Handle* handle, const uint8_t* bytes, size_t length, uint32_t maxRoom);

  // Whether Store would put `length` bytes into `handle`'s own room.
  static bool Fits(Handle handle, size_t length) { return length == 0 ? true : length < Room(handle); }

  // Blocks of kBlockBytes the heap holds.
  size_t blockCount() const { return blocks_.size(); }
  static constexpr size_t kBlockBytes = size_t{2} << 20;

 private:
  static constexpr uint8_t kEmpty[1] = {0};

  static uint32_t Room(Handle handle) { return static_cast<uint32_t>(handle & 0xFFFF); }

  std::vector<uint8_t*> blocks_;
  size_t usedInLast_ = kBlockBytes;  // no block yet: the next string opens one
};

}  // namespace ds
