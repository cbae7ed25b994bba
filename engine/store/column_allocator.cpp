/*
 * Hands out raw column memory, splitting at 2 MiB between plain malloc and aligned blocks; both
 * kinds are released with free.
 */
#include "store/column_allocator.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace ds {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

void* AllocateColumnBytes(size_t bytes) {
  if (bytes < kHugePage) {
    void* pointer = std::malloc(bytes == 0 ? 1 : bytes);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
  }
  // aligned_alloc is given a multiple of the alignment: 3 MiB becomes 4 MiB.
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  // A sum that wrapped past size_t shows as a smaller result.
  if (rounded < bytes) throw std::bad_alloc();
  void* pointer = std::aligned_alloc(kHugePage, rounded);
  if (pointer == nullptr) throw std::bad_alloc();
  madvise(pointer, rounded, MADV_HUGEPAGE);  // advice only: without it the pages are ordinary
  return pointer;
}

void FreeColumnBytes(void* pointer) {
  std::free(pointer);
}

}  // namespace ds
