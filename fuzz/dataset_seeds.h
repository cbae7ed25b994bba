// Seed packets saved by datasets: the shapes a dataset writes itself (a change
// log, stored attributes and keys, nested tables, a delta, values of many
// types), which a writer-made seed does not reach.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/byte_array.h"

namespace ds {

// File name and bytes of each seed; empty when a dataset step failed.
std::vector<std::pair<std::string, ByteArray>> DatasetSeeds();

}  // namespace ds
