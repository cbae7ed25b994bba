// One rule for running out of memory: an interface call whose work fails to
// allocate reports ERR_NO_MEMORY instead of throwing. Exactly std::bad_alloc
// and std::length_error (a size beyond what a container can hold) count as
// that; any other exception is a fault in the engine and goes on up, so that
// it is not disguised as a lack of memory.
#pragma once

#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/result_codes.h"

namespace ds {

// Runs `body`, which returns a DSResult, and gives its result, or
// ERR_NO_MEMORY when it fails to allocate. What the body changed before it
// failed stays changed: a body that must leave things as they were makes its
// allocations first.
template <class F>
DSResult NoMemoryOnAllocationFailure(F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  } catch (const std::length_error&) {
    return ERR_NO_MEMORY;
  }
}

// Runs `body` and says whether it got the memory it asked for. For work whose
// failure has an answer other than ERR_NO_MEMORY (a hint not taken, a cache
// dropped, an empty list): the caller says what failure leaves behind. A
// body that returns bool gives its own answer, and false when it fails to
// allocate.
template <class F>
bool AllocationSucceeded(F&& body) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::forward<F>(body)();
      return true;
    } else {
      return std::forward<F>(body)();
    }
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace ds
