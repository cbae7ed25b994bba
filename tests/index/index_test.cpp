/*
 * Checks how a dataset builds, searches, maintains and drops its sorted orders, working through
 * the dataset's own calls. The fixture gives a test a fresh two-column dataset; rows go in through
 * Store or TryStore, orders are made with Define, and Records or Names reads them back as record
 * numbers or as text. Expected results are either written out by hand or come from a simpler
 * model: a sort that compares records directly, or a plain vector given the same steps. Text is
 * UTF-8 here, turned into Windows-1251 on the way in and back again on the way out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cursor/windows1251.h"
#include "dataset/dataset_fixture.h"
#include "index/dsidx.h"
#include "index/index_sort.h"

namespace ds {
namespace {

using testing::Cp1251;
using testing::Field;
using testing::NewDataset;
using testing::Property;
using testing::StringRecord;
using testing::Utf8;

// Field numbers count from 1 and follow the order in which StringRecord takes its values: name,
// then phone.
constexpr uint32_t kNameField = 1;
constexpr uint32_t kPhoneField = 2;

// One field of a key. The defaults make {kNameField} an ascending, case-sensitive part;
// {kNameField, false, true} is ascending and ignores case.
struct KeyPart {
  uint32_t field;
  bool descending = false;
  bool ignoreCase = false;
};

// Builds a descriptor that starts as all zeros, so copying at most kIndexNameSize - 1 characters
// leaves the name ended by a NUL; a longer name is cut. The key must fit the descriptor's arrays.
IndexDescriptor Descriptor(const char* name, std::initializer_list<KeyPart> key, uint32_t unique = 0) {
  IndexDescriptor descriptor{};
  std::strncpy(descriptor.Name, name, kIndexNameSize - 1);
  for (const KeyPart& part : key) {
    // The old count is the slot for this part, so the three arrays stay in step: a key of two
    // parts fills slots 0 and 1 and leaves KeyFieldCount at 2.
    const uint32_t k = descriptor.KeyFieldCount++;
    descriptor.KeyFields[k] = part.field;
    descriptor.Descending[k] = part.descending ? 1 : 0;
    descriptor.CaseInsensitive[k] = part.ignoreCase ? 1 : 0;
  }
  descriptor.Unique = unique;
  return descriptor;
}

// GoogleTest makes a new fixture object for each test, so record numbers and orders never carry
// over from one test to another.
class Indexes : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running on a dataset without fields.
  void SetUp() override {
    auto fields = testing::PhoneBookFields();
    ASSERT_EQ(dataset->DefineFields(2, fields.data(), "numera"), DS_OK);
  }

  // Stores a row (UTF-8 text; nullptr: blank); returns the result.
  DSResult TryStore(const char* name, const char* phone, uint32_t* number = nullptr) {
    // Kept in a local so that the pointer handed to StringRecord is still valid during the call. A
    // null name is passed on as nullptr, since blank and empty text are different values.
    const std::string text = name ? Cp1251(name) : std::string();
    auto record = StringRecord(dataset.get(), {name ? text.c_str() : nullptr, phone});
    return dataset->StoreNewRecord(record.data(), number);
  }
  // Stores a row that must be accepted. It uses EXPECT because ASSERT returns without a value and
  // so can't stand in a function that gives back a number.
  uint32_t Store(const char* name, const char* phone = "0") {
    uint32_t number = 0;
    EXPECT_EQ(TryStore(name, phone, &number), DS_OK) << name;
    return number;
  }

  // Defines an order that must be accepted and looks it up again by name. A refusal is recorded as
  // a failure but doesn't stop the test, so callers that go on to use the pointer check it for
  // null first.
  DSIDX* Define(const IndexDescriptor& descriptor) {
    EXPECT_EQ(dataset->DefineIndex(&descriptor), DS_OK) << descriptor.Name;
    return dataset->FindIndex(descriptor.Name);
  }

  // Positions in an order run from 1 to count() inclusive, while the returned vector counts from
  // 0: Records(index)[2] is RecordAt(3).
  static std::vector<uint32_t> Records(const DSIDX* index) {
    std::vector<uint32_t> records;
    for (uint32_t position = 1; position <= index->count(); ++position) records.push_back(index->RecordAt(position));
    return records;
  }

  // The flag, not the text, decides what is blank, so a stored empty string reads as "" and a
  // blank name as "<blank>".
  std::string Name(uint32_t record) {
    char value[101] = {};
    uint8_t flag = 0;
    EXPECT_EQ(dataset->GetStoredValue(record, kNameField, value, &flag), DS_OK);
    return flag == NF_VALUE ? Utf8(value) : "<blank>";
  }

  std::vector<std::string> Names(const DSIDX* index) {
    std::vector<std::string> names;
    for (uint32_t record : Records(index)) names.push_back(Name(record));
    return names;
  }

  // CopyIndexDescriptors is given no length, so the buffer is sized from IndexCount first; no
  // order may be added between the two calls.
  std::vector<IndexDescriptor> Listed() {
    DatasetInfo info{};
    dataset->GetDatasetInfo(&info);
    std::vector<IndexDescriptor> listed(info.IndexCount);
    dataset->CopyIndexDescriptors(listed.data());
    return listed;
  }

  // The entries of every listed order, in list order.
  std::vector<std::vector<uint32_t>> Orders() {
    // Comparing two of these results with == covers the number of orders, their sequence and each
    // entry's position, which is how the unique index test sees that a refused change left no
    // trace.
    std::vector<std::vector<uint32_t>> all;
    for (const IndexDescriptor& descriptor : Listed()) {
      DSIDX* index = dataset->FindIndex(descriptor.Name);
      all.push_back(Records(index));  // the change index included
    }
    return all;
  }

  Ref<DSBASE> dataset = NewDataset();
};

// NameInd: locale order, case-sensitive, blanks first; a descending order
// turns all of it round, blanks last. A name added later goes after the
// names equal to it.
TEST_F(Indexes, NameOrderWithCaseVariantsAndBlanks) {
  for (const char* name :
       std::initializer_list<const char*>{"Борис", "anna", nullptr, "Anna", "Яков", "борис", "ёж", "Елена"})
    Store(name);
  // Cyrillic comes before Latin, and lower case before upper where names differ in case alone.
  // "ёж" precedes "Елена" because ё and е rank together as letters, leaving ж against л to decide.
  const std::vector<std::string> ascending = {"<blank>", "борис", "Борис", "ёж", "Елена", "Яков", "anna", "Anna"};
  DSIDX* names = Define(Descriptor("NameInd", {{kNameField}}));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(Names(names), ascending);

  DSIDX* reversed = Define(Descriptor("NameDesc", {{kNameField, true}}));
  ASSERT_NE(reversed, nullptr);
  EXPECT_EQ(Names(reversed), std::vector<std::string>(ascending.rbegin(), ascending.rend()));

  // Position 3 holds the only "Борис" so far. The second one must land at position 4, pushing "ёж"
  // from 4 to 5.
  const uint32_t first = names->RecordAt(3);
  const uint32_t later = Store("Борис");
  EXPECT_EQ(Records(names)[2], first);
  EXPECT_EQ(Records(names)[3], later);
  EXPECT_EQ(Name(names->RecordAt(5)), "ёж");
  // Counting from 0, the descending list runs Anna, anna, Яков, Елена, ёж, and then "Борис" at 5.
  EXPECT_EQ(Names(reversed)[5], "Борис");
}

// Twelve equal names: the quicksort's partitioning, worked by hand, leaves
// records 7, 12, 11, 10, 9, 8, 1, 6, 5, 4, 3, 2; the insertion sort moves
// none of them. A default order given the same key keeps arrival order.
TEST_F(Indexes, EqualKeysComeOutInTheBulkSortsOrder) {
  for (int i = 0; i < 12; ++i) Store("Анна");
  DSIDX* names = Define(Descriptor("NameInd", {{kNameField}}));
  EXPECT_EQ(Records(names), (std::vector<uint32_t>{7, 12, 11, 10, 9, 8, 1, 6, 5, 4, 3, 2}));

  // This definition puts the key on the default order, which is then read through defaultOrder(),
  // instead of adding another index.
  IndexDescriptor order = Descriptor("", {{kNameField}});
  ASSERT_EQ(dataset->DefineIndex(&order), DS_OK);
  EXPECT_EQ(Records(dataset->defaultOrder()), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(dataset->DefineIndex(&order), ERR_INDEX_IN_USE);  // redefined once only

  // An insert goes after its equals, so record 13 ends at position 13 in both orders, however the
  // first twelve are arranged.
  const uint32_t added = Store("Анна");
  EXPECT_EQ(names->RecordAt(13), added);
  EXPECT_EQ(dataset->defaultOrder()->RecordAt(13), added);
}

// The bulk sort runs over precomputed collation sort keys; it must leave
// exactly what the same sort comparing the records directly leaves, equal
// keys included.
TEST_F(Indexes, SortKeysGiveTheSameOrderAsComparingRecords) {
  // Long names share more than the bytes of a sort key kept inline.
  const char* const names[] = {"Анна",
                               "анна",
                               "АННА",
                               "Ёлка",
                               "ёлка",
                               "елка",
                               "Anna",
                               "anna",
                               "Борис",
                               "",
                               nullptr,
                               "Константинопольская Анна",
                               "Константинопольская анна",
                               "Константинопольская Алла"};
  // A fixed seed makes a failure repeatable. With 14 names and 7 phones there are at most 98
  // different rows among 3000, so each key has long runs of equals.
  std::mt19937 random(11);
  for (int i = 0; i < 3000; ++i) Store(names[random() % std::size(names)], std::to_string(random() % 7).c_str());

  // Between them the keys cover case-sensitive and case-ignoring text, a descending key of two
  // parts, and a key whose first field repeats so often that the second must decide.
  const IndexDescriptor descriptors[] = {
      Descriptor("ByName", {{kNameField}}),
      Descriptor("ByNameNoCase", {{kNameField, false, true}}),
      Descriptor("ByNameDescPhone", {{kNameField, true}, {kPhoneField, true}}),
      Descriptor("ByPhoneName", {{kPhoneField}, {kNameField}}),
  };
  for (const IndexDescriptor& descriptor : descriptors) {
    DSIDX* index = Define(descriptor);
    ASSERT_NE(index, nullptr);
    const uint32_t n = dataset->currentRecordCount();
    // Two extra slots hold sentinels around the records: 0 in front, left by the vector's zero
    // fill, and 0xFFFFFFFF at n + 1.
    std::vector<uint32_t> expected(n + 2);
    // The sort doesn't keep equal keys in their original order, so its result depends on the
    // starting arrangement. Starting from 1 to n is part of what is being compared.
    for (uint32_t record = 1; record <= n; ++record) expected[record] = record;
    expected[n + 1] = 0xFFFFFFFF;
    // The sentinels are settled before CompareRecords, which must only see real record numbers. 0
    // is below everything else and 0xFFFFFFFF above it: (0, 5) gives -1, (5, 0) gives 1, and a
    // sentinel against itself gives 0.
    SortIndexEntries(expected.data(), n, [&](uint32_t a, uint32_t b) {
      if (a == 0 || b == 0xFFFFFFFF) return a == b ? 0 : -1;
      if (b == 0 || a == 0xFFFFFFFF) return 1;
      return index->CompareRecords(a, b);
    });
    EXPECT_EQ(Records(index), std::vector<uint32_t>(expected.begin() + 1, expected.end() - 1)) << descriptor.Name;
    // Two runs of the same sort could agree and both be wrong, so neighbours are also compared
    // directly. Stopping before n keeps position + 1 inside the order.
    for (uint32_t position = 1; position < n; ++position) {
      ASSERT_LE(index->CompareRecords(index->RecordAt(position), index->RecordAt(position + 1)), 0)
          << descriptor.Name << " at " << position;
    }
  }
}

// Searches by record and by key over five rows whose positions equal their record numbers, with
// "Борис" at 2, 3 and 4.
TEST_F(Indexes, RecordAndKeySearchesInEveryMode) {
  for (const char* name : {"Анна", "Борис", "Борис", "Борис", "Вера"}) Store(name);
  DSIDX* index = Define(Descriptor("NameInd", {{kNameField}}));
  // Fatal on purpose: the positions expected below mean nothing if the rows are arranged
  // differently.
  ASSERT_EQ(Records(index), (std::vector<uint32_t>{1, 2, 3, 4, 5}));

  struct Case {
    SearchMode mode;
    uint32_t expected;
  } modes[] = {{SearchMode::FIRST_EQUAL, 2}, {SearchMode::ANY_EQUAL, 3}, {SearchMode::LAST_EQUAL, 4}};
  // Record 4 is searched for by its key, so the mode picks among the three equal entries: 2 is the
  // first, 4 the last, and 3 the middle of positions 1 to 5.
  for (const Case& c : modes) {
    // No search over five rows can give 99, so a position that was never written shows up.
    uint32_t position = 99;
    EXPECT_EQ(index->FindRecord(4, c.mode, &position), DS_OK);
    EXPECT_EQ(position, c.expected);
  }

  // fullFields is how many key fields must match whole; partialLength is how many leading
  // characters of the next one must match. On a miss, position is the last entry below the key, or
  // 0 if there is none: "Бориса" gives 4, "Бо" as a whole key gives 1, "А" gives 0 and "Яков"
  // gives 5.
  struct KeyCase {
    const char* key;
    uint32_t fullFields;
    uint32_t partialLength;
    SearchMode mode;
    DSResult result;
    uint32_t position;
  } keys[] = {
      {"Борис", 1, 0, SearchMode::FIRST_EQUAL, DS_OK, 2},
      {"Борис", 1, 0, SearchMode::LAST_EQUAL, DS_OK, 4},
      {"Бо", 0, 2, SearchMode::FIRST_EQUAL, DS_OK, 2},
      {"Бо", 0, 2, SearchMode::LAST_EQUAL, DS_OK, 4},
      {"В", 0, 1, SearchMode::ANY_EQUAL, DS_OK, 5},
      {"Бориса", 1, 0, SearchMode::FIRST_EQUAL, ERR_RECORD_NOT_FOUND, 4},
      {"Бо", 1, 0, SearchMode::FIRST_EQUAL, ERR_RECORD_NOT_FOUND, 1},
      {"А", 1, 0, SearchMode::FIRST_EQUAL, ERR_RECORD_NOT_FOUND, 0},
      {"Яков", 1, 0, SearchMode::FIRST_EQUAL, ERR_RECORD_NOT_FOUND, 5},
      {nullptr, 1, 0, SearchMode::FIRST_EQUAL, ERR_RECORD_NOT_FOUND, 0},
      {"Щ", 0, 0, SearchMode::FIRST_EQUAL, DS_OK, 1},  // no key fields given: all equal
  };
  for (const KeyCase& c : keys) {
    const std::string text = c.key ? Cp1251(c.key) : std::string();
    auto key = StringRecord(dataset.get(), {c.key ? text.c_str() : nullptr, nullptr});
    uint32_t position = 99;
    EXPECT_EQ(index->FindKey(key.data(), c.fullFields, c.partialLength, c.mode, &position), c.result)
        << (c.key ? c.key : "<blank>");
    EXPECT_EQ(position, c.position) << (c.key ? c.key : "<blank>");
  }
}

TEST_F(Indexes, DefiningFindingAndDroppingByName) {
  Store("Борис");
  DSIDX* names = Define(Descriptor("NameInd", {{kNameField}}));
  ASSERT_NE(names, nullptr);
  // Taken as a baseline because the list also holds orders that this test didn't define.
  const size_t listed = Listed().size();

  // Repeating an identical definition succeeds and keeps the existing object, while the same name
  // with another key is refused. Neither adds to the list.
  IndexDescriptor same = Descriptor("NameInd", {{kNameField}});
  IndexDescriptor different = Descriptor("NameInd", {{kNameField, true}});
  EXPECT_EQ(dataset->DefineIndex(&same), DS_OK);
  EXPECT_EQ(dataset->FindIndex("NameInd"), names);
  EXPECT_EQ(dataset->DefineIndex(&different), ERR_NAME_NOT_UNIQUE);
  EXPECT_EQ(dataset->FindIndex("nameind"), nullptr);  // names compare case-sensitively
  EXPECT_EQ(Listed().size(), listed);

  EXPECT_EQ(dataset->DropIndex("DEFAULT_ORDER"), ERR_INDEX_IN_USE);
  // A cursor on an index blocks its removal, so DropCursor has to come before the drop that is
  // meant to succeed.
  names->AddCursor();  // as a cursor does
  EXPECT_EQ(dataset->DropIndex("NameInd"), ERR_INDEX_IN_USE);
  names->DropCursor();
  EXPECT_EQ(dataset->DropIndex("NameInd"), DS_OK);
  EXPECT_EQ(dataset->FindIndex("NameInd"), nullptr);
}

// A unique index refuses to be built over equal keys, and refuses an insert
// or an edit that would make two; every order stays as it was.
TEST_F(Indexes, UniqueIndexRefusesDuplicatesAndLeavesEveryIndexUnchanged) {
  Store("Анна", "101");
  Store("Борис", "102");
  Store("Вера", "101");
  // Records 1 and 3 share phone 101, so this definition fails at first. The same descriptor is
  // used again once record 3 has moved to 103.
  IndexDescriptor byPhone = Descriptor("PhoneKey", {{kPhoneField}}, 1);
  EXPECT_EQ(dataset->DefineIndex(&byPhone), ERR_KEY_VIOLATION);
  EXPECT_EQ(dataset->FindIndex("PhoneKey"), nullptr);
  IndexDescriptor noCase = Descriptor("NameKey", {{kNameField, false, true}}, 1);
  ASSERT_EQ(dataset->DefineIndex(&noCase), DS_OK);

  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  // Receives the number of the stored version, which need not be 3; the later edit must therefore
  // go through vera.
  uint32_t vera = 3;
  auto veraRecord = StringRecord(dataset.get(), {Cp1251("Вера").c_str(), "103"});
  ASSERT_EQ(dataset->StoreChangedRecord(3, veraRecord.data(), &vera), DS_OK);
  ASSERT_EQ(dataset->DefineIndex(&byPhone), DS_OK);
  Define(Descriptor("NameInd", {{kNameField}}));

  // Taken with two unique orders and a plain one in place, so a change refused by one of them must
  // also be absent from the others.
  const auto before = Orders();
  const uint32_t count = Property(dataset.get(), PROP_RECORD_COUNT);
  // Only the phone clashes here, and only the name in the next attempt, so each unique index is
  // seen to refuse by itself.
  EXPECT_EQ(TryStore("Галина", "102"), ERR_KEY_VIOLATION);
  EXPECT_EQ(Orders(), before);
  EXPECT_EQ(TryStore("АННА", "104"), ERR_KEY_VIOLATION);  // equal to "Анна" ignoring case
  EXPECT_EQ(Orders(), before);
  auto edit = StringRecord(dataset.get(), {Cp1251("Вера").c_str(), "101"});
  uint32_t stored = 0;
  EXPECT_EQ(dataset->StoreChangedRecord(vera, edit.data(), &stored), ERR_KEY_VIOLATION);
  EXPECT_EQ(Orders(), before);
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), count);
  // The name from the refused row is accepted with a free phone, which shows that the refusal left
  // no entry for it in NameKey.
  EXPECT_EQ(TryStore("Галина", "105"), DS_OK);
}

// Renames a row from first place to last and back to first, once with logging and once without.
// The order must follow each time and hold the number that StoreChangedRecord reported.
TEST_F(Indexes, EditsMoveRecordsWithAndWithoutLogging) {
  for (const char* name : {"Анна", "Борис", "Вера"}) Store(name);
  DSIDX* names = Define(Descriptor("NameInd", {{kNameField}}));
  uint32_t stored = 0;
  auto renamed = StringRecord(dataset.get(), {Cp1251("Яна").c_str(), "1"});
  ASSERT_EQ(dataset->StoreChangedRecord(1, renamed.data(), &stored), DS_OK);
  EXPECT_EQ(Names(names), (std::vector<std::string>{"Борис", "Вера", "Яна"}));
  EXPECT_EQ(names->RecordAt(3), stored);

  ASSERT_EQ(dataset->SetProperty(PROP_LOG_CHANGES, 0), DS_OK);
  auto back = StringRecord(dataset.get(), {Cp1251("Агата").c_str(), "1"});
  ASSERT_EQ(dataset->StoreChangedRecord(stored, back.data(), &stored), DS_OK);
  EXPECT_EQ(Names(names), (std::vector<std::string>{"Агата", "Борис", "Вера"}));
  EXPECT_EQ(names->RecordAt(1), stored);
  // Deleting takes the record out of the order at once, with no MergeLog in between.
  ASSERT_EQ(dataset->MarkRecordDeleted(stored), DS_OK);
  EXPECT_EQ(Names(names), (std::vector<std::string>{"Борис", "Вера"}));
}

// A large arrival order finds records through its record-to-position map;
// edits, deletions and inserts in any mix keep it exactly where a plain list
// of the same steps would be.
TEST_F(Indexes, LargeArrivalOrderFollowsEveryKindOfChange) {
  // The expected order as a plain list of record numbers; model[k] stands for position k + 1.
  std::vector<uint32_t> model;
  for (int i = 0; i < 6000; ++i) model.push_back(Store("x"));
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  DSIDX* order = dataset->defaultOrder();
  std::mt19937 random(5);
  auto edited = StringRecord(dataset.get(), {"y", "1"});
  // Each kind of step runs 100 times. Deletions and inserts balance out, so the list stays near
  // 6000 entries and the modulo never meets an empty one.
  for (int step = 0; step < 300; ++step) {
    const size_t at = random() % model.size();
    switch (step % 3) {
      case 0: {  // a logged edit: the new version takes the old one's place
        uint32_t stored = 0;
        ASSERT_EQ(dataset->StoreChangedRecord(model[at], edited.data(), &stored), DS_OK);
        model[at] = stored;
        break;
      }
      case 1:
        ASSERT_EQ(dataset->MarkRecordDeleted(model[at]), DS_OK);
        // Later entries move down by one, as the positions after a deleted record must.
        model.erase(model.begin() + at);
        break;
      default:
        model.push_back(Store("z"));
        break;
    }
  }
  EXPECT_EQ(Records(order), model);
  // Merging the log must change neither the record numbers nor their positions.
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  EXPECT_EQ(Records(order), model);
}

TEST_F(Indexes, KeysOfTypesThatCannotBeKeysAreRefused) {
  Ref<DSBASE> notes = NewDataset();
  std::vector<FieldDescriptor> fields = {Field("NAME", FT_STRING, 20), Field("NOTE", FT_BLOB)};
  ASSERT_EQ(notes->DefineFields(2, fields.data(), "notes"), DS_OK);
  // The string field could be a key by itself; one unsuitable part is enough to refuse the whole
  // index, and nothing is left under its name.
  IndexDescriptor byNote = Descriptor("ByNote", {{1}, {2}});
  EXPECT_EQ(notes->DefineIndex(&byNote), ERR_INVALID_FIELD_TYPE);
  EXPECT_EQ(notes->FindIndex("ByNote"), nullptr);
  // The default order follows the same rule, and after the refusal it still has no key.
  IndexDescriptor order = Descriptor("DEFAULT_ORDER", {{2}});
  EXPECT_EQ(notes->DefineIndex(&order), ERR_INVALID_FIELD_TYPE);
  EXPECT_FALSE(notes->defaultOrder()->HasKey());
}

// The trailing calculated fields cannot go while an order is keyed on one
// of them; once that order is dropped they can.
TEST_F(Indexes, CalculatedFieldsInAnOrderCannotBeDropped) {
  FieldDescriptor calculated = Field("CALLS", FT_INT32);
  calculated.Calculated = 1;
  // The new field becomes number 3. Passing nullptr to the same method, as below, removes the
  // trailing calculated fields instead.
  ASSERT_EQ(dataset->AppendFieldDescriptor(&calculated), DS_OK);
  Store("Борис");
  Store("Анна");
  ASSERT_NE(Define(Descriptor("ByCalls", {{3}, {kNameField}})), nullptr);
  EXPECT_EQ(dataset->AppendFieldDescriptor(nullptr), ERR_INDEX_IN_USE);
  EXPECT_EQ(dataset->fieldCount(), 3u);
  ASSERT_EQ(dataset->DropIndex("ByCalls"), DS_OK);
  ASSERT_EQ(dataset->AppendFieldDescriptor(nullptr), DS_OK);
  EXPECT_EQ(dataset->fieldCount(), 2u);
}

// The "LCID" attribute of a packet sets the locale when it is installed;
// the orders defined afterwards sort by it. An unknown one leaves 0.
TEST_F(Indexes, DatasetLocaleDecidesTheOrder) {
  constexpr uint32_t kU32 = 0x20004;
  for (const char* name : {"Anna", "Яков"}) Store(name);
  const uint32_t english = 0x0409;
  ASSERT_EQ(dataset->SetAttribute(0, "LCID", kU32, 4, &english), DS_OK);
  EXPECT_EQ(Names(Define(Descriptor("English", {{kNameField}}))), (std::vector<std::string>{"Anna", "Яков"}));
  const uint32_t unknown = 0x1234;
  ASSERT_EQ(dataset->SetAttribute(0, "LCID", kU32, 4, &unknown), DS_OK);
  // An unknown locale doesn't leave the earlier English one in force; it falls back to 0, under
  // which Cyrillic sorts before Latin.
  EXPECT_EQ(dataset->locale(), 0u);
  // The second order needs a name of its own: defining "English" again with the same key would
  // give back the order already sorted by the old locale.
  EXPECT_EQ(Names(Define(Descriptor("Russian", {{kNameField}}))), (std::vector<std::string>{"Яков", "Anna"}));
}

}  // namespace
}  // namespace ds
