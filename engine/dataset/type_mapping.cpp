/*
 * Translates between the engine's field types and the type words that describe fields in a packet.
 * Both directions search one table of fixed-size types first or after the variable-length check,
 * then use a switch for types whose word depends on a length or count. There is no shared mutable
 * state, and a failing call leaves its output unwritten. The trip is not fully reversible:
 * FT_REFERENCE is written as PT_REFERENCE but read back as FT_UNKNOWN.
 */
#include "dataset/type_mapping.h"

#include "packet/packet_format.h"
#include "storage/field_descriptor.h"

namespace ds {

namespace {

// The code sits above the low 16 bits, so `size` must fit in those bits or it would alter the
// code.
constexpr uint32_t Word(uint32_t code, uint32_t size) { return (code << 16) | size; }

// Fixed-size engine types and their words, both ways.
struct FixedType {
  uint32_t fieldType;
  uint32_t typeWord;
};

// Searched by either column with the first match winning, so a field type or a word must not
// appear in two rows.
constexpr FixedType kFixedTypes[] = {
    {FT_INT8, Word(PT_INTEGER, 1)},
    {FT_INT16, Word(PT_INTEGER, 2)},
    {FT_INT32, Word(PT_INTEGER, 4)},
    {FT_INT64, Word(PT_INTEGER, 8)},
    {FT_UINT8, Word(PT_UNSIGNED, 1)},
    {FT_UINT16, Word(PT_UNSIGNED, 2)},
    {FT_UINT32, Word(PT_UNSIGNED, 4)},
    {FT_UINT64, Word(PT_UNSIGNED, 8)},
    {FT_BOOL8, Word(PT_BOOLEAN, 1)},
    {FT_BOOL16, Word(PT_BOOLEAN, 2)},
    {FT_BOOL32, Word(PT_BOOLEAN, 4)},
    {FT_FLOAT, Word(PT_FLOAT, 8)},
    {FT_FLOAT80, Word(PT_FLOAT, 10)},
    {FT_DATE, Word(PT_DATE, 4)},
    {FT_TIME, Word(PT_TIME, 4)},
    {FT_TIMESTAMP, Word(PT_DATETIME, 8)},
    {FT_SQL_TIMESTAMP, Word(PT_SQL_TIMESTAMP, kSqlTimestampSize)},
};

// A length of 254 gives a 1-byte prefix, 255 gives 2.
uint32_t PrefixFor(uint32_t fieldLength) { return fieldLength < 255 ? 1 : 2; }

}  // namespace

DSResult PacketTypeWordFor(uint32_t fieldType, uint32_t fieldLength, uint32_t units1, uint32_t* typeWord) {
  if (typeWord == nullptr) return ERR_INVALID_PARAMETER;
  // For a type in the table the word is constant, so `fieldLength` and `units1` are ignored.
  for (const FixedType& fixed : kFixedTypes) {
    if (fixed.fieldType == fieldType) {
      *typeWord = fixed.typeWord;
      return DS_OK;
    }
  }
  const uint32_t size = fieldLength & kTypeSizeMask;
  const uint32_t units = units1 & kTypeSizeMask;
  switch (fieldType) {
    case FT_UNKNOWN:
      *typeWord = size;
      return DS_OK;
    case FT_STRING:
      *typeWord = kTypeVariable | Word(PT_STRING, PrefixFor(fieldLength));
      return DS_OK;
    case FT_WIDE_STRING:
      *typeWord = kTypeVariable | Word(PT_WIDE_STRING, PrefixFor(fieldLength));
      return DS_OK;
    case FT_VARBYTES:
      *typeWord = kTypeVariable | Word(PT_BYTES, PrefixFor(fieldLength));
      return DS_OK;
    // The prefix width of 4 is what tells a blob from FT_VARBYTES when the word is read back.
    case FT_BLOB:
      *typeWord = kTypeVariable | Word(PT_BYTES, 4);
      return DS_OK;
    case FT_BYTES:
      *typeWord = Word(PT_BYTES, size);
      return DS_OK;
    case FT_BCD:
      *typeWord = Word(PT_BCD, size);
      return DS_OK;
    case FT_FMT_BCD:
      *typeWord = Word(PT_FMT_BCD, size);
      return DS_OK;
    case FT_GROUP:
      *typeWord = kTypeComposite | Word(PT_ADT, units);
      return DS_OK;
    case FT_ARRAY:
      *typeWord = kTypeComposite | kTypeArrayField | Word(PT_ARRAY, units);
      return DS_OK;
    case FT_NESTED_TABLE:
      *typeWord = kTypeComposite | kTypeNestedField | Word(PT_NESTED, units);
      return DS_OK;
    case FT_REFERENCE:
      *typeWord = kTypeComposite | Word(PT_REFERENCE, units);
      return DS_OK;
    default:
      return ERR_INVALID_FIELD_TYPE;
  }
}

DSResult EngineFieldTypeFor(uint32_t typeWord, uint32_t* fieldType) {
  if (fieldType == nullptr) return ERR_INVALID_PARAMETER;
  const uint32_t code = TypeCode(typeWord);
  if (IsArrayValue(typeWord)) return ERR_INVALID_FIELD_TYPE;
  // Here the size part is the width of the length prefix, not of the value, so these words must
  // not reach the table below.
  if (IsVariable(typeWord)) {
    switch (code) {
      case PT_STRING:
        *fieldType = FT_STRING;
        return DS_OK;
      case PT_WIDE_STRING:
        *fieldType = FT_WIDE_STRING;
        return DS_OK;
      // Either code is accepted on reading, while PacketTypeWordFor writes only PT_BYTES.
      case PT_BYTES:
      case PT_BYTES16:
        *fieldType = TypeSize(typeWord) == 4 ? FT_BLOB : FT_VARBYTES;
        return DS_OK;
      default:
        return ERR_INVALID_FIELD_TYPE;
    }
  }
  // Keeps the size and the six code bits 16 to 21, so that other flag bits cannot spoil the
  // comparison with the table.
  const uint32_t simpleWord = typeWord & (kTypeSizeMask | 0x3F0000);
  for (const FixedType& fixed : kFixedTypes) {
    if (fixed.typeWord == simpleWord) {
      *fieldType = fixed.fieldType;
      return DS_OK;
    }
  }
  // From here the code alone decides, whatever the size. A table code with an unlisted size, such
  // as PT_INTEGER with 3, also arrives here and is refused.
  switch (code) {
    case PT_UNTYPED:
    case PT_REFERENCE:
      *fieldType = FT_UNKNOWN;
      return DS_OK;
    case PT_BCD:
      *fieldType = FT_BCD;
      return DS_OK;
    case PT_FMT_BCD:
      *fieldType = FT_FMT_BCD;
      return DS_OK;
    case PT_BYTES:
    case PT_BYTES16:
      *fieldType = FT_BYTES;
      return DS_OK;
    case PT_ADT:
      *fieldType = FT_GROUP;
      return DS_OK;
    case PT_ARRAY:
      *fieldType = FT_ARRAY;
      return DS_OK;
    case PT_NESTED:
      *fieldType = FT_NESTED_TABLE;
      return DS_OK;
    default:
      return ERR_INVALID_FIELD_TYPE;
  }
}

}  // namespace ds
