// The 76-byte field descriptor, the engine's field type and subtype codes,
// field attribute bits and null flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ds {

// Engine field type codes (FieldDescriptor::FieldType).
enum FieldTypeCode : uint32_t {
  FT_UNKNOWN = 0,
  FT_STRING = 1,  // 8-bit characters, NUL-terminated, Units1 + 1 bytes
  FT_DATE = 2,    // 32-bit day number, 1 = 1 January of year 1
  FT_BLOB = 3,    // 32-bit handle into the blob store
  FT_BOOL16 = 4,  // 16-bit, 0 false
  FT_INT16 = 5,
  FT_INT32 = 6,
  FT_FLOAT = 7,       // IEEE double
  FT_BCD = 8,         // packed decimal
  FT_BYTES = 9,       // fixed number of bytes
  FT_TIME = 10,       // milliseconds after midnight
  FT_TIMESTAMP = 11,  // double: days * 86 400 000 + milliseconds
  FT_UINT16 = 12,
  FT_UINT32 = 13,
  FT_FLOAT80 = 14,   // 80-bit extended float
  FT_VARBYTES = 15,  // 16-bit byte count, then up to Units1 bytes
  FT_RESERVED16 = 16,
  FT_CURSOR = 17,
  FT_INT64 = 18,
  FT_UINT64 = 19,
  FT_GROUP = 20,  // record of child fields; only a null flag of its own
  FT_ARRAY = 21,  // elements follow as fields
  FT_REFERENCE = 22,
  FT_NESTED_TABLE = 23,   // 32-bit link number of the detail records
  FT_SQL_TIMESTAMP = 24,  // year, month, day, hour, minute, second, fraction
  FT_FMT_BCD = 25,
  FT_INT8 = 0x1001,  // one significant byte in two
  FT_UINT8 = 0x1002,
  FT_BOOL8 = 0x1003,
  FT_BOOL32 = 0x1004,
  FT_WIDE_STRING = 0x1007,  // 16-bit byte count, then UTF-16LE text
};

// Subtype codes (FieldDescriptor::FieldSubType).
enum FieldSubtypeCode : uint32_t {
  SUBTYPE_NONE = 0,
  SUBTYPE_MONEY = 21,
  SUBTYPE_TEXT = 22,
  SUBTYPE_BINARY = 23,
  SUBTYPE_FORMATTED = 24,
  SUBTYPE_OLE = 25,
  SUBTYPE_GRAPHICS = 26,
  SUBTYPE_ZEMBA_OLE = 27,
  SUBTYPE_TYPED_BINARY = 28,
  SUBTYPE_AUTOINC = 29,
  SUBTYPE_ACCESS_OLE = 30,
  SUBTYPE_FIXED_CHAR = 31,
  SUBTYPE_HMEMO = 33,
  SUBTYPE_HBINARY = 34,
  SUBTYPE_ADT_NESTED_TABLE = 35,
  SUBTYPE_BFILE = 36,
  SUBTYPE_ADT_DATE = 37,
  SUBTYPE_GUID = 38,
  SUBTYPE_REFERENCE = 70,
  SUBTYPE_UNKNOWN = 255,  // a subtype name the table does not hold
};

// FieldDescriptor::FieldAttributes bits; the same values travel as the
// field flags of a data packet.
enum FieldAttributeBits : uint32_t {
  FA_HIDDEN = 1,
  FA_READ_ONLY = 2,
  FA_REQUIRED = 4,
  FA_LINK = 8,
  FA_UNNAMED = 16,
  FA_FIXED = 32,
};

// One byte per field in a record buffer.
enum NullFlag : uint8_t {
  NF_VALUE = 0,
  NF_BLANK = 1,
  NF_UNCHANGED = 2,
};

inline constexpr size_t kFieldNameSize = 32;  // 31 characters and a NUL
inline constexpr uint32_t kMaxFieldLength = 65531;

struct FieldDescriptor {
  char FieldName[kFieldNameSize];
  uint32_t FieldType;
  uint32_t FieldSubType;
  uint32_t Units1;
  uint32_t Units2;
  uint32_t FieldLength;   // computed, except a given string/bytes length
  uint32_t FieldOffset;   // computed
  uint32_t NullOffset;    // computed
  uint16_t FieldNumber;   // computed, 1-based
  uint16_t ParentNumber;  // computed, 0 at top level
  uint32_t Calculated;
  uint32_t FieldAttributes;
  uint32_t AttributeCount;
};

static_assert(sizeof(FieldDescriptor) == 76);
static_assert(offsetof(FieldDescriptor, FieldType) == 32);
static_assert(offsetof(FieldDescriptor, FieldSubType) == 36);
static_assert(offsetof(FieldDescriptor, Units1) == 40);
static_assert(offsetof(FieldDescriptor, Units2) == 44);
static_assert(offsetof(FieldDescriptor, FieldLength) == 48);
static_assert(offsetof(FieldDescriptor, FieldOffset) == 52);
static_assert(offsetof(FieldDescriptor, NullOffset) == 56);
static_assert(offsetof(FieldDescriptor, FieldNumber) == 60);
static_assert(offsetof(FieldDescriptor, ParentNumber) == 62);
static_assert(offsetof(FieldDescriptor, Calculated) == 64);
static_assert(offsetof(FieldDescriptor, FieldAttributes) == 68);
static_assert(offsetof(FieldDescriptor, AttributeCount) == 72);

inline bool IsGroupOrArray(const FieldDescriptor& field) {
  return field.FieldType == FT_GROUP || field.FieldType == FT_ARRAY;
}

// The subtype's name as it travels in a packet's "SUBTYPE" attribute, or
// nullptr for a code the table does not hold.
const char* SubtypeName(uint32_t code);

// The code of a subtype name; SUBTYPE_UNKNOWN (255) for a name the table does
// not hold.
uint32_t SubtypeCode(const char* name);

}  // namespace ds
