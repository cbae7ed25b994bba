// How much a packet buffer grows when a step needs more room than is free.
// The rule alternates between two settings; its state is one value for the
// whole process and only decides the size of the next step.
#pragma once

#include <cstddef>

namespace ds {

inline constexpr size_t kInitialPacketCapacity = 32768;

// Bytes to add to a buffer of `capacity` bytes for a step that needs `need`
// bytes, switching the rule to its other setting. The result is at least
// `need`.
//   doubling setting: min(capacity, 1 024 000) when `need` is below both,
//                     else `need`;
//   other setting:    `need`, but at least 32 768.
size_t NextPacketGrowth(size_t need, size_t capacity);

// Puts the rule back into its doubling setting.
void ResetPacketGrowth();

}  // namespace ds
