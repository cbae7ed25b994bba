// EngineRef: holds exactly one reference to an engine object and drops it
// when it goes. The phone book layer keeps its dataset and cursor in these.
#pragma once

#include <utility>

namespace zorkan {

template <typename T>
class EngineRef {
 public:
  EngineRef() = default;
  // Takes over the one reference the caller holds on `object`.
  explicit EngineRef(T* object) : object_(object) {}
  ~EngineRef() { reset(); }
  EngineRef(EngineRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  EngineRef& operator=(EngineRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  EngineRef(const EngineRef&) = delete;
  EngineRef& operator=(const EngineRef&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  void reset() {
    if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
  }

 private:
  T* object_ = nullptr;
};

}  // namespace zorkan
