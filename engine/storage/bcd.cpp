// The precision of a BCD field as the layout describes it; the value coding
// itself is base/bcd.h.
#include "storage/field_layout.h"

namespace ds {

uint32_t BcdFieldPrecision(const FieldDescriptor& field) {
  if (field.Units1 != 0 && field.Units1 <= kMaxBcdDigits && BcdLength(field.Units1) == field.FieldLength) {
    return field.Units1;
  }
  // A field declared with precision 0 takes 34 bytes, and the layout then
  // raises its Units1 to 1. Its value keeps every digit those bytes hold.
  if (field.Units1 <= 1 && field.FieldLength == BcdLength(0)) return kMaxBcdDigits;
  return 0;
}

}  // namespace ds
