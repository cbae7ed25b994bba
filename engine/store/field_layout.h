// Record layout: expanding arrays, computing offsets and lengths, and putting,
// getting and comparing field values in record buffers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result_codes.h"
#include "store/field_descriptor.h"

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
// characters. ERR_INVALID_PARAMETER for an array of 0 elements.
DSResult ExpandArrays(std::span<const FieldDescriptor> defined, std::vector<FieldDescriptor>* expanded);

// The inverse, for listing: each array keeps its first element block (named
// as in the expanded list) and drops the others; Units2 of the array becomes
// the block size.
std::vector<FieldDescriptor> CollapseArrays(std::span<const FieldDescriptor> expanded);

// Fills the computed members of every descriptor (lengths, offsets, null
// offsets, numbers, descendant counts, parents) and `layout`. `packetMode` is
// the dataset's PROP_PACKET_MODE (non-zero re-types variable bytes). The first
// error stops the layout and is returned.
DSResult ComputeLayout(std::span<FieldDescriptor> fields, uint32_t packetMode, RecordLayout* layout);

// Converts `value` to the stored form of `field` in `out` (FieldLength bytes):
// BCD values are normalised to the field's precision and scale
// (ERR_OUT_OF_RANGE when a non-zero digit would be lost on the left, and
// nothing is written); other types are copied.
DSResult EncodeFieldValue(const FieldDescriptor& field, const void* value, uint8_t* out);

// Sets field `fieldNumber`'s flag in a row of null flags (one byte per field,
// index FieldNumber - 1): a value clears the blank flag of every ancestor; a
// blank group or array blanks all its descendants.
void ApplyNullFlag(std::span<const FieldDescriptor> fields, uint8_t* flags, uint32_t fieldNumber, uint8_t flag);

// Puts a value (or a blank when `value` is nullptr) into a record buffer.
// ERR_OUT_OF_RANGE for field number 0 or beyond the last field.
DSResult PutFieldValue(std::span<const FieldDescriptor> fields, uint8_t* record, uint32_t fieldNumber,
                       const void* value);

// Gets a field's value from a record buffer: *value points into the record,
// or is nullptr when the flag is not NF_VALUE.
DSResult GetFieldValue(std::span<const FieldDescriptor> fields, const uint8_t* record, uint32_t fieldNumber,
                       const uint8_t** value, uint8_t* flag);

// Sets one null flag of a record buffer, with the propagation of ApplyNullFlag.
DSResult SetRecordNullFlag(std::span<const FieldDescriptor> fields, uint8_t* record, uint32_t fieldNumber,
                           uint8_t flag);

// Value equality of two values of one type (nullptr = no value): 0 when equal,
// non-zero otherwise.
int CompareFieldValues(uint32_t fieldType, const void* a, const void* b, uint32_t units1, uint32_t units2);

// Normalises a BCD value to `precision` digits with `scale` after the point
// into `out` (the stored length for that precision). ERR_OUT_OF_RANGE when a
// non-zero digit would be lost on the left.
DSResult NormaliseBcd(const uint8_t* value, uint32_t precision, uint32_t scale, uint8_t* out);

// Stored length of a BCD value of `precision` digits: precision/2 rounded up
// plus 2; 34 for precision 0.
uint32_t BcdLength(uint32_t precision);

}  // namespace ds
