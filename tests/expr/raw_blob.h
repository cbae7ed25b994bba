// Builds expression blobs node by node, for blobs no filter text gives:
// wrong field numbers, unknown operators, cycles, packed lists.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "expr/expression_format.h"

namespace ds::testing {

class RawBlob {
 public:
  // Appends a node; returns its offset in the node area.
  uint16_t Node(uint32_t nodeClass, uint32_t op, std::initializer_list<uint16_t> operands) {
    const uint16_t at = static_cast<uint16_t>(nodes_.size());
    Append(&nodes_, &nodeClass, 4);
    Append(&nodes_, &op, 4);
    for (uint16_t operand : operands) Append(&nodes_, &operand, 2);
    return at;
  }
  // Sets operand `index` of the node at `node`.
  void Patch(uint16_t node, uint32_t index, uint16_t value) {
    std::memcpy(&nodes_[node + kNodeHeaderSize + 2 * index], &value, 2);
  }
  // Appends literal bytes (a name: pass its NUL too); returns their offset.
  uint16_t Literal(const std::string& bytes) {
    const uint16_t at = static_cast<uint16_t>(literals_.size());
    Append(&literals_, bytes.data(), bytes.size());
    return at;
  }
  uint16_t Name(const std::string& name) { return Literal(name + std::string(1, '\0')); }

  std::vector<uint8_t> Bytes() const {
    const uint16_t total = static_cast<uint16_t>(kExprHeaderSize + nodes_.size() + literals_.size());
    const uint16_t header[5] = {kExprVersion, total, kExprReserved, static_cast<uint16_t>(kExprHeaderSize),
                                static_cast<uint16_t>(kExprHeaderSize + nodes_.size())};
    static_assert(sizeof header == kExprHeaderSize);
    // Sized once and filled in place: g++ 12 misreads a header copied into
    // a short vector that then grows, and warns in a Release build.
    std::vector<uint8_t> blob(kExprHeaderSize + nodes_.size() + literals_.size(), 0);
    std::memcpy(blob.data(), header, sizeof header);
    std::copy(nodes_.begin(), nodes_.end(), blob.begin() + kExprHeaderSize);
    std::copy(literals_.begin(), literals_.end(), blob.begin() + kExprHeaderSize + nodes_.size());
    return blob;
  }

 private:
  static void Append(std::vector<uint8_t>* to, const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    to->insert(to->end(), p, p + size);
  }
  std::vector<uint8_t> nodes_;
  std::vector<uint8_t> literals_;
};

}  // namespace ds::testing
