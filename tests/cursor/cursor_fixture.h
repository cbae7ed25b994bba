// A phone book dataset with a cursor on it, for the cursor tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cursor/dscursor.h"
#include "cursor/windows1251.h"
#include "dataset/dataset_fixture.h"

namespace ds::testing {

// A new cursor attached to `dataset`.
inline Ref<DSCursor> NewCursor(DSBASE* dataset) {
  void* object = nullptr;
  EXPECT_EQ(CreateEngineObject(CLSID_Cursor, IID_IDSCursor, &object), DS_OK);
  Ref<DSCursor> cursor(static_cast<DSCursor*>(static_cast<IDSCursor*>(object)));
  EXPECT_EQ(cursor->Attach(dataset), DS_OK);
  return cursor;
}

// NameInd: the phone book's order by NAME.
inline IndexDescriptor NameIndex() {
  IndexDescriptor index{};
  std::strcpy(index.Name, "NameInd");
  index.KeyFieldCount = 1;
  index.KeyFields[0] = 1;
  return index;
}

class PhoneBookCursor : public ::testing::Test {
 protected:
  void SetUp() override { Define(); }

  // A new, empty phone book in `dataset`, for tables of cases.
  void Renew() {
    dataset = testing::NewDataset();
    Define();
  }

  void Define() {
    auto fields = PhoneBookFields();
    ASSERT_EQ(dataset->DefineFields(2, fields.data(), "numera"), DS_OK);
  }

  // Adds entries through a cursor and merges the log, as the phone book does.
  void AddNames(std::initializer_list<const char*> names) {
    Ref<DSCursor> writer = NewCursor(dataset.get());
    for (const char* name : names) ASSERT_EQ(AddRow(writer.get(), name), DS_OK);
    ASSERT_EQ(dataset->MergeLog(), DS_OK);
  }

  // Adds rows of (name, phone) through a cursor and merges the log. Names
  // are UTF-8 (stored in Windows-1251); a null phone stays blank.
  void AddRows(std::initializer_list<std::pair<const char*, const char*>> rows) {
    Ref<DSCursor> writer = NewCursor(dataset.get());
    for (const auto& [name, phone] : rows) ASSERT_EQ(AddRow(writer.get(), Cp1251(name).c_str(), phone), DS_OK);
    ASSERT_EQ(dataset->MergeLog(), DS_OK);
  }

  // Blanks a record, writes NAME (and PHONE unless null) and adds it through
  // `cursor`, which then stands on the new row. Blanking and writing must
  // succeed; the add's result is given back for the caller to check.
  DSResult AddRow(DSCursor* cursor, const char* name, const char* phone = nullptr) {
    std::vector<uint8_t> record(dataset->recordSize());
    EXPECT_EQ(cursor->BlankRecord(record.data()), DS_OK);
    EXPECT_EQ(cursor->WriteField(record.data(), 1, name), DS_OK);
    if (phone != nullptr) {
      EXPECT_EQ(cursor->WriteField(record.data(), 2, phone), DS_OK);
    }
    return cursor->AddRecord(record.data());
  }

  // The name of the cursor's current record, or "state " and the name of its
  // state ("state ERR_AT_END").
  std::string Current(DSCursor* cursor) {
    std::vector<uint8_t> record(dataset->recordSize());
    DSResult result = cursor->ReadCurrent(record.data());
    if (result != DS_OK) {
      const char* name = ResultCodeName(result);
      return "state " + (name != nullptr ? std::string(name) : std::to_string(result));
    }
    if (record[dataset->fields()[0].NullOffset] != NF_VALUE) return "<blank>";
    return reinterpret_cast<char*>(record.data());
  }

  // Every name in the cursor's order, walking it from the start.
  std::vector<std::string> Walk(DSCursor* cursor) {
    std::vector<std::string> names;
    cursor->ToStart();
    while (cursor->Step(1) == DS_OK) names.push_back(Current(cursor));
    return names;
  }

  Ref<DSBASE> dataset = NewDataset();
};

// People (Anna, Boris and any others named) with their calls in a nested
// table ("hello" and "again" Anna's, "bye" Boris's, added through the detail
// cursor, which gives each its person's link number), and a detail cursor
// bound to a master cursor on the people.
struct PeopleWithCalls {
  explicit PeopleWithCalls(std::vector<const char*> names = {"Anna", "Boris"}) {
    std::vector<FieldDescriptor> fields = {testing::Field("NAME", FT_STRING, 20),
                                           testing::Field("CALLS", FT_NESTED_TABLE, 1, 1),
                                           testing::Field("NOTE", FT_STRING, 20)};
    EXPECT_EQ(people->DefineFields(3, fields.data(), "people"), DS_OK);
    IDSBase* callsInterface = nullptr;
    EXPECT_EQ(people->GetDetailDataset(2, &callsInterface), DS_OK);
    heldCalls = Ref<DSBASE>(static_cast<DSBASE*>(callsInterface));
    calls = heldCalls.get();
    master = NewCursor(people.get());
    detail = NewCursor(calls);
    EXPECT_EQ(master->BindDetail(0, nullptr, nullptr, detail.get()), DS_OK);
    person.resize(people->recordSize());
    call.resize(calls->recordSize());
    for (const char* name : names) {
      EXPECT_EQ(master->BlankRecord(person.data()), DS_OK);
      EXPECT_EQ(master->WriteField(person.data(), 1, name), DS_OK);
      EXPECT_EQ(master->AddRecord(person.data()), DS_OK);
    }
    for (auto [ordinal, note] : {std::pair<uint32_t, const char*>{1, "hello"}, {2, "bye"}, {1, "again"}}) {
      EXPECT_EQ(master->ToOrdinal(ordinal), DS_OK);
      EXPECT_EQ(detail->BlankRecord(call.data()), DS_OK);
      EXPECT_EQ(detail->WriteField(call.data(), 1, note), DS_OK);
      EXPECT_EQ(detail->AddRecord(call.data()), DS_OK);
    }
  }

  Ref<DSBASE> people = testing::NewDataset();
  Ref<DSBASE> heldCalls;
  DSBASE* calls = nullptr;
  Ref<DSCursor> master;
  Ref<DSCursor> detail;
  std::vector<uint8_t> person;
  std::vector<uint8_t> call;
};

}  // namespace ds::testing
