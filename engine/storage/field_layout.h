// Record layout: expanding arrays, computing offsets and lengths, and putting,
// getting and comparing field values in record buffers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/bcd.h"
#include "base/result_codes.h"
#include "storage/field_descriptor.h"

namespace ds {

// Sizes that follow from a computed layout.
struct RecordLayout {
  uint32_t nullFlagOffset = 0;  // sum of all field lengths
  uint32_t recordSize = 0;      // nullFlagOffset + field count
  uint32_t blobFieldCount = 0;
};

// Expands every array of `defined` (type FT_ARRAY with Units1 = n, followed by
// one element block) into the array descriptor and n renamed copies of the
// block. Element names are "NAME[i]", the array's name cut to fit 31
// characters. Arrays are expanded from the last to the first, so an inner
// array is expanded before the block that holds it is copied.
// ERR_INVALID_PARAMETER for an array of 0 elements, an array without a complete
// element block, or an expanded list of more than 65 535 fields; `expanded` is
// left as it was on failure.
DSResult ExpandArrays(std::span<const FieldDescriptor> defined, std::vector<FieldDescriptor>* expanded);

// The inverse, for listing: each array keeps its first element block (named
// as in the expanded list) and drops the others; Units2 of the array becomes
// the block size (as listed), and so does the descendant count of a group that
// holds an array. Other members are kept as in the expanded list.
std::vector<FieldDescriptor> CollapseArrays(std::span<const FieldDescriptor> expanded);

// Fills the computed members of every descriptor (lengths, offsets, null
// offsets, numbers, descendant counts, parents) and `layout`. `packetMode` is
// the dataset's PROP_PACKET_MODE (non-zero re-types variable bytes). The first
// error stops the layout and is returned: ERR_INVALID_PARAMETER for a string or
// fixed-bytes field with neither length nor width, a group or array whose
// descendants run past the end, or more than 65 535 fields;
// ERR_INVALID_FIELD_TYPE for a group, array or nested table without a count, a
// length of 0 or above 65 531, or a type code that is not an engine type.
// Laying out a laid-out list again changes nothing.
DSResult ComputeLayout(std::span<FieldDescriptor> fields, uint32_t packetMode, RecordLayout* layout);

// Variable bytes are kept as blobs when they hold memo text, and, in packet
// mode (not 0), when they hold any blob subtype; untyped ones become fixed
// bytes then. ComputeLayout applies this to every variable-bytes field.
void RetypeVarBytes(FieldDescriptor& field, uint32_t packetMode);

// Converts `value` to the stored form of `field` in `out` (FieldLength bytes):
// BCD values are normalised to the field's precision and scale
// (ERR_OUT_OF_RANGE when a non-zero digit would be lost on the left, and
// nothing is written; ERR_INVALID_PARAMETER for a descriptor that is not a
// laid-out BCD field); other types are copied, and a string's last byte is
// always made its terminating NUL.
DSResult EncodeFieldValue(const FieldDescriptor& field, const void* value, uint8_t* out);

// Sets field `fieldNumber`'s flag in a row of null flags (one byte per field,
// index FieldNumber - 1): a value clears the blank flag of every ancestor; a
// blank group or array blanks all its descendants.
void ApplyNullFlag(std::span<const FieldDescriptor> fields, uint8_t* flags, uint32_t fieldNumber, uint8_t flag);

// Puts a value (or a blank when `value` is nullptr) into a record buffer.
// ERR_OUT_OF_RANGE for field number 0 or beyond the last field;
// ERR_INVALID_PARAMETER for no record.
DSResult PutFieldValue(std::span<const FieldDescriptor> fields, uint8_t* record, uint32_t fieldNumber,
                       const void* value);

// Gets a field's value from a record buffer: *value points into the record,
// or is nullptr when the flag is not NF_VALUE.
DSResult GetFieldValue(std::span<const FieldDescriptor> fields, const uint8_t* record, uint32_t fieldNumber,
                       const uint8_t** value, uint8_t* flag);

// Sets one null flag of a record buffer, with the propagation of ApplyNullFlag.
// ERR_INVALID_PARAMETER for a flag that is not a NullFlag.
DSResult SetRecordNullFlag(std::span<const FieldDescriptor> fields, uint8_t* record, uint32_t fieldNumber,
                           uint8_t flag);

// Value equality of two values of one type (nullptr = no value): 0 when equal,
// non-zero otherwise. A string is read up to its NUL or Units1 + 1 bytes; wide
// string byte counts are clamped to Units1; types that fall to "the first
// Units1 bytes" never read more than their fixed value size (4 for a blob or
// nested table, 10 for an extended float, 0 for a group or array). For BCD
// pass BcdFieldPrecision(field) as `units1`.
int CompareFieldValues(uint32_t fieldType, const void* a, const void* b, uint32_t units1, uint32_t units2);

// Number of digits the value of a laid-out BCD field holds: Units1, or 64 for
// a field declared with precision 0 (34 bytes, Units1 raised to 1 by the
// layout); 0 when Units1 and FieldLength do not describe a BCD field. Pass it
// as `units1` to CompareFieldValues so that all stored digits are compared.
uint32_t BcdFieldPrecision(const FieldDescriptor& field);

}  // namespace ds
