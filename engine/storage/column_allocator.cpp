/*
 * Hands out column memory, from malloc below the huge-page size and from aligned_alloc above it,
 * and builds a growable byte array on it. Both kinds of block go back through std::free, so the
 * array need not remember which it holds. Growth allocates the new block before giving up the old
 * one.
 */
#include "storage/column_allocator.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/huge_pages.h"

namespace ds {

namespace {

constexpr size_t kHugePage = kHugePageSize;

}  // namespace

void* AllocateColumnBytes(size_t bytes) {
  if (bytes < kHugePage) {
    // malloc(0) may return null, which would pass for exhaustion.
    void* pointer = std::malloc(bytes == 0 ? 1 : bytes);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
  }
  // Whole huge pages: 3 MiB becomes 4 MiB. A sum that wraps comes out smaller than `bytes`.
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (rounded < bytes) throw std::bad_alloc();
  void* pointer = std::aligned_alloc(kHugePage, rounded);
  if (pointer == nullptr) throw std::bad_alloc();
  AdviseHugePages(pointer, rounded);
  return pointer;
}

void FreeColumnBytes(void* pointer) { std::free(pointer); }

void ColumnBytes::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  auto* grown = static_cast<uint8_t*>(AllocateColumnBytes(capacity));
  if (size_ != 0) std::memcpy(grown, data_, size_);
  FreeColumnBytes(data_);
  data_ = grown;
  capacity_ = capacity;
}

void ColumnBytes::resize(size_t size) {
  if (size > capacity_) reserve(size);
  if (size > size_) std::memset(data_ + size_, 0, size - size_);
  size_ = size;
}

void ColumnBytes::shrink_to_fit() {
  if (size_ == capacity_) return;
  if (size_ == 0) {
    FreeColumnBytes(data_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  ColumnBytes fitted;
  fitted.reserve(size_);
  std::memcpy(fitted.data_, data_, size_);
  fitted.size_ = size_;
  // The old block now belongs to `fitted`, whose destructor frees it.
  swap(fitted);
}

void ColumnBytes::swap(ColumnBytes& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

}  // namespace ds
