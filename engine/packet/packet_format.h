// Fixed facts of the binary data packet: the 24-byte header, type words and
// the field description record handed to the writer and back from the reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ds {

// ---- Header ----------------------------------------------------------------

inline constexpr uint32_t kPacketMagic = 0xDAE01996;
inline constexpr uint32_t kOldPacketMagic = 0x0000ABCD;  // version words not looked at
inline constexpr uint16_t kMaxPacketVersion = 3;         // both version words
inline constexpr uint32_t kHeaderSize = 24;

// Header offsets.
inline constexpr size_t kMagicOffset = 0;
inline constexpr size_t kVersionOffset = 4;
inline constexpr size_t kVersion2Offset = 6;
inline constexpr size_t kHeaderSizeOffset = 8;
inline constexpr size_t kFieldCountOffset = 12;
inline constexpr size_t kRecordCountOffset = 14;
inline constexpr size_t kFlagsOffset = 18;
inline constexpr size_t kRowOffsetOffset = 22;

// Header flags.
inline constexpr uint32_t kPacketHasMetadata = 0x1;
inline constexpr uint32_t kPacketHasRowOffset = 0x2;
inline constexpr uint32_t kPacketXmlManner = 0x8000;

// The row-data offset is a u16: a packet whose rows start later has none.
inline constexpr size_t kRowOffsetLimit = 65536;

// Levels of a packet: the top level and every nested dataset together.
inline constexpr int kMaxPacketLevels = 63;

// ---- Type words --------------------------------------------------------------

inline constexpr uint32_t kTypeSizeMask = 0xFFFF;
inline constexpr uint32_t kTypeVariable = 0x400000;
inline constexpr uint32_t kTypeArrayValue = 0x800000;
inline constexpr uint32_t kTypeComposite = 0x1000000;
inline constexpr uint32_t kTypeArrayField = 0x2000000;
inline constexpr uint32_t kTypeNestedField = 0x4000000;
inline constexpr uint32_t kTypeRoundTrip = 0x80000000;

enum PacketTypeCode : uint32_t {
  PT_UNTYPED = 0,
  PT_INTEGER = 1,
  PT_UNSIGNED = 2,
  PT_BOOLEAN = 3,
  PT_FLOAT = 4,
  PT_BCD = 5,
  PT_DATE = 6,
  PT_TIME = 7,
  PT_DATETIME = 8,
  PT_STRING = 9,
  PT_WIDE_STRING = 10,
  PT_BYTES = 11,
  PT_ADT = 12,
  PT_ARRAY = 13,
  PT_NESTED = 14,
  PT_REFERENCE = 15,
  PT_BYTES16 = 16,
  PT_SQL_TIMESTAMP = 17,
  PT_FMT_BCD = 18,
};

inline constexpr uint32_t kLastPacketTypeCode = PT_FMT_BCD;

inline constexpr uint32_t TypeCode(uint32_t typeWord) { return (typeWord >> 16) & 0x3F; }
inline constexpr uint32_t TypeSize(uint32_t typeWord) { return typeWord & kTypeSizeMask; }
inline constexpr bool IsVariable(uint32_t typeWord) { return (typeWord & kTypeVariable) != 0; }
inline constexpr bool IsArrayValue(uint32_t typeWord) { return (typeWord & kTypeArrayValue) != 0; }

// Makes a type word: the type code, its size in bytes (of the length prefix
// for a variable-size value) and flag bits.
inline constexpr uint32_t MakeTypeWord(uint32_t code, uint32_t size, uint32_t flags = 0) {
  return flags | (code << 16) | size;
}

// The type words of attribute values the engine writes and reads itself.
inline constexpr uint32_t kI16TypeWord = MakeTypeWord(PT_INTEGER, 2);
inline constexpr uint32_t kI32TypeWord = MakeTypeWord(PT_INTEGER, 4);
inline constexpr uint32_t kU16TypeWord = MakeTypeWord(PT_UNSIGNED, 2);
inline constexpr uint32_t kU32TypeWord = MakeTypeWord(PT_UNSIGNED, 4);
inline constexpr uint32_t kBooleanTypeWord = MakeTypeWord(PT_BOOLEAN, 2);
inline constexpr uint32_t kDateTypeWord = MakeTypeWord(PT_DATE, 4);
inline constexpr uint32_t kBcdTypeWord = MakeTypeWord(PT_BCD, 18);
// A string with a 1-byte length prefix, and one with a 2-byte prefix.
inline constexpr uint32_t kStringTypeWord = MakeTypeWord(PT_STRING, 1, kTypeVariable);
inline constexpr uint32_t kLongStringTypeWord = MakeTypeWord(PT_STRING, 2, kTypeVariable);
// Arrays of numbers: a u32 count, then the elements.
inline constexpr uint32_t kI16ArrayTypeWord = MakeTypeWord(PT_INTEGER, 2, kTypeArrayValue);
inline constexpr uint32_t kI32ArrayTypeWord = MakeTypeWord(PT_INTEGER, 4, kTypeArrayValue);
inline constexpr uint32_t kU16ArrayTypeWord = MakeTypeWord(PT_UNSIGNED, 2, kTypeArrayValue);
inline constexpr uint32_t kU32ArrayTypeWord = MakeTypeWord(PT_UNSIGNED, 4, kTypeArrayValue);

static_assert(kStringTypeWord == 0x490001 && kU16TypeWord == 0x20002 && kU32ArrayTypeWord == 0x820004);

// Type codes 12 to 18 make the writer mark the packet version 2.
inline constexpr bool NeedsVersion2(uint32_t typeWord) {
  return TypeCode(typeWord) >= PT_ADT && TypeCode(typeWord) <= PT_FMT_BCD;
}

// BCD values always travel as 18 bytes, whatever the type word's size: 32
// digits after the two header bytes.
inline constexpr uint32_t kBcdValueSize = 18;
inline constexpr uint32_t kBcdValueDigits = 32;
inline constexpr uint32_t kSqlTimestampSize = 16;

// ---- Row items -----------------------------------------------------------------

// The state of a row value, as PutValue takes it and GetNextValue gives it.
enum ValueState : uint32_t {
  VS_VALUE = 0,
  VS_BLANK = 1,
  VS_UNCHANGED = 2,
};

// ---- Field description record ------------------------------------------------

inline constexpr size_t kPacketFieldNameSize = 32;  // 31 characters and a NUL

// Field flags (the engine's field attribute bits).
inline constexpr uint16_t kFieldHidden = 1;
inline constexpr uint16_t kFieldReadOnly = 2;
inline constexpr uint16_t kFieldRequired = 4;
inline constexpr uint16_t kFieldLink = 8;

#pragma pack(push, 1)
struct PacketFieldDesc {
  char FieldName[kPacketFieldNameSize];
  uint32_t TypeWord;
  uint16_t FieldFlags;
};
#pragma pack(pop)

static_assert(sizeof(PacketFieldDesc) == 38);
static_assert(offsetof(PacketFieldDesc, FieldName) == 0);
static_assert(offsetof(PacketFieldDesc, TypeWord) == 32);
static_assert(offsetof(PacketFieldDesc, FieldFlags) == 36);

// Attribute names are u8-counted; the reader's name buffer holds the longest
// one and a NUL.
inline constexpr size_t kAttributeNameSize = 256;

}  // namespace ds
