// The container in which packets are handed over and read: a caller-owned,
// growable array of bytes with lower bound 0.
#pragma once

#include <cstdint>
#include <vector>

namespace ds {

using ByteArray = std::vector<uint8_t>;

}  // namespace ds
