// Unaligned loads and stores: values of any trivially copyable type read from
// and written to bytes at any alignment, as record buffers, packets and
// compiled expressions hold them. Every access is one memcpy, which the
// compiler turns into a plain move.
//
// Bytes are in memory order. Packets and expression blobs are defined as
// little-endian and travel as the engine holds them in memory, so the engine
// only builds where memory order is little-endian.
//
// REQUIRES: p points to at least sizeof(T) bytes (the callers check lengths
// first; nothing here does).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ds {

static_assert(std::endian::native == std::endian::little, "packets and expression blobs are little-endian");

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

// The fixed-width unsigned integers by name, as the packet and expression
// formats speak of them.
inline uint16_t LoadU16(const uint8_t* p) { return Load<uint16_t>(p); }
inline uint32_t LoadU32(const uint8_t* p) { return Load<uint32_t>(p); }
inline uint64_t LoadU64(const uint8_t* p) { return Load<uint64_t>(p); }
inline void StoreU16(uint8_t* p, uint16_t v) { Store<uint16_t>(p, v); }
inline void StoreU32(uint8_t* p, uint32_t v) { Store<uint32_t>(p, v); }

}  // namespace ds
