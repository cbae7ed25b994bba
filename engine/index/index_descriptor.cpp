/*
 * Compares index keys field by field and edits them in place, treating any non-zero flag as set.
 */
#include "index/index_descriptor.h"

namespace ds {

bool SameIndexDefinition(const IndexDescriptor& a, const IndexDescriptor& b) {
  // Unique values 1 and 2 therefore count as the same here.
  if (a.KeyFieldCount != b.KeyFieldCount || (a.Unique != 0) != (b.Unique != 0)) return false;
  uint32_t count = a.KeyFieldCount < kMaxKeyFields ? a.KeyFieldCount : kMaxKeyFields;
  for (uint32_t i = 0; i < count; ++i) {
    if (a.KeyFields[i] != b.KeyFields[i]) return false;
    if ((a.Descending[i] != 0) != (b.Descending[i] != 0)) return false;
    if ((a.CaseInsensitive[i] != 0) != (b.CaseInsensitive[i] != 0)) return false;
  }
  return true;
}

// A prefix without key fields matches every key. The size checks come first and keep the loop
// inside both arrays.
bool KeyBeginsWith(const IndexDescriptor& whole, const IndexDescriptor& prefix) {
  if (prefix.KeyFieldCount > whole.KeyFieldCount || prefix.KeyFieldCount > kMaxKeyFields) return false;
  for (uint32_t i = 0; i < prefix.KeyFieldCount; ++i) {
    if (whole.KeyFields[i] != prefix.KeyFields[i]) return false;
    if ((whole.Descending[i] != 0) != (prefix.Descending[i] != 0)) return false;
    if ((whole.CaseInsensitive[i] != 0) != (prefix.CaseInsensitive[i] != 0)) return false;
  }
  return true;
}

void PutKeyFieldInFront(IndexDescriptor* descriptor, uint32_t fieldNumber) {
  IndexDescriptor& d = *descriptor;
  if (d.KeyFieldCount != 0 && d.KeyFields[0] == fieldNumber) return;
  // With 3 fields all move up and the count becomes 4; with 16, count is 15, so the last is
  // overwritten and the total stays 16.
  uint32_t count = d.KeyFieldCount < kMaxKeyFields ? d.KeyFieldCount : kMaxKeyFields - 1;
  // Runs from the back so that each slot is copied before it is overwritten.
  for (uint32_t i = count; i > 0; --i) {
    d.KeyFields[i] = d.KeyFields[i - 1];
    d.Descending[i] = d.Descending[i - 1];
    d.CaseInsensitive[i] = d.CaseInsensitive[i - 1];
  }
  d.KeyFields[0] = fieldNumber;
  d.Descending[0] = 0;
  d.CaseInsensitive[0] = 0;
  d.KeyFieldCount = count + 1;
}

}  // namespace ds
