#include "packet/column_list.h"

#include <algorithm>

#include "packet/packet_format.h"

namespace ds {

namespace {

// Size of the subtree that a description heads: the descriptions under it
// (itself included) and the columns they yield.
struct Subtree {
  uint32_t descriptions = 0;
  uint64_t columns = 0;
};

bool IsAdt(uint32_t typeWord) { return TypeCode(typeWord) == PT_ADT; }
bool IsArrayField(uint32_t typeWord) { return TypeCode(typeWord) == PT_ARRAY; }

// Works from the last description to the first, so that the subtrees under
// a description are complete when it is reached: they are the top of the
// stack, nearest first. Leaves the top-level subtrees on the stack.
DSResult MeasureSubtrees(std::span<const LevelField> fields, uint64_t limit, std::vector<Subtree>* spans,
                         uint64_t* total) {
  std::vector<Subtree> stack;
  spans->assign(fields.size(), {});
  for (size_t i = fields.size(); i-- > 0;) {
    const uint32_t typeWord = fields[i].typeWord;
    Subtree tree{1, 1};
    if (IsAdt(typeWord) || IsArrayField(typeWord)) {
      const uint32_t children = IsAdt(typeWord) ? TypeSize(typeWord) : 1;
      if (stack.size() < children) return ERR_PACKET_MISMATCH;
      uint64_t under = 0;
      for (uint32_t c = 0; c < children; ++c) {
        tree.descriptions += stack.back().descriptions;
        under += stack.back().columns;
        stack.pop_back();
      }
      if (IsArrayField(typeWord)) under *= TypeSize(typeWord);  // both below 2^32: no overflow
      tree.columns += under;
      if (tree.columns > limit) return ERR_PACKET_MISMATCH;
    }
    (*spans)[i] = tree;
    stack.push_back(tree);
  }
  *total = 0;
  for (const Subtree& tree : stack) {
    *total += tree.columns;
    if (*total > limit) return ERR_PACKET_MISMATCH;
  }
  return DS_OK;
}

// An ADT visits its sub-fields one after the other; an array visits its
// element (the next description) once per element.
struct Visit {
  uint32_t parent;
  uint32_t next;
  uint32_t remaining;
};

}  // namespace

DSResult BuildColumnList(std::span<const LevelField> fields, size_t budget, std::vector<PacketColumn>* columns) {
  columns->clear();
  const uint64_t limit = std::min<uint64_t>(budget, kMaxLevelColumns);
  std::vector<Subtree> spans;
  uint64_t total = 0;
  if (DSResult rc = MeasureSubtrees(fields, limit, &spans, &total); rc != DS_OK) return rc;

  for (const LevelField& field : fields) {
    if (ValueFormatFor(field.typeWord).kind == ValueKind::kNone) return ERR_INVALID_FIELD_TYPE;
  }

  columns->reserve(static_cast<size_t>(total));
  std::vector<Visit> visits;
  auto open = [&](uint32_t index) {
    const LevelField& field = fields[index];
    PacketColumn column;
    const size_t number = columns->size();
    column.fieldIndex = index;
    column.typeWord = field.typeWord;
    column.format = ValueFormatFor(field.typeWord);
    column.stateByte = static_cast<uint32_t>(number / 4);
    column.blankBit = static_cast<uint8_t>(1u << (2 * (number % 4)));
    column.unchangedBit = static_cast<uint8_t>(2u << (2 * (number % 4)));
    column.childLevel = TypeCode(field.typeWord) == PT_NESTED ? field.childLevel : -1;
    columns->push_back(column);
    if (IsAdt(field.typeWord) || IsArrayField(field.typeWord)) {
      visits.push_back({index, index + 1, TypeSize(field.typeWord)});
    }
  };

  for (uint32_t top = 0; top < fields.size(); top += spans[top].descriptions) {
    open(top);
    while (!visits.empty()) {
      Visit& visit = visits.back();
      if (visit.remaining == 0) {
        visits.pop_back();
        continue;
      }
      --visit.remaining;
      const uint32_t child = visit.next;
      if (IsAdt(fields[visit.parent].typeWord)) visit.next += spans[child].descriptions;
      open(child);  // may add a visit: `visit` is not used after this
    }
  }
  return DS_OK;
}

}  // namespace ds
