// How a master dataset holds the detail datasets of its nested-table fields.
//
// A nested-table field of a master stands for a detail dataset of its own.
// Each detail has a hidden link field (LINK_FIELD, numbered after its own
// fields) whose value is the link number of the master record its row
// belongs to: the master's nested-table field holds that number, and the
// detail's orders begin with the link field, so the rows of one master
// record lie together. A detail may also be linked by ordinary fields
// (AttachDetail with link fields): then the master's values of
// `masterFields` equal the detail's values of `detailFields`, and an index
// of the engine's own (LINK_INDEX_...) finds the rows of one master.
//
// The master holds each detail through one DetailLink; the detail points
// back to its master without a reference (DSBASE::parent_), so the two never
// keep each other alive. A master's lock is always taken before a detail's.
#pragma once

#include <cstdint>

#include "base/engine_object.h"
#include "dataset/ids_base.h"

namespace ds {

class DSBASE;

struct DetailLink {
  Ref<DSBASE> dataset;
  uint32_t fieldNumber = 0;  // the nested-table field in the master
  uint32_t linkCount = 0;    // linking fields; 0: linked by the link number alone
  uint32_t masterFields[kMaxLinkFields] = {};
  uint32_t detailFields[kMaxLinkFields] = {};
};

}  // namespace ds
