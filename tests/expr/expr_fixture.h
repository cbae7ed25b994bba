// A small table for expression tests: NAME and PHONE as in the phone book,
// then fields of the other types the evaluator works on, and records built
// field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "expr/expression.h"
#include "expr/expression_format.h"
#include "expr/filter_text.h"
#include "storage/field_layout.h"

namespace ds::testing {

// The values are one-based field numbers in the row order of kSpecs, so kName is 1 and kCity is
// 17. TestRecord::Set subtracts one to index the vector. A new field needs its row and its
// enumerator at the same place.
enum TestField : uint32_t {
  kName = 1,
  kPhone,
  kFlag,
  kSmall,
  kCount,
  kBig,
  kRate,
  kAmount,
  kBorn,
  kAt,
  kStamp,
  kSqlStamp,
  kWide,
  kCode,  // FixedChar string of 6
  kNote,  // blob
  kAddr,  // group
  kCity,  // ADDR.CITY
};

inline std::vector<FieldDescriptor> TestFields() {
  struct Spec {
    const char* name;
    uint32_t type;
    uint32_t subtype;
    uint32_t units1;
    uint32_t units2;
  };
  static const Spec kSpecs[] = {
      {"NAME", FT_STRING, 0, 100, 0},
      {"PHONE", FT_STRING, 0, 20, 0},
      {"FLAG", FT_BOOL16, 0, 0, 0},
      {"SMALL", FT_INT16, 0, 0, 0},
      {"COUNT", FT_INT32, 0, 0, 0},
      {"BIG", FT_INT64, 0, 0, 0},
      {"RATE", FT_FLOAT, 0, 0, 0},
      {"AMOUNT", FT_BCD, 0, 10, 2},
      {"BORN", FT_DATE, 0, 0, 0},
      {"AT", FT_TIME, 0, 0, 0},
      {"STAMP", FT_TIMESTAMP, 0, 0, 0},
      {"SQLSTAMP", FT_SQL_TIMESTAMP, 0, 0, 0},
      {"WIDE", FT_WIDE_STRING, 0, 40, 0},
      {"CODE", FT_STRING, SUBTYPE_FIXED_CHAR, 6, 0},
      {"NOTE", FT_BLOB, SUBTYPE_TEXT, 0, 0},
      {"ADDR", FT_GROUP, 0, 1, 0},
      {"CITY", FT_STRING, 0, 30, 0},
  };
  std::vector<FieldDescriptor> fields;
  for (const Spec& spec : kSpecs) {
    // Zero filling first, then copying at most kFieldNameSize - 1 characters, leaves the name
    // terminated whatever its length.
    FieldDescriptor field{};
    std::strncpy(field.FieldName, spec.name, kFieldNameSize - 1);
    field.FieldType = spec.type;
    field.FieldSubType = spec.subtype;
    field.Units1 = spec.units1;
    field.Units2 = spec.units2;
    fields.push_back(field);
  }
  // Called for the offsets, lengths and parent numbers it writes into the descriptors; the
  // RecordLayout itself is dropped here.
  RecordLayout layout;
  EXPECT_EQ(ComputeLayout(fields, 0, &layout), DS_OK);
  return fields;
}

// A record of the test table: every field blank until given a value.
class TestRecord {
 public:
  explicit TestRecord(const std::vector<FieldDescriptor>& fields) : fields_(fields) {
    // The record ends at the null byte of the last field, which relies on the layout placing that
    // byte after all other data.
    bytes_.assign(fields.back().NullOffset + 1, 0);
    for (const FieldDescriptor& field : fields) bytes_[field.NullOffset] = NF_BLANK;
  }
  // Clears the whole field before copying, so a shorter value leaves no old bytes behind and a
  // short string gets its terminating zero. Longer input is cut to the field length.
  TestRecord& Set(uint32_t field, const void* value, size_t size) {
    const FieldDescriptor& f = fields_[field - 1];
    std::memset(bytes_.data() + f.FieldOffset, 0, f.FieldLength);
    std::memcpy(bytes_.data() + f.FieldOffset, value, std::min<size_t>(size, f.FieldLength));
    bytes_[f.NullOffset] = NF_VALUE;
    // A value inside a group also makes the group non-blank: setting CITY marks ADDR. One level is
    // enough, as the table has no nested groups.
    if (f.ParentNumber != 0) bytes_[fields_[f.ParentNumber - 1].NullOffset] = NF_VALUE;
    return *this;
  }
  TestRecord& Set(uint32_t field, const std::string& text) { return Set(field, text.data(), text.size()); }
  // Copies the object's raw bytes, so T must have the exact width of the field: int16_t for SMALL,
  // int32_t for COUNT.
  template <typename T>
  TestRecord& SetValue(uint32_t field, T value) {
    return Set(field, &value, sizeof value);
  }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  // Held by reference: the field vector must outlive the record.
  const std::vector<FieldDescriptor>& fields_;
  std::vector<uint8_t> bytes_;
};

inline std::vector<uint8_t> Blob(const std::string& text, uint32_t options,
                                 const std::vector<FieldDescriptor>& fields) {
  std::vector<uint8_t> blob;
  FilterTextError error;
  EXPECT_TRUE(TranslateFilterText(text, options, fields, &blob, &error))
      << text << ": " << error.position << " " << error.message;
  return blob;
}

// Compiles raw bytes; the result code lands in *rc.
inline ExpressionPtr CompileBytes(const std::vector<uint8_t>& bytes, const std::vector<FieldDescriptor>& fields,
                                  DSResult* rc, uint32_t kind = EXPR_FILTER, BlobValueSource* blobs = nullptr) {
  // Stays empty when the bytes are refused, so callers can test the returned pointer as well as
  // *rc.
  ExpressionPtr e;
  *rc = CompileExpression(kind, bytes.data(), bytes.size(), ExpressionSchema{fields, 0, blobs}, &e);
  return e;
}

}  // namespace ds::testing
