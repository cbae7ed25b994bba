// The built-in functions and the aggregate accumulators. 8-bit text is
// Windows-1251, written as escapes with the letters in a comment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "base/calendar.h"
#include "expr/aggregate.h"
#include "expr/expression.h"
#include "expr/local_clock.h"
#include "expr_fixture.h"

namespace ds {
namespace {

using namespace ds::testing;

// 29 February 2024 (day 738945), 12:34:56.789 (45 296 789 ms).
constexpr int32_t kLeapDay = 738945;
// 12 h is 43 200 000 ms, 34 min is 2 040 000 and 56.789 s is 56 789, which add up to 45 296 789.
constexpr int32_t kTimeOfDay = 45296789;

// Gives the same instant as kLeapDay and kTimeOfDay together. The cases for getdate() and
// getsqldate() rely on that, so a change here must be made in those constants and in the expected
// `now` too.
LocalDateTime FixedClock() { return LocalDateTime{2024, 2, 29, 12, 34, 56, 789}; }

// What a case expects: a string (up to its NUL), a float, an int32 (dates,
// times, counts), a SQL timestamp, raw bytes, or null.
struct Null {};
using Expected = std::variant<std::string, double, int32_t, SqlTimestamp, std::vector<uint8_t>, Null>;

// std::to_string takes the byte as an integer, so a failure shows decimal numbers such as "10 2 0"
// and not raw characters.
std::string Describe(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t b : bytes) text += std::to_string(b) + " ";
  return text;
}

// Compares a result's bytes (nullptr when null) with what was expected.
void ExpectValue(const char* text, const uint8_t* value, size_t size, const Expected& expected) {
  SCOPED_TRACE(text);
  if (std::holds_alternative<Null>(expected)) {
    // Null is told by the pointer alone; the size is not looked at.
    EXPECT_EQ(value, nullptr);
    return;
  }
  // Leaves this helper before the pointer is used to build a range. An ASSERT in a helper ends
  // only the helper, so the calling test goes on with its next case.
  ASSERT_NE(value, nullptr);
  const std::vector<uint8_t> bytes(value, value + size);
  if (const auto* s = std::get_if<std::string>(&expected)) {
    // The length is bounded by size because the text may fill its buffer without a NUL. Whatever
    // follows the first NUL is not compared, so leftover bytes in a fixed-size result do no harm.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value), size)),
              *s);
  } else if (const auto* d = std::get_if<double>(&expected)) {
    // The size is settled before the copy, so memcpy cannot read past a shorter result. Copying
    // also avoids relying on the alignment of the value's address.
    ASSERT_EQ(size, 8u);
    double x;
    std::memcpy(&x, value, 8);
    // Allows a few units in the last place, which a value such as 56.789 needs when it is computed
    // from milliseconds by another route than the compiler's literal.
    EXPECT_DOUBLE_EQ(x, *d);
  } else if (const auto* i = std::get_if<int32_t>(&expected)) {
    ASSERT_EQ(size, 4u);
    int32_t x;
    std::memcpy(&x, value, 4);
    EXPECT_EQ(x, *i);
  } else if (const auto* t = std::get_if<SqlTimestamp>(&expected)) {
    ASSERT_EQ(size, sizeof(SqlTimestamp));
    // Compares the whole structure, so bytes beyond the seven initialised members of the expected
    // value count as well.
    EXPECT_EQ(std::memcmp(value, t, size), 0) << Describe(bytes);
  } else {
    EXPECT_EQ(bytes, std::get<std::vector<uint8_t>>(expected)) << Describe(bytes);
  }
}

// Compiles expressions over the shared test fields while the local clock stands still. SetUp keeps
// the clock that was installed before and TearDown puts it back, so tests that run later in the
// same process do not inherit the frozen time.
class Functions : public ::testing::Test {
 protected:
  Functions() : fields_(TestFields()) {}
  void SetUp() override { previousClock_ = SetLocalClock(FixedClock); }
  void TearDown() override { SetLocalClock(previousClock_); }

  // Turns the text into its binary form against the fixture's fields and compiles that. The result
  // is a null pointer when the text is refused, with the reason in rc, so callers check rc before
  // they evaluate.
  ExpressionPtr Compile(const std::string& text, DSResult* rc) {
    return CompileBytes(Blob(text, 0, fields_), fields_, rc);
  }

  std::vector<FieldDescriptor> fields_;
  LocalClock previousClock_ = nullptr;
};

// Runs each expression against one record and compares the raw result. The blank PHONE, SMALL and
// COUNT supply the null arguments: a null anywhere in the argument list makes the result null, as
// in trim('xxabxx', PHONE), whereas a position out of range gives an empty string.
TEST_F(Functions, GiveTheirValues) {
  // The 999 in the seventh place must not show up in Second(SQLSTAMP), which expects 58.0 exactly.
  const uint16_t sql[8] = {2023, 12, 31, 23, 59, 58, 999, 0};
  // A timestamp is a count of milliseconds: 738 945 * 86 400 000 + 45 296 789 = 63 844 893 296
  // 789. The factor is a double literal because the product does not fit an int32, and a double
  // still holds this number exactly.
  const double stamp = kLeapDay * 86400000.0 + kTimeOfDay;
  TestRecord record(fields_);
  record
      .Set(kName, "\xCF\xB8\xF2\xF0")  // Пётр
      .SetValue<int32_t>(kBorn, 1)
      .SetValue<int32_t>(kAt, kTimeOfDay)
      .SetValue(kStamp, stamp)
      .Set(kSqlStamp, sql, 16);  // PHONE, SMALL and COUNT stay blank
  const SqlTimestamp now{2024, 2, 29, 12, 34, 56, 789};
  // Out-of-range dates come in two kinds. Day 0 (BORN - 1) has parts, and they are 0; a timestamp
  // pushed off by 1e300 has none and gives null. In Hour(AT + 24) the 24 cannot count as
  // milliseconds, seconds or minutes, since 12:34:56 would then keep its hour 12 instead of giving
  // 0.
  struct Case {
    const char* text;
    Expected expected;
  } cases[] = {
      {"upper('abc')", std::string("ABC")},
      {"UPPER('\xE8\xE2\xE0\xED\xEE\xE2 x')", std::string("\xC8\xC2\xC0\xCD\xCE\xC2 X")},  // иванов x → ИВАНОВ X
      {"lower('\xC8\xC2\xC0\xCD\xCE\xC2 \xA8\xE6')", std::string("\xE8\xE2\xE0\xED\xEE\xE2 \xB8\xE6")},  // Ёж → ёж
      {"Upper(NAME)", std::string("\xCF\xA8\xD2\xD0")},                                                  // ПЁТР
      {"upper(PHONE)", Null{}},
      {"trim('  ab  ')", std::string("ab")},
      {"trim('xxabxx', 'x')", std::string("ab")},
      {"trim('xxabxx', 'xyz')", std::string("ab")},  // only the first character of c
      {"trim('ab', '')", std::string("ab")},
      {"trim('xxabxx', PHONE)", Null{}},
      {"triml('  ab ')", std::string("ab ")},
      {"TrimLeft('--ab-', '-')", std::string("ab-")},
      {"trimt('  ab  ')", std::string("  ab")},
      {"trimright('ab  ')", std::string("ab")},
      {"trim('    ')", std::string("")},
      {"substring('abcdef', 2, 3)", std::string("bcd")},
      {"substring('abcdef', 0, 3)", std::string("")},
      {"substring('abc', 4, 1)", std::string("")},
      {"substring('abcdef', 5)", std::string("ef")},
      {"substring('abcdef', 0)", std::string("")},
      {"substring('abcdef', 3, 100)", std::string("cdef")},
      {"substring('abcdef', 2.9, 2.9)", std::string("bc")},  // truncated toward zero
      {"substring('abcdef', -1, 3)", std::string("")},
      {"substring('abcdef', 2, -1)", std::string("")},
      {"substring('abcdef', 1e300, 1)", std::string("")},
      {"substring('abcdef', 2, COUNT)", Null{}},
      {"substring('abcdef', SMALL)", Null{}},
      {"Year(BORN)", 1.0},
      {"Month(BORN)", 1.0},
      {"Day(BORN)", 1.0},
      {"Year(BORN - 1)", 0.0},  // day 0
      {"Month(BORN - 1)", 0.0},
      {"Day(BORN - 1)", 0.0},
      {"Year(STAMP)", 2024.0},
      {"Month(STAMP)", 2.0},
      {"Day(STAMP)", 29.0},
      {"Hour(AT)", 12.0},
      {"Minute(AT)", 34.0},
      {"Second(AT)", 56.789},
      {"Second(STAMP)", 56.789},
      {"Hour(AT + 24)", 0.0},  // beyond one day: no parts
      {"Year(SQLSTAMP)", 2023.0},
      {"Day(SQLSTAMP)", 31.0},
      {"Second(SQLSTAMP)", 58.0},  // whole seconds
      {"Year(STAMP + 1e300)", Null{}},
      {"Date(STAMP)", kLeapDay},
      {"Time(STAMP)", kTimeOfDay},
      {"Date(BORN)", int32_t{1}},
      {"Time(AT)", kTimeOfDay},
      {"Date(STAMP + SMALL)", Null{}},
      {"getdate()", stamp},
      {"Year(GetDate())", 2024.0},
      {"getsqldate(1)", now},
      {"getsqldate()", now},
  };
  for (const Case& c : cases) {
    DSResult rc;
    ExpressionPtr e = Compile(c.text, &rc);
    // Ends the test at the first text that does not compile, since there would be no expression to
    // evaluate below.
    ASSERT_EQ(rc, DS_OK) << c.text;
    // Evaluation comes before GetExpressionValue, which hands out the result for the record
    // evaluated last. The return value is the filter verdict, a separate thing from the computed
    // value.
    EXPECT_EQ(EvaluateExpression(e.get(), record.data()), 0) << c.text;  // no boolean results here
    const uint8_t* value;
    size_t size;
    GetExpressionValue(e.get(), &value, &size);
    ExpectValue(c.text, value, size, c.expected);
  }
}

// One error code covers several kinds of refusal: an unknown function or field, a wrong number of
// arguments, a wrong argument type, and an aggregate in an expression over single records.
// Year(AT) and Hour(BORN) fail because the type lacks that part, and Date(SQLSTAMP) is refused
// although Year(SQLSTAMP) compiles.
TEST_F(Functions, RefuseUnknownNamesAndWrongArguments) {
  const char* const texts[] = {
      "nosuch('a')",      "upper(COUNT)",        "upper('a', 'b')",  "upper()",
      "lower(WIDE)",      "trim(COUNT)",         "trim('a', 1)",     "trim('a', 'b', 'c')",
      "substring('a')",   "substring('a', 'b')", "substring(1, 1)",  "substring('a', 1, 'b')",
      "Year(AT)",         "Hour(BORN)",          "Year(BORN, BORN)", "Date(AT)",
      "Time(BORN)",       "Date(SQLSTAMP)",      "getdate(1)",       "sum(COUNT) > 1",
      "count(*) + 1 > 0", "upper(nosuch) = 'a'", "Second(NAME)",     "Month()",
  };
  for (const char* text : texts) {
    DSResult rc;
    // Both the empty pointer and the code are checked, so a refusal that still returned an
    // expression would fail.
    EXPECT_FALSE(Compile(text, &rc)) << text;
    EXPECT_EQ(rc, ERR_TYPE_MISMATCH) << text;
  }
}

// Uses functions inside conditions, where EvaluateExpression answers 1 or 0. The blank record has
// a null NAME, and a condition on it counts as not passed. The texts write both `name` and `NAME`,
// so field lookup has to ignore case.
TEST_F(Functions, FilterOnFunctionsOfFields) {
  TestRecord ivanov(fields_);
  ivanov.Set(kName, "\xE8\xE2\xE0\xED\xEE\xE2");  // иванов
  TestRecord petrov(fields_);
  petrov.Set(kName, "\xCF\xE5\xF2\xF0\xEE\xE2");  // Петров
  TestRecord blank(fields_);
  struct Case {
    const char* text;
    // A reference, not a copy: the three records are declared before the table and outlive it.
    const TestRecord& record;
    int passes;
  } cases[] = {
      {"upper(name) like '\xC8\xC2%'", ivanov, 1},  // ИВ%
      {"upper(name) like '\xC8\xC2%'", petrov, 0},
      {"upper(name) like '\xC8\xC2%'", blank, 0},
      {"lower(NAME) = '\xEF\xE5\xF2\xF0\xEE\xE2'", petrov, 1},     // петров
      {"substring(NAME, 2, 2) = '\xE2\xE0'", ivanov, 1},           // ва
      {"trim(NAME, '\xE2') = '\xE8\xE2\xE0\xED\xEE'", ivanov, 1},  // иванов without the last в
      {"Year(getdate()) = 2024", blank, 1},
  };
  for (const Case& c : cases) {
    DSResult rc;
    ExpressionPtr e = Compile(c.text, &rc);
    ASSERT_EQ(rc, DS_OK) << c.text;
    EXPECT_EQ(EvaluateExpression(e.get(), c.record.data()), c.passes) << c.text;
  }
}

// --- Aggregates ------------------------------------------------------------

class Aggregates : public ::testing::Test {
 protected:
  // No clock is replaced here, as the aggregate cases do not ask for the current time.
  Aggregates() : fields_(TestFields()) {}

  // The records the cases accumulate, by index.
  std::vector<TestRecord> Records() const {
    // Sets COUNT alone and leaves the other fields blank, so such a record is a null to an
    // aggregate over any of them.
    auto count = [&](int32_t value) {
      TestRecord r(fields_);
      r.SetValue(kCount, value);
      return r;
    };
    auto born = [&](int32_t day) {
      TestRecord r(fields_);
      r.SetValue(kBorn, day);
      return r;
    };
    // Takes the stored form of the number: precision 10, scale 2, then five bytes with two decimal
    // digits each. The digits 00 00 00 12 50 read as 0000001250, and two decimals make that 12.50.
    auto amount = [&](std::vector<uint8_t> bcd) {
      TestRecord r(fields_);
      r.Set(kAmount, bcd.data(), bcd.size());
      return r;
    };
    auto name = [&](const char* text) {
      TestRecord r(fields_);
      r.Set(kName, text);
      return r;
    };
    // The cases name records by their position in this list, so a new one belongs at the end;
    // inserting it earlier would silently change what the existing cases add and remove.
    return {
        count(1),                                       // 0
        TestRecord(fields_),                            // 1: every field blank
        count(3),                                       // 2
        born(10),                                       // 3
        born(13),                                       // 4
        amount({10, 2, 0x00, 0x00, 0x00, 0x12, 0x50}),  // 5: 12.50
        amount({10, 2, 0x00, 0x00, 0x00, 0x00, 0x75}),  // 6: 0.75
        amount({10, 2, 0x99, 0x99, 0x99, 0x99, 0x99}),  // 7: 99 999 999.99
        name("\xCF\xE5\xF2\xF0\xEE\xE2"),               // 8: Петров
        name("\xE0\xED\xED\xE0"),                       // 9: анна
        count(5),                                       // 10
    };
  }

  ExpressionPtr CompileAggregateText(const std::string& text, DSResult* rc, AggregateDescription* description) {
    // This buffer is gone once the function returns, while the expression is used afterwards, so
    // the tests depend on the compiled expression keeping no pointer into it.
    const std::vector<uint8_t> blob = Blob(text, 0, fields_);
    // Starts empty, which is what the refusal tests expect to get back when compilation fails.
    ExpressionPtr e;
    *rc = CompileAggregate(blob.data(), blob.size(), ExpressionSchema{fields_, 0, nullptr}, &e, description);
    return e;
  }

  std::vector<FieldDescriptor> fields_;
};

// Follows a group through its life: start, add, remove, start again if a removal asks for it,
// fetch. Sums, counts and averages can subtract a record, but the block keeps only the current
// extreme for min and max. Removing 1 from {1, null, 3} therefore forces a new pass that finds 3,
// while removing 3 leaves the minimum 1 as it is.
TEST_F(Aggregates, AccumulateRemoveAndRecompute) {
  // 12.50 + 0.75 = 13.25; the blank record between them adds nothing.
  const std::vector<uint8_t> sum1325 = {10, 2, 0x00, 0x00, 0x00, 0x13, 0x25};
  // Nulls are skipped, and with no other values left sum, avg, min and max give null while count
  // gives 0. An average divides by the non-null values: {1, 3, 5} without 3 is 6 / 2 = 3. For
  // AMOUNT, 99 999 999.99 + 0.75 = 100 000 000.74 needs eleven digits, so the sum becomes null;
  // taking 0.75 out again cannot restore the lost value, hence the recomputation.
  struct Case {
    const char* text;
    std::vector<int> added;
    // These indexes must also occur in `added`, because the loop below erases them from the member
    // list without checking that they were found.
    std::vector<int> removed;
    bool recompute;     // a removal left the group to be recomputed
    Expected expected;  // after the recomputation, where there was one
  } cases[] = {
      {"sum(COUNT)", {0, 1, 2}, {}, false, 4.0},
      {"count(COUNT)", {0, 1, 2}, {}, false, int32_t{2}},
      {"count(*)", {0, 1, 2}, {}, false, int32_t{3}},
      {"avg(COUNT)", {0, 1, 2}, {}, false, 2.0},
      {"avg(BORN)", {3, 4}, {}, false, int32_t{11}},  // trunc(23 / 2)
      {"sum(COUNT) * 2", {0, 1, 2}, {}, false, 8.0},
      {"count(*) - count(COUNT)", {0, 1, 2}, {}, false, int32_t{1}},
      {"min(COUNT)", {0, 1, 2}, {0}, true, int32_t{3}},
      {"min(COUNT)", {0, 1, 2}, {2}, false, int32_t{1}},
      {"min(COUNT)", {0, 1, 2}, {1}, false, int32_t{1}},
      {"max(COUNT)", {0, 1, 2}, {2}, true, int32_t{1}},
      {"sum(COUNT)", {0, 1, 2}, {0}, false, 3.0},
      {"avg(COUNT)", {0, 2, 10}, {2}, false, 3.0},
      {"sum(COUNT)", {0, 1}, {0}, false, Null{}},
      {"avg(COUNT)", {0, 1}, {0}, false, Null{}},
      {"count(COUNT)", {0, 1}, {0}, false, int32_t{0}},
      {"count(*)", {0, 1}, {0}, false, int32_t{1}},
      {"min(COUNT)", {0, 1}, {0}, true, Null{}},
      {"max(COUNT)", {0, 1}, {0}, true, Null{}},
      {"avg(BORN)", {3, 4}, {3}, false, int32_t{13}},
      {"sum(COUNT)", {1}, {}, false, Null{}},
      {"count(*)", {}, {}, false, Null{}},  // a group without records
      {"sum(AMOUNT)", {5, 1, 6}, {}, false, sum1325},
      {"max(AMOUNT)", {5, 6}, {6}, false, std::vector<uint8_t>{10, 2, 0x00, 0x00, 0x00, 0x12, 0x50}},
      {"sum(AMOUNT)", {7, 6}, {}, false, Null{}},  // beyond ten digits
      {"sum(AMOUNT)", {7, 6}, {6}, true, std::vector<uint8_t>{10, 2, 0x99, 0x99, 0x99, 0x99, 0x99}},
      {"max(NAME)", {8, 9, 1}, {}, false, std::string("\xCF\xE5\xF2\xF0\xEE\xE2")},
      {"min(NAME)", {8, 9, 1}, {}, false, std::string("\xE0\xED\xED\xE0")},
      {"sum(COUNT) / (count(*) - 3)", {0, 1, 2}, {}, false, Null{}},  // division by zero
  };
  const std::vector<TestRecord> records = Records();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DSResult rc;
    AggregateDescription description;
    ExpressionPtr e = CompileAggregateText(c.text, &rc, &description);
    ASSERT_EQ(rc, DS_OK);
    std::vector<uint8_t> group(GroupBlockSize(e.get()));
    // The block is a fixed header followed by the workspace the description reports. The offsets
    // used in the tests below count on that layout.
    ASSERT_EQ(group.size(), description.workspaceSize + kGroupBlockHeaderSize);
    // Has to come before the first record: a block that is only zeroed accepts the call but
    // ignores the record.
    StartGroup(e.get(), group);
    // Tracks who is still in the group, as the block itself cannot list its records.
    std::vector<int> members = c.added;
    for (int i : c.added) ASSERT_EQ(AccumulateRecord(e.get(), group, records[i].data()), DS_OK);
    bool recompute = false;
    for (int i : c.removed) {
      bool must = false;
      ASSERT_EQ(RemoveRecord(e.get(), group, records[i].data(), &must), DS_OK);
      // Once one removal asks for recomputation the request stands, even if a later removal could
      // be subtracted.
      recompute = recompute || must;
      members.erase(std::find(members.begin(), members.end(), i));
    }
    EXPECT_EQ(recompute, c.recompute);
    int32_t state;
    std::memcpy(&state, group.data() + 4, 4);
    // The state is the 32-bit number at offset 4 of the header; the mask drops its other bits. An
    // overflowed sum and a group without records still count as valid here, since their null is a
    // proper result.
    EXPECT_EQ(state & kGroupStateMask, c.recompute ? kGroupRecompute : kGroupValid);
    if (recompute) {
      // As the manager does: start the group again with the records left.
      StartGroup(e.get(), group);
      for (int i : members) ASSERT_EQ(AccumulateRecord(e.get(), group, records[i].data()), DS_OK);
    }
    // The caller provides the buffer, sized from the description.
    std::vector<uint8_t> value(description.size);
    bool isNull = false;
    ASSERT_EQ(FetchAggregateResult(e.get(), group, value, &isNull), DS_OK);
    // The buffer exists even for a null result, so isNull is turned into the null pointer that
    // ExpectValue looks for.
    ExpectValue(c.text, isNull ? nullptr : value.data(), value.size(), c.expected);
  }
}

// Checks what a caller learns before any record is read: the type and size of the result, and how
// much room a group needs.
TEST_F(Aggregates, DescribeTheirResultAndWorkspace) {
  struct Case {
    const char* text;
    uint32_t type;
    uint32_t size;
    int32_t precision;
    int32_t scale;
    // For sum(COUNT) this is 8 + 1 + 4 = 13. avg(BORN) needs 4 + 1 + 4 + 8 = 17, because a 4-byte
    // date cannot hold the sum of several dates. An expression with two aggregates adds their
    // parts up: 13 for sum(COUNT) and 9 for count(*) make 22.
    uint32_t workspace;  // value + null flag + null count (+ running sum)
  } cases[] = {
      {"sum(COUNT)", FT_FLOAT, 8, 0, 0, 13},
      {"sum(AMOUNT)", FT_BCD, 7, 10, 2, 12},
      {"avg(BORN)", FT_DATE, 4, 0, 0, 17},
      {"avg(STAMP)", FT_TIMESTAMP, 8, 0, 0, 13},
      {"avg(SQLSTAMP)", FT_SQL_TIMESTAMP, 16, 0, 0, 21},
      {"min(NAME)", FT_STRING, 101, 0, 0, 106},
      {"max(SMALL)", FT_INT16, 2, 0, 0, 7},
      {"count(NOTE)", FT_INT32, 4, 0, 0, 9},
      {"count(*)", FT_INT32, 4, 0, 0, 9},
      {"sum(COUNT) * 2 + count(*)", FT_FLOAT, 8, 0, 0, 22},
      {"max(WIDE)", FT_WIDE_STRING, 42, 0, 0, 47},
  };
  for (const Case& c : cases) {
    DSResult rc;
    AggregateDescription d;
    ExpressionPtr e = CompileAggregateText(c.text, &rc, &d);
    ASSERT_EQ(rc, DS_OK) << c.text;
    EXPECT_EQ(d.type, c.type) << c.text;
    EXPECT_EQ(d.size, c.size) << c.text;
    EXPECT_EQ(d.precision, c.precision) << c.text;
    EXPECT_EQ(d.scale, c.scale) << c.text;
    EXPECT_EQ(d.workspaceSize, c.workspace) << c.text;
    // An aggregate has no value for one record.
    TestRecord record(fields_);
    EXPECT_EQ(EvaluateExpression(e.get(), record.data()), 0) << c.text;
  }
}

// Nesting has its own code, ERR_NOT_SUPPORTED, and is found even through a function, as in
// max(upper(min(NAME))), or beside a plain field. The other refusals share ERR_TYPE_MISMATCH,
// including a field used outside an aggregate, which has no single value for a group.
TEST_F(Aggregates, RefuseNestingFieldsOutsideAndArgumentTypes) {
  struct Case {
    const char* text;
    DSResult rc;
  } cases[] = {
      {"sum(sum(COUNT))", ERR_NOT_SUPPORTED},
      {"sum(count(*) + COUNT)", ERR_NOT_SUPPORTED},
      {"max(upper(min(NAME)))", ERR_NOT_SUPPORTED},
      {"COUNT + sum(COUNT)", ERR_TYPE_MISMATCH},
      {"upper(NAME)", ERR_TYPE_MISMATCH},
      {"sum(NAME)", ERR_TYPE_MISMATCH},
      {"sum(BIG)", ERR_TYPE_MISMATCH},
      {"avg(FLAG)", ERR_TYPE_MISMATCH},
      {"min(FLAG)", ERR_TYPE_MISMATCH},
      {"max(NOTE)", ERR_TYPE_MISMATCH},
      {"sum()", ERR_TYPE_MISMATCH},
      {"sum(COUNT, COUNT)", ERR_TYPE_MISMATCH},
      {"nosuch(COUNT)", ERR_TYPE_MISMATCH},
  };
  for (const Case& c : cases) {
    DSResult rc;
    AggregateDescription d;
    EXPECT_FALSE(CompileAggregateText(c.text, &rc, &d)) << c.text;
    EXPECT_EQ(rc, c.rc) << c.text;
  }
}

TEST_F(Aggregates, RefuseBlocksOfAnotherSizeAndLeaveOtherStatesAlone) {
  DSResult rc;
  AggregateDescription d;
  ExpressionPtr e = CompileAggregateText("sum(COUNT)", &rc, &d);
  ASSERT_EQ(rc, DS_OK);
  const std::vector<TestRecord> records = Records();
  // One byte short is enough to be refused, by adding, removing and fetching alike.
  std::vector<uint8_t> tooSmall(GroupBlockSize(e.get()) - 1);
  bool must = false;
  bool isNull = false;
  std::vector<uint8_t> value(d.size);
  EXPECT_EQ(AccumulateRecord(e.get(), tooSmall, records[0].data()), ERR_INVALID_PARAMETER);
  EXPECT_EQ(RemoveRecord(e.get(), tooSmall, records[0].data(), &must), ERR_INVALID_PARAMETER);
  EXPECT_EQ(FetchAggregateResult(e.get(), tooSmall, value, &isNull), ERR_INVALID_PARAMETER);
  // A block zeroed for a reset (state 0) takes no record until started.
  std::vector<uint8_t> reset(GroupBlockSize(e.get()), 0);
  EXPECT_EQ(AccumulateRecord(e.get(), reset, records[0].data()), DS_OK);
  // DS_OK above does not mean the record was taken: the bytes are compared to show that nothing
  // was written.
  EXPECT_EQ(reset, std::vector<uint8_t>(reset.size(), 0));
  EXPECT_EQ(RemoveRecord(e.get(), reset, records[0].data(), &must), DS_OK);
  EXPECT_TRUE(must);
  // A plain expression is not an aggregate.
  ExpressionPtr plain = CompileBytes(Blob("COUNT > 1", 0, fields_), fields_, &rc);
  ASSERT_EQ(rc, DS_OK);
  EXPECT_EQ(AccumulateRecord(plain.get(), reset, records[0].data()), ERR_INVALID_PARAMETER);
  // A block whose counts are impossible (more nulls than records) is set
  // for recomputation rather than read.
  std::vector<uint8_t> group(GroupBlockSize(e.get()));
  StartGroup(e.get(), group);
  // Record 1 is blank, so the block now holds one record and one null, a possible pair of counts.
  ASSERT_EQ(AccumulateRecord(e.get(), group, records[1].data()), DS_OK);
  const uint32_t five = 5;
  // Five nulls now stand against a single record. The offset is 8 for the sum plus 1 for its flag.
  std::memcpy(group.data() + kGroupBlockHeaderSize + 9, &five, 4);  // after the sum (8) and its null flag
  // The call itself succeeds; only the state tells that the group must be built again.
  EXPECT_EQ(AccumulateRecord(e.get(), group, records[0].data()), DS_OK);
  int32_t state;
  std::memcpy(&state, group.data() + 4, 4);
  EXPECT_EQ(state, kGroupRecompute);
  // So is one whose running sum of dates no step could have made.
  ExpressionPtr average = CompileAggregateText("avg(BORN)", &rc, &d);
  ASSERT_EQ(rc, DS_OK);
  std::vector<uint8_t> dates(GroupBlockSize(average.get()));
  StartGroup(average.get(), dates);
  ASSERT_EQ(AccumulateRecord(average.get(), dates, records[3].data()), DS_OK);
  const double huge = 1e300;
  // The offset is 4 + 1 + 4 = 9 within the workspace, and the 8-byte sum ends at 17, the workspace
  // size expected of avg(BORN) above.
  std::memcpy(dates.data() + kGroupBlockHeaderSize + 9, &huge, 8);  // after the date, its flag and null count
  EXPECT_EQ(AccumulateRecord(average.get(), dates, records[4].data()), DS_OK);
  std::memcpy(&state, dates.data() + 4, 4);
  EXPECT_EQ(state, kGroupRecompute);
}

// Inputs the expression fuzz target found faults with, each the smallest
// that showed its fault.
TEST_F(Aggregates, FuzzFindings) {
  // A blob whose root is a constant of type bytes with no data (NodeStart 0,
  // so the header doubles as the node): the aggregate's value has no bytes,
  // and a caller's span for it may have no data pointer. Reading the value
  // passed that null pointer to memset, with a size of 0, which is undefined.
  const std::vector<uint8_t> emptyBytesConstant = {0x05, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00,
                                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0x00, 0x41};
  ExpressionPtr e;
  AggregateDescription d;
  // Goes to CompileAggregate directly, since the input is a finished blob and not a text to be
  // turned into one.
  ASSERT_EQ(CompileAggregate(emptyBytesConstant.data(), emptyBytesConstant.size(),
                             ExpressionSchema{fields_, 0, nullptr}, &e, &d),
            DS_OK);
  EXPECT_EQ(d.type, uint32_t{FT_BYTES});
  EXPECT_EQ(d.size, 0u);
  // The block is not empty even though the value is: the header is still there.
  std::vector<uint8_t> group(GroupBlockSize(e.get()));
  StartGroup(e.get(), group);
  const std::vector<TestRecord> records = Records();
  ASSERT_EQ(AccumulateRecord(e.get(), group, records[0].data()), DS_OK);
  // Starts as true so that the check at the end proves the fetch has written it: an empty value is
  // not a null one.
  bool isNull = true;
  EXPECT_EQ(FetchAggregateResult(e.get(), group, std::span<uint8_t>(), &isNull), DS_OK);
  EXPECT_FALSE(isNull);
}

}  // namespace
}  // namespace ds
