// The reference-counted interface convention of the engine: every object
// answers QueryInterface, AddRef and Release, then its own operations in a
// fixed order. Interfaces and classes are named by 16-byte identifiers.
//
// AddRef gives the count after adding one. Release gives the count left and
// deletes the object when that reaches 0; releasing an object whose count is
// already 0 does nothing and gives 0. A new object has no reference until
// QueryInterface (or the class factory) hands out its first one.
//
// Thread safety: any thread may take or drop a reference to any engine object
// at any time, and the thread that drops the last one deletes the object. The
// count is a ReferenceCount, whose steps are atomic. A reference does not make
// the object's operations safe to call from several threads at once: a
// dataset takes its lock in every operation, so its cursors may live on
// different threads, but a cursor, a packet reader and a packet writer are
// used by one thread at a time. A Ref is a plain value: one thread at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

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

// The reference count of one engine object. AddRef and Release are one call
// each, so that every object keeps the rule above:
//   uint32_t AddRef() { return refs_.Add(); }
//   uint32_t Release() { uint32_t left = 0; if (refs_.Drop(&left)) delete this; return left; }
class ReferenceCount {
 public:
  // The count after adding one.
  uint32_t Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Takes one away unless the count is 0, puts the count left in *left and
  // says whether that was the last reference, which the caller deletes.
  bool Drop(uint32_t* left) {
    uint32_t count = count_.load(std::memory_order_relaxed);
    do {
      if (count == 0) {
        *left = 0;
        return false;
      }
    } while (!count_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    *left = count - 1;
    return count == 1;
  }

 private:
  std::atomic<uint32_t> count_{0};
};

// Holds one reference to an engine object and drops it when it goes. Move
// only: a copy would need a reference of its own, which the caller takes with
// AddRef and hands over explicitly.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over the one reference the caller holds on `object`.
  explicit Ref(T* object) : object_(object) {}
  ~Ref() { reset(); }
  Ref(Ref&& other) noexcept : object_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = other.release();
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Drops the reference held, if any.
  void reset() {
    if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
  }
  // Hands the reference held to the caller, who then releases it.
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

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
