// Reproducible phone-book rows for the benchmarks: names in Windows-1251
// (Cyrillic and Latin) and digit strings for phones.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cursor/class_factory.h"
#include "cursor/dscursor.h"
#include "dataset/dsbase.h"
#include "index/index_descriptor.h"

namespace ds::bench {

struct Entry {
  std::string name;  // Windows-1251 bytes
  std::string phone;
};

inline std::vector<Entry> MakeEntries(size_t count, uint32_t seed = 1) {
  static const char* const kLatin[] = {"Anna", "Boris", "Victor", "Gleb",   "Daria", "Egor",  "Zoya",  "Ivan",
                                       "Kira", "Lev",   "Maria",  "Nikita", "Olga",  "Pavel", "Roman", "Sofia"};
  std::mt19937 random(seed);
  std::vector<Entry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Entry entry;
    if (random() % 2 == 0) {
      // A Cyrillic surname of 5 to 12 letters: capital А–Я, then а–я (0xC0–0xFF).
      const size_t letters = 5 + random() % 8;
      entry.name.push_back(static_cast<char>(0xC0 + random() % 32));
      for (size_t j = 1; j < letters; ++j) entry.name.push_back(static_cast<char>(0xE0 + random() % 32));
    } else {
      entry.name = kLatin[random() % 16];
      entry.name += ' ';
      entry.name += static_cast<char>('A' + random() % 26);
      for (int j = 0; j < 6; ++j) entry.name += static_cast<char>('a' + random() % 26);
    }
    entry.phone = "+7" + std::to_string(9000000000ull + random() % 1000000000ull);
    entries.push_back(std::move(entry));
  }
  return entries;
}

inline DSBASE* NewDataset() {
  void* object = nullptr;
  CreateEngineObject(CLSID_Dataset, IID_IDSBase, &object);
  return static_cast<DSBASE*>(static_cast<IDSBase*>(object));
}

// A phone book dataset (NAME 100, PHONE 20) holding `entries`, stored
// without logging; the caller releases it.
inline DSBASE* MakePhoneBook(const std::vector<Entry>& entries) {
  DSBASE* dataset = NewDataset();
  FieldDescriptor fields[2] = {};
  std::strcpy(fields[0].FieldName, "NAME");
  fields[0].FieldType = FT_STRING;
  fields[0].Units1 = 100;
  std::strcpy(fields[1].FieldName, "PHONE");
  fields[1].FieldType = FT_STRING;
  fields[1].Units1 = 20;
  dataset->DefineFields(2, fields, nullptr);
  dataset->SetProperty(PROP_LOG_CHANGES, 0);
  std::vector<uint8_t> record(dataset->recordSize());
  for (const Entry& entry : entries) {
    std::memset(record.data(), 0, record.size());
    std::memcpy(record.data(), entry.name.data(), entry.name.size());
    std::memcpy(record.data() + 101, entry.phone.data(), entry.phone.size());
    // A book that does not fill measures nothing.
    if (dataset->StoreNewRecord(record.data(), nullptr) != DS_OK) std::abort();
  }
  dataset->SetProperty(PROP_LOG_CHANGES, 1);
  return dataset;
}

// Defines the book's NameInd order (NAME ascending) and opens a cursor on it
// in that order; the caller releases the cursor.
inline DSCursor* OpenNameOrder(DSBASE* dataset) {
  IndexDescriptor nameInd{};
  std::strcpy(nameInd.Name, "NameInd");
  nameInd.KeyFieldCount = 1;
  nameInd.KeyFields[0] = 1;
  dataset->DefineIndex(&nameInd);
  void* object = nullptr;
  CreateEngineObject(CLSID_Cursor, IID_IDSCursor, &object);
  auto* cursor = static_cast<DSCursor*>(static_cast<IDSCursor*>(object));
  cursor->Attach(dataset);
  cursor->SelectIndex("NameInd");
  return cursor;
}

}  // namespace ds::bench
