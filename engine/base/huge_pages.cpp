/*
 * Shrinks a buffer to the whole huge pages inside it and passes those to madvise, whose result is
 * ignored.
 */
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace ds {

void AdviseHugePages(void* data, size_t size) {
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePageSize - 1) & ~(uintptr_t{kHugePageSize} - 1);
  const uintptr_t end = (begin + size) & ~(uintptr_t{kHugePageSize} - 1);
  // A small buffer can give an end below first, where the subtraction would wrap.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace ds
