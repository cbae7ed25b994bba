/*
 * Serves strings from the tail of the newest block and writes the block number, offset and room
 * back as the handle. Store tries the handle's own room first, then that tail, and only then has
 * AddBlock open another block. lastSize_ and usedInLast_ describe the last block alone, so
 * outgrown rooms and the tails of earlier blocks are not reused. NewBlockBytes takes the same
 * decisions without changing anything, so the two must stay in step.
 */
#include "storage/text_heap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/allocation_failure.h"

namespace ds {

TextHeap::~TextHeap() {
  for (uint8_t* block : blocks_) FreeColumnBytes(block);
}

void TextHeap::swap(TextHeap& other) noexcept {
  blocks_.swap(other.blocks_);
  std::swap(lastSize_, other.lastSize_);
  std::swap(usedInLast_, other.usedInLast_);
  std::swap(blockBytes_, other.blockBytes_);
}

namespace {

// A first string gets exactly its length; a string that outgrows its room
// gets twice the room, so repeated growth costs a bounded share.
uint32_t NewRoom(uint32_t oldRoom, size_t length, uint32_t maxRoom) {
  // With maxRoom 20, a 12-byte string gets room 13; growing it to 14 bytes asks for max(15, 26)
  // and is cut to 20.
  return std::min(std::max(static_cast<uint32_t>(length + 1), oldRoom * 2), maxRoom);
}

}  // namespace

size_t TextHeap::NewBlockBytes(Handle handle, size_t length, uint32_t maxRoom) const {
  if (Fits(handle, length)) return 0;
  const uint32_t room = NewRoom(Room(handle), length, maxRoom);
  if (usedInLast_ + room <= lastSize_) return 0;
  return BlockSize(room);
}

size_t TextHeap::BlockSize(uint32_t room) const {
  return std::max<size_t>(std::min(lastSize_ * 2, kLargestBlock), std::max<size_t>(kFirstBlock, room));
}

DSResult TextHeap::Store(Handle* handle, const uint8_t* bytes, size_t length, uint32_t maxRoom) {
  const uint32_t oldRoom = Room(*handle);
  if (Fits(*handle, length)) {
    if (*handle != 0) {
      uint8_t* target = const_cast<uint8_t*>(Bytes(*handle));
      // The source may overlap the string's own room, hence memmove.
      if (length != 0) std::memmove(target, bytes, length);
      target[length] = 0;
    }
    return DS_OK;
  }
  const uint32_t room = NewRoom(oldRoom, length, maxRoom);
  if (usedInLast_ + room > lastSize_) {
    const DSResult result = AddBlock(room);
    if (result != DS_OK) return result;
  }
  uint8_t* target = blocks_.back() + usedInLast_;
  std::memcpy(target, bytes, length);
  target[length] = 0;
  *handle = uint64_t{blocks_.size() - 1} << kBlockShift | uint64_t{usedInLast_} << kRoomBits | room;
  usedInLast_ += room;
  return DS_OK;
}

DSResult TextHeap::AddBlock(uint32_t room) {
  const size_t size = BlockSize(room);
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        // Reserving the pointer's place first keeps push_back from throwing once the block is
        // allocated, which would leak it.
        if (blocks_.size() == blocks_.capacity()) blocks_.reserve(std::max<size_t>(8, blocks_.size() * 2));
        blocks_.push_back(static_cast<uint8_t*>(AllocateColumnBytes(size)));
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  lastSize_ = size;
  usedInLast_ = 0;
  blockBytes_ += size;
  return DS_OK;
}

}  // namespace ds
