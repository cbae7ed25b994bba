// The attributes a dataset keeps: named, typed values of the dataset or of
// one field, in the order they were set, written back with every save.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result_codes.h"

namespace ds {

// Attribute flags: which companions copy the attribute.
enum AttributeFlagBits : uint32_t {
  ATTR_TO_DELTA = 1,
  ATTR_TO_ERRORS = 2,
  ATTR_TO_PLAIN = 4,
  ATTR_ROUND_TRIP = ATTR_TO_DELTA | ATTR_TO_PLAIN,  // 5: goes back to its sender
};

struct StoredAttribute {
  uint32_t flags = 0;
  uint32_t fieldNumber = 0;  // 0: the dataset
  uint32_t typeWord = 0;
  std::string name;
  std::vector<uint8_t> value;  // without a length prefix
};

class AttributeList {
 public:
  DSResult Add(StoredAttribute attribute);
  size_t size() const { return entries_.size(); }
  const std::vector<StoredAttribute>& entries() const { return entries_; }
  std::vector<StoredAttribute>& entries() { return entries_; }

  // The `position`-th (1-based) attribute of field `field`, or nullptr.
  const StoredAttribute* AtPosition(uint32_t field, uint32_t position) const;
  // The first attribute of field `field` named `name` (any case), or nullptr.
  const StoredAttribute* Named(uint32_t field, const char* name) const;
  // Removes the first attribute of field `field` named `name`; false when none.
  bool Drop(uint32_t field, const char* name);
  // Number of attributes of field `field`.
  uint32_t CountFor(uint32_t field) const;

 private:
  static constexpr size_t kGrowEntries = 10;
  std::vector<StoredAttribute> entries_;
};

// ASCII comparison without regard to case, as attribute names are matched.
bool SameNameIgnoringCase(const char* a, const char* b);

}  // namespace ds
