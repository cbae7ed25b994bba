/*
 * Checks how a list of field descriptors becomes a record layout, and how values are then stored,
 * read and compared in raw record bytes. A defined list goes through ExpandArrays, which replaces
 * an array's element block by numbered copies, and then ComputeLayout, which fills in lengths,
 * offsets and parents in place. In the record the values come first, packed without padding,
 * followed by one flag byte per field. The record tests depend on both steps having run, since the
 * accessors find a field's bytes through its laid-out descriptor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/bcd_text.h"
#include "storage/field_layout.h"

namespace ds {
namespace {

// The descriptor starts zeroed, and the copy stops one byte short of the name array, so even a
// name that fills it stays terminated. Offsets, number and parent remain 0 until the layout sets
// them.
FieldDescriptor Field(const char* name, uint32_t type, uint32_t units1 = 0, uint32_t units2 = 0, uint32_t length = 0,
                      uint32_t subtype = 0) {
  FieldDescriptor field{};
  std::strncpy(field.FieldName, name, kFieldNameSize - 1);
  field.FieldType = type;
  field.FieldSubType = subtype;
  field.Units1 = units1;
  field.Units2 = units2;
  field.FieldLength = length;
  return field;
}

std::vector<std::string> Names(const std::vector<FieldDescriptor>& fields) {
  std::vector<std::string> names;
  for (const FieldDescriptor& field : fields) names.emplace_back(field.FieldName);
  return names;
}

// A parent is the 1-based number of the enclosing group or array, and 0 stands for the top level.
std::vector<int> Parents(const std::vector<FieldDescriptor>& fields) {
  std::vector<int> parents;
  for (const FieldDescriptor& field : fields) parents.push_back(field.ParentNumber);
  return parents;
}

// Expands and lays out a defined list; fails the test on an error.
std::vector<FieldDescriptor> Build(const std::vector<FieldDescriptor>& defined, RecordLayout* layout = nullptr) {
  std::vector<FieldDescriptor> fields;
  // EXPECT records the failure but doesn't stop, since a function that returns a value can't use
  // ASSERT. The test then goes on with whatever list there is.
  EXPECT_EQ(ExpandArrays(defined, &fields), DS_OK);
  RecordLayout ignored;
  // The layout writes into `fields` itself, so the returned list carries the computed offsets and
  // lengths. A caller that needs the record size as well passes its own layout.
  EXPECT_EQ(ComputeLayout(fields, 0, layout ? layout : &ignored), DS_OK);
  return fields;
}

TEST(LayoutSubtypes, NamesAndCodesBothWays) {
  // Goes from code to name and back, so a name shared by two codes, or one misspelled on one side,
  // would show up.
  for (uint32_t code : {21u, 22u, 28u, 29u, 31u, 33u, 35u, 38u, 70u}) {
    ASSERT_NE(SubtypeName(code), nullptr) << code;
    EXPECT_EQ(SubtypeCode(SubtypeName(code)), code);
  }
  EXPECT_STREQ(SubtypeName(SUBTYPE_AUTOINC), "Autoinc");
  EXPECT_STREQ(SubtypeName(SUBTYPE_ADT_NESTED_TABLE), "ADTNestedTable");
  EXPECT_EQ(SubtypeCode("Text"), SUBTYPE_TEXT);
  EXPECT_EQ(SubtypeCode("text"), SUBTYPE_UNKNOWN);  // the match is exact-case
  EXPECT_EQ(SubtypeCode("Memo"), SUBTYPE_UNKNOWN);
  EXPECT_EQ(SubtypeCode(nullptr), SUBTYPE_UNKNOWN);
  // Codes next to known ones, such as 20 below 21 and 32 between 31 and 33, have no name and give
  // null.
  for (uint32_t code : {0u, 20u, 32u, 39u, 255u}) EXPECT_EQ(SubtypeName(code), nullptr) << code;
}

TEST(Layout, PhoneBookTable) {
  RecordLayout layout;
  const auto fields = Build({Field("NAME", FT_STRING, 100), Field("PHONE", FT_STRING, 20)}, &layout);
  // NAME takes 100 bytes plus a terminator, 0 to 100, and PHONE takes 21, 101 to 121. The two flag
  // bytes follow at 122 and 123, which makes the record 124 bytes long.
  EXPECT_EQ(fields[0].FieldOffset, 0u);
  EXPECT_EQ(fields[0].FieldLength, 101u);
  EXPECT_EQ(fields[1].FieldOffset, 101u);
  EXPECT_EQ(fields[1].FieldLength, 21u);
  EXPECT_EQ(fields[0].NullOffset, 122u);
  EXPECT_EQ(fields[1].NullOffset, 123u);
  EXPECT_EQ(fields[1].FieldNumber, 2u);
  EXPECT_EQ(layout.nullFlagOffset, 122u);
  EXPECT_EQ(layout.recordSize, 124u);
  EXPECT_EQ(layout.blobFieldCount, 0u);
}

TEST(Layout, LengthAndUnitsByType) {
  // The first five values are the input. The type is among the expected results too, because the
  // layout may replace it.
  struct Case {
    uint32_t type, units1, length, subtype, packetMode;
    uint32_t wantType, wantLength, wantUnits1;
  };
  // A string adds 1 byte to its width, while variable bytes and wide strings add 2 for the count.
  // A BCD field has 2 header bytes and two digits per byte, so precision 5 takes 2 + 3 = 5 bytes,
  // and precision 0 is sized for 64 digits, 2 + 32 = 34. Variable bytes can change type: the text
  // subtype makes them a blob even in mode 0, the binary subtypes do so in mode 5, and in mode 5
  // without a subtype they become fixed bytes of 10, with no count.
  const Case cases[] = {
      {FT_STRING, 0, 21, 0, 0, FT_STRING, 21, 20},  // width from the given length
      {FT_STRING, 20, 0, 0, 0, FT_STRING, 21, 20},  // length from the width
      {FT_BCD, 0, 0, 0, 0, FT_BCD, 34, 1},          // precision 0; Units1 then raised to 1
      {FT_BCD, 5, 0, 0, 0, FT_BCD, 5, 5},
      {FT_FMT_BCD, 4, 0, 0, 0, FT_FMT_BCD, 4, 4},
      {FT_BYTES, 0, 8, 0, 0, FT_BYTES, 8, 8},
      {FT_BYTES, 8, 0, 0, 0, FT_BYTES, 8, 8},
      {FT_VARBYTES, 10, 0, 0, 0, FT_VARBYTES, 12, 10},
      {FT_VARBYTES, 10, 0, SUBTYPE_TEXT, 0, FT_BLOB, 4, 10},
      {FT_VARBYTES, 0, 0, SUBTYPE_TEXT, 0, FT_BLOB, 4, 0},  // a blob keeps Units1 0
      {FT_VARBYTES, 10, 0, SUBTYPE_BINARY, 0, FT_VARBYTES, 12, 10},
      {FT_VARBYTES, 10, 0, SUBTYPE_BINARY, 5, FT_BLOB, 4, 10},
      {FT_VARBYTES, 10, 0, SUBTYPE_HBINARY, 5, FT_BLOB, 4, 10},
      {FT_VARBYTES, 10, 0, SUBTYPE_NONE, 5, FT_BYTES, 10, 10},
      {FT_VARBYTES, 10, 0, SUBTYPE_FIXED_CHAR, 5, FT_VARBYTES, 12, 10},
      {FT_WIDE_STRING, 40, 0, 0, 0, FT_WIDE_STRING, 42, 40},
      {FT_BLOB, 0, 0, SUBTYPE_BINARY, 0, FT_BLOB, 4, 0},
      {FT_DATE, 0, 0, 0, 0, FT_DATE, 4, 1},
      {FT_INT8, 0, 0, 0, 0, FT_INT8, 2, 1},
      {FT_FLOAT80, 0, 0, 0, 0, FT_FLOAT80, 10, 1},
      {FT_SQL_TIMESTAMP, 0, 0, 0, 0, FT_SQL_TIMESTAMP, 16, 1},
      {FT_NESTED_TABLE, 1, 0, 0, 0, FT_NESTED_TABLE, 4, 1},
      {FT_UNKNOWN, 0, 7, 0, 0, FT_UNKNOWN, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " units1 " << c.units1 << " subtype " << c.subtype
                                    << " mode " << c.packetMode);
    FieldDescriptor field = Field("F", c.type, c.units1, 0, c.length, c.subtype);
    RecordLayout layout;
    // The braces make a one-element view of `field`, so the changes the layout makes are visible
    // in it afterwards.
    ASSERT_EQ(ComputeLayout({&field, 1}, c.packetMode, &layout), DS_OK);
    EXPECT_EQ(field.FieldType, c.wantType);
    EXPECT_EQ(field.FieldLength, c.wantLength);
    EXPECT_EQ(field.Units1, c.wantUnits1);
    EXPECT_EQ(layout.blobFieldCount, c.wantType == FT_BLOB ? 1u : 0u);
    // With a single field, the record is its value plus one flag byte.
    EXPECT_EQ(layout.recordSize, c.wantLength + 1);
  }
}

TEST(Layout, ErrorsStopTheLayoutAtTheFirstBadField) {
  struct Case {
    FieldDescriptor bad;
    DSResult want;
  };
  // A string or byte field with neither width nor length is an invalid parameter, while a
  // container without members or an oversized field is an invalid type. Width 0xFFFFFFFF plus the
  // terminator would wrap to 0 in 32 bits, so it checks that the sum can't slip under the limit.
  // The wide string is one byte too long once its 2 count bytes are added.
  const Case cases[] = {
      {Field("S", FT_STRING), ERR_INVALID_PARAMETER},
      {Field("B", FT_BYTES), ERR_INVALID_PARAMETER},
      {Field("G", FT_GROUP), ERR_INVALID_FIELD_TYPE},
      {Field("A", FT_ARRAY), ERR_INVALID_FIELD_TYPE},
      {Field("N", FT_NESTED_TABLE), ERR_INVALID_FIELD_TYPE},
      {Field("S", FT_STRING, 0, 0, kMaxFieldLength + 1), ERR_INVALID_FIELD_TYPE},
      {Field("S", FT_STRING, kMaxFieldLength), ERR_INVALID_FIELD_TYPE},  // length 65 532
      {Field("S", FT_STRING, 0xFFFFFFFF), ERR_INVALID_FIELD_TYPE},
      {Field("W", FT_WIDE_STRING, kMaxFieldLength - 1), ERR_INVALID_FIELD_TYPE},
      {Field("D", FT_BCD, 200000), ERR_INVALID_FIELD_TYPE},
      {Field("D", FT_BCD, kMaxBcdDigits + 1), ERR_INVALID_FIELD_TYPE},  // beyond the working area
      {Field("U", FT_UNKNOWN), ERR_INVALID_FIELD_TYPE},
      {Field("C", FT_CURSOR), ERR_INVALID_FIELD_TYPE},
      {Field("X", 99, 1, 0, 4), ERR_INVALID_FIELD_TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad.FieldName);
    std::vector<FieldDescriptor> fields = {Field("OK", FT_INT32), c.bad, Field("AFTER", FT_INT32)};
    // A marker in the field after the bad one. If the layout went on past the error, it would
    // overwrite the 777.
    fields[2].FieldOffset = 777;
    RecordLayout layout;
    EXPECT_EQ(ComputeLayout(fields, 0, &layout), c.want);
    // The bad field already has its offset, 4, just after the leading 32-bit integer, so an offset
    // is assigned before the field's length is checked. After an error the list is partly laid
    // out.
    EXPECT_EQ(fields[1].FieldOffset, 4u);
    EXPECT_EQ(fields[2].FieldOffset, 777u);
  }
  // The widest lengths that are still accepted.
  std::vector<FieldDescriptor> widest = {Field("S", FT_STRING, kMaxFieldLength - 1),
                                         Field("B", FT_BYTES, 0, 0, kMaxFieldLength)};
  // The string reaches exactly the limit with its terminator, and the byte field equals it. A null
  // layout is accepted when only the descriptors matter.
  EXPECT_EQ(ComputeLayout(widest, 0, nullptr), DS_OK);
  // A group whose members are missing.
  std::vector<FieldDescriptor> shortGroup = {Field("G", FT_GROUP, 3), Field("X", FT_INT32)};
  // The group claims three members, but the list ends after one.
  EXPECT_EQ(ComputeLayout(shortGroup, 0, nullptr), ERR_INVALID_PARAMETER);
}

TEST(Layout, SecondLayoutChangesNothing) {
  // The dataset lays a list out again when a field is appended.
  std::vector<FieldDescriptor> fields =
      Build({Field("P0", FT_BCD, 0, 2), Field("V", FT_VARBYTES), Field("W", FT_WIDE_STRING),
             Field("S", FT_STRING, 0, 0, 1), Field("G", FT_GROUP, 1), Field("X", FT_INT16)});
  // A copy of the first result, compared byte for byte below. The fields are ones whose Units1 or
  // length the first pass fills in itself, so a second pass sees different input from the first.
  const std::vector<FieldDescriptor> first = fields;
  ASSERT_EQ(ComputeLayout(fields, 0, nullptr), DS_OK);
  ASSERT_EQ(std::memcmp(first.data(), fields.data(), fields.size() * sizeof(FieldDescriptor)), 0);
  // The first pass raised Units1 from 0 to 1. Had the second taken that as the precision, it would
  // have shrunk the field to 3 bytes; it has to keep the length for 64 digits.
  EXPECT_EQ(fields[0].FieldLength, 34u);
  // The length has to match Units1 as it stands after being raised, or the second pass would
  // compute a longer field than the first.
  EXPECT_EQ(fields[1].FieldLength, fields[1].Units1 + 2);  // room for the count and Units1 bytes
}

TEST(Layout, GroupsCountDescendantsAndSetParents) {
  // G { X, H { Y } }, Z
  const auto fields = Build({Field("G", FT_GROUP, 2), Field("X", FT_INT32), Field("H", FT_GROUP, 1),
                             Field("Y", FT_INT16), Field("Z", FT_INT32)});
  // Units1 counts direct members, here X and H, while Units2 counts all descendants, X, H and Y,
  // which makes 3.
  EXPECT_EQ(fields[0].Units2, 3u);
  EXPECT_EQ(fields[2].Units2, 1u);
  EXPECT_EQ(Parents(fields), (std::vector<int>{0, 1, 1, 3, 0}));
  // A group takes no value bytes. X starts at 0, Y at 4 and Z at 6, directly after the 16-bit Y,
  // so values aren't aligned and are not safe to read through a typed pointer.
  EXPECT_EQ(fields[0].FieldLength, 0u);
  EXPECT_EQ(fields[3].FieldOffset, 4u);
  EXPECT_EQ(fields[4].FieldOffset, 6u);
}

TEST(LayoutArrays, ArrayOfThreeIntegers) {
  const auto fields = Build({Field("A", FT_ARRAY, 3), Field("E", FT_INT32), Field("B", FT_INT16)});
  // The element's own name E is dropped, and the copies are named after the array with a 0-based
  // index.
  EXPECT_EQ(Names(fields), (std::vector<std::string>{"A", "A[0]", "A[1]", "A[2]", "B"}));
  EXPECT_EQ(fields[0].Units2, 3u);
  EXPECT_EQ(Parents(fields), (std::vector<int>{0, 1, 1, 1, 0}));
  // The third element follows two 4-byte integers.
  EXPECT_EQ(fields[3].FieldOffset, 8u);
  // Field numbers are counted after expansion: B was defined third but is number 5, which is the
  // number to use when accessing the record.
  EXPECT_EQ(fields[4].FieldNumber, 5u);
}

TEST(LayoutArrays, LongArrayNameIsCutToFitTheIndex) {
  const std::string name(31, 'N');
  const auto fields = Build({Field(name.c_str(), FT_ARRAY, 12), Field("E", FT_INT32)});
  // The array itself plus its twelve elements.
  ASSERT_EQ(fields.size(), 13u);
  EXPECT_EQ(std::string(fields[0].FieldName), name);
  // A name holds 31 characters. The suffix [0] takes three and leaves 28 for the array's name;
  // from [10] on it takes four and leaves 27. The index is kept whole and the name is cut.
  EXPECT_EQ(std::string(fields[1].FieldName), std::string(28, 'N') + "[0]");
  EXPECT_EQ(std::string(fields[10].FieldName), std::string(28, 'N') + "[9]");
  EXPECT_EQ(std::string(fields[11].FieldName), std::string(27, 'N') + "[10]");
  EXPECT_EQ(std::string(fields[12].FieldName), std::string(27, 'N') + "[11]");
}

TEST(LayoutArrays, NestedArraysExpandInnermostFirst) {
  struct Case {
    const char* title;
    std::vector<FieldDescriptor> defined;
    std::vector<std::string> names;
    std::vector<int> parents;
    std::vector<uint32_t> units2;  // of every expanded descriptor, after the layout
  };
  // The whole element block is repeated, but only its first field takes the indexed name; the
  // members X and Y keep theirs and so occur twice. Units2 of the array covers all the copies: 2
  // blocks of a group with 2 members give 2 * 3 = 6, and 2 blocks of an inner array with 3
  // elements give 2 * 4 = 8. Parents point to the copy a field belongs to, such as 2 for the first
  // X and 5 for the second.
  const Case cases[] = {
      {"array of groups",
       {Field("A", FT_ARRAY, 2), Field("G", FT_GROUP, 2), Field("X", FT_INT32), Field("Y", FT_INT32)},
       {"A", "A[0]", "X", "Y", "A[1]", "X", "Y"},
       {0, 1, 2, 2, 1, 5, 5},
       {6, 2, 0, 0, 2, 0, 0}},
      {"array of arrays",
       {Field("M", FT_ARRAY, 2), Field("R", FT_ARRAY, 3), Field("E", FT_INT16)},
       {"M", "M[0]", "R[0]", "R[1]", "R[2]", "M[1]", "R[0]", "R[1]", "R[2]"},
       {0, 1, 2, 2, 2, 1, 6, 6, 6},
       {8, 3, 0, 0, 0, 3, 0, 0, 0}},
      {"group holding an array",
       {Field("G", FT_GROUP, 2), Field("A", FT_ARRAY, 2), Field("E", FT_INT32), Field("Z", FT_INT32)},
       {"G", "A", "A[0]", "A[1]", "Z"},
       {0, 1, 2, 2, 1},
       {4, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const auto fields = Build(c.defined);
    EXPECT_EQ(Names(fields), c.names);
    EXPECT_EQ(Parents(fields), c.parents);
    std::vector<uint32_t> units2;
    for (const FieldDescriptor& field : fields) units2.push_back(field.Units2);
    EXPECT_EQ(units2, c.units2);
  }
}

TEST(LayoutArrays, CollapseKeepsTheFirstElementBlock) {
  struct Case {
    const char* title;
    std::vector<FieldDescriptor> defined;
    std::vector<std::string> names;
    std::vector<uint32_t> units2;
  };
  // Only one block per array is left, so Units2 has to be counted again. The plain array drops
  // from 3 to 1, and M drops from 8 to 2, for M[0] and R[0]. The B or Z after an array shows that
  // skipping the other blocks ends at the right field.
  const Case cases[] = {
      {"plain", {Field("A", FT_ARRAY, 3), Field("E", FT_INT32), Field("B", FT_INT16)}, {"A", "A[0]", "B"}, {1, 0, 0}},
      {"array of groups",
       {Field("A", FT_ARRAY, 2), Field("G", FT_GROUP, 2), Field("X", FT_INT32), Field("Y", FT_INT32)},
       {"A", "A[0]", "X", "Y"},
       {3, 2, 0, 0}},
      {"array of arrays",
       {Field("M", FT_ARRAY, 2), Field("R", FT_ARRAY, 3), Field("E", FT_INT16), Field("Z", FT_INT16)},
       {"M", "M[0]", "R[0]", "Z"},
       {2, 1, 0, 0}},
      {"group holding an array",
       {Field("G", FT_GROUP, 2), Field("A", FT_ARRAY, 2), Field("E", FT_INT32), Field("Z", FT_INT32)},
       {"G", "A", "A[0]", "Z"},
       {3, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Collapsing works on a list that is both expanded and laid out, since it relies on the
    // descendant counts the layout put into Units2.
    const auto listed = CollapseArrays(Build(c.defined));
    EXPECT_EQ(Names(listed), c.names);
    std::vector<uint32_t> units2;
    for (const FieldDescriptor& field : listed) units2.push_back(field.Units2);
    EXPECT_EQ(units2, c.units2);
  }
}

TEST(LayoutArrays, MalformedArraysAreRefused) {
  // Shared by all the cases: a refused expansion must leave the output list as it was, so KEEP has
  // to survive every one of them.
  std::vector<FieldDescriptor> out = {Field("KEEP", FT_INT32)};
  const std::vector<FieldDescriptor> cases[] = {
      {Field("A", FT_ARRAY, 0), Field("E", FT_INT32)},                           // no elements
      {Field("X", FT_INT32), Field("A", FT_ARRAY, 2)},                           // no element block
      {Field("A", FT_ARRAY, 2), Field("G", FT_GROUP, 2), Field("X", FT_INT32)},  // block runs past the end
      {Field("A", FT_ARRAY, 0xFFFFFFFF), Field("E", FT_INT32)},                  // beyond 65 535 fields
  };
  for (const auto& defined : cases) {
    EXPECT_EQ(ExpandArrays(defined, &out), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"KEEP"}));
  }
  // A corrupt expanded list is listed without reading past its end.
  const std::vector<FieldDescriptor> corrupt = {Field("A", FT_ARRAY, 2, 50), Field("G", FT_GROUP, 9)};
  // The array claims 50 descendants and the group 9 members, but the list has two entries. The
  // counts have to be limited by the list's real size, and both entries are still returned.
  EXPECT_EQ(CollapseArrays(corrupt).size(), 2u);
}

// Gives each test a record in which every field is blank. The tests address fields by number: G is
// 1, X 2, H 3, Y 4, Z 5, NAME 6 and PHONE 7.
class LayoutRecord : public testing::Test {
 protected:
  // G { X, H { Y } }, Z, then the phone book's two strings.
  void SetUp() override {
    fields_ = Build({Field("G", FT_GROUP, 2), Field("X", FT_INT32), Field("H", FT_GROUP, 1), Field("Y", FT_INT16),
                     Field("Z", FT_INT32), Field("NAME", FT_STRING, 100), Field("PHONE", FT_STRING, 20)},
                    &layout_);
    record_.assign(layout_.recordSize, 0);
    // Storing a null value blanks the field, so the flags are set by the code under test and not
    // assumed from the zeroed buffer.
    for (uint32_t n = 1; n <= fields_.size(); ++n) ASSERT_EQ(PutFieldValue(fields_, record_.data(), n, nullptr), DS_OK);
  }

  // Besides returning the flag, each call checks that the value pointer is null exactly when the
  // flag isn't NF_VALUE. The 0xFF would reveal a flag that was never written.
  uint8_t Flag(uint32_t n) {
    uint8_t flag = 0xFF;
    const uint8_t* value = nullptr;
    EXPECT_EQ(GetFieldValue(fields_, record_.data(), n, &value, &flag), DS_OK);
    EXPECT_EQ(value == nullptr, flag != NF_VALUE);
    return flag;
  }

  std::vector<FieldDescriptor> fields_;
  RecordLayout layout_;
  std::vector<uint8_t> record_;
};

TEST_F(LayoutRecord, PutAndGetAValueAndABlank) {
  char name[101] = "Ivanov";
  // Ivanov and its terminator take bytes 0 to 6, so the junk fills bytes 7 to 100, including the
  // last byte of the 101-byte field.
  std::memset(name + 7, 'x', sizeof name - 7);  // junk after the NUL, and no NUL at the end
  ASSERT_EQ(PutFieldValue(fields_, record_.data(), 6, name), DS_OK);
  const uint8_t* value = nullptr;
  uint8_t flag = 0xFF;
  ASSERT_EQ(GetFieldValue(fields_, record_.data(), 6, &value, &flag), DS_OK);
  EXPECT_EQ(flag, NF_VALUE);
  // The pointer leads into the record itself, not to a copy, so it sees later writes and is valid
  // only as long as the record buffer is.
  ASSERT_EQ(value, record_.data() + fields_[5].FieldOffset);
  EXPECT_STREQ(reinterpret_cast<const char*>(value), "Ivanov");
  // The source has an x in this position, so storing the value must have put the terminator there.
  EXPECT_EQ(value[fields_[5].FieldLength - 1], 0);  // a string always ends inside its field

  ASSERT_EQ(PutFieldValue(fields_, record_.data(), 6, nullptr), DS_OK);
  EXPECT_EQ(Flag(6), NF_BLANK);
  // Reads through the pointer taken earlier, which now shows that blanking clears all 101 value
  // bytes as well as setting the flag.
  EXPECT_EQ(std::vector<uint8_t>(value, value + 101), std::vector<uint8_t>(101, 0));
}

TEST_F(LayoutRecord, FieldNumberOutsideTheListIsOutOfRange) {
  const int32_t one = 1;
  const uint8_t* value = nullptr;
  uint8_t flag;
  // There are seven fields, so these are the number below the first, the one just past the last,
  // and the largest possible.
  for (uint32_t n : {0u, 8u, 0xFFFFFFFFu}) {
    EXPECT_EQ(PutFieldValue(fields_, record_.data(), n, &one), ERR_OUT_OF_RANGE);
    EXPECT_EQ(GetFieldValue(fields_, record_.data(), n, &value, &flag), ERR_OUT_OF_RANGE);
    EXPECT_EQ(SetRecordNullFlag(fields_, record_.data(), n, NF_BLANK), ERR_OUT_OF_RANGE);
  }
  // The field exists but 3 is not a known flag, which is reported as a bad parameter and not as a
  // bad field number.
  EXPECT_EQ(SetRecordNullFlag(fields_, record_.data(), 1, 3), ERR_INVALID_PARAMETER);
}

TEST_F(LayoutRecord, BlankGroupsAndTheirMembers) {
  // A value in a member of blank groups clears the blank flag of each of them.
  const int16_t y = 7;
  ASSERT_EQ(PutFieldValue(fields_, record_.data(), 4, &y), DS_OK);
  // Y lies in H, which lies in G, so storing Y has to climb through both parents. If G stayed
  // blank, it would contradict the value it holds.
  EXPECT_EQ(Flag(1), NF_VALUE);
  EXPECT_EQ(Flag(3), NF_VALUE);
  EXPECT_EQ(Flag(2), NF_BLANK);  // a sibling stays blank
  EXPECT_EQ(Flag(5), NF_BLANK);

  // Blanking the inner group blanks its member, not the outer group.
  ASSERT_EQ(SetRecordNullFlag(fields_, record_.data(), 3, NF_BLANK), DS_OK);
  // Blanking goes down to the members but never up, so G still counts as having a value although
  // all its members are blank.
  EXPECT_EQ(Flag(4), NF_BLANK);
  EXPECT_EQ(Flag(1), NF_VALUE);

  // Blanking the outer group blanks every descendant, and nothing beyond.
  const int32_t z = 9;
  // X, Y and Z get values first, so that the flags checked below can only be blank through the
  // blanking of G.
  ASSERT_EQ(PutFieldValue(fields_, record_.data(), 2, &z), DS_OK);
  ASSERT_EQ(PutFieldValue(fields_, record_.data(), 4, &y), DS_OK);
  ASSERT_EQ(PutFieldValue(fields_, record_.data(), 5, &z), DS_OK);
  ASSERT_EQ(PutFieldValue(fields_, record_.data(), 1, nullptr), DS_OK);
  for (uint32_t n : {1u, 2u, 3u, 4u}) EXPECT_EQ(Flag(n), NF_BLANK) << n;
  EXPECT_EQ(Flag(5), NF_VALUE);

  // The unchanged flag neither clears nor spreads.
  ASSERT_EQ(SetRecordNullFlag(fields_, record_.data(), 2, NF_UNCHANGED), DS_OK);
  // G is blank from the step above. Marking X unchanged must not clear it, as storing a value in X
  // would.
  EXPECT_EQ(Flag(1), NF_BLANK);
  ASSERT_EQ(SetRecordNullFlag(fields_, record_.data(), 1, NF_UNCHANGED), DS_OK);
  // Y stays blank and doesn't become unchanged, so this flag isn't passed down as a blank is.
  EXPECT_EQ(Flag(4), NF_BLANK);
}

TEST(LayoutBcd, FieldValuesInARecord) {
  RecordLayout layout;
  const auto fields = Build({Field("P5", FT_BCD, 5, 2), Field("P0", FT_BCD, 0, 2)}, &layout);
  ASSERT_EQ(fields[1].FieldLength, 34u);
  // P5 takes its precision from Units1. P0 was defined with precision 0, and its 34 bytes give (34
  // - 2) * 2 = 64 digits, even though the layout has raised its Units1 to 1.
  EXPECT_EQ(BcdFieldPrecision(fields[0]), 5u);
  EXPECT_EQ(BcdFieldPrecision(fields[1]), 64u);
  std::vector<uint8_t> record(layout.recordSize, 0);

  ASSERT_EQ(PutFieldValue(fields, record.data(), 1, Bcd("-12.5").data()), DS_OK);
  // The value is refitted to the field's 5 digits, 2 of them after the point: 012.50. Packed two
  // to a byte, the digits are 01 25 0, and the last half byte is padding. The first byte is the
  // precision, and the second has the 2 decimal places in its low bits.
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 5),
            (std::vector<uint8_t>{5, 0xC2, 0x01, 0x25, 0x00}));

  // Overflow on the left leaves the value and its flag as they were.
  const std::vector<uint8_t> before = record;
  // Five digits with two after the point leave three before it, and 1000 needs four. The whole
  // record is compared, so neither the digits nor the flag may have been touched before the error
  // was found.
  EXPECT_EQ(PutFieldValue(fields, record.data(), 1, Bcd("1000").data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(record, before);

  // A precision-0 field keeps all 64 digits that its 34 bytes hold.
  const std::string wide = "1234567890123456789012345678901234567890.75";
  ASSERT_EQ(PutFieldValue(fields, record.data(), 2, Bcd(wide).data()), DS_OK);
  const uint8_t* value = nullptr;
  uint8_t flag;
  ASSERT_EQ(GetFieldValue(fields, record.data(), 2, &value, &flag), DS_OK);
  // The number has 40 digits before the point. The field has 64 - 2 = 62 places there, so 22
  // leading zeros appear in the text.
  EXPECT_EQ(BcdText(value), std::string(22, '0') + wide);
}

TEST(LayoutCompare, ByTypeRules) {
  using Bytes = std::vector<uint8_t>;
  // `a` and `b` are the raw value bytes as a record holds them, and `units1` is the width or
  // precision that decides how many of them take part.
  struct Case {
    const char* title;
    uint32_t type;
    Bytes a, b;
    uint32_t units1;
    bool equal;
  };
  auto i32 = [](int32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto f64 = [](double v) {
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  // The rules differ in how much is compared. Strings stop at the terminator, but variable bytes
  // compare the count and all Units1 bytes: with a count of 2 and Units1 3, the fifth byte still
  // matters, and with Units1 2 it doesn't. BCD with precision 4 compares 2 + 2 bytes and ignores
  // the rest. A wide string whose count reads 65535 is cut back to Units1, 2 bytes, to stay inside
  // the value. A NaN compares as equal to 1.0, so a result of 0 doesn't prove that floats are
  // identical.
  const Case cases[] = {
      {"string equal, junk after NUL", FT_STRING, {'a', 'b', 0, 'x'}, {'a', 'b', 0, 'y'}, 3, true},
      {"string longer", FT_STRING, {'a', 'b', 0, 0}, {'a', 'b', 'c', 0}, 3, false},
      {"string full width without NUL", FT_STRING, {'a', 'b', 'c'}, {'a', 'b', 'c'}, 2, true},
      {"int32", FT_INT32, i32(5), i32(6), 0, false},
      {"date", FT_DATE, i32(738000), i32(738000), 0, true},
      {"int16 low bytes only", FT_INT16, {1, 0, 7}, {1, 0, 8}, 0, true},
      {"uint16", FT_UINT16, {1, 2}, {1, 3}, 0, false},
      {"float zeros", FT_FLOAT, f64(0.0), f64(-0.0), 0, true},
      {"float", FT_TIMESTAMP, f64(1.0), f64(2.0), 0, false},
      {"float NaN is neither less nor greater", FT_FLOAT, f64(std::nan("")), f64(1.0), 0, true},
      {"bcd within the precision", FT_BCD, {5, 2, 1, 2, 3}, {5, 2, 1, 2, 4}, 5, false},
      {"bcd beyond the precision", FT_BCD, {4, 2, 1, 2, 3, 9}, {4, 2, 1, 2, 3, 8}, 4, true},
      {"varbytes whole area", FT_VARBYTES, {2, 0, 'a', 'b', 1}, {2, 0, 'a', 'b', 2}, 3, false},
      {"varbytes beyond Units1", FT_VARBYTES, {2, 0, 'a', 'b', 1}, {2, 0, 'a', 'b', 2}, 2, true},
      {"int64", FT_INT64, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 9}, 0, false},
      {"sql timestamp fraction", FT_SQL_TIMESTAMP, Bytes(16, 0), Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
       0, false},
      {"int8 first byte", FT_INT8, {0xFF, 1}, {0xFF, 2}, 0, true},
      {"uint8", FT_UINT8, {1, 0}, {2, 0}, 0, false},
      {"wide string equal", FT_WIDE_STRING, {2, 0, 'a', 0}, {2, 0, 'a', 0}, 2, true},
      {"wide string counts differ", FT_WIDE_STRING, {2, 0, 'a', 0}, {0, 0, 'a', 0}, 2, false},
      {"wide string corrupt counts clamped", FT_WIDE_STRING, {0xFF, 0xFF, 'a', 0}, {0xFF, 0xFF, 'a', 0}, 2, true},
      {"bytes first Units1", FT_BYTES, {1, 2, 3}, {1, 2, 4}, 2, true},
      {"blob handle only", FT_BLOB, i32(3), i32(3), 100, true},
      {"blob handles differ", FT_BLOB, i32(3), i32(4), 100, false},
      {"group has no value bytes", FT_GROUP, {}, {}, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Exact-size copies, so that a read past a value is caught.
    auto* a = new uint8_t[c.a.size()];
    auto* b = new uint8_t[c.b.size()];
    std::copy(c.a.begin(), c.a.end(), a);
    std::copy(c.b.begin(), c.b.end(), b);
    // Only zero or non-zero is checked, in both directions, so nothing here fixes the sign of the
    // result. EXPECT doesn't leave the loop, so the buffers below are still freed after a failure.
    EXPECT_EQ(CompareFieldValues(c.type, a, b, c.units1, 0) == 0, c.equal);
    EXPECT_EQ(CompareFieldValues(c.type, b, a, c.units1, 0) == 0, c.equal);
    delete[] a;
    delete[] b;
  }
  const int32_t x = 1;
  // Null stands for a missing value: two of them are equal, and one differs from any real value on
  // either side, with nothing read through the null pointer.
  EXPECT_EQ(CompareFieldValues(FT_INT32, nullptr, nullptr, 0, 0), 0);
  EXPECT_NE(CompareFieldValues(FT_INT32, nullptr, &x, 0, 0), 0);
  EXPECT_NE(CompareFieldValues(FT_INT32, &x, nullptr, 0, 0), 0);
}

}  // namespace
}  // namespace ds
