// How a value of a type word is laid out in a packet. Row values and
// attribute values share these encodings; the writer puts values through
// them and the reader measures and copies them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ds {

enum class ValueKind : uint8_t {
  kNone,      // the type cannot be carried
  kFixed,     // exactly `size` bytes
  kPrefixed,  // a `size`-byte length (1, 2 or 4), then that many bytes
  kArray,     // a u32 count, then count elements of `size` (at least 1) bytes each
};

struct ValueFormat {
  ValueKind kind = ValueKind::kNone;
  uint32_t size = 0;
};

// The layout of values of `typeWord`. ADT and array fields have no bytes of
// their own (fixed, 0); a nested dataset field's value is its u32 row count.
ValueFormat ValueFormatFor(uint32_t typeWord);

// Where one value lies in a packet.
struct ValueExtent {
  int64_t length = 0;      // bytes handed to the caller; negative: a blob not included
  size_t dataOffset = 0;   // from the value's first byte to the bytes handed over
  size_t encodedSize = 0;  // bytes the value takes in the packet
};

// Measures the value at `at`, of which `available` bytes remain in the
// packet. False when the value runs past them.
bool MeasureValue(const ValueFormat& format, const uint8_t* at, size_t available, ValueExtent* extent);

// Largest value a length prefix of `prefixSize` bytes can announce.
int64_t MaxPrefixedLength(uint32_t prefixSize);

// Bytes that WriteValue puts for a value of `length` data bytes (taken only
// for prefixed and array values; a negative blob length puts the prefix alone).
size_t EncodedValueSize(const ValueFormat& format, int64_t length);

// Writes a value: fixed values as their bytes, prefixed ones as the prefix
// and `length` bytes, arrays as the count and elements found in `value`.
// The caller has checked the length against the format.
void WriteValue(const ValueFormat& format, uint8_t* out, const void* value, int64_t length);

}  // namespace ds
