// The sort of a bulk-loaded index: quicksort with a median-of-three pivot on
// the array of entries, leaving runs of up to 10 entries to a straight
// insertion sort at the end. It is not stable; which of several entries with
// equal keys comes first is whatever this exact sequence of comparisons and
// swaps leaves, so every order of the same entries (record numbers, or
// records with precomputed sort keys) must be sorted by this one routine for
// equal keys to come out alike.
#pragma once

#include <cstdint>
#include <utility>

namespace ds {

inline constexpr uint32_t kInsertionSortRun = 10;

namespace index_sort_detail {

template <typename Entry, typename Compare>
void QuickSort(Entry* e, uint32_t lo, uint32_t hi, const Compare& compare) {
  for (;;) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (hi - lo > 3) {
      // Entry lo becomes the median of entries lo, mid and hi.
      if (compare(e[lo], e[hi]) > 0) std::swap(e[lo], e[hi]);
      if (compare(e[mid], e[lo]) > 0) {
        std::swap(e[lo], e[mid]);
        if (compare(e[lo], e[hi]) > 0) std::swap(e[lo], e[hi]);
      }
    } else {
      std::swap(e[lo], e[mid]);
    }
    const Entry pivot = e[lo];
    uint32_t i = lo;
    uint32_t j = hi + 1;
    for (;;) {
      do ++i;
      while (compare(e[i], pivot) < 0);
      do --j;
      while (compare(pivot, e[j]) < 0);
      if (i >= j) break;
      std::swap(e[i], e[j]);
    }
    std::swap(e[lo], e[j]);

    // Recurse into the smaller part, loop on the larger one.
    const uint32_t right = hi - j;
    const uint32_t left = j - lo;
    if (right < left) {
      if (right > kInsertionSortRun) {
        QuickSort(e, j + 1, hi, compare);
        hi = j - 1;
      } else if (left > kInsertionSortRun) {
        hi = j - 1;
      } else {
        return;
      }
    } else {
      if (left > kInsertionSortRun) {
        QuickSort(e, lo, j - 1, compare);
        lo = j + 1;
      } else if (right > kInsertionSortRun) {
        lo = j + 1;
      } else {
        return;
      }
    }
  }
}

}  // namespace index_sort_detail

// Sorts entries 1 to `count` of `entries` by `compare`, a three-way
// comparison of two entries (negative, 0, positive). Entries 0 and count + 1
// are sentinels the caller provides: `compare` must put entry 0 below and
// entry count + 1 above every other entry.
template <typename Entry, typename Compare>
void SortIndexEntries(Entry* entries, uint32_t count, const Compare& compare) {
  if (count < 2) return;
  if (count > kInsertionSortRun) index_sort_detail::QuickSort(entries, 1, count, compare);
  for (uint32_t i = 2; i <= count; ++i) {
    const Entry moving = entries[i];
    uint32_t j = i;
    while (compare(moving, entries[j - 1]) < 0) {  // entry 0 ends every walk
      entries[j] = entries[j - 1];
      --j;
    }
    entries[j] = moving;
  }
}

}  // namespace ds
