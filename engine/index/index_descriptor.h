// The 236-byte index descriptor exchanged with the client-dataset layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ds {

inline constexpr size_t kIndexNameSize = 32;  // 31 characters and a NUL
inline constexpr uint32_t kMaxKeyFields = 16;

inline constexpr char kDefaultOrderName[] = "DEFAULT_ORDER";
inline constexpr char kChangeIndexName[] = "CHANGEINDEX";

struct IndexDescriptor {
  char Name[kIndexNameSize];
  uint32_t KeyFieldCount;
  uint32_t KeyFields[kMaxKeyFields];  // 1-based field numbers, in key order
  uint32_t KeyLength;                 // sum of the key fields' lengths; computed
  uint32_t Unique;                    // 0 not unique; 2 primary key; other non-zero unique
  uint32_t Descending[kMaxKeyFields];
  uint32_t CaseInsensitive[kMaxKeyFields];
};

static_assert(sizeof(IndexDescriptor) == 236);
static_assert(offsetof(IndexDescriptor, KeyFieldCount) == 32);
static_assert(offsetof(IndexDescriptor, KeyFields) == 36);
static_assert(offsetof(IndexDescriptor, KeyLength) == 100);
static_assert(offsetof(IndexDescriptor, Unique) == 104);
static_assert(offsetof(IndexDescriptor, Descending) == 108);
static_assert(offsetof(IndexDescriptor, CaseInsensitive) == 172);

// True when the two descriptors have the same key fields in the same order
// with the same descending, case and unique flags.
bool SameIndexDefinition(const IndexDescriptor& a, const IndexDescriptor& b);

// True when the key of `whole` begins with every key field of `prefix`, in
// the same order with the same descending and case flags (its further
// fields and its unique flag do not matter). A key orders its entries in a
// way that any key it begins with agrees with.
bool KeyBeginsWith(const IndexDescriptor& whole, const IndexDescriptor& prefix);

// Puts `fieldNumber` in front of the key fields (ascending, case-sensitive)
// unless the key already begins with it; the last key field falls off when
// all 16 are in use.
void PutKeyFieldInFront(IndexDescriptor* descriptor, uint32_t fieldNumber);

}  // namespace ds
