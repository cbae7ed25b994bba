// Values of any trivially copyable type read from and written to bytes at
// any alignment, as record buffers and packets hold them.
#pragma once

#include <cstdint>
#include <cstring>

namespace ds {

template <typename T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
void Store(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

}  // namespace ds
