/*
 * Turns a parsed filter tree into the engine's byte form. Nodes and literals grow in two separate
 * buffers while the tree is walked recursively, parent before children, and each node's operands
 * hold offsets into those buffers. The header can be filled in only at the end, once the size of
 * the node area, and so the start of the literal area, is known. A value too big for 16 bits sets
 * a flag on the way, and the whole blob is refused when it is assembled.
 */
#include "base/unaligned.h"
#include "expr/expression_format.h"
#include "expr/filter_tree.h"

namespace ds {

namespace {

constexpr size_t kMaxBlobSize = 0xFFFF;

class BlobWriter {
 public:
  uint32_t Write(const FilterNode& node) {
    const uint32_t at = Reserve(node);
    switch (node.nodeClass) {
      case NODE_UNARY:
        Put(at, 0, Write(*node.children[0]));
        break;
      case NODE_BINARY:
        if (node.op == OP_IN) {
          Put(at, 0, Write(*node.children[0]));
          // The tested operand is the first child, so the chain of list elements starts at child
          // 1.
          Put(at, 1, WriteChain(node, 1));
        } else {
          Put(at, 0, Write(*node.children[0]));
          Put(at, 1, Write(*node.children[1]));
        }
        break;
      case NODE_COMPARE:
        Put(at, 0, node.caseFlag);
        Put(at, 1, node.partialLength);
        Put(at, 2, Write(*node.children[0]));
        Put(at, 3, Write(*node.children[1]));
        break;
      case NODE_FIELD:
        Put(at, 0, node.fieldNumber);
        Put(at, 1, Literal(node.text, true));
        break;
      case NODE_CONST:
        Put(at, 0, node.constType);
        Put(at, 1, static_cast<uint32_t>(node.text.size()));
        Put(at, 2, Literal(node.text, false));
        break;
      case NODE_FUNC:
        Put(at, 0, Literal(node.text, true));
        // Offset 0 can stand for "no arguments" because the root is reserved first and occupies
        // it, so no child node ever has it.
        Put(at, 1, node.children.empty() ? 0 : WriteChain(node, 0));
        break;
    }
    return at;
  }

  bool Finish(std::vector<uint8_t>* blob) const {
    const size_t total = kExprHeaderSize + nodes_.size() + literals_.size();
    if (total > kMaxBlobSize || tooLarge_) return false;
    // For a boolean field A standing alone, the nodes take 12 + 12 + 14 = 38 bytes, so
    // LiteralStart is 48; the literals "A", NUL and two constant bytes bring the total to 52.
    blob->assign(kExprHeaderSize, 0);
    StoreU16(blob->data(), kExprVersion);
    StoreU16(blob->data() + 2, static_cast<uint16_t>(total));
    StoreU16(blob->data() + 4, kExprReserved);
    StoreU16(blob->data() + kExprNodeStartOffset, static_cast<uint16_t>(kExprHeaderSize));
    StoreU16(blob->data() + kExprLiteralStartOffset, static_cast<uint16_t>(kExprHeaderSize + nodes_.size()));
    blob->insert(blob->end(), nodes_.begin(), nodes_.end());
    blob->insert(blob->end(), literals_.begin(), literals_.end());
    return true;
  }

 private:
  static uint32_t OperandCount(const FilterNode& node) {
    switch (node.nodeClass) {
      case NODE_UNARY:
        return kUnaryOperands;
      case NODE_COMPARE:
        return kCompareOperands;
      case NODE_CONST:
        return kConstOperands;
      default:
        return 2;
    }
  }

  uint32_t Reserve(uint32_t nodeClass, uint32_t op, uint32_t operands) {
    const uint32_t at = static_cast<uint32_t>(nodes_.size());
    nodes_.resize(nodes_.size() + kNodeHeaderSize + 2 * operands);
    StoreU32(&nodes_[at], nodeClass);
    StoreU32(&nodes_[at + 4], op);
    return at;
  }

  uint32_t Reserve(const FilterNode& node) { return Reserve(node.nodeClass, node.op, OperandCount(node)); }

  // Addresses the node by offset, since writing a child may reallocate nodes_ and would leave a
  // pointer dangling.
  void Put(uint32_t node, uint32_t index, uint32_t value) {
    if (value > 0xFFFF) tooLarge_ = true;
    StoreU16(&nodes_[node + kNodeHeaderSize + 2 * index], static_cast<uint16_t>(value));
  }

  // The children of `node` from `first` on, as a chain of list elements.
  uint32_t WriteChain(const FilterNode& node, size_t first) {
    uint32_t head = 0;
    uint32_t previous = 0;
    for (size_t i = first; i < node.children.size(); ++i) {
      const uint32_t element = Reserve(NODE_LISTELEM, OP_LISTELEM, kListElemOperands);
      if (i == first) {
        head = element;
      } else {
        // The link is patched in once the next element's place is known. For A IN (1, 2) the
        // elements lie at 24 and 50, with the constant 1 between them.
        Put(previous, 1, element);
      }
      Put(element, 0, Write(*node.children[i]));
      Put(element, 1, 0);
      previous = element;
    }
    return head;
  }

  uint32_t Literal(const std::string& bytes, bool terminate) {
    const uint32_t at = static_cast<uint32_t>(literals_.size());
    literals_.insert(literals_.end(), bytes.begin(), bytes.end());
    if (terminate) literals_.push_back(0);
    return at;
  }

  std::vector<uint8_t> nodes_;
  std::vector<uint8_t> literals_;
  bool tooLarge_ = false;
};

}  // namespace

bool WriteFilterBlob(const FilterNode& root, std::vector<uint8_t>* blob) {
  BlobWriter writer;
  writer.Write(root);
  return writer.Finish(blob);
}

}  // namespace ds
