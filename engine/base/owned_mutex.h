// A re-entrant mutex that knows which thread holds it, so that a function
// whose callers must hold it can say so in a debug assertion:
//   assert(lock_.HeldByThisThread());
// It locks like std::recursive_mutex and works with std::lock_guard.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace ds {

class OwnedMutex {
 public:
  OwnedMutex() = default;
  OwnedMutex(const OwnedMutex&) = delete;
  OwnedMutex& operator=(const OwnedMutex&) = delete;

  void lock() {
    mutex_.lock();
    Entered();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    Entered();
    return true;
  }
  void unlock() {
    // The depth is touched only by the holding thread.
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }

  // True when the calling thread holds the mutex. Another thread's answer
  // may be stale, but never names the calling thread wrongly.
  bool HeldByThisThread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  void Entered() {
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }

  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  uint32_t depth_ = 0;
};

}  // namespace ds
