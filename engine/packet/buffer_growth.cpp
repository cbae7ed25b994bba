#include "packet/buffer_growth.h"

#include <algorithm>
#include <atomic>

namespace ds {

namespace {

constexpr size_t kDoublingLimit = 1024000;

// Read and switched without a lock: a race only changes how much a buffer
// grows, never whether it has room.
std::atomic<bool> secondSetting{false};

}  // namespace

size_t NextPacketGrowth(size_t need, size_t capacity) {
  const bool second = secondSetting.load(std::memory_order_relaxed);
  secondSetting.store(!second, std::memory_order_relaxed);
  if (second) return std::max(need, kInitialPacketCapacity);
  if (need < capacity && need < kDoublingLimit) return std::min(capacity, kDoublingLimit);
  return need;
}

void ResetPacketGrowth() { secondSetting.store(false, std::memory_order_relaxed); }

}  // namespace ds
