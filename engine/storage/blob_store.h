// The values of a dataset's blob fields. A record holds a 32-bit handle
// (1-based) into this store. The commit mark separates blobs that belong to
// stored records from those added since, which FreeSinceCommit drops.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result_codes.h"

namespace ds {

class BlobStore {
 public:
  // Adds a blob and returns its handle in *handle.
  DSResult Add(const uint8_t* data, uint32_t length, uint32_t* handle);
  // The most memory an Add of `length` bytes takes: the bytes, their
  // allocation's own overhead, and a share of the slot array, which holds
  // its old and its new room for a moment when it grows.
  static uint64_t AddBytes(uint32_t length) { return uint64_t{length} + 16 + 3 * sizeof(Slot); }
  // The blob behind `handle`, or nullptr for an unknown or freed handle.
  const std::vector<uint8_t>* Get(uint32_t handle) const;
  std::vector<uint8_t>* Get(uint32_t handle);

  // Frees one blob; the store shrinks when it was the last one.
  void Free(uint32_t handle);
  // Frees every blob added after the commit mark.
  void FreeSinceCommit();
  // Moves the commit mark to the end of the store.
  void Commit() { commitMark_ = static_cast<uint32_t>(blobs_.size()); }
  void Clear();

  uint32_t size() const { return static_cast<uint32_t>(blobs_.size()); }
  uint32_t commitMark() const { return commitMark_; }

 private:
  struct Slot {
    bool used = false;
    std::vector<uint8_t> bytes;
  };
  std::vector<Slot> blobs_;
  uint32_t commitMark_ = 0;
};

}  // namespace ds
