// The local date and time that getdate and getsqldate read.
//
// By default this is the system clock in the local time zone, to the
// millisecond. Tests replace it with a clock of their own so that what an
// expression answers about "now" is known in advance.
//
// Thread safety: ReadLocalClock may be called from any thread. SetLocalClock
// swaps the clock atomically, but a test that sets one must restore the old
// one before another thread could evaluate an expression expecting the
// system's.
#pragma once

#include <cstdint>

namespace ds {

struct LocalDateTime {
  int32_t year = 0;
  uint32_t month = 0;  // 1 to 12
  uint32_t day = 0;    // 1 to 31
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  uint32_t millisecond = 0;
};

using LocalClock = LocalDateTime (*)();

// Makes `clock` the clock that expressions read; nullptr restores the
// system's. Returns the clock that was in place (nullptr for the system's).
LocalClock SetLocalClock(LocalClock clock);

// The local date and time now, by the clock in place.
LocalDateTime ReadLocalClock();

}  // namespace ds
