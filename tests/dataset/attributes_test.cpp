/*
 * Exercises how a dataset takes, finds and drops named attributes, at dataset level and on single
 * fields. Values go in through the fixture's helpers as a type word plus raw bytes. The checks
 * then look at two places: the property, field descriptor or change log that a recognised name
 * alters, and the count of attributes kept in store. Some names act and leave nothing stored, some
 * act and are stored too, and unrecognised names are just stored. Refused calls must leave that
 * count unchanged.
 */
#include <gtest/gtest.h>

#include "dataset/dataset_fixture.h"

namespace ds {
namespace {

using testing::Field;
using testing::NewDataset;
using testing::Property;

// Each array word is its scalar word plus 0x800000: 0x20002 becomes 0x820002.
constexpr uint32_t kU16 = 0x20002;
constexpr uint32_t kU32 = 0x20004;
constexpr uint32_t kString2 = 0x490002;
constexpr uint32_t kU16Array = 0x820002;
constexpr uint32_t kU32Array = 0x820004;

// An array attribute value: a 4-byte count, then the elements.
template <typename T>
std::vector<uint8_t> ArrayValue(std::initializer_list<T> elements) {
  // The leading count is in elements, not bytes: three uint32_t values give a count of 3 and 4 + 3
  // * 4 = 16 bytes.
  std::vector<uint8_t> bytes(4 + elements.size() * sizeof(T));
  uint32_t count = static_cast<uint32_t>(elements.size());
  std::memcpy(bytes.data(), &count, 4);
  size_t at = 4;
  for (T element : elements) {
    std::memcpy(bytes.data() + at, &element, sizeof(T));
    at += sizeof(T);
  }
  return bytes;
}

// Googletest builds a new fixture object for each test, so no attribute or record carries over.
// The dataset member is created with that object, before SetUp defines its fields.
class Attributes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four descriptors make six numbered fields, because the single TAG descriptor stands for all
    // three elements of TAGS.
    std::vector<FieldDescriptor> fields = {Field("ID", FT_INT32), Field("NAME", FT_STRING, 100),
                                           Field("TAGS", FT_ARRAY, 3), Field("TAG", FT_STRING, 10)};
    ASSERT_EQ(dataset->DefineFields(4, fields.data(), "people"), DS_OK);
  }

  // Field 0 means the dataset itself; fields count from 1, so field 2 is fields()[1]. Length and
  // value swap places on the way to SetAttribute.
  DSResult Set(uint32_t field, const char* name, uint32_t typeWord, const void* value, uint32_t length) {
    return dataset->SetAttribute(field, name, typeWord, length, value);
  }

  DSResult SetText(uint32_t field, const char* name, const char* text) {
    // The length includes the terminating zero: "Autoinc" is sent as 8 bytes.
    return Set(field, name, kString2, text, static_cast<uint32_t>(std::strlen(text) + 1));
  }

  // Counts dataset and field attributes together. The packed member is copied to a local first,
  // since the EXPECT macros bind their arguments to references.
  uint32_t StoredCount() {
    DatasetInfo info;
    dataset->GetDatasetInfo(&info);
    const uint32_t count = info.AttributeCount;
    return count;
  }

  Ref<DSBASE> dataset = NewDataset();
};

TEST_F(Attributes, SubtypeAutoincMakesTheAutoIncrementField) {
  ASSERT_EQ(SetText(1, "subtype", "Autoinc"), DS_OK);  // names match in any case
  EXPECT_EQ(dataset->fields()[0].FieldSubType, uint32_t(SUBTYPE_AUTOINC));
  EXPECT_EQ(dataset->fields()[0].FieldAttributes & FA_READ_ONLY, uint32_t(FA_READ_ONLY));
  EXPECT_EQ(dataset->autoIncField(), 1u);
  // The subtype lives on in the field descriptor alone, so the store stays empty.
  EXPECT_EQ(StoredCount(), 0u);

  const uint32_t start = 40;
  ASSERT_EQ(Set(0, "AUTOINCVALUE", 0x10004, &start, 4), DS_OK);
  EXPECT_EQ(dataset->nextAutoIncValue(), 40u);
  EXPECT_EQ(StoredCount(), 0u);
}

// A subtype name the dataset doesn't know gives the field 255, which can't say which name it was,
// so the text is also stored on the field.
TEST_F(Attributes, UnknownSubtypeIsKeptForTheWayBack) {
  ASSERT_EQ(SetText(2, "SUBTYPE", "Poetry"), DS_OK);
  EXPECT_EQ(dataset->fields()[1].FieldSubType, 255u);
  EXPECT_EQ(dataset->fields()[1].AttributeCount, 1u);
  uint32_t typeWord = 0, length = 0;
  const void* value = nullptr;
  // Position 0 asks for a lookup by name. The name here is a string literal, so this form of the
  // call must only read it.
  ASSERT_EQ(dataset->FindAttribute(0, 2, const_cast<char*>("SUBTYPE"), &typeWord, &length, &value), DS_OK);
  EXPECT_EQ(typeWord, kString2);
  // Length 7 is the six letters and the terminating zero, just as SetText sent them.
  EXPECT_EQ(std::string(static_cast<const char*>(value), length), std::string("Poetry", 7));

  const uint32_t number = 5;
  EXPECT_EQ(Set(2, "SUBTYPE", kU32, &number, 4), ERR_INVALID_PARAMETER);
}

// On a field, WIDTH is compared with the existing layout: 100 equals Units1 and is accepted, 200
// is refused, and neither is stored.
TEST_F(Attributes, LayoutAttributesCannotReshapeLaidOutFields) {
  const uint16_t width = 100;
  EXPECT_EQ(Set(2, "WIDTH", kU16, &width, 2), DS_OK);  // the width it has
  const uint16_t wider = 200;
  EXPECT_EQ(Set(2, "WIDTH", kU16, &wider, 2), ERR_NOT_APPLICABLE);
  EXPECT_EQ(dataset->fields()[1].Units1, 100u);
  EXPECT_EQ(dataset->fields()[1].FieldLength, 101u);
  EXPECT_EQ(StoredCount(), 0u);
  // At dataset level the same name is an ordinary attribute.
  EXPECT_EQ(Set(0, "WIDTH", kU16, &wider, 2), DS_OK);
  EXPECT_EQ(StoredCount(), 1u);
}

// Setting a name again adds a second attribute and doesn't overwrite the first, even though
// lookups ignore case.
TEST_F(Attributes, UserAttributesAreStoredInOrderAndFoundByNameOrPosition) {
  const uint32_t first = 1, second = 2;
  ASSERT_EQ(Set(0, "Colour", kU32, &first, 4), DS_OK);
  ASSERT_EQ(Set(0, "colour", kU32, &second, 4), DS_OK);
  ASSERT_EQ(Set(2, "Colour", kU32 | 0x80000000, &second, 4), DS_OK);
  EXPECT_EQ(StoredCount(), 3u);

  uint32_t typeWord = 0, length = 0;
  const void* value = nullptr;
  char name[256] = "COLOUR";
  ASSERT_EQ(dataset->FindAttribute(0, 0, name, &typeWord, &length, &value), DS_OK);
  EXPECT_EQ(*static_cast<const uint32_t*>(value), 1u);  // the first one set
  // A position above 0 counts from 1 among the attributes of that one field or of the dataset, and
  // the name found is written into the caller's buffer.
  ASSERT_EQ(dataset->FindAttribute(2, 0, name, &typeWord, &length, &value), DS_OK);
  EXPECT_STREQ(name, "colour");
  EXPECT_EQ(*static_cast<const uint32_t*>(value), 2u);
  EXPECT_EQ(dataset->FindAttribute(3, 0, name, &typeWord, &length, &value), ERR_OBJECT_NOT_FOUND);
  ASSERT_EQ(dataset->FindAttribute(1, 2, name, &typeWord, &length, &value), DS_OK);
  EXPECT_EQ(typeWord, kU32 | 0x80000000);

  // Drops just the first match, so the same lookup now reaches the second value, 2.
  EXPECT_EQ(dataset->DropAttribute(0, "COLOUR"), DS_OK);
  // The lookups by position wrote into this buffer, so the name is set again.
  std::strcpy(name, "Colour");
  ASSERT_EQ(dataset->FindAttribute(0, 0, name, &typeWord, &length, &value), DS_OK);
  EXPECT_EQ(*static_cast<const uint32_t*>(value), 2u);
  EXPECT_EQ(dataset->DropAttribute(0, "Nothing"), ERR_OBJECT_NOT_FOUND);

  // Bad arguments.
  EXPECT_EQ(Set(9, "Colour", kU32, &first, 4), ERR_NOT_APPLICABLE);
  EXPECT_EQ(Set(0, nullptr, kU32, &first, 4), ERR_INVALID_PARAMETER);
  EXPECT_EQ(Set(0, "Colour", kU32, nullptr, 4), ERR_INVALID_PARAMETER);
  EXPECT_EQ(dataset->FindAttribute(0, 0, nullptr, &typeWord, &length, &value), ERR_INVALID_PARAMETER);
  EXPECT_EQ(dataset->FindAttribute(1, 9, name, &typeWord, &length, &value), ERR_INVALID_PARAMETER);
}

TEST_F(Attributes, ArrayElementsShareTheFirstElementsAttributes) {
  // Fields: ID 1, NAME 2, TAGS 3, TAGS[0] 4, TAGS[1] 5, TAGS[2] 6.
  const uint32_t value = 7;
  ASSERT_EQ(Set(4, "Hint", kU32, &value, 4), DS_OK);
  uint32_t typeWord = 0, length = 0;
  const void* found = nullptr;
  char name[256] = "Hint";
  EXPECT_EQ(dataset->FindAttribute(0, 6, name, &typeWord, &length, &found), DS_OK);
  EXPECT_EQ(dataset->FindAttribute(0, 2, name, &typeWord, &length, &found), ERR_OBJECT_NOT_FOUND);
}

TEST_F(Attributes, DatasetLevelSwitches) {
  const uint32_t on = 1;
  struct Case {
    const char* name;
    uint32_t property;
  } cases[] = {{"DISABLE_DELETES", PROP_NO_DELETES},
               {"DISABLE_INSERTS", PROP_NO_INSERTS},
               {"DISABLE_EDITS", PROP_NO_EDITS},
               {"READONLY", PROP_READ_ONLY}};
  for (const Case& c : cases) {
    ASSERT_EQ(Set(0, c.name, kU32, &on, 4), DS_OK);
    EXPECT_EQ(Property(dataset.get(), c.property), 1u) << c.name;
  }
  const uint32_t mode = 3;
  ASSERT_EQ(Set(0, "UPDATEMODE", kU32, &mode, 4), DS_OK);
  EXPECT_EQ(Property(dataset.get(), PROP_UPDATE_MODE), 3u);
  // 5 goes in and 0x24 comes out: bit 4 is kept, bit 1 is not, and 0x20 is added.
  const uint32_t semantics = 1 | 4;
  ASSERT_EQ(Set(0, "MD_SEMANTICS", kU32, &semantics, 4), DS_OK);
  EXPECT_EQ(Property(dataset.get(), PROP_LINK_FLAGS), 4u | 0x20u);
  // Four switches, UPDATEMODE and MD_SEMANTICS: these take effect and are stored as well.
  EXPECT_EQ(StoredCount(), 6u);

  // Marking the dataset as a delta also turns change logging off.
  ASSERT_EQ(Set(0, "DATASET_DELTA", kU32, &on, 4), DS_OK);
  EXPECT_EQ(Property(dataset.get(), PROP_IS_DELTA), 1u);
  EXPECT_EQ(Property(dataset.get(), PROP_LOG_CHANGES), 0u);
}

TEST_F(Attributes, LocaleIsKeptOnlyWhenInstalled) {
  const uint32_t russian = 0x0419;
  ASSERT_EQ(Set(0, "LCID", kU32, &russian, 4), DS_OK);
  EXPECT_EQ(dataset->locale(), 0x0419u);
  const uint32_t unknown = 0x1234;
  ASSERT_EQ(Set(0, "LCID", kU32, &unknown, 4), DS_OK);
  // An unknown locale resets the setting to 0 and doesn't leave 0x0419 in place, yet both LCID
  // attributes are stored.
  EXPECT_EQ(dataset->locale(), 0u);
  EXPECT_EQ(StoredCount(), 2u);
}

TEST_F(Attributes, MalformedArraysAreRefused) {
  const uint32_t scalar = 1;
  auto tooShort = ArrayValue<uint32_t>({1, 0, 4});
  tooShort.resize(8);  // claims 3 elements, holds 1
  auto tooMany = ArrayValue<uint16_t>({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  // Count and length agree here, but a change log entry takes three values, so two can't form one.
  auto twoValues = ArrayValue<uint32_t>({1, 0});
  struct Case {
    const char* name;
    uint32_t typeWord;
    const void* value;
    uint32_t length;
  } cases[] = {
      {"UNIQUE_KEY", kU32, &scalar, 4},
      {"PRIMARY_KEY", kU16Array, tooMany.data(), uint32_t(tooMany.size())},
      {"DEFAULT_ORDER", kU32Array, tooShort.data(), uint32_t(tooShort.size())},
      {"CHANGE_LOG", kU32Array, twoValues.data(), uint32_t(twoValues.size())},
      {"CHANGE_LOG", kU32, &scalar, 4},
      {"CHANGE_LOG", kU32Array, tooShort.data(), uint32_t(tooShort.size())},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Set(0, c.name, c.typeWord, c.value, c.length), ERR_INVALID_PARAMETER) << c.name;
  }
  EXPECT_EQ(StoredCount(), 0u);
  EXPECT_EQ(dataset->changeLog()->size(), 0u);
}

TEST_F(Attributes, ChangeLogAttributeBuildsTheLog) {
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> record(dataset->recordSize());
    ASSERT_EQ(dataset->StoreNewRecord(record.data(), nullptr), DS_OK);
  }
  // Entries may name only records the dataset holds.
  auto beyond = ArrayValue<uint32_t>({1, 0, 4, 5000, 1, 8});
  // The second triple names record 5000 while the dataset holds two, and that refuses the whole
  // array.
  EXPECT_EQ(Set(0, "CHANGE_LOG", kU32Array, beyond.data(), uint32_t(beyond.size())), ERR_INVALID_PARAMETER);
  EXPECT_EQ(dataset->changeLog()->size(), 2u);  // the two insertions, as they were

  // Six values make two entries of three. The kind is the third value cut to its low byte, so
  // 0x104 reads as 4.
  auto log = ArrayValue<uint32_t>({1, 0, 4, 2, 0, 0x104});
  ASSERT_EQ(Set(0, "CHANGE_LOG", kU32Array, log.data(), uint32_t(log.size())), DS_OK);
  ASSERT_EQ(dataset->changeLog()->size(), 2u);
  EXPECT_EQ((*dataset->changeLog())[1].kind, 4u);  // the low byte
  EXPECT_EQ(StoredCount(), 0u);
}

// TABLENAME travels to the delta by its name, Sent because of the high bit in its type word; Plain
// has neither and stays behind.
TEST_F(Attributes, DeltaCompanionCarriesTheMarkAndTheDeltaAttributes) {
  const uint32_t value = 9;
  ASSERT_EQ(Set(0, "TABLENAME", kString2, "T\0", 2), DS_OK);       // flags 5: to deltas
  ASSERT_EQ(Set(0, "Plain", kU32, &value, 4), DS_OK);              // flags 0
  ASSERT_EQ(Set(0, "Sent", kU32 | 0x80000000, &value, 4), DS_OK);  // round trip: flags 5
  IDSBase* companion = nullptr;
  ASSERT_EQ(dataset->CreateCompanion(COMPANION_DELTA, false, true, &companion), DS_OK);
  Ref<IDSBase> heldCompanion(companion);
  auto* delta = static_cast<DSBASE*>(companion);
  EXPECT_EQ(Property(delta, PROP_IS_DELTA), 1u);
  DatasetInfo info;
  delta->GetDatasetInfo(&info);
  EXPECT_STREQ(info.Name, "people_DELTA");
  const uint32_t attributeCount = info.AttributeCount;
  EXPECT_EQ(attributeCount, 3u);  // DATASET_DELTA, TABLENAME, Sent
}

}  // namespace
}  // namespace ds
