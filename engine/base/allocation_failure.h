// One rule for running out of memory: an interface call whose work fails to
// allocate reports ERR_NO_MEMORY instead of throwing. Exactly std::bad_alloc
// and std::length_error (a size beyond what a container can hold) count as
// that; any other exception is a fault in the engine and goes on up, so that
// it is not disguised as a lack of memory.
#pragma once

#include <new>
#include <stdexcept>
#include <utility>

#include "base/result_codes.h"

namespace ds {

// Runs `body`, which returns a DSResult, and gives its result, or
// ERR_NO_MEMORY when it fails to allocate.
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

}  // namespace ds
