// Helpers shared by the dataset tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cursor/class_factory.h"
#include "dataset/dsbase.h"

namespace ds::testing {

inline FieldDescriptor Field(const char* name, uint32_t type, uint32_t units1 = 0, uint32_t units2 = 0) {
  FieldDescriptor field{};
  std::strncpy(field.FieldName, name, kFieldNameSize - 1);
  field.FieldType = type;
  field.Units1 = units1;
  field.Units2 = units2;
  return field;
}

// The phone book's table: NAME string of 100, PHONE string of 20.
inline std::vector<FieldDescriptor> PhoneBookFields() {
  return {Field("NAME", FT_STRING, 100), Field("PHONE", FT_STRING, 20)};
}

// A new, empty dataset made through the class factory.
inline Ref<DSBASE> NewDataset() {
  void* object = nullptr;
  EXPECT_EQ(CreateEngineObject(CLSID_Dataset, IID_IDSBase, &object), DS_OK);
  return Ref<DSBASE>(static_cast<DSBASE*>(static_cast<IDSBase*>(object)));
}

// A record buffer of `dataset` with the given strings (nullptr: blank).
inline std::vector<uint8_t> StringRecord(DSBASE* dataset, std::initializer_list<const char*> values) {
  std::vector<uint8_t> record(dataset->recordSize(), 0);
  uint32_t field = 1;
  for (const char* value : values) {
    std::vector<char> text(dataset->fields()[field - 1].FieldLength, 0);
    if (value != nullptr) std::strncpy(text.data(), value, text.size() - 1);
    EXPECT_EQ(PutFieldValue(dataset->fields(), record.data(), field, value ? text.data() : nullptr), DS_OK);
    ++field;
  }
  return record;
}

inline uint32_t Property(DSBASE* dataset, uint32_t property) {
  uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(dataset->GetProperty(property, &value), DS_OK) << "property " << property;
  return value;
}

}  // namespace ds::testing
