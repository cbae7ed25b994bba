#include "index/key_comparator.h"

#include <algorithm>
#include <cstring>

#include "base/bcd.h"
#include "base/collation.h"
#include "base/unaligned.h"
#include "storage/field_layout.h"

namespace ds {

namespace {

template <typename T>
int Three(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

// The value comparisons by type. Nulls and the descending flag are handled
// by the caller.
struct ValueComparisons {
  static int String(const KeyComparator& c, const uint8_t* a, const uint8_t* b) {
    return c.collation_->Compare(reinterpret_cast<const char*>(a), StoredStringLength(a, c.length_),
                                 reinterpret_cast<const char*>(b), StoredStringLength(b, c.length_));
  }
  static int WideString(const KeyComparator& c, const uint8_t* a, const uint8_t* b) {
    return c.collation_->CompareStoredWide(a + 2, StoredWideLength(a, c.length_), b + 2,
                                           StoredWideLength(b, c.length_));
  }
  template <typename T>
  static int Integer(const KeyComparator&, const uint8_t* a, const uint8_t* b) {
    return Three(Load<T>(a), Load<T>(b));
  }
  // Greater, less, otherwise equal: a NaN equals everything.
  static int Float(const KeyComparator&, const uint8_t* a, const uint8_t* b) {
    return Three(Load<double>(a), Load<double>(b));
  }
  // Equal bytes are equal; otherwise negative below positive, then more
  // integer digits larger, then digit by digit, with the magnitude order
  // turned round for negative values.
  static int Bcd(const KeyComparator& c, const uint8_t* a, const uint8_t* b) {
    if (std::memcmp(a, b, c.length_) == 0) return 0;
    const bool negativeA = BcdIsNegative(a);
    const bool negativeB = BcdIsNegative(b);
    if (negativeA != negativeB) return negativeA ? -1 : 1;
    const uint32_t digitsA = std::min<uint32_t>(a[0], c.bcdDigits_);
    const uint32_t digitsB = std::min<uint32_t>(b[0], c.bcdDigits_);
    const int integerA = int(digitsA) - int(BcdScale(a));
    const int integerB = int(digitsB) - int(BcdScale(b));
    int result = Three(integerA, integerB);
    for (uint32_t i = 0; result == 0 && i < std::max(digitsA, digitsB); ++i) {
      result = Three(i < digitsA ? BcdDigit(a, i) : 0, i < digitsB ? BcdDigit(b, i) : 0);
    }
    return negativeA ? -result : result;
  }
  // Bytes over the shorter of the two counts, then the shorter first.
  static int VarBytes(const KeyComparator& c, const uint8_t* a, const uint8_t* b) {
    const uint32_t room = c.length_ >= 2 ? c.length_ - 2 : 0;
    const uint32_t countA = std::min<uint32_t>(Load<uint16_t>(a), room);
    const uint32_t countB = std::min<uint32_t>(Load<uint16_t>(b), room);
    const int result = std::memcmp(a + 2, b + 2, std::min(countA, countB));
    return result != 0 ? (result < 0 ? -1 : 1) : Three(countA, countB);
  }
  // Year (signed), month, day, hour, minute, second, then the fraction.
  static int SqlTimestamp(const KeyComparator&, const uint8_t* a, const uint8_t* b) {
    int result = Three(Load<int16_t>(a), Load<int16_t>(b));
    for (size_t part = 2; result == 0 && part < 12; part += 2) {
      result = Three(Load<uint16_t>(a + part), Load<uint16_t>(b + part));
    }
    return result != 0 ? result : Three(Load<uint32_t>(a + 12), Load<uint32_t>(b + 12));
  }
  static int Bytes(const KeyComparator& c, const uint8_t* a, const uint8_t* b) {
    const int result = std::memcmp(a, b, c.length_);
    return result < 0 ? -1 : result > 0 ? 1 : 0;
  }
};

size_t StoredStringLength(const uint8_t* value, uint32_t fieldLength) {
  return strnlen(reinterpret_cast<const char*>(value), fieldLength);
}

size_t StoredWideLength(const uint8_t* value, uint32_t fieldLength) {
  if (fieldLength < 2) return 0;
  return std::min<uint32_t>(Load<uint16_t>(value), fieldLength - 2) / 2;
}

namespace {

// The comparison of a key type, and the fewest bytes its value needs, so that
// a descriptor that does not fit its type cannot lead a comparison past the
// value. No comparison for the types that cannot be key fields.
struct TypeRule {
  int (*compare)(const KeyComparator&, const uint8_t*, const uint8_t*);
  uint32_t needed;
  bool text;
};

TypeRule RuleFor(uint32_t type) {
  using V = ValueComparisons;
  switch (type) {
    case FT_BLOB:
    case FT_GROUP:
    case FT_ARRAY:
    case FT_REFERENCE:
    case FT_NESTED_TABLE:
      return {nullptr, 0, false};
    case FT_STRING:
      return {V::String, 0, true};
    case FT_WIDE_STRING:
      return {V::WideString, 2, true};
    case FT_INT8:
      return {V::Integer<int8_t>, 1, false};
    case FT_INT16:
      return {V::Integer<int16_t>, 2, false};
    case FT_INT32:
      return {V::Integer<int32_t>, 4, false};
    case FT_INT64:
      return {V::Integer<int64_t>, 8, false};
    case FT_UINT8:
    case FT_BOOL8:
      return {V::Integer<uint8_t>, 1, false};
    case FT_BOOL16:
    case FT_UINT16:
      return {V::Integer<uint16_t>, 2, false};
    case FT_DATE:
    case FT_TIME:
    case FT_UINT32:
    case FT_BOOL32:
      return {V::Integer<uint32_t>, 4, false};
    case FT_UINT64:
      return {V::Integer<uint64_t>, 8, false};
    case FT_FLOAT:
    case FT_TIMESTAMP:
      return {V::Float, 8, false};
    case FT_BCD:
    case FT_FMT_BCD:
      return {V::Bcd, 2, false};
    case FT_VARBYTES:
      return {V::VarBytes, 2, false};
    case FT_SQL_TIMESTAMP:
      return {V::SqlTimestamp, 16, false};
    default:
      return {V::Bytes, 0, false};
  }
}

}  // namespace

DSResult KeyComparator::Init(const FieldDescriptor& field, bool descending, bool ignoreCase, uint32_t locale) {
  const TypeRule rule = RuleFor(field.FieldType);
  if (rule.compare == nullptr || field.FieldLength < rule.needed) return ERR_INVALID_FIELD_TYPE;
  compare_ = rule.compare;
  collation_ = rule.text ? &Collation::For(locale, ignoreCase) : nullptr;
  fieldNumber_ = field.FieldNumber;
  type_ = field.FieldType;
  length_ = field.FieldLength;
  descending_ = descending;
  // Digits beyond the field's bytes are never read, whatever a value's
  // header claims.
  bcdDigits_ = std::min<uint32_t>((field.FieldLength - std::min<uint32_t>(field.FieldLength, 2)) * 2, kMaxBcdDigits);
  return DS_OK;
}

int KeyComparator::ComparePrefix(const uint8_t* key, const uint8_t* entry, uint32_t characters) const {
  if (key == nullptr || entry == nullptr) return key == entry ? 0 : key == nullptr ? -1 : 1;
  if (type_ == FT_STRING) {
    const uint32_t limit = std::min(characters, length_);
    return collation_->Compare(reinterpret_cast<const char*>(key), StoredStringLength(key, limit),
                               reinterpret_cast<const char*>(entry), StoredStringLength(entry, limit));
  }
  if (type_ == FT_WIDE_STRING) {
    return collation_->CompareStoredWide(key + 2, std::min<size_t>(StoredWideLength(key, length_), characters),
                                         entry + 2, std::min<size_t>(StoredWideLength(entry, length_), characters));
  }
  return compare_(*this, key, entry);
}

void KeyComparator::Copy(uint8_t* to, const uint8_t* from) const { std::memcpy(to, from, length_); }

}  // namespace ds
