/*
 * Checks a dataset's behaviour from definition to release: how field descriptors become a record
 * layout, how records and null flags are stored by number, and which result code each misuse
 * gives. Field and record numbers start at 1, while the vector from fields() is indexed from 0. A
 * dataset must have its fields defined before records, indexes or a calc callback mean anything,
 * so the fixture does that first for the two-string table. The free-standing tests build their own
 * field lists, for groups, arrays, nested tables and calculated fields. Where object lifetime
 * matters, the live object count is taken before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "dataset/dataset_fixture.h"
#include "index/dsidx.h"
#include "index/index_descriptor.h"

namespace ds {
namespace {

using testing::Field;
using testing::NewDataset;
using testing::PhoneBookFields;
using testing::Property;
using testing::StringRecord;

// Gives each test its own dataset with NAME and PHONE defined and no records, since the test
// framework builds a new fixture object per test. Record numbers therefore start at 1 in each of
// them.
class PhoneBook : public ::testing::Test {
 protected:
  // The assertion is fatal, so if the definition fails the test body does not run on a dataset
  // without fields.
  void SetUp() override {
    auto fields = PhoneBookFields();
    ASSERT_EQ(dataset->DefineFields(2, fields.data(), "numera"), DS_OK);
  }

  // Stores one record and returns its number. A null string leaves that field blank. If the store
  // fails without setting the number, the result is 0, which no stored record has.
  uint32_t Store(const char* name, const char* phone) {
    auto record = StringRecord(dataset.get(), {name, phone});
    uint32_t number = 0;
    EXPECT_EQ(dataset->StoreNewRecord(record.data(), &number), DS_OK);
    return number;
  }

  // Reads one string field, giving "<blank>" for any flag other than NF_VALUE. The flag starts at
  // 9 so that a call that forgot to set it cannot pass for a value. The 128-byte buffer covers the
  // wider field, NAME, with its 101 bytes; a longer test field would need a larger one.
  std::string StoredString(uint32_t record, uint32_t field) {
    char value[128] = {};
    uint8_t flag = 9;
    EXPECT_EQ(dataset->GetStoredValue(record, field, value, &flag), DS_OK);
    return flag == NF_VALUE ? std::string(value) : "<blank>";
  }

  Ref<DSBASE> dataset = NewDataset();
};

TEST_F(PhoneBook, LayoutAndDatasetInfo) {
  auto fields = dataset->fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_STREQ(fields[0].FieldName, "NAME");
  // A string takes its width plus a NUL, so NAME fills bytes 0 to 100 and PHONE bytes 101 to 121.
  // The null flags follow the data, one byte per field, at 122 and 123, which makes the record 124
  // bytes.
  EXPECT_EQ(fields[0].FieldOffset, 0u);
  EXPECT_EQ(fields[0].FieldLength, 101u);
  EXPECT_EQ(fields[0].NullOffset, 122u);
  EXPECT_EQ(fields[1].FieldOffset, 101u);
  EXPECT_EQ(fields[1].FieldLength, 21u);
  EXPECT_EQ(fields[1].NullOffset, 123u);

  DatasetInfo info;
  ASSERT_EQ(dataset->GetDatasetInfo(&info), DS_OK);
  EXPECT_STREQ(info.Name, "numera");
  // The record is packed: copy its members before comparing them.
  const uint32_t counts[] = {info.FieldCount, info.RecordSize,     info.BookmarkSize, info.ReadOnly,
                             info.IndexCount, info.AttributeCount, info.IsDelta};
  // Fields, record size, bookmark size, read-only, DEFAULT_ORDER and
  // CHANGEINDEX, attributes, delta.
  const uint32_t expected[] = {2, 124, 20, 0, 2, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(counts), std::end(counts), std::begin(expected)));
  EXPECT_EQ(dataset->state(), STATE_READY);
}

// A second definition reports success yet changes nothing: the field list and the stored record
// stay. Callers cannot tell from the result code whether their list was taken.
TEST_F(PhoneBook, DefineFieldsTwiceKeepsTheFirstStructure) {
  Store("Anna", "123");
  auto other = std::vector<FieldDescriptor>{Field("X", FT_INT32)};
  EXPECT_EQ(dataset->DefineFields(1, other.data(), "other"), DS_OK);
  EXPECT_EQ(dataset->fieldCount(), 2u);
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 1u);
  EXPECT_EQ(StoredString(1, 1), "Anna");
}

TEST_F(PhoneBook, RecordsRoundTripThroughColumns) {
  EXPECT_EQ(Store("Anna", "123"), 1u);
  EXPECT_EQ(Store("Boris", nullptr), 2u);
  // The 0xAA filling differs from both flag values expected below, so these checks pass only if
  // ReadRecord wrote the flags itself.
  std::vector<uint8_t> buffer(dataset->recordSize(), 0xAA);
  ASSERT_EQ(dataset->ReadRecord(2, buffer.data()), DS_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer.data() + dataset->fields()[0].FieldOffset), "Boris");
  EXPECT_EQ(buffer[dataset->fields()[0].NullOffset], NF_VALUE);
  EXPECT_EQ(buffer[dataset->fields()[1].NullOffset], NF_BLANK);
  EXPECT_EQ(StoredString(1, 2), "123");

  // The literal is padded with NULs to give the field its full stored width, not just the text and
  // its terminator.
  ASSERT_EQ(dataset->PutStoredValue(2, 2, "555\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), DS_OK);
  EXPECT_EQ(StoredString(2, 2), "555");
  ASSERT_EQ(dataset->PutStoredValue(1, 1, nullptr), DS_OK);
  EXPECT_EQ(StoredString(1, 1), "<blank>");

  uint8_t state = 0xFF;
  // Field number 0 addresses the record's state byte instead of a field. On reading, the state
  // arrives through the flag pointer and the value pointer may be null; on writing, as with
  // RS_DELETED below, it is taken from the value pointer.
  ASSERT_EQ(dataset->GetStoredValue(1, 0, nullptr, &state), DS_OK);
  EXPECT_EQ(state, RS_INSERTED);
  EXPECT_EQ(dataset->CheckRecord(1), DS_OK);
  EXPECT_EQ(dataset->CheckRecord(3), ERR_OUT_OF_RANGE);
  const uint8_t deleted = RS_DELETED;
  ASSERT_EQ(dataset->PutStoredValue(1, 0, &deleted), DS_OK);
  // A deleted record still has a valid number, so it gives a different error from record 3, which
  // was never stored.
  EXPECT_EQ(dataset->CheckRecord(1), ERR_NOT_APPLICABLE);
}

TEST_F(PhoneBook, BadRecordAndFieldNumbersChangeNothing) {
  Store("Anna", "123");
  std::vector<uint8_t> buffer(dataset->recordSize());
  char value[128];
  uint8_t flag;
  EXPECT_EQ(dataset->ReadRecord(0, buffer.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(dataset->ReadRecord(2, buffer.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(dataset->GetStoredValue(1, 3, value, &flag), ERR_OUT_OF_RANGE);
  EXPECT_EQ(dataset->GetStoredValue(0, 1, value, &flag), ERR_OUT_OF_RANGE);
  EXPECT_EQ(dataset->PutStoredValue(1, 3, "x"), ERR_OUT_OF_RANGE);
  EXPECT_EQ(dataset->PutStoredValue(5, 1, "x"), ERR_OUT_OF_RANGE);
  // Without a buffer SetNullFlag works on the stored record of the given number; with one it works
  // on the buffer and the record number may be 0. The field number is checked in both forms, and 0
  // is refused here although the stored-value calls accept it for the state.
  EXPECT_EQ(dataset->SetNullFlag(nullptr, 1, 0, NF_BLANK), ERR_OUT_OF_RANGE);
  EXPECT_EQ(dataset->SetNullFlag(nullptr, 1, 3, NF_BLANK), ERR_OUT_OF_RANGE);
  EXPECT_EQ(dataset->SetNullFlag(nullptr, 9, 1, NF_BLANK), ERR_OUT_OF_RANGE);
  EXPECT_EQ(dataset->SetNullFlag(buffer.data(), 0, 7, NF_BLANK), ERR_OUT_OF_RANGE);
  // The refused writes must have left the one stored record as it was.
  EXPECT_EQ(StoredString(1, 1), "Anna");
  EXPECT_EQ(StoredString(1, 2), "123");

  EXPECT_EQ(dataset->GetDatasetInfo(nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(dataset->CopyFieldDescriptors(nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(dataset->CopyIndexDescriptors(nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(dataset->DefineIndex(nullptr), ERR_INVALID_PARAMETER);
  // A null name is answered like an empty one, as an attempt to drop the default order, hence "in
  // use" rather than an invalid parameter.
  EXPECT_EQ(dataset->DropIndex(nullptr), ERR_INDEX_IN_USE);
  EXPECT_EQ(dataset->GetDetailDataset(0, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(dataset->CreateCompanion(4, false, false, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(dataset->AttachDetail(nullptr, 0, nullptr, nullptr, nullptr, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 1u);
}

TEST_F(PhoneBook, ReadOnlyRefusesInsertsWhileLogging) {
  ASSERT_EQ(dataset->SetProperty(PROP_READ_ONLY, 1), DS_OK);
  EXPECT_EQ(Property(dataset.get(), PROP_READ_ONLY), 1u);
  auto record = StringRecord(dataset.get(), {"Anna", "1"});
  uint32_t number = 0;
  EXPECT_EQ(dataset->StoreNewRecord(record.data(), &number), ERR_DATA_READ_ONLY);
  // A refused insert uses up no record number: the next one is still 1.
  EXPECT_EQ(dataset->nextRecordNumber(), 1u);

  ASSERT_EQ(dataset->SetProperty(PROP_READ_ONLY, 0), DS_OK);
  // Read-only is cleared first so that the refusal below can come from the insert flag alone.
  ASSERT_EQ(dataset->SetProperty(PROP_NO_INSERTS, 1), DS_OK);
  EXPECT_EQ(dataset->StoreNewRecord(record.data(), &number), ERR_DATA_READ_ONLY);

  // With logging off the flags do not apply, and the record is stored unmarked.
  ASSERT_EQ(dataset->SetProperty(PROP_LOG_CHANGES, 0), DS_OK);
  EXPECT_EQ(Property(dataset.get(), PROP_LOG_CHANGES), 0u);
  ASSERT_EQ(dataset->StoreNewRecord(record.data(), &number), DS_OK);
  // An insert made while logging carries RS_INSERTED; this one has state 0, as there is no log
  // entry to go with it.
  EXPECT_EQ(dataset->RecordState(number), 0);
}

// Clearing must empty the default order together with the records. Otherwise the order would keep
// entries for numbers that are handed out again, and the count after the next insert would be 3
// instead of 1.
TEST_F(PhoneBook, ClearRecordsRestartsNumbering) {
  Store("Anna", "1");
  Store("Boris", "2");
  ASSERT_EQ(dataset->ClearRecords(), DS_OK);
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 0u);
  EXPECT_EQ(dataset->defaultOrder()->count(), 0u);
  EXPECT_EQ(Store("Vera", "3"), 1u);
  EXPECT_EQ(dataset->defaultOrder()->count(), 1u);
  EXPECT_EQ(StoredString(1, 1), "Vera");
}

TEST_F(PhoneBook, AppendedFieldIsBlankInEveryRecord) {
  // More records than one growth step, so the null rows are re-laid out.
  for (int i = 0; i < 150; ++i) Store("Name", "1");
  FieldDescriptor note = Field("NOTE", FT_INT32);
  ASSERT_EQ(dataset->AppendFieldDescriptor(&note), DS_OK);
  ASSERT_EQ(dataset->fieldCount(), 3u);
  // The integer adds 4 data bytes and one null flag, so the record grows from 124 to 129 bytes.
  EXPECT_EQ(dataset->recordSize(), 124u + 4 + 1);
  // Every record is read back because the null flags move when a field is added: a slip in the
  // copying would show as a wrong flag or a lost string in some rows. A null value pointer asks
  // for the flag alone.
  for (uint32_t record = 1; record <= 150; ++record) {
    uint8_t flag = 0;
    ASSERT_EQ(dataset->GetStoredValue(record, 3, nullptr, &flag), DS_OK);
    ASSERT_EQ(flag, NF_BLANK) << record;
    ASSERT_EQ(StoredString(record, 1), "Name");
    ASSERT_EQ(StoredString(record, 2), "1");
  }
  int32_t value = 42;
  // Writing to the last record shows that the new column reaches as far as the rows do. The
  // variable is zeroed before reading so that 42 can only come from storage.
  ASSERT_EQ(dataset->PutStoredValue(150, 3, &value), DS_OK);
  value = 0;
  ASSERT_EQ(dataset->GetStoredValue(150, 3, &value, nullptr), DS_OK);
  EXPECT_EQ(value, 42);
}

TEST_F(PhoneBook, AppendFieldDescriptorNameRules) {
  FieldDescriptor calc = Field("TOTAL", FT_INT32);
  calc.Calculated = 1;
  ASSERT_EQ(dataset->AppendFieldDescriptor(&calc), DS_OK);
  // The descriptor went in with Calculated 1 and is kept as 2, so code that tests this member
  // should compare with zero rather than with 1.
  EXPECT_EQ(dataset->fields()[2].Calculated, 2u);

  struct Case {
    FieldDescriptor field;
    DSResult expected;
  } cases[] = {
      {calc, DS_OK},                                    // calculated, same type: nothing added
      {Field("TOTAL", FT_INT16), ERR_NAME_NOT_UNIQUE},  // calculated, other type
      {Field("NAME", FT_STRING, 10), ERR_NAME_NOT_UNIQUE},
      {Field("", FT_INT32), ERR_INVALID_PARAMETER},
      {Field("G", FT_GROUP, 1), ERR_INVALID_PARAMETER},
      {Field("A", FT_ARRAY, 2), ERR_INVALID_PARAMETER},
      {Field("BAD", FT_STRING), ERR_INVALID_PARAMETER},  // no width: the layout refuses it
  };
  // The field count must stay 3 after each case, including the one that returns DS_OK: repeating a
  // calculated field of the same name and type is accepted without adding it again.
  for (const Case& c : cases) {
    EXPECT_EQ(dataset->AppendFieldDescriptor(&c.field), c.expected) << c.field.FieldName;
    EXPECT_EQ(dataset->fieldCount(), 3u) << c.field.FieldName;
  }
  EXPECT_EQ(dataset->recordSize(), 124u + 4 + 1);

  // Without a descriptor the trailing calculated fields go.
  ASSERT_EQ(dataset->AppendFieldDescriptor(nullptr), DS_OK);
  EXPECT_EQ(dataset->fieldCount(), 2u);
  EXPECT_EQ(dataset->recordSize(), 124u);
}

// An index without key fields lists records in the order they were stored. A named one takes in
// the records already present when it is defined and follows later inserts.
TEST_F(PhoneBook, BuiltInAndNamedUnkeyedOrders) {
  Store("Anna", "1");
  Store("Boris", "2");

  IndexDescriptor named{};
  std::strcpy(named.Name, "Arrival");
  ASSERT_EQ(dataset->DefineIndex(&named), DS_OK);
  DSIDX* arrival = dataset->FindIndex("Arrival");
  ASSERT_NE(arrival, nullptr);
  EXPECT_EQ(arrival->count(), 2u);
  EXPECT_EQ(Store("Vera", "3"), 3u);
  EXPECT_EQ(arrival->count(), 3u);
  // Positions in an index count from 1, so position 3 holds the third record stored, Vera's.
  EXPECT_EQ(arrival->RecordAt(3), 3u);

  // CopyIndexDescriptors gets no buffer size, so the caller must provide room for every index:
  // here the two built-in ones, which come first, and Arrival.
  std::vector<IndexDescriptor> listed(3);
  ASSERT_EQ(dataset->CopyIndexDescriptors(listed.data()), DS_OK);
  EXPECT_STREQ(listed[0].Name, "DEFAULT_ORDER");
  EXPECT_STREQ(listed[1].Name, "CHANGEINDEX");
  EXPECT_STREQ(listed[2].Name, "Arrival");
  EXPECT_EQ(listed[2].KeyFieldCount, 0u);

  // The change index shows the logged insertions in log order.
  EXPECT_EQ(dataset->changeIndex()->count(), 3u);

  // Same name, but with NAME as a key field. Repeating an identical definition is accepted;
  // reusing the name for a different one is not.
  IndexDescriptor keyed = named;
  keyed.KeyFieldCount = 1;
  keyed.KeyFields[0] = 1;
  EXPECT_EQ(dataset->DefineIndex(&named), DS_OK);  // same definition
  EXPECT_EQ(dataset->DefineIndex(&keyed), ERR_NAME_NOT_UNIQUE);
  IndexDescriptor emptyName{};
  EXPECT_EQ(dataset->DefineIndex(&emptyName), DS_OK);  // the unkeyed default order again

  struct Drop {
    const char* name;
    DSResult expected;
  } drops[] = {
      {"", ERR_INDEX_IN_USE},
      {"DEFAULT_ORDER", ERR_INDEX_IN_USE},
      {"Nowhere", ERR_NO_SUCH_INDEX},
  };
  for (const Drop& drop : drops) EXPECT_EQ(dataset->DropIndex(drop.name), drop.expected) << drop.name;

  // The index counts the cursors reading through it and cannot be dropped while that count is
  // above zero. Each AddCursor needs its DropCursor, or the index stays in use.
  arrival->AddCursor();  // a cursor reads through it
  EXPECT_EQ(dataset->DropIndex("Arrival"), ERR_INDEX_IN_USE);
  arrival->DropCursor();
  EXPECT_EQ(dataset->DropIndex("Arrival"), DS_OK);
  EXPECT_EQ(dataset->FindIndex("Arrival"), nullptr);
  DatasetInfo info;
  dataset->GetDatasetInfo(&info);
  const uint32_t indexCount = info.IndexCount;
  EXPECT_EQ(indexCount, 2u);
}

TEST_F(PhoneBook, IndexDefinitionErrors) {
  IndexDescriptor index{};
  std::strcpy(index.Name, "Bad");
  index.KeyFieldCount = 1;
  // The table has fields 1 and 2, so 3 is the first number that names none.
  index.KeyFields[0] = 3;  // past the last field
  EXPECT_EQ(dataset->DefineIndex(&index), ERR_INVALID_PARAMETER);
  index.KeyFieldCount = 17;
  EXPECT_EQ(dataset->DefineIndex(&index), ERR_INVALID_PARAMETER);
  // A refused definition must not leave a half-made index that can be found by name.
  EXPECT_EQ(dataset->FindIndex("Bad"), nullptr);

  // A default order that received key fields cannot be redefined.
  IndexDescriptor order{};
  order.KeyFieldCount = 0;
  EXPECT_EQ(dataset->DefineIndex(&order), DS_OK);
}

// Runs each settable property through its starting value, a set and a read back. The loop leaves
// the new values in place, so the later checks run with logging off and the edit restrictions on.
TEST_F(PhoneBook, PropertiesReadAndSet) {
  struct Case {
    uint32_t property;
    uint32_t initial;
    uint32_t set;  // value to set, read back unchanged
  } settable[] = {
      {PROP_NO_CONSTRAINTS, 0, 1}, {PROP_ROWS_ONLY, 0, 1},        {PROP_BLOB_LIMIT, 0, 4096},
      {PROP_DEFINED_FIELDS, 0, 1}, {PROP_UPDATE_MODE, 0, 7},      {PROP_PACKET_MODE, 0, 13},
      {PROP_NO_DELETES, 0, 1},     {PROP_NO_INSERTS, 0, 1},       {PROP_NO_EDITS, 0, 1},
      {PROP_KEEP_BLANKS, 0, 1},    {PROP_CHANGES_MADE, 0, 5},     {PROP_LOG_CHANGES, 1, 0},
      {PROP_CHANGE_VIEW, 0, 4},    {PROP_LOAD_LIMIT_MB, 0, 1024},
  };
  for (const Case& c : settable) {
    EXPECT_EQ(Property(dataset.get(), c.property), c.initial) << c.property;
    EXPECT_EQ(dataset->SetProperty(c.property, c.set), DS_OK) << c.property;
    EXPECT_EQ(Property(dataset.get(), c.property), c.set) << c.property;
  }

  // Read-only properties and unknown ids.
  for (uint32_t property : std::initializer_list<uint32_t>{PROP_CHANGE_COUNT, PROP_RECORD_COUNT, PROP_IS_DELTA,
                                                           PROP_SAVEPOINT, PROP_FIELD_PATH, PROP_UNUSED_14,
                                                           PROP_PARENT_FIELD, PROP_KEY_INDEX, 26u, 1000u}) {
    EXPECT_EQ(dataset->SetProperty(property, 1), ERR_INVALID_PARAMETER) << property;
  }
  uint32_t value = 0;
  EXPECT_EQ(dataset->GetProperty(PROP_UNUSED_14, &value), ERR_INVALID_PARAMETER);
  EXPECT_EQ(dataset->GetProperty(26, &value), ERR_INVALID_PARAMETER);
  // A null output pointer is accepted here and reported as success, unlike in the calls that fill
  // a descriptor or info structure.
  EXPECT_EQ(dataset->GetProperty(PROP_RECORD_COUNT, nullptr), DS_OK);

  EXPECT_EQ(Property(dataset.get(), PROP_CHANGE_COUNT), 0u);
  EXPECT_EQ(Property(dataset.get(), PROP_SAVEPOINT), 0u);
  EXPECT_EQ(Property(dataset.get(), PROP_IS_DELTA), 0u);
  // This property starts at 1 on a new dataset, and setting it to 1 is refused while 0 is
  // accepted.
  EXPECT_EQ(Property(dataset.get(), PROP_NO_AUTOINC), 1u);
  EXPECT_EQ(dataset->SetProperty(PROP_NO_AUTOINC, 1), ERR_NOT_APPLICABLE);
  EXPECT_EQ(dataset->SetProperty(PROP_NO_AUTOINC, 0), DS_OK);
  EXPECT_EQ(dataset->SetProperty(PROP_PARTIAL, 1), ERR_NOT_APPLICABLE);
  EXPECT_EQ(dataset->GetProperty(PROP_KEY_INDEX, &value), ERR_NO_SUCH_INDEX);

  // Setting link flags adds bits to those already there instead of replacing them: 4 and then 1
  // read back as 5. No set call here clears a bit.
  ASSERT_EQ(dataset->SetProperty(PROP_LINK_FLAGS, 4), DS_OK);
  ASSERT_EQ(dataset->SetProperty(PROP_LINK_FLAGS, 1), DS_OK);
  EXPECT_EQ(Property(dataset.get(), PROP_LINK_FLAGS), 5u);
}

TEST(Dataset, FieldPathAndParentOfNestedGroups) {
  Ref<DSBASE> dataset = NewDataset();
  // ADDRESS { CITY, GEO { LAT } }, TAGS array of 2 strings.
  std::vector<FieldDescriptor> fields = {
      Field("ADDRESS", FT_GROUP, 2), Field("CITY", FT_STRING, 10), Field("GEO", FT_GROUP, 1),
      Field("LAT", FT_FLOAT),        Field("TAGS", FT_ARRAY, 2),   Field("TAG", FT_STRING, 5),
  };
  // A group's unit count covers its direct members: ADDRESS has 2, CITY and GEO, and LAT belongs
  // to GEO. An array is followed by one element descriptor, which is repeated for each element, so
  // 6 descriptors become 7 fields.
  ASSERT_EQ(dataset->DefineFields(static_cast<uint32_t>(fields.size()), fields.data(), nullptr), DS_OK);
  ASSERT_EQ(dataset->fieldCount(), 7u);  // ADDRESS CITY GEO LAT TAGS TAGS[0] TAGS[1]

  struct Case {
    uint32_t field;
    const char* path;
    uint32_t parent;
  } cases[] = {{1, "ADDRESS", 0}, {2, "ADDRESS.CITY", 1}, {4, "ADDRESS.GEO.LAT", 3}, {7, "TAGS[1]", 5}};
  for (const Case& c : cases) {
    char text[kFieldPathSize];
    uint32_t number = c.field;
    // The buffer serves both ways: the field number goes in through its first 4 bytes and the path
    // comes back over it, so it must be set again before each call. It is copied in because a char
    // array need not be aligned for an integer.
    std::memcpy(text, &number, 4);
    ASSERT_EQ(dataset->GetProperty(PROP_FIELD_PATH, text), DS_OK);
    EXPECT_STREQ(text, c.path);
    // Also an in-out value: field 4, LAT, goes in and 3, GEO, comes back. A field at the top level
    // gives 0.
    uint32_t parent = c.field;
    ASSERT_EQ(dataset->GetProperty(PROP_PARENT_FIELD, &parent), DS_OK);
    EXPECT_EQ(parent, c.parent) << c.path;
  }
  // There are 7 expanded fields, so 8 lies just past the end and 0, below, just before the start.
  uint32_t bad = 8;
  EXPECT_EQ(dataset->GetProperty(PROP_PARENT_FIELD, &bad), ERR_INVALID_PARAMETER);
  bad = 0;
  EXPECT_EQ(dataset->GetProperty(PROP_FIELD_PATH, &bad), ERR_INVALID_PARAMETER);

  // The defined list keeps one element block per array.
  DatasetInfo info;
  ASSERT_EQ(dataset->SetProperty(PROP_DEFINED_FIELDS, 1), DS_OK);
  ASSERT_EQ(dataset->GetDatasetInfo(&info), DS_OK);
  const uint32_t definedCount = info.FieldCount;
  EXPECT_EQ(definedCount, 6u);
  // With PROP_DEFINED_FIELDS set, both the info count and the copied list use the defined form, so
  // the array has to be sized from that count, 6, not from fieldCount().
  std::vector<FieldDescriptor> listed(6);
  ASSERT_EQ(dataset->CopyFieldDescriptors(listed.data()), DS_OK);
  EXPECT_STREQ(listed[4].FieldName, "TAGS");
  EXPECT_EQ(listed[4].Units1, 2u);
}

TEST(Dataset, FailedDefineFieldsLeavesItEmpty) {
  Ref<DSBASE> dataset = NewDataset();
  // The first descriptor is good and the second, a group with no members, is not. The failure must
  // also undo what was accepted before it, so that the dataset is empty and can still be defined
  // afterwards.
  std::vector<FieldDescriptor> fields = {Field("NAME", FT_STRING, 10), Field("G", FT_GROUP, 0)};
  EXPECT_EQ(dataset->DefineFields(2, fields.data(), "x"), ERR_INVALID_FIELD_TYPE);
  EXPECT_EQ(dataset->state(), STATE_EMPTY);
  EXPECT_EQ(dataset->fieldCount(), 0u);
  EXPECT_EQ(dataset->DefineFields(1, nullptr, "x"), ERR_INVALID_PARAMETER);
  auto good = PhoneBookFields();
  EXPECT_EQ(dataset->DefineFields(2, good.data(), "x"), DS_OK);
  EXPECT_EQ(dataset->state(), STATE_READY);
}

TEST(Dataset, RecordsLargerThanAMegabyteAreRefused) {
  Ref<DSBASE> dataset = NewDataset();
  // An array of 20 strings of 60 000 characters: 1.2 MB a record.
  std::vector<FieldDescriptor> wide = {Field("LINES", FT_ARRAY, 20), Field("LINE", FT_STRING, 60000)};
  // Each element takes 60001 bytes with its NUL, so 20 of them need 1200020 bytes before the null
  // flags.
  EXPECT_EQ(dataset->DefineFields(2, wide.data(), nullptr), ERR_INVALID_FIELD_TYPE);
  EXPECT_EQ(dataset->state(), STATE_EMPTY);
  // 17 * 60001 is 1020017 bytes, which still passes. The field appended below would bring the data
  // to 1080018, so the limit must hold for appending as well as for the first definition.
  wide[0].Units1 = 17;  // 17 of them fit
  ASSERT_EQ(dataset->DefineFields(2, wide.data(), nullptr), DS_OK);
  FieldDescriptor more = Field("MORE", FT_STRING, 60000);
  EXPECT_EQ(dataset->AppendFieldDescriptor(&more), ERR_INVALID_FIELD_TYPE);
  EXPECT_EQ(dataset->fieldCount(), 18u);  // LINES and its 17 elements
}

TEST(Dataset, NestedTableBecomesADetailWithALinkField) {
  // The inner block ends the life of every Ref before the count is taken again. A reference cycle
  // between master and detail, or a reference nobody releases, would leave the count higher.
  const long before = LiveEngineObjectCount();
  {
    Ref<DSBASE> master = NewDataset();
    // NAME, CALLS (nested: WHEN date, NOTE string 40), PHONE
    std::vector<FieldDescriptor> fields = {
        Field("NAME", FT_STRING, 30), Field("CALLS", FT_NESTED_TABLE, 1, 2), Field("WHEN", FT_DATE),
        Field("NOTE", FT_STRING, 40), Field("PHONE", FT_STRING, 20),
    };
    // The 2 in the second unit of CALLS says how many of the descriptors after it belong to the
    // nested table. WHEN and NOTE go to the detail, so the master keeps 3 of the 5.
    ASSERT_EQ(master->DefineFields(5, fields.data(), "people"), DS_OK);
    ASSERT_EQ(master->fieldCount(), 3u);
    EXPECT_STREQ(master->fields()[1].FieldName, "CALLS");
    EXPECT_EQ(master->fields()[1].FieldLength, 4u);
    EXPECT_EQ(master->fields()[1].Units1, 2u);  // the detail's defined field count
    EXPECT_EQ(master->fields()[1].Units2, 0u);
    EXPECT_EQ(Property(master.get(), PROP_LINK_FLAGS), uint32_t(LINK_HAS_DETAILS));

    IDSBase* detailInterface = nullptr;
    ASSERT_EQ(master->GetDetailDataset(2, &detailInterface), DS_OK);
    // Takes over the reference that GetDetailDataset handed out; without it the detail would
    // outlive the block.
    Ref<IDSBase> heldDetailInterface(detailInterface);
    auto* detail = static_cast<DSBASE*>(detailInterface);
    // WHEN and NOTE, plus a link field appended by the engine. Being last, it is field 3, the
    // number the detail's default order uses as its key.
    ASSERT_EQ(detail->fieldCount(), 3u);
    const FieldDescriptor& link = detail->fields()[2];
    EXPECT_STREQ(link.FieldName, "LINK_FIELD");
    EXPECT_EQ(link.FieldType, uint32_t(FT_UINT32));
    EXPECT_EQ(link.FieldAttributes, uint32_t(FA_HIDDEN | FA_LINK));
    EXPECT_NE(link.Calculated, 0u);
    EXPECT_EQ(Property(detail, PROP_LINK_FLAGS), uint32_t(LINK_IS_DETAIL | LINK_NESTED_DETAIL));
    // The detail's orders put the link field first; the change index does not.
    EXPECT_EQ(detail->defaultOrder()->descriptor().KeyFieldCount, 1u);
    EXPECT_EQ(detail->defaultOrder()->descriptor().KeyFields[0], 3u);
    EXPECT_EQ(detail->changeIndex()->descriptor().KeyFieldCount, 0u);

    IDSBase* none = nullptr;
    // NAME is an ordinary field and has no detail; the output stays null.
    EXPECT_EQ(master->GetDetailDataset(1, &none), ERR_NOT_APPLICABLE);
    EXPECT_EQ(none, nullptr);

    // Properties that pass on reach the detail.
    ASSERT_EQ(master->SetProperty(PROP_KEEP_BLANKS, 1), DS_OK);
    EXPECT_EQ(Property(detail, PROP_KEEP_BLANKS), 1u);
    // This one travels the other way: a value set on the detail is seen on the master.
    detail->SetProperty(PROP_CHANGES_MADE, 3);
    EXPECT_EQ(Property(master.get(), PROP_CHANGES_MADE), 3u);
  }
  EXPECT_EQ(LiveEngineObjectCount(), before);
}

TEST(Dataset, NestedTableCountPastTheListIsRefused) {
  Ref<DSBASE> master = NewDataset();
  // CALLS claims 5 descriptors after it but just 1 follows. The count has to be checked against
  // the list length before reading on, as it would otherwise run past the end of the array.
  std::vector<FieldDescriptor> fields = {Field("CALLS", FT_NESTED_TABLE, 1, 5), Field("WHEN", FT_DATE)};
  EXPECT_EQ(master->DefineFields(2, fields.data(), nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(master->state(), STATE_EMPTY);
}

// Follows the reference count by hand, without Ref: creation gives 1, QueryInterface makes it 2
// and AddRef 3. The two releases return it to 1, the reference the rest of the test uses.
TEST(Dataset, ObjectConventionAndRelease) {
  const long before = LiveEngineObjectCount();
  void* object = nullptr;
  ASSERT_EQ(CreateEngineObject(CLSID_Dataset, IID_IDSBase, &object), DS_OK);
  EXPECT_EQ(LiveEngineObjectCount(), before + 1);
  auto* dataset = static_cast<IDSBase*>(object);

  void* same = nullptr;
  ASSERT_EQ(dataset->QueryInterface(IID_IEngineObject, &same), DS_OK);
  EXPECT_EQ(same, object);
  Guid other{};
  // Starts as a non-null value to show that a failed query sets the output to null, rather than
  // leaving it as it was.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(dataset->QueryInterface(other, &none), E_NO_INTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(dataset->AddRef(), 3u);
  EXPECT_EQ(dataset->Release(), 2u);
  EXPECT_EQ(dataset->Release(), 1u);

  auto fields = PhoneBookFields();
  ASSERT_EQ(dataset->DefineFields(2, fields.data(), "numera"), DS_OK);
  char text[kErrorTextSize];
  EXPECT_EQ(dataset->GetErrorText(0x4005, text), DS_OK);
  EXPECT_STREQ(text, "Mismatch in datapacket.");
  // An unknown code gives an error and also empties the text, so the message from the call before
  // cannot be mistaken for its own.
  EXPECT_EQ(dataset->GetErrorText(0x1111, text), ERR_OBJECT_NOT_FOUND);
  EXPECT_STREQ(text, "");

  // Reserved slots.
  EXPECT_EQ(dataset->Reserved23(0), ERR_NOT_APPLICABLE);
  EXPECT_EQ(dataset->Reserved24(0), ERR_NOT_APPLICABLE);
  EXPECT_EQ(dataset->Reserved25(0), ERR_NOT_APPLICABLE);
  EXPECT_EQ(dataset->Reserved26(1, 2, 3, 4), DS_OK);

  // The last release destroys the object, so the pointer must not be used after this line.
  EXPECT_EQ(dataset->Release(), 0u);
  EXPECT_EQ(LiveEngineObjectCount(), before);
}

TEST(Dataset, ErrorCompanionHasTheErrorFieldsInFront) {
  Ref<DSBASE> dataset = NewDataset();
  auto fields = PhoneBookFields();
  fields[1].FieldAttributes = FA_REQUIRED | FA_READ_ONLY;
  ASSERT_EQ(dataset->DefineFields(2, fields.data(), "numera"), DS_OK);
  IDSBase* companion = nullptr;
  ASSERT_EQ(dataset->CreateCompanion(COMPANION_ERRORS, false, false, &companion), DS_OK);
  Ref<IDSBase> heldCompanion(companion);
  auto* errors = static_cast<DSBASE*>(companion);
  const char* names[] = {"ERROR_RECORDNO", "ERROR_RESPONSE", "ERROR_MESSAGE", "ERROR_CONTEXT",
                         "ERROR_CATEGORY", "ERROR_CODE",     "NAME",          "PHONE"};
  ASSERT_EQ(errors->fieldCount(), 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_STREQ(errors->fields()[i].FieldName, names[i]);
  EXPECT_EQ(errors->fields()[2].Units1, 255u);
  EXPECT_EQ(errors->fields()[3].Units1, 127u);
  // The error companion drops both attributes of PHONE, while the plain one below keeps
  // FA_REQUIRED and loses FA_READ_ONLY.
  EXPECT_EQ(errors->fields()[7].FieldAttributes, 0u);
  EXPECT_EQ(Property(errors, PROP_LOG_CHANGES), 1u);
  // Ends the first companion before the pointer variable is used for the next; the errors pointer
  // is invalid from here on.
  heldCompanion.reset();

  ASSERT_EQ(dataset->CreateCompanion(COMPANION_PLAIN, false, false, &companion), DS_OK);
  heldCompanion = Ref<IDSBase>(companion);
  EXPECT_EQ(static_cast<DSBASE*>(companion)->fields()[1].FieldAttributes, uint32_t(FA_REQUIRED));
  heldCompanion.reset();
  EXPECT_EQ(dataset->CreateCompanion(3, false, false, &companion), ERR_INVALID_PARAMETER);
}

TEST(Dataset, CalcCallbackRecomputesStoredRecords) {
  Ref<DSBASE> dataset = NewDataset();
  std::vector<FieldDescriptor> fields = {Field("N", FT_INT32), Field("TWICE", FT_INT32)};
  fields[1].Calculated = 1;
  ASSERT_EQ(dataset->DefineFields(2, fields.data(), nullptr), DS_OK);
  for (int32_t n : {1, 2, 3}) {
    std::vector<uint8_t> record(dataset->recordSize());
    PutFieldValue(dataset->fields(), record.data(), 1, &n);
    // The calculated field is stored blank, so the values found later can only come from the
    // callback.
    PutFieldValue(dataset->fields(), record.data(), 2, nullptr);
    ASSERT_EQ(dataset->StoreNewRecord(record.data(), nullptr), DS_OK);
  }
  // The lambda captures nothing, which lets it serve as a plain function pointer; the dataset
  // reaches it through the context argument. The value is copied out with memcpy because a field
  // inside a record need not be aligned.
  auto twice = [](void* context, uint8_t* record) -> DSResult {
    auto* owner = static_cast<DSBASE*>(context);
    const uint8_t* value = nullptr;
    uint8_t flag = 0;
    GetFieldValue(owner->fields(), record, 1, &value, &flag);
    int32_t n;
    std::memcpy(&n, value, 4);
    n *= 2;
    return PutFieldValue(owner->fields(), record, 2, &n);
  };
  // Setting the callback recomputes the records already stored, before any further call: 1, 2 and
  // 3 now have 2, 4 and 6 beside them.
  ASSERT_EQ(dataset->SetCalcCallback(dataset.get(), twice), DS_OK);
  for (uint32_t record = 1; record <= 3; ++record) {
    int32_t value = 0;
    uint8_t flag = 9;
    ASSERT_EQ(dataset->GetStoredValue(record, 2, &value, &flag), DS_OK);
    EXPECT_EQ(flag, NF_VALUE);
    EXPECT_EQ(value, int32_t(record * 2));
  }
  // New records pass through the callback before they are stored.
  std::vector<uint8_t> record(dataset->recordSize());
  int32_t n = 10;
  PutFieldValue(dataset->fields(), record.data(), 1, &n);
  uint32_t number = 0;
  ASSERT_EQ(dataset->StoreNewRecord(record.data(), &number), DS_OK);
  int32_t value = 0;
  ASSERT_EQ(dataset->GetStoredValue(number, 2, &value, nullptr), DS_OK);
  EXPECT_EQ(value, 20);
  EXPECT_EQ(dataset->SetCalcCallback(nullptr, nullptr), DS_OK);
}

}  // namespace
}  // namespace ds
