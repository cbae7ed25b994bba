/*
 * Runs compiled expressions on records and checks the outcome in two ways: whether the record
 * passes as a filter, and which value and type the expression leaves behind. The Evaluate fixture
 * holds the field table and carries a text through translation, compilation and evaluation. Passes
 * returns the filter answer, while Value and ValueAs fetch the result bytes, which must be read
 * after evaluation. Most tests are tables of texts with expected answers; default values need an
 * assignment node and are built with RawBlob.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "expr/expression.h"
#include "expr/expression_format.h"
#include "expr_fixture.h"
#include "raw_blob.h"

namespace ds {
namespace {

using namespace ds::testing;

// Records made by Record() refer to fields_, so they must not outlive the fixture object of their
// test.
class Evaluate : public ::testing::Test {
 protected:
  Evaluate() : fields_(TestFields()) {}

  ExpressionPtr Compile(const std::string& text, uint32_t options = 0) {
    DSResult rc;
    ExpressionPtr e = CompileBytes(Blob(text, options, fields_), fields_, &rc, EXPR_FILTER, blobs_);
    EXPECT_EQ(rc, DS_OK) << text;
    return e;
  }

  int Passes(const std::string& text, const TestRecord& record, uint32_t options = 0) {
    ExpressionPtr e = Compile(text, options);
    // A text that fails to compile gives -1, so it cannot be mistaken for a record that does not
    // pass, which is 0.
    return e ? EvaluateExpression(e.get(), record.data()) : -1;
  }

  // The value of `text` on `record`; empty when it is null.
  std::vector<uint8_t> Value(const std::string& text, const TestRecord& record) {
    ExpressionPtr e = Compile(text);
    if (!e) return {};
    EvaluateExpression(e.get(), record.data());
    const uint8_t* value;
    size_t size;
    GetExpressionValue(e.get(), &value, &size);
    // The bytes are copied because the expression is destroyed on return. A null value arrives as
    // a null pointer and becomes an empty vector.
    return value != nullptr ? std::vector<uint8_t>(value, value + size) : std::vector<uint8_t>();
  }

  template <typename T>
  T ValueAs(const std::string& text, const TestRecord& record) {
    const std::vector<uint8_t> bytes = Value(text, record);
    T value{};
    EXPECT_EQ(bytes.size(), sizeof value) << text;
    // On a size mismatch the failure is recorded and a zero value returned, so no bytes are read
    // beyond the result.
    if (bytes.size() == sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
    return value;
  }

  TestRecord Record() const { return TestRecord(fields_); }

  std::vector<FieldDescriptor> fields_;
  // Null unless a test sets it; Compile hands the current value on, so it must be set before the
  // text is compiled.
  BlobValueSource* blobs_ = nullptr;
};

TEST_F(Evaluate, FollowsTheNullRules) {
  TestRecord blankPhone = Record();
  blankPhone.Set(kName, "Anna");
  TestRecord blankName = Record();
  blankName.Set(kPhone, "123");
  // A comparison with a null operand is null and does not pass, but it still stores its raw
  // outcome, and AND, OR and NOT read that. So PHONE <> 'x' fails on a blank PHONE, while NOT
  // (PHONE = 'x') passes: the stored comparison is false and NOT turns it round. Tests against
  // NULL itself look at the null state and give a true or false result.
  struct Case {
    const char* text;
    const TestRecord& record;
    int passes;
  } cases[] = {
      {"NAME = NULL", blankName, 1},
      {"NAME = NULL", blankPhone, 0},
      {"NOT (NAME IS NULL)", blankName, 0},
      {"NOT (NAME IS NULL)", blankPhone, 1},
      {"NAME <> NULL", blankPhone, 1},
      {"NAME <> NULL", blankName, 0},
      {"PHONE = ''", blankPhone, 0},               // null operand: null result
      {"(PHONE = '') OR (1 = 2)", blankPhone, 1},  // OR reads the stored comparison
      {"(PHONE = 'x') OR (1 = 2)", blankPhone, 0},
      {"(PHONE = '') AND (1 = 1)", blankPhone, 1},
      {"NOT (PHONE = 'x')", blankPhone, 1},
      {"PHONE <> 'x'", blankPhone, 0},
      {"name like '%abc%'", blankName, 0},
      {"PHONE + 'x' = 'x'", blankPhone, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Passes(c.text, c.record), c.passes) << c.text;
}

TEST_F(Evaluate, ComparesNumbersAndStrings) {
  TestRecord record = Record();
  // COUNT lies 647 below the largest int32, so small additions decide between a value and an
  // overflow.
  record.Set(kName, "Abc").SetValue<int16_t>(kSmall, -7).SetValue<int32_t>(kCount, 2147483000);
  record.SetValue<int64_t>(kBig, 1234567890123).SetValue<double>(kRate, 1.0);
  // Precision 10, scale 2, then ten packed digits: 0000001250 with two decimals.
  const uint8_t amount[7] = {10, 2, 0x00, 0x00, 0x00, 0x12, 0x50};  // 12.50
  record.Set(kAmount, amount, sizeof amount);
  // Equality of floats has a tolerance, but <> and < do not, so 1.0 and 1.0000000000000004 satisfy
  // all three. Integer results out of range become null instead of wrapping. The smallest int32
  // counts as out of range too: COUNT - 2147483000 is 0, and taking off 2147483647 and then 1
  // gives null.
  struct Case {
    const char* text;
    uint32_t options;
    int passes;
  } cases[] = {
      {"1.0 = 1.0000000000000004", 0, 1},
      {"1.0 <> 1.0000000000000004", 0, 1},
      {"1.0 < 1.0000000000000004", 0, 1},
      {"RATE = 1.000000000000002", 0, 0},
      {"COUNT + 1000 > 0", 0, 0},  // beyond 2 147 483 647: null
      {"(COUNT + 1000) IS NULL", 0, 1},
      {"COUNT + 647 = 2147483647", 0, 1},
      {"COUNT - 2147483000 - 2147483647 - 1 IS NULL", 0, 1},  // -2 147 483 648 gives null
      {"(7 / 0) IS NULL", 0, 1},
      {"7 / 0 = 0", 0, 0},
      {"7 / 2 = 3", 0, 1},  // integer division truncates
      {"-7 / 2 = -3", 0, 1},
      {"SMALL * SMALL * SMALL * SMALL * SMALL * SMALL IS NULL", 0, 1},  // 117 649 is beyond int16
      {"SMALL * SMALL * SMALL * SMALL * SMALL = -16807", 0, 1},
      {"SMALL * 5000 = -35000", 0, 1},  // int16 and int32 meet as float
      {"SMALL = -7.0", 0, 1},           // int16 and float meet as float
      {"SMALL < COUNT", 0, 1},
      {"BIG = 1234567890123", 0, 1},
      {"AMOUNT = 12.5", 0, 1},
      {"AMOUNT > 12.49 and AMOUNT < 12.51", 0, 1},
      {"AMOUNT in (12.5)", 0, 1},
      {"COUNT in (1, 2147483000, 3)", 0, 1},
      {"COUNT in (1, 2)", 0, 0},
      {"SMALL in (-7)", 0, 1},
      {"NAME in ('x', 'Abc')", 0, 1},
      {"NAME in ('abc')", 0, 0},  // IN does not ignore case
      {"NAME = 'abc'", 0, 0},
      {"NAME = 'abc'", foCaseInsensitive, 1},
      {"NAME > 'Abb' and NAME < 'Abd'", 0, 1},
      {"NAME + 'x' = 'Abcx'", 0, 1},
      {"FLAG = TRUE", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Passes(c.text, record, c.options), c.passes) << c.text;
}

// A trailing star becomes a partial length: 'ab*' is stored as "ab" with length 2, so = and <>
// look at two characters. "abc" therefore equals it, while "a" is too short.
TEST_F(Evaluate, CutsPartialAndFixedCharComparisons) {
  struct Case {
    const char* name;
    const char* text;
    int passes;
  } cases[] = {
      {"abc", "NAME = 'ab*'", 1},    {"ab", "NAME = 'ab*'", 1},   {"a", "NAME = 'ab*'", 0},
      {"abc", "NAME <> 'ab*'", 0},   {"xbc", "NAME <> 'ab*'", 1}, {"abc", "'ab*' = NAME", 1},
      {"ab", "NAME like 'ab*'", 1},  // LIKE matches the rest as a whole pattern
      {"abc", "NAME like 'ab*'", 0},
  };
  for (const Case& c : cases) {
    TestRecord record = Record();
    record.Set(kName, c.name);
    EXPECT_EQ(Passes(c.text, record), c.passes) << c.name << ": " << c.text;
  }
  TestRecord fixed = Record();
  // CODE has room for six characters, so this stores two letters, two spaces and two zero bytes.
  // For = the trailing spaces are dropped on both sides, which is why 'ab' and 'ab ' both match,
  // and why = and <> can hold for the same record.
  fixed.Set(kCode, "ab  ");
  EXPECT_EQ(Passes("CODE = 'ab'", fixed), 1);
  EXPECT_EQ(Passes("CODE <> 'ab'", fixed), 1);  // <> keeps the spaces
  EXPECT_EQ(Passes("CODE = 'ab '", fixed), 1);
  EXPECT_EQ(Passes("CODE = 'abc'", fixed), 0);
  EXPECT_EQ(Passes("CODE = 'a'", fixed), 0);
  TestRecord plain = Record();
  plain.Set(kName, "ab  ");
  EXPECT_EQ(Passes("NAME = 'ab'", plain), 0);  // only FixedChar fields drop the spaces
}

TEST_F(Evaluate, MovesDatesAndTimes) {
  // The day before a leap day. BORN + 1.5 drops the half and moves one whole day.
  const int32_t born = static_cast<int32_t>(DayNumberFromDate(2024, 2, 28));
  // Timestamps count milliseconds: whole days times 86400000, here plus one hour. That hour is
  // what STAMP - BORN later gives as 1/24 of a day.
  const double stamp = born * 86400000.0 + 3600000.0;
  const uint16_t sql[8] = {2023, 12, 31, 23, 59, 58, 999, 0};
  TestRecord record = Record();
  // AT is 12:34:56.789 in milliseconds. Adding to a time counts in hours, so + 1 adds 3600000,
  // whereas for dates and timestamps the unit is a day.
  record.SetValue(kBorn, born).SetValue<int32_t>(kAt, 45296789).SetValue(kStamp, stamp).Set(kSqlStamp, sql, 16);
  EXPECT_EQ(ValueAs<int32_t>("BORN + 1.5", record), born + 1);
  EXPECT_EQ(ValueAs<int32_t>("BORN - 2", record), born - 2);
  EXPECT_EQ(ValueAs<double>("STAMP + 1.5", record), stamp + 36 * 3600000.0);
  EXPECT_EQ(ValueAs<int32_t>("AT + 1", record), 45296789 + 3600000);
  EXPECT_EQ(ValueAs<int32_t>("AT - 0.5", record), 45296789 - 1800000);
  EXPECT_EQ(ValueAs<double>("BORN - (BORN - 3)", record), 3.0);
  EXPECT_EQ(ValueAs<double>("STAMP - BORN", record), 1.0 / 24);  // the date becomes a timestamp
  EXPECT_EQ(ValueAs<int32_t>("AT - AT", record), 0);
  const std::vector<uint8_t> next = Value("SQLSTAMP + 1", record);
  ASSERT_EQ(next.size(), 16u);
  uint16_t moved[8];
  std::memcpy(moved, next.data(), 16);
  // One day later crosses the year and keeps the time of day. The comparison stops at the seconds.
  EXPECT_EQ(std::vector<uint16_t>(moved, moved + 6), (std::vector<uint16_t>{2024, 1, 1, 23, 59, 58}));
  // Sixty days from 31 December 2023 are 31 in January and 29 in February, which lands on the leap
  // day.
  std::memcpy(moved, Value("SQLSTAMP + 60", record).data(), 16);
  EXPECT_EQ(std::vector<uint16_t>(moved, moved + 3), (std::vector<uint16_t>{2024, 2, 29}));
  EXPECT_EQ(ValueAs<double>("SQLSTAMP - SQLSTAMP", record), 0.0);
  EXPECT_EQ(Passes("BORN < STAMP", record), 1);
  EXPECT_EQ(Passes("SQLSTAMP > SQLSTAMP - 1", record), 1);
}

TEST_F(Evaluate, AcceptsOnlyATrueBooleanResult) {
  TestRecord record = Record();
  record.Set(kName, "abc").SetValue<int16_t>(kFlag, 1);
  // A string result never passes a filter, yet its value can still be fetched, as the next lines
  // show.
  EXPECT_EQ(Passes("NAME + 'x'", record), 0);
  const std::vector<uint8_t> joined = Value("NAME + 'x'", record);
  EXPECT_STREQ(reinterpret_cast<const char*>(joined.data()), "abcx");
  EXPECT_EQ(Passes("COUNT + 1", record), 0);
  EXPECT_EQ(Passes("FLAG", record), 1);
  EXPECT_EQ(Passes("not FLAG", record), 0);
  EXPECT_EQ(Passes("TRUE", record), 1);
}

TEST_F(Evaluate, MeetsWideStringsThroughTheCodePage) {
  // WIDE holds "Ив" in UTF-16; the 8-bit constant is Windows-1251.
  const uint8_t wide[6] = {4, 0, 0x18, 0x04, 0x32, 0x04};
  TestRecord record = Record();
  // The first two bytes give the length in bytes, 4, not the number of characters, 2.
  record.Set(kWide, wide, sizeof wide);
  EXPECT_EQ(Passes("WIDE = '\xC8\xE2'", record), 1);
  // The constant begins with the small letter, so it matches only when case is ignored.
  EXPECT_EQ(Passes("WIDE = '\xE8\xE2'", record), 0);
  EXPECT_EQ(Passes("WIDE = '\xE8\xE2'", record, foCaseInsensitive), 1);
  EXPECT_EQ(Passes("WIDE < '\xDF'", record), 1);  // Я
}

class Blobs : public BlobValueSource {
 public:
  // Hands out a pointer into the string without copying, so text must not change while an
  // expression is being evaluated. Returning false stands for a blob that cannot be read.
  bool ReadBlobValue(const uint8_t*, uint32_t field, const uint8_t** bytes, size_t* length) override {
    if (field != kNote || !readable) return false;
    *bytes = reinterpret_cast<const uint8_t*>(text.data());
    *length = text.size();
    return true;
  }
  std::string text;
  bool readable = true;
};

TEST_F(Evaluate, MatchesBlobsWithTheirWholeLength) {
  Blobs blobs;
  blobs_ = &blobs;
  // The word starts at 70000, beyond what a 16-bit length can reach, and the percent sign stands
  // behind ten zero bytes, so a search that stopped at the first zero would miss it.
  blobs.text = std::string(70000, 'x') + "needle" + std::string(10, '\0') + "%";
  TestRecord record = Record();
  // The number itself is not looked at by Blobs; setting it makes the field non-blank.
  record.SetValue<int32_t>(kNote, 1);
  EXPECT_EQ(Passes("NOTE like '%needle%'", record), 1);
  EXPECT_EQ(Passes("NOTE like '%NEEDLE%'", record, foCaseInsensitive), 1);
  // The pattern is a wildcard followed by an escaped percent sign. It must find the literal
  // percent at the end of the text, which holds no backslash.
  EXPECT_EQ(Passes("NOTE like '%\\%'", record), 1);
  EXPECT_EQ(Passes("NOTE like '%haystack%'", record), 0);
  blobs.readable = false;
  // The pattern would match any text, so the answer 0 comes from the failed read.
  EXPECT_EQ(Passes("NOTE like '%'", record), 0);
}

TEST_F(Evaluate, GivesDefaultValuesInTheFieldsType) {
  // Default of SMALL: 2.75 * 2 (float) becomes the int16 5; of AMOUNT: the
  // float 3.14159 becomes 3.14 at the field's scale.
  auto assign = [&](uint16_t field, const char* name, double value) {
    RawBlob blob;
    // The left operand of the assignment is the expression, the right one the field that receives
    // the value.
    const uint16_t root = blob.Node(NODE_BINARY, OP_ASSIGN, {0, 0});
    const uint16_t product = blob.Node(NODE_BINARY, OP_MUL, {0, 0});
    blob.Patch(root, 0, product);
    const double two = 2;
    blob.Patch(product, 0,
               blob.Node(NODE_CONST, OP_CONST, {FT_FLOAT, 8, blob.Literal(std::string((const char*)&value, 8))}));
    blob.Patch(product, 1,
               blob.Node(NODE_CONST, OP_CONST, {FT_FLOAT, 8, blob.Literal(std::string((const char*)&two, 8))}));
    blob.Patch(root, 1, blob.Node(NODE_FIELD, OP_FIELD, {field, blob.Name(name)}));
    // An empty frame of 9 bytes: message length 0, target field at offset 4, mark 0. The field
    // number fills the low two bytes of the 32-bit target and the rest stay zero.
    std::vector<uint8_t> bytes(9, 0);
    std::memcpy(bytes.data() + 4, &field, 2);
    const std::vector<uint8_t> body = blob.Bytes();
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  };
  TestRecord record = Record();
  DSResult rc;
  auto small = CompileBytes(assign(kSmall, "SMALL", 2.75), fields_, &rc, EXPR_DEFAULT);
  ASSERT_EQ(rc, DS_OK);
  EXPECT_EQ(GetExpressionTargetField(small.get()), uint32_t{kSmall});
  EvaluateExpression(small.get(), record.data());
  const uint8_t* value;
  size_t size;
  GetExpressionValue(small.get(), &value, &size);
  ASSERT_EQ(size, 2u);
  int16_t five;
  std::memcpy(&five, value, 2);
  EXPECT_EQ(five, 5);
  // The type is that of the target field, although the product was computed as a float.
  EXPECT_EQ(GetExpressionType(small.get()), uint32_t{FT_INT16});

  auto amount = CompileBytes(assign(kAmount, "AMOUNT", 1.570795), fields_, &rc, EXPR_DEFAULT);
  ASSERT_EQ(rc, DS_OK);
  EvaluateExpression(amount.get(), record.data());
  GetExpressionValue(amount.get(), &value, &size);
  ASSERT_EQ(size, 7u);
  // The layout is the one used for AMOUNT above: precision, scale, and the digits 0000000314.
  const uint8_t expected[7] = {10, 2, 0x00, 0x00, 0x00, 0x03, 0x14};  // 3.14
  EXPECT_EQ(std::vector<uint8_t>(value, value + size), std::vector<uint8_t>(expected, expected + 7));

  // The product 2000000 does not fit in an int16. This shows only on evaluation, so compilation
  // succeeds and the value is null.
  auto overflow = CompileBytes(assign(kSmall, "SMALL", 1e6), fields_, &rc, EXPR_DEFAULT);
  ASSERT_EQ(rc, DS_OK);
  EvaluateExpression(overflow.get(), record.data());
  GetExpressionValue(overflow.get(), &value, &size);
  EXPECT_EQ(value, nullptr);
}

}  // namespace
}  // namespace ds
