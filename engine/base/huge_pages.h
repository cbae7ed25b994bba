// Large buffers that are filled front to back (storage columns, packets being
// written) fault in their pages one by one; on virtual machines each fault
// is slow. Asking the kernel to back such a buffer with 2 MiB pages takes
// most of that cost away. Advice only: where the system declines, the pages
// stay ordinary.
#pragma once

#include <cstddef>

namespace ds {

inline constexpr size_t kHugePageSize = size_t(2) << 20;

// Advises huge pages for the whole 2 MiB pages inside [data, data + size).
void AdviseHugePages(void* data, size_t size);

}  // namespace ds
