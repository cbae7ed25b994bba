/*
 * Checks KeyComparator on raw field bytes, without a dataset. Small builders lay out a value as
 * its field would store it, and KeyField describes that field. A comparator is first given the
 * field, the direction, the case rule and the locale through Init, which also refuses unsuitable
 * fields; only then is it asked to compare whole values or leading characters.
 */
#include "index/key_comparator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cursor/windows1251.h"

namespace ds {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::Cp1251;

// Copies a value's bytes to the front of a zeroed field. size may be larger than the value, as
// Counted and Wide need, but never smaller, since sizeof(T) bytes are always written.
template <typename T>
Bytes Value(T value, size_t size = sizeof(T)) {
  Bytes bytes(size, 0);
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// Cuts the text to fieldLength - 1 bytes so that a NUL always follows it: "Anna" in 11 bytes is 4
// letters and 7 zeros. fieldLength must be at least 1.
Bytes Text(const std::string& text, size_t fieldLength) {
  Bytes bytes(fieldLength, 0);
  std::memcpy(bytes.data(), text.data(), std::min(text.size(), fieldLength - 1));
  return bytes;
}

// Lays out a 16-bit count followed by data. The count is taken as given and need not match the
// data, which lets a case claim 0xFFFF bytes over four real ones. The data must fit in fieldLength
// - 2.
Bytes Counted(uint16_t count, std::initializer_list<uint8_t> data, size_t fieldLength) {
  Bytes bytes = Value(count, fieldLength);
  std::copy(data.begin(), data.end(), bytes.begin() + 2);
  return bytes;
}

// The count is in bytes, two per UTF-16 unit, and each unit is stored low byte first: u"ba" in 6
// bytes has count 4, then 62 00 61 00.
Bytes Wide(const std::u16string& text, size_t fieldLength) {
  Bytes bytes = Value(static_cast<uint16_t>(text.size() * 2), fieldLength);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 + 2 * i] = text[i] & 0xFF;
    bytes[3 + 2 * i] = text[i] >> 8;
  }
  return bytes;
}

// Six 16-bit parts fill the first 12 bytes, with hour and minute left at 0, and the 32-bit
// fraction takes the last 4. A negative year keeps its bit pattern through the cast.
Bytes SqlTimestamp(int16_t year, uint16_t month, uint16_t day, uint16_t second, uint32_t fraction) {
  Bytes bytes(16, 0);
  const uint16_t parts[6] = {static_cast<uint16_t>(year), month, day, 0, 0, second};
  std::memcpy(bytes.data(), parts, 12);
  std::memcpy(bytes.data() + 12, &fraction, 4);
  return bytes;
}

// Zero-filled apart from what Init is tested on, so each case differs only in type and length.
FieldDescriptor KeyField(uint32_t type, uint32_t length) {
  FieldDescriptor field{};
  std::strcpy(field.FieldName, "KEY");
  field.FieldType = type;
  field.FieldLength = length;
  field.FieldNumber = 1;
  return field;
}

TEST(KeyComparator, ComparesEachKeyTypeByItsRule) {
  // Each row holds two values and the exact result. Some rows differ only in bytes that must not
  // count: int8 FF 00 against 01 FF is -1 against 1. A count of 0xFFFF in a 6-byte field is held
  // to the 4 bytes that are there. For BCD, precision 4 with scale 1 has three integer digits and
  // with scale 2 has two, which decides before the digits do.
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t length;
    Bytes a;
    Bytes b;
    int expected;
  } cases[] = {
      {"int16 signed", FT_INT16, 2, Value<int16_t>(-1), Value<int16_t>(1), -1},
      {"int32 signed", FT_INT32, 4, Value<int32_t>(-5), Value<int32_t>(3), -1},
      {"int8 signed, first byte only", FT_INT8, 2, Bytes{0xFF, 0x00}, Bytes{0x01, 0xFF}, -1},
      {"uint8 unsigned", FT_UINT8, 2, Bytes{0xFF, 0x00}, Bytes{0x01, 0xFF}, 1},
      {"bool8 unsigned", FT_BOOL8, 2, Bytes{0x00, 0x01}, Bytes{0x01, 0x00}, -1},
      {"uint16 unsigned", FT_UINT16, 2, Value<uint16_t>(0xFFFF), Value<uint16_t>(1), 1},
      {"bool16 unsigned", FT_BOOL16, 2, Value<uint16_t>(0xFFFF), Value<uint16_t>(1), 1},
      {"date unsigned", FT_DATE, 4, Value<uint32_t>(0x80000000), Value<uint32_t>(1), 1},
      {"time unsigned", FT_TIME, 4, Value<uint32_t>(2), Value<uint32_t>(1), 1},
      {"uint32 unsigned", FT_UINT32, 4, Value<uint32_t>(0xFFFFFFFF), Value<uint32_t>(1), 1},
      {"bool32 unsigned", FT_BOOL32, 4, Value<uint32_t>(0xFFFFFFFF), Value<uint32_t>(1), 1},
      {"int64 signed", FT_INT64, 8, Value<int64_t>(-1), Value<int64_t>(1), -1},
      {"uint64 unsigned", FT_UINT64, 8, Value<uint64_t>(~0ull), Value<uint64_t>(1), 1},
      {"float", FT_FLOAT, 8, Value(1.5), Value(2.5), -1},
      {"float NaN equals anything", FT_FLOAT, 8, Value(std::nan("")), Value(1.0), 0},
      {"timestamp zeros", FT_TIMESTAMP, 8, Value(-0.0), Value(0.0), 0},
      // BCD: precision 4, scale 2 unless the header says otherwise.
      {"bcd equal bytes", FT_BCD, 4, Bytes{4, 2, 0x12, 0x34}, Bytes{4, 2, 0x12, 0x34}, 0},
      {"bcd digits", FT_BCD, 4, Bytes{4, 2, 0x12, 0x34}, Bytes{4, 2, 0x12, 0x35}, -1},
      {"bcd negative below positive", FT_BCD, 4, Bytes{4, 0xC2, 0x12, 0x34}, Bytes{4, 2, 0x01, 0x00}, -1},
      {"bcd negatives reversed", FT_BCD, 4, Bytes{4, 0xC2, 0x12, 0x34}, Bytes{4, 0xC2, 0x01, 0x00}, -1},
      {"bcd more integer digits larger", FT_FMT_BCD, 4, Bytes{4, 1, 0x00, 0x12}, Bytes{4, 2, 0x01, 0x23}, 1},
      {"bcd header beyond the field", FT_BCD, 4, Bytes{64, 0, 0x12, 0x34}, Bytes{64, 0, 0x12, 0x35}, -1},
      {"varbytes shorter first", FT_VARBYTES, 6, Counted(2, {'a', 'b'}, 6), Counted(3, {'a', 'b', 'c'}, 6), -1},
      {"varbytes bytes first", FT_VARBYTES, 6, Counted(1, {'b'}, 6), Counted(3, {'a', 'b', 'c'}, 6), 1},
      {"varbytes count kept in the field", FT_VARBYTES, 6, Counted(0xFFFF, {'a', 'b', 'c', 'd'}, 6),
       Counted(4, {'a', 'b', 'c', 'd'}, 6), 0},
      {"sql timestamp year signed", FT_SQL_TIMESTAMP, 16, SqlTimestamp(-1, 1, 1, 0, 0), SqlTimestamp(1, 1, 1, 0, 0),
       -1},
      {"sql timestamp month", FT_SQL_TIMESTAMP, 16, SqlTimestamp(2000, 2, 1, 0, 0), SqlTimestamp(2000, 1, 9, 0, 0), 1},
      {"sql timestamp fraction last", FT_SQL_TIMESTAMP, 16, SqlTimestamp(2000, 1, 1, 5, 1),
       SqlTimestamp(2000, 1, 1, 5, 2), -1},
      {"bytes", FT_BYTES, 3, Bytes{1, 2, 3}, Bytes{1, 2, 4}, -1},
      {"extended float as bytes", FT_FLOAT80, 10, Bytes(10, 1), Bytes(10, 0), 1},
      {"string by collation", FT_STRING, 11, Text("Anna", 11), Text("anna", 11), 1},
      {"string up to its NUL", FT_STRING, 4, Bytes{'a', 'b', 0, 'z'}, Bytes{'a', 'b', 0, 'a'}, 0},
      {"string filling its field", FT_STRING, 2, Bytes{'a', 'c'}, Bytes{'a', 'b'}, 1},
      {"wide string by collation", FT_WIDE_STRING, 12, Wide(u"ёлка", 12), Wide(u"Ёлка", 12), -1},
      {"wide string count kept in the field", FT_WIDE_STRING, 6, Counted(0xFFFF, {'b', 0, 'a', 0}, 6), Wide(u"ba", 6),
       0},
  };
  for (const Case& c : cases) {
    KeyComparator comparator;
    ASSERT_EQ(comparator.Init(KeyField(c.type, c.length), false, false, 0), DS_OK) << c.what;
    EXPECT_EQ(comparator.Compare(c.a.data(), c.b.data()), c.expected) << c.what;
    // Swapping the values must flip the sign exactly; a rule that favoured one side would pass the
    // first check and fail here. A result of 0 must stay 0.
    EXPECT_EQ(comparator.Compare(c.b.data(), c.a.data()), -c.expected) << c.what << " (swapped)";
  }
}

// Descending turns round the whole result, the null rule included, so nulls come first in
// ascending order and last in descending order. Two nulls are equal either way.
TEST(KeyComparator, NullsFirstAndDescendingNegatesEverything) {
  const Bytes one = Value<int32_t>(1);
  const Bytes two = Value<int32_t>(2);
  KeyComparator ascending;
  KeyComparator descending;
  ASSERT_EQ(ascending.Init(KeyField(FT_INT32, 4), false, false, 0), DS_OK);
  ASSERT_EQ(descending.Init(KeyField(FT_INT32, 4), true, false, 0), DS_OK);
  struct Case {
    const uint8_t* a;
    const uint8_t* b;
    int ascending;
  } cases[] = {
      {nullptr, nullptr, 0},        {nullptr, one.data(), -1},   {one.data(), nullptr, 1},
      {one.data(), two.data(), -1}, {two.data(), two.data(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascending.Compare(c.a, c.b), c.ascending);
    EXPECT_EQ(descending.Compare(c.a, c.b), -c.ascending);
  }
}

// The last two arguments of Init are the case flag and the locale. Equality of "Anna" and "anna"
// shows the first took effect; the same pair of names ordered in opposite ways shows the second
// did.
TEST(KeyComparator, CaseFlagAndLocaleReachTheCollation) {
  const Bytes upper = Text("Anna", 11);
  const Bytes lower = Text("anna", 11);
  const Bytes cyrillic = Text(Cp1251("Яков"), 11);
  KeyComparator ignoringCase;
  KeyComparator english;
  ASSERT_EQ(ignoringCase.Init(KeyField(FT_STRING, 11), false, true, 0), DS_OK);
  ASSERT_EQ(english.Init(KeyField(FT_STRING, 11), false, false, 0x0409), DS_OK);
  EXPECT_EQ(ignoringCase.Compare(upper.data(), lower.data()), 0);
  EXPECT_GT(ignoringCase.Compare(upper.data(), cyrillic.data()), 0);  // Russian: Cyrillic first
  EXPECT_LT(english.Compare(upper.data(), cyrillic.data()), 0);       // English: Latin first
}

// Init refuses a field either for its type or because its length is too short for its type: a
// 32-bit integer in 2 bytes, or a timestamp of 16 bytes in 8.
TEST(KeyComparator, RefusesTypesThatCannotBeKeys) {
  for (uint32_t type : {FT_BLOB, FT_GROUP, FT_ARRAY, FT_REFERENCE, FT_NESTED_TABLE}) {
    KeyComparator comparator;
    EXPECT_EQ(comparator.Init(KeyField(type, 4), false, false, 0), ERR_INVALID_FIELD_TYPE) << "type " << type;
  }
  KeyComparator comparator;
  EXPECT_EQ(comparator.Init(KeyField(FT_INT32, 2), false, false, 0), ERR_INVALID_FIELD_TYPE);  // too short
  EXPECT_EQ(comparator.Init(KeyField(FT_SQL_TIMESTAMP, 8), false, false, 0), ERR_INVALID_FIELD_TYPE);
}

TEST(KeyComparator, PrefixComparesLeadingCharactersIgnoringDescending) {
  const Bytes ivanov = Text(Cp1251("Иванов"), 21);
  const Bytes ivanova = Text(Cp1251("Иванова"), 21);
  const Bytes iv = Text(Cp1251("Ив"), 21);
  const Bytes ia = Text(Cp1251("Иа"), 21);
  // Both directions share the same expected signs: unlike Compare, ComparePrefix isn't reversed by
  // a descending key, and nulls stay first.
  for (bool descending : {false, true}) {
    KeyComparator comparator;
    ASSERT_EQ(comparator.Init(KeyField(FT_STRING, 21), descending, false, 0), DS_OK);
    // "Иванов" has 6 letters and "Иванова" 7. Over 6 characters they are equal; over 7 the shorter
    // name has run out and comes first.
    EXPECT_EQ(comparator.ComparePrefix(ivanov.data(), ivanova.data(), 6), 0);
    EXPECT_LT(comparator.ComparePrefix(ivanov.data(), ivanova.data(), 7), 0);
    EXPECT_EQ(comparator.ComparePrefix(iv.data(), ivanov.data(), 2), 0);
    EXPECT_LT(comparator.ComparePrefix(ia.data(), ivanov.data(), 2), 0);
    EXPECT_LT(comparator.ComparePrefix(nullptr, ivanov.data(), 2), 0);
    EXPECT_GT(comparator.ComparePrefix(iv.data(), nullptr, 2), 0);
  }
  // Here too the length counts characters, not bytes: "Ив" matches "Иванов" over 2 and comes
  // before it over 3.
  KeyComparator wide;
  ASSERT_EQ(wide.Init(KeyField(FT_WIDE_STRING, 22), false, false, 0), DS_OK);
  EXPECT_EQ(wide.ComparePrefix(Wide(u"Ив", 22).data(), Wide(u"Иванов", 22).data(), 2), 0);
  EXPECT_LT(wide.ComparePrefix(Wide(u"Ив", 22).data(), Wide(u"Иванов", 22).data(), 3), 0);
}

}  // namespace
}  // namespace ds
