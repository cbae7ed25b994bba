// Little-endian loads and stores of the fixed-width integers of a packet.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ds {

// Row and attribute values travel as the engine holds them in memory, so the
// engine only runs where memory order is the packet's byte order.
static_assert(std::endian::native == std::endian::little, "packets are little-endian");

inline uint16_t LoadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t LoadU64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void StoreU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void StoreU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace ds
