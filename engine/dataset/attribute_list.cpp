/*
 * Keeps the attributes of a dataset and its fields in one vector, in the order added, and searches
 * it from the front. Add does not look for duplicates, so a name can occur twice for a field;
 * Named and Drop then act on the earlier one. Returned pointers lead into the vector, and a later
 * Add or Drop can invalidate them.
 */
#include "dataset/attribute_list.h"

#include <new>

#include "base/allocation_failure.h"

namespace ds {

bool SameNameIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? char(*a - 32) : *a;
    char y = *b >= 'a' && *b <= 'z' ? char(*b - 32) : *b;
    if (x != y) return false;
    // Both names end here, since x equals y. A shorter name fails the test above instead: "ab"
    // against "abc" compares the terminator with 'C'.
    if (x == '\0') return true;
  }
}

DSResult AttributeList::Add(StoredAttribute attribute) {
  const DSResult allocated = NoMemoryOnAllocationFailure([&] {
    // Room grows by ten entries at a time: a full list of 10 reserves 20.
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() + kGrowEntries);
    entries_.push_back(std::move(attribute));
    return DS_OK;
  });
  if (allocated != DS_OK) return allocated;
  return DS_OK;
}

const StoredAttribute* AttributeList::AtPosition(uint32_t field, uint32_t position) const {
  for (const StoredAttribute& attribute : entries_) {
    // position counts down on entries of this field only, as && skips the decrement for others;
    // position 2 reaches 0 at the second match.
    if (attribute.fieldNumber == field && --position == 0) return &attribute;
  }
  return nullptr;
}

const StoredAttribute* AttributeList::Named(uint32_t field, const char* name) const {
  for (const StoredAttribute& attribute : entries_) {
    if (attribute.fieldNumber == field && SameNameIgnoringCase(attribute.name.c_str(), name)) return &attribute;
  }
  return nullptr;
}

bool AttributeList::Drop(uint32_t field, const char* name) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].fieldNumber == field && SameNameIgnoringCase(entries_[i].name.c_str(), name)) {
      entries_.erase(entries_.begin() + i);
      return true;
    }
  }
  return false;
}

uint32_t AttributeList::CountFor(uint32_t field) const {
  uint32_t count = 0;
  for (const StoredAttribute& attribute : entries_) count += attribute.fieldNumber == field ? 1 : 0;
  return count;
}

}  // namespace ds
