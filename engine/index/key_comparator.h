// Comparison of the values of one key field of an index. The comparison is
// chosen once from the field's type when the index's descriptor is set, so
// that comparing two values is one indirect call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result_codes.h"
#include "storage/field_descriptor.h"

namespace ds {

class Collation;

class KeyComparator {
 public:
  // Sets the comparison for `field` of a dataset whose locale is `locale`.
  // `ignoreCase` only matters to string and wide-string fields.
  // ERR_INVALID_FIELD_TYPE for the types that cannot be key fields: blob,
  // ADT, array, reference and nested table.
  DSResult Init(const FieldDescriptor& field, bool descending, bool ignoreCase, uint32_t locale);

  // Two stored values, nullptr for a null. Two nulls are equal and a null is
  // smaller than any value; a descending field negates the whole result (so
  // its nulls come last). Negative, 0 or positive.
  int Compare(const uint8_t* a, const uint8_t* b) const {
    int result = (a == nullptr || b == nullptr) ? (a == b ? 0 : a == nullptr ? -1 : 1) : compare_(*this, a, b);
    return descending_ ? -result : result;
  }

  // The first `characters` characters of a key value and a stored value, for
  // a partially given key: nulls as in Compare, and the descending flag is
  // ignored. Fields that are not text compare in full.
  int ComparePrefix(const uint8_t* key, const uint8_t* entry, uint32_t characters) const;

  // Copies a value of the field.
  void Copy(uint8_t* to, const uint8_t* from) const;

  uint32_t fieldNumber() const { return fieldNumber_; }
  uint32_t fieldType() const { return type_; }
  uint32_t fieldLength() const { return length_; }
  bool descending() const { return descending_; }
  // The collation of a string or wide-string field, else nullptr.
  const Collation* collation() const { return collation_; }

 private:
  using ValueCompare = int (*)(const KeyComparator&, const uint8_t*, const uint8_t*);

  ValueCompare compare_ = nullptr;
  uint32_t fieldNumber_ = 0;
  uint32_t type_ = 0;
  uint32_t length_ = 0;
  uint32_t bcdDigits_ = 0;  // digits a BCD value of the field can hold
  bool descending_ = false;
  const Collation* collation_ = nullptr;

  friend struct ValueComparisons;
};

// Length in bytes of a stored string value (up to its NUL, within the field).
size_t StoredStringLength(const uint8_t* value, uint32_t fieldLength);
// Length in characters of a stored wide-string value: its byte count, kept
// within the field, halved. The characters follow the 2-byte count.
size_t StoredWideLength(const uint8_t* value, uint32_t fieldLength);

}  // namespace ds
