// The tree that filter text is read into before it is written as an
// expression blob: one node per blob node, children in blob order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ds {

struct FilterNode {
  uint32_t nodeClass = 0;  // NODE_...
  uint32_t op = 0;         // OP_...
  uint16_t caseFlag = 0;   // NODE_COMPARE
  uint16_t partialLength = 0;
  uint16_t fieldNumber = 0;  // NODE_FIELD
  uint16_t constType = 0;    // NODE_CONST
  bool booleanField = false;
  std::string text;                                   // field or function name, or the constant's bytes
  std::vector<std::unique_ptr<FilterNode>> children;  // operands; OP_IN: the tested value, then the list
};

// Writes the blob of a tree: header, nodes (a parent before its children, a
// left operand before a right one; lists as chains of list elements), then
// the literals in the order written. False when the blob would exceed the
// 65 535 bytes its 16-bit offsets reach.
bool WriteFilterBlob(const FilterNode& root, std::vector<uint8_t>* blob);

}  // namespace ds
