/*
 * Keeps blob values in an array of slots whose positions give the handles. A slot freed in the
 * middle stays as an unused placeholder, because closing the gap would renumber the handles after
 * it. Pointers from Get last only until the array changes, since growth may move the slots.
 */
#include "storage/blob_store.h"

#include <new>

#include "base/allocation_failure.h"

namespace ds {

DSResult BlobStore::Add(const uint8_t* data, uint32_t length, uint32_t* handle) {
  if (blobs_.size() >= INT32_MAX) return ERR_NO_MEMORY;  // handles must stay positive
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        Slot slot;
        slot.used = true;
        if (length != 0) slot.bytes.assign(data, data + length);
        blobs_.push_back(std::move(slot));
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  *handle = static_cast<uint32_t>(blobs_.size());
  return DS_OK;
}

const std::vector<uint8_t>* BlobStore::Get(uint32_t handle) const {
  if (handle == 0 || handle > blobs_.size() || !blobs_[handle - 1].used) return nullptr;
  return &blobs_[handle - 1].bytes;
}

std::vector<uint8_t>* BlobStore::Get(uint32_t handle) {
  if (handle == 0 || handle > blobs_.size() || !blobs_[handle - 1].used) return nullptr;
  return &blobs_[handle - 1].bytes;
}

void BlobStore::Free(uint32_t handle) {
  if (handle == 0 || handle > blobs_.size()) return;
  // With handles 1 to 3, freeing 2 keeps three slots; freeing 3 then pops both and leaves one.
  blobs_[handle - 1] = Slot{};
  while (!blobs_.empty() && !blobs_.back().used) blobs_.pop_back();
  // A mark past the end would make FreeSinceCommit keep blobs added later.
  if (commitMark_ > blobs_.size()) commitMark_ = static_cast<uint32_t>(blobs_.size());
}

void BlobStore::FreeSinceCommit() {
  if (blobs_.size() > commitMark_) blobs_.resize(commitMark_);
}

void BlobStore::Clear() {
  blobs_.clear();
  commitMark_ = 0;
}

}  // namespace ds
