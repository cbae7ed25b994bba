// Memory for the storage's columns. Columns of a large dataset are hundreds
// of megabytes that are filled once, front to back; backing them with huge
// pages where the system offers them (2 MiB instead of 4 KiB) takes the
// page-fault cost of loading a million records down from most of the load
// to almost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ds {

// Blocks of 2 MiB and more are aligned to 2 MiB and the kernel is asked to
// back them with huge pages; smaller blocks come from the ordinary heap.
// Throws std::bad_alloc when no memory is left, as the standard allocator does.
void* AllocateColumnBytes(size_t bytes);
void FreeColumnBytes(void* pointer);

template <typename T>
struct ColumnAllocator {
  using value_type = T;

  ColumnAllocator() = default;
  template <typename U>
  ColumnAllocator(const ColumnAllocator<U>&) {}  // NOLINT: rebinding is implicit

  T* allocate(size_t count) { return static_cast<T*>(AllocateColumnBytes(count * sizeof(T))); }
  void deallocate(T* pointer, size_t) { FreeColumnBytes(pointer); }

  template <typename U>
  bool operator==(const ColumnAllocator<U>&) const {
    return true;
  }
};

using ColumnBytes = std::vector<uint8_t, ColumnAllocator<uint8_t>>;

}  // namespace ds
