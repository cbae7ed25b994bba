/*
 * Maps a type word to a small layout descriptor, then measures, sizes and writes packet values
 * from that descriptor alone. ValueFormatFor is where type words are examined; the functions after
 * it switch on the kind, so measuring and writing agree as long as both start from the same type
 * word. MeasureValue compares sizes with the bytes that remain before it reports an extent.
 * EncodedValueSize and WriteValue do no such check, so the length must be settled and the room
 * reserved before they run. No state is kept between calls.
 */
#include "packet/value_format.h"

#include <cstring>

#include "base/unaligned.h"
#include "packet/packet_format.h"

namespace ds {

namespace {

bool IsIntegerSize(uint32_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

bool IsPrefixSize(uint32_t size) { return size == 1 || size == 2 || size == 4; }

ValueFormat Fixed(uint32_t size) { return {ValueKind::kFixed, size}; }

// An empty ValueFormat has kind kNone, which is how a size that does not suit its type is refused.
// Array elements are looked up here too.
ValueFormat FixedFormatFor(uint32_t typeWord) {
  const uint32_t size = TypeSize(typeWord);
  switch (TypeCode(typeWord)) {
    case PT_UNTYPED:
    case PT_BYTES:
    case PT_REFERENCE:
    case PT_BYTES16:
      return Fixed(size);
    case PT_INTEGER:
    case PT_UNSIGNED:
    case PT_BOOLEAN:
    case PT_DATE:
    case PT_TIME:
      return IsIntegerSize(size) ? Fixed(size) : ValueFormat{};
    case PT_FLOAT:
      return (size == 8 || size == 10) ? Fixed(size) : ValueFormat{};
    case PT_DATETIME:
      return size == 8 ? Fixed(size) : ValueFormat{};
    case PT_BCD:
    // The size in the type word is ignored for decimals, since their bytes have one fixed size.
    case PT_FMT_BCD:
      return Fixed(kBcdValueSize);
    case PT_SQL_TIMESTAMP:
      return size == kSqlTimestampSize ? Fixed(size) : ValueFormat{};
    case PT_ADT:
    case PT_ARRAY:
      return Fixed(0);
    case PT_NESTED:
      return Fixed(4);
    default:  // strings are always prefixed; codes above 18 are not carried
      return {};
  }
}

bool IsComposite(uint32_t typeWord) {
  const uint32_t code = TypeCode(typeWord);
  return code == PT_ADT || code == PT_ARRAY || code == PT_NESTED;
}

}  // namespace

ValueFormat ValueFormatFor(uint32_t typeWord) {
  if (TypeCode(typeWord) > kLastPacketTypeCode) return {};
  if (IsArrayValue(typeWord)) {
    if (IsVariable(typeWord) || IsComposite(typeWord)) return {};
    // Elements take at least a byte each, so that the count is bounded by
    // the bytes that follow it.
    const ValueFormat element = FixedFormatFor(typeWord);
    if (element.kind != ValueKind::kFixed || element.size == 0) return {};
    return {ValueKind::kArray, element.size};
  }
  // For a variable type the size in the type word is the width of the length prefix, not of the
  // data, so only 1, 2 and 4 pass.
  if (IsVariable(typeWord)) {
    if (IsComposite(typeWord) || !IsPrefixSize(TypeSize(typeWord))) return {};
    return {ValueKind::kPrefixed, TypeSize(typeWord)};
  }
  return FixedFormatFor(typeWord);
}

int64_t MaxPrefixedLength(uint32_t prefixSize) {
  switch (prefixSize) {
    case 1:
      return 0xFF;
    case 2:
      return 0xFFFF;
    default:
      // A four-byte prefix is read as signed, with negative values meaning a blob left out, so its
      // top bit is not available for lengths.
      return 0x7FFFFFFF;
  }
}

bool MeasureValue(const ValueFormat& format, const uint8_t* at, size_t available, ValueExtent* extent) {
  switch (format.kind) {
    case ValueKind::kFixed:
      if (available < format.size) return false;
      *extent = {format.size, 0, format.size};
      return true;
    case ValueKind::kPrefixed: {
      if (available < format.size) return false;
      uint32_t length = 0;
      if (format.size == 1) length = at[0];
      if (format.size == 2) length = LoadU16(at);
      if (format.size == 4) {
        const int32_t signedLength = static_cast<int32_t>(LoadU32(at));
        // A length of -5 gives an extent of length -5 that takes just the four prefix bytes.
        if (signedLength < 0) {  // a blob whose bytes are not included
          *extent = {signedLength, format.size, format.size};
          return true;
        }
        length = static_cast<uint32_t>(signedLength);
      }
      // The prefix is known to fit, so the subtraction cannot wrap. With 10 bytes available, a
      // two-byte prefix leaves 8, and a length of 9 is refused.
      if (available - format.size < length) return false;
      *extent = {length, format.size, format.size + length};
      return true;
    }
    case ValueKind::kArray: {
      if (available < 4) return false;
      // The 64-bit product keeps a huge count from wrapping to a small size. Three elements of two
      // bytes give 4 + 6 = 10, and the extent covers the count as well as the elements.
      const uint64_t bytes = 4 + uint64_t{LoadU32(at)} * format.size;
      if (bytes > available || bytes > 0x7FFFFFFF) return false;
      *extent = {static_cast<int64_t>(bytes), 0, static_cast<size_t>(bytes)};
      return true;
    }
    case ValueKind::kNone:
      break;
  }
  return false;
}

size_t EncodedValueSize(const ValueFormat& format, int64_t length) {
  switch (format.kind) {
    case ValueKind::kFixed:
      return format.size;
    case ValueKind::kPrefixed:
      return format.size + static_cast<size_t>(length < 0 ? 0 : length);
    case ValueKind::kArray:
      // An array's length already includes the four bytes of its count, as MeasureValue reports
      // it.
      return static_cast<size_t>(length);
    case ValueKind::kNone:
      break;
  }
  return 0;
}

void WriteValue(const ValueFormat& format, uint8_t* out, const void* value, int64_t length) {
  switch (format.kind) {
    case ValueKind::kFixed:
    case ValueKind::kArray:
      if (format.kind == ValueKind::kArray) {
        std::memcpy(out, value, static_cast<size_t>(length));
      } else if (format.size > 0) {
        std::memcpy(out, value, format.size);
      }
      return;
    case ValueKind::kPrefixed: {
      const uint32_t prefix = static_cast<uint32_t>(length);  // a negative blob length as given
      // Narrow prefixes keep only the low bytes of the length, so it must not exceed
      // MaxPrefixedLength.
      if (format.size == 1) out[0] = static_cast<uint8_t>(prefix);
      if (format.size == 2) StoreU16(out, static_cast<uint16_t>(prefix));
      if (format.size == 4) StoreU32(out, prefix);
      if (length > 0) std::memcpy(out + format.size, value, static_cast<size_t>(length));
      return;
    }
    case ValueKind::kNone:
      return;
  }
}

}  // namespace ds
