// Memory for the storage's columns. Columns of a large dataset are hundreds
// of megabytes that are filled once, front to back; backing them with huge
// pages where the system offers them (2 MiB instead of 4 KiB) takes the
// page-fault cost of loading a million records down from most of the load
// to almost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace ds {

// Blocks of 2 MiB and more are aligned to 2 MiB and the kernel is asked to
// back them with huge pages; smaller blocks come from the ordinary heap.
// Throws std::bad_alloc when no memory is left, as the standard allocator does.
void* AllocateColumnBytes(size_t bytes);
void FreeColumnBytes(void* pointer);

// A growable array of bytes in column memory. It grows and copies with
// memcpy and zero-fills with memset: a vector with a custom allocator moves
// and clears its bytes one by one, which made each growth of a million-slot
// column cost far more than the copy itself. Throws std::bad_alloc as a
// vector would; a failed reserve or resize leaves the array as it was.
class ColumnBytes {
 public:
  ColumnBytes() = default;
  // `size` zero bytes.
  explicit ColumnBytes(size_t size) { resize(size); }
  ~ColumnBytes() { FreeColumnBytes(data_); }
  ColumnBytes(const ColumnBytes&) = delete;
  ColumnBytes& operator=(const ColumnBytes&) = delete;
  ColumnBytes(ColumnBytes&& other) noexcept { swap(other); }
  ColumnBytes& operator=(ColumnBytes&& other) noexcept {
    ColumnBytes moved(std::move(other));
    swap(moved);
    return *this;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }

  void reserve(size_t capacity);
  // Grows with zero bytes, or shrinks keeping the room.
  void resize(size_t size);
  void clear() { size_ = 0; }
  void shrink_to_fit();
  void swap(ColumnBytes& other) noexcept;

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A standard allocator over column memory, for large arrays of numbers kept
// beside the columns (an index's record-to-position map): a few huge-page
// faults instead of one per 4 KiB page when such an array is first filled.
template <class T>
struct ColumnAllocator {
  using value_type = T;
  ColumnAllocator() = default;
  template <class U>
  ColumnAllocator(const ColumnAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators must
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateColumnBytes(n * sizeof(T)));
  }
  void deallocate(T* pointer, size_t) noexcept { FreeColumnBytes(pointer); }
  friend bool operator==(const ColumnAllocator&, const ColumnAllocator&) { return true; }
};

}  // namespace ds
