/*
 * A read of the time loads one atomic function pointer and calls it or, while it is null, splits
 * the system clock into local fields with localtime_r.
 */
#include "expr/local_clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace ds {

namespace {

std::atomic<LocalClock> installedClock{nullptr};

LocalDateTime SystemClock() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // floor, not a cast, keeps the milliseconds within 0 to 999 before 1970 too: -1.25 s gives -2 s
  // and 750 ms.
  const auto seconds = floor<std::chrono::seconds>(now);
  const auto milliseconds = duration_cast<std::chrono::milliseconds>(now - seconds).count();
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm local{};
  LocalDateTime out;
  if (localtime_r(&t, &local) == nullptr) return out;  // month 0: getdate gives null
  out.year = local.tm_year + 1900;
  out.month = static_cast<uint32_t>(local.tm_mon + 1);
  out.day = static_cast<uint32_t>(local.tm_mday);
  out.hour = static_cast<uint32_t>(local.tm_hour);
  out.minute = static_cast<uint32_t>(local.tm_min);
  // A leap second reads as the last second of its minute.
  out.second = static_cast<uint32_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  out.millisecond = static_cast<uint32_t>(milliseconds);
  return out;
}

}  // namespace

LocalClock SetLocalClock(LocalClock clock) { return installedClock.exchange(clock); }

LocalDateTime ReadLocalClock() {
  // Loaded once, so that a swap between the test and the call cannot bring in a null.
  const LocalClock clock = installedClock.load();
  return clock != nullptr ? clock() : SystemClock();
}

}  // namespace ds
