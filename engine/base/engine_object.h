// The reference-counted interface convention of the engine: every object
// answers QueryInterface, AddRef and Release, then its own operations in a
// fixed order. Interfaces and classes are named by 16-byte identifiers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "base/result_codes.h"

namespace ds {

struct Guid {
  std::array<uint8_t, 16> bytes;
  friend bool operator==(const Guid&, const Guid&) = default;
};

// The base interface every engine interface derives from.
class IEngineObject {
 public:
  // 0 and an added reference for an interface the object has, else
  // E_NO_INTERFACE with *out cleared.
  virtual DSResult QueryInterface(const Guid& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IEngineObject() = default;
};

inline constexpr Guid IID_IEngineObject = {
    {0x5a, 0x4b, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x7a, 0x6f, 0x72, 0x6b, 0x61, 0x6e}};

// Engine-wide count of live engine objects: each object adds one at creation
// and takes it back at destruction.
class LiveObjects {
 public:
  static void Added() { count_.fetch_add(1, std::memory_order_relaxed); }
  static void Removed() { count_.fetch_sub(1, std::memory_order_relaxed); }
  static long Count() { return count_.load(std::memory_order_relaxed); }

 private:
  static inline std::atomic<long> count_{0};
};

}  // namespace ds
