// The record that the expression fuzz targets evaluate against: the phone
// book's NAME and PHONE, then one field of each type expressions work on, a
// FixedChar string and a group with a child, laid out by the engine. Two
// records: one with values, one blank.
#pragma once

#include <cstring>
#include <vector>

#include "expr/expression.h"
#include "storage/field_layout.h"

namespace ds::fuzz {

// The object is also the blob source of the schema it hands out: Schema() passes `this`, so it
// must outlive whatever evaluates against that schema.
class ExprFuzzSchema : public BlobValueSource {
 public:
  ExprFuzzSchema() {
    struct Spec {
      const char* name;
      uint32_t type;
      uint32_t subtype;
      uint32_t units1;
      uint32_t units2;
    };
    // The Put calls below name fields by position in this table, from 1: NAME is 1, ADDR 17, its
    // child CITY 18, WORD 19. A new entry anywhere but at the end shifts those numbers.
    static const Spec kSpecs[] = {
        {"NAME", FT_STRING, 0, 100, 0},     {"PHONE", FT_STRING, 0, 20, 0},
        {"FLAG", FT_BOOL16, 0, 0, 0},       {"SMALL", FT_INT16, 0, 0, 0},
        {"COUNT", FT_INT32, 0, 0, 0},       {"BIG", FT_INT64, 0, 0, 0},
        {"RATE", FT_FLOAT, 0, 0, 0},        {"AMOUNT", FT_BCD, 0, 10, 2},
        {"BORN", FT_DATE, 0, 0, 0},         {"AT", FT_TIME, 0, 0, 0},
        {"STAMP", FT_TIMESTAMP, 0, 0, 0},   {"SQLSTAMP", FT_SQL_TIMESTAMP, 0, 0, 0},
        {"WIDE", FT_WIDE_STRING, 0, 40, 0}, {"CODE", FT_STRING, SUBTYPE_FIXED_CHAR, 6, 0},
        {"RAW", FT_BYTES, 0, 4, 0},         {"NOTE", FT_BLOB, SUBTYPE_TEXT, 0, 0},
        {"ADDR", FT_GROUP, 0, 1, 0},        {"CITY", FT_STRING, 0, 30, 0},
        {"WORD", FT_UINT16, 0, 0, 0},
    };
    for (const Spec& spec : kSpecs) {
      FieldDescriptor field{};
      std::strncpy(field.FieldName, spec.name, kFieldNameSize - 1);
      field.FieldType = spec.type;
      field.FieldSubType = spec.subtype;
      field.Units1 = spec.units1;
      field.Units2 = spec.units2;
      fields_.push_back(field);
    }
    RecordLayout layout;
    // Fills in the offsets and lengths of fields_ that the blank markers and Put read, so it has
    // to come before both.
    ComputeLayout(fields_, 0, &layout);
    full_.assign(layout.recordSize, 0);
    blank_.assign(layout.recordSize, 0);
    for (const FieldDescriptor& field : fields_) blank_[field.NullOffset] = NF_BLANK;
    Put(1, "\xC8\xE2\xE0\xED\xEE\xE2 Petr");  // Иванов in Windows-1251
    Put(2, "+7 912 345");
    const int16_t flag = 1;
    Put(3, &flag, 2);
    const int16_t small = -7;
    Put(4, &small, 2);
    // 647 below the largest int32, so doubling COUNT or adding 648 no longer fits 32 bits.
    const int32_t count = 2147483000;
    Put(5, &count, 4);
    const int64_t big = 1234567890123;
    Put(6, &big, 8);
    const double rate = 1.5;
    Put(7, &rate, 8);
    const uint8_t amount[7] = {10, 2, 0x00, 0x00, 0x12, 0x34, 0x50};
    Put(8, amount, sizeof amount);
    const int32_t born = 738000;
    Put(9, &born, 4);
    // Milliseconds since midnight: 12:34:56.789.
    const int32_t at = 45296789;
    Put(10, &at, 4);
    // Day 738000 in milliseconds, at 86400000 a day, plus one hour.
    const double stamp = 738000.0 * 86400000.0 + 3600000.0;
    Put(11, &stamp, 8);
    const uint16_t sql[8] = {2021, 12, 31, 23, 59, 58, 999, 0};
    Put(12, sql, 16);
    const uint8_t wide[8] = {6, 0, 0x18, 0x04, 0x32, 0x04, 'a', 0};
    Put(13, wide, sizeof wide);
    Put(14, "ab    ");
    Put(15, "\x01\x02\x03\x04", 4);
    Put(16, "\0\0\0\0", 4);
    // Index 16 is field 17, the group ADDR. It has no value of its own to copy, so just its marker
    // is set.
    full_[fields_[16].NullOffset] = NF_VALUE;
    Put(18, "\xCC\xEE\xF1\xEA\xE2\xE0");  // Москва
    const uint16_t word = 65000;
    Put(19, &word, 2);
  }

  ExpressionSchema Schema() { return ExpressionSchema{fields_, 0, this}; }
  const uint8_t* Full() const { return full_.data(); }
  const uint8_t* Blank() const { return blank_.data(); }

  bool ReadBlobValue(const uint8_t*, uint32_t, const uint8_t** bytes, size_t* length) override {
    // The same text answers for any field and record, so the zero handle in NOTE is never looked
    // up. Being static, it stays valid after the call; the length, 22, leaves out the NUL.
    static const char kText[] = "a long note: 100% done";
    *bytes = reinterpret_cast<const uint8_t*>(kText);
    *length = sizeof kText - 1;
    return true;
  }

 private:
  void Put(uint32_t number, const void* value, size_t size) {
    const FieldDescriptor& field = fields_[number - 1];
    // A value longer than its field is cut to the field's length. Text arrives without its NUL;
    // the zeros full_ was filled with follow a shorter one.
    std::memcpy(full_.data() + field.FieldOffset, value, std::min<size_t>(size, field.FieldLength));
    full_[field.NullOffset] = NF_VALUE;
  }
  void Put(uint32_t number, const char* text) { Put(number, text, std::strlen(text)); }

  std::vector<FieldDescriptor> fields_;
  std::vector<uint8_t> full_;
  std::vector<uint8_t> blank_;
};

}  // namespace ds::fuzz
