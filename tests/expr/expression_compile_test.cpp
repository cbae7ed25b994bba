/*
 * Checks which expression blobs the compiler accepts and which result code it gives for the rest.
 * Well-formed input comes from filter text through Blob; input that the translator would not
 * produce is put together node by node with RawBlob or made by changing bytes of a good blob. Both
 * kinds go through CompileBytes, and where behaviour matters the compiled expression is run on a
 * TestRecord. Several tests first assert that the unspoilt blob compiles, because a refusal after
 * that can only come from the damage done to it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/expression.h"
#include "expr/expression_format.h"
#include "expr_fixture.h"
#include "raw_blob.h"

namespace ds {
namespace {

using testing::Blob;
using testing::CompileBytes;
using testing::RawBlob;
using testing::TestFields;
using testing::TestRecord;

// name like '%abc%' with the case flag, the field written as `name` with
// field number `number`.
std::vector<uint8_t> SearchBlob(const std::string& name, uint16_t number) {
  RawBlob blob;
  // The operands are case flag 1, partial length 0, then the left and right nodes. Parents are
  // written before their children, so child offsets start as 0 and are patched in once known.
  const uint16_t like = blob.Node(NODE_COMPARE, OP_LIKE, {1, 0, 0, 0});
  blob.Patch(like, 2, blob.Node(NODE_FIELD, OP_FIELD, {number, blob.Name(name)}));
  // The size 6 counts the five characters of %abc% and the terminating zero.
  blob.Patch(like, 3, blob.Node(NODE_CONST, OP_CONST, {FT_STRING, 6, blob.Literal(std::string("%abc%\0", 6))}));
  return blob.Bytes();
}

// The field number stored in the blob must have no influence. PHONE of the second record holds
// "abc", so a compiler that followed number 2 instead of the name would swap the two answers; 0
// and 999 are not field numbers of the table at all.
TEST(CompileExpression, ResolvesFieldNamesIgnoringCaseAndNotByNumber) {
  const auto fields = TestFields();
  TestRecord hit(fields);
  hit.Set(testing::kName, "xAbCx").Set(testing::kPhone, "123");
  TestRecord miss(fields);
  miss.Set(testing::kName, "xyz").Set(testing::kPhone, "abc");
  struct Case {
    const char* name;
    uint16_t number;
  } cases[] = {{"name", 1}, {"NAME", 1}, {"Name", 1}, {"nAmE", 1}, {"name", 2}, {"NAME", 0}, {"name", 999}};
  for (const Case& c : cases) {
    DSResult rc;
    auto e = CompileBytes(SearchBlob(c.name, c.number), fields, &rc);
    ASSERT_EQ(rc, DS_OK) << c.name << " " << c.number;
    EXPECT_EQ(EvaluateExpression(e.get(), hit.data()), 1) << c.name << " " << c.number;
    EXPECT_EQ(EvaluateExpression(e.get(), miss.data()), 0) << c.name << " " << c.number;
  }
  DSResult rc;
  // A mere prefix of a name is refused, even though number 1 would have led to NAME.
  EXPECT_FALSE(CompileBytes(SearchBlob("nam", 1), fields, &rc));
  EXPECT_EQ(rc, ERR_TYPE_MISMATCH);
}

// The translator accepts names it cannot resolve, so the bad paths below reach the compiler and
// are refused there.
TEST(CompileExpression, ResolvesDottedPathsThroughGroups) {
  const auto fields = TestFields();
  TestRecord record(fields);
  record.Set(testing::kCity, "Omsk");
  for (const char* text : {"ADDR.CITY = 'Omsk'", "addr.city = 'Omsk'"}) {
    DSResult rc;
    auto e = CompileBytes(Blob(text, 0, fields), fields, &rc);
    ASSERT_EQ(rc, DS_OK) << text;
    EXPECT_EQ(EvaluateExpression(e.get(), record.data()), 1) << text;
  }
  // The cases in turn: a member named without its group, an unknown member, a path through a field
  // that is no group, and a path that goes on past a plain field.
  for (const char* text : {"CITY = 'Omsk'", "ADDR.TOWN = 'Omsk'", "NAME.CITY = 'Omsk'", "ADDR.CITY.X = 'Omsk'"}) {
    DSResult rc;
    EXPECT_FALSE(CompileBytes(Blob(text, 0, fields), fields, &rc)) << text;
    EXPECT_EQ(rc, ERR_TYPE_MISMATCH) << text;
  }
}

TEST(CompileExpression, RefusesWhatHasNoOperation) {
  const auto fields = TestFields();
  // Each text is valid syntax and must translate, since Blob expects success. What is refused is
  // the pairing of operator or function with its operand types.
  const char* const texts[] = {
      "NAME = 1",           "NAME + 1 = 'a'", "FLAG > TRUE",    "not NAME",       "NAME and FLAG",
      "BORN + BORN > 1",    "NAME like 1",    "COUNT like 'a'", "NOTE = 'a'",     "NOTE in ('a')",
      "upper(COUNT) = 'A'", "count(*) > 1",   "nosuch(1) = 1",  "COUNT in ('a')", "WIDE < 1",
  };
  for (const char* text : texts) {
    DSResult rc;
    EXPECT_FALSE(CompileBytes(Blob(text, 0, fields), fields, &rc)) << text;
    EXPECT_EQ(rc, ERR_TYPE_MISMATCH) << text;
  }
}

TEST(CompileExpression, RefusesOperatorCodesItDoesNotKnow) {
  const auto fields = TestFields();
  // The operands stay a valid field throughout, so the operator code is the one thing that varies
  // between the rounds.
  for (uint32_t op : {0u, 12u, 15u, 20u, 25u, 29u, 33u, 34u, 38u, 0xFFFFFFFFu}) {
    RawBlob blob;
    const uint16_t root = blob.Node(NODE_BINARY, op, {0, 0});
    blob.Patch(root, 0, blob.Node(NODE_FIELD, OP_FIELD, {1, blob.Name("NAME")}));
    blob.Patch(root, 1, blob.Node(NODE_FIELD, OP_FIELD, {1, blob.Name("NAME")}));
    DSResult rc;
    EXPECT_FALSE(CompileBytes(blob.Bytes(), fields, &rc)) << op;
    EXPECT_EQ(rc, ERR_TYPE_MISMATCH) << op;
  }
}

// The blob is 63 bytes long, yet its total size field is made to say 170 and compilation still
// succeeds. Bounds must therefore come from the length passed in, not from the header.
TEST(CompileExpression, ReadsOnlyNodeStartAndLiteralStart) {
  const auto fields = TestFields();
  std::vector<uint8_t> blob = Blob("name like '%abc%'", foCaseInsensitive, fields);
  blob[0] = 7;     // Version
  blob[2] = 0xAA;  // TotalSize
  blob[4] = 0;     // Reserved
  DSResult rc;
  EXPECT_TRUE(CompileBytes(blob, fields, &rc));
  EXPECT_EQ(rc, DS_OK);
}

// The text mixes a pattern comparison, an IN list, NOT and arithmetic, so the cuts fall in many
// kinds of node. Literals come last in a blob, so even one byte less damages a constant and has to
// be noticed.
TEST(CompileExpression, RefusesEveryTruncationOfABlob) {
  const auto fields = TestFields();
  const std::vector<uint8_t> whole =
      Blob("(NAME like '%a%' or PHONE in ('1', '2')) and not (COUNT + 1 > 2.5)", foCaseInsensitive, fields);
  DSResult rc;
  // Without this the refusals in the loop would prove nothing.
  ASSERT_TRUE(CompileBytes(whole, fields, &rc));
  for (size_t length = 1; length < whole.size(); ++length) {
    // A copy of exactly `length` bytes, so that the sanitizer sees any read
    // beyond them.
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
    EXPECT_FALSE(CompileBytes(part, fields, &rc)) << length;
    EXPECT_EQ(rc, ERR_TYPE_MISMATCH) << length;
  }
}

// A compiler that simply followed offsets would never return from these blobs. Operand offsets
// count from the start of the nodes, so the first node written has offset 0.
TEST(CompileExpression, RefusesNodesThatReferToThemselvesOrTheirAncestors) {
  const auto fields = TestFields();
  std::vector<std::vector<uint8_t>> blobs;
  {
    RawBlob blob;  // NOT whose operand is itself
    // This is the first node, so operand 0 is its own offset.
    blob.Node(NODE_UNARY, OP_NOT, {0});
    blobs.push_back(blob.Bytes());
  }
  {
    RawBlob blob;  // AND whose right operand is an OR whose left operand is the AND
    const uint16_t root = blob.Node(NODE_BINARY, OP_AND, {0, 0});
    const uint16_t inner = blob.Node(NODE_BINARY, OP_OR, {root, root});
    blob.Patch(root, 0, inner);
    blob.Patch(root, 1, inner);
    blobs.push_back(blob.Bytes());
  }
  {
    RawBlob blob;  // an IN list whose chain runs in a circle
    const uint16_t in = blob.Node(NODE_BINARY, OP_IN, {0, 0});
    const uint16_t field = blob.Node(NODE_FIELD, OP_FIELD, {1, blob.Name("NAME")});
    const uint16_t constant = blob.Node(NODE_CONST, OP_CONST, {FT_STRING, 2, blob.Literal(std::string("a\0", 2))});
    // A next offset of 0 ends a chain; the patch below replaces it, so first leads to second and
    // second back to first.
    const uint16_t first = blob.Node(NODE_LISTELEM, OP_LISTELEM, {constant, 0});
    const uint16_t second = blob.Node(NODE_LISTELEM, OP_LISTELEM, {constant, first});
    blob.Patch(first, 1, second);
    blob.Patch(in, 0, field);
    blob.Patch(in, 1, first);
    blobs.push_back(blob.Bytes());
  }
  {
    RawBlob blob;  // an IN list element whose expression is the IN itself
    const uint16_t in = blob.Node(NODE_BINARY, OP_IN, {0, 0});
    const uint16_t field = blob.Node(NODE_FIELD, OP_FIELD, {1, blob.Name("NAME")});
    // Here 0 appears with two meanings: the expression operand holds the offset of the IN node,
    // which is 0 as the first node, while the second operand is 0 to end the chain.
    const uint16_t element = blob.Node(NODE_LISTELEM, OP_LISTELEM, {in, 0});
    blob.Patch(in, 0, field);
    blob.Patch(in, 1, element);
    blobs.push_back(blob.Bytes());
  }
  for (size_t i = 0; i < blobs.size(); ++i) {
    DSResult rc;
    EXPECT_FALSE(CompileBytes(blobs[i], fields, &rc)) << i;
    EXPECT_EQ(rc, ERR_TYPE_MISMATCH) << i;
  }
}

TEST(CompileExpression, RefusesNestingBeyondItsLimitAndSharedNodesThatMultiply) {
  const auto fields = TestFields();
  {
    RawBlob blob;  // NOT NOT ... NOT FLAG, deeper than the limit
    std::vector<uint16_t> nots;
    // Counting from 0 up to and including the limit plus one makes kMaxExpressionDepth + 2 NOT
    // nodes, with the field below them.
    for (uint32_t i = 0; i <= kMaxExpressionDepth + 1; ++i) nots.push_back(blob.Node(NODE_UNARY, OP_NOT, {0}));
    for (size_t i = 0; i + 1 < nots.size(); ++i) blob.Patch(nots[i], 0, nots[i + 1]);
    // FLAG is boolean, so NOT is valid on every level and depth alone is the reason for the
    // refusal.
    blob.Patch(nots.back(), 0, blob.Node(NODE_FIELD, OP_FIELD, {3, blob.Name("FLAG")}));
    DSResult rc;
    EXPECT_FALSE(CompileBytes(blob.Bytes(), fields, &rc));
    EXPECT_EQ(rc, ERR_TYPE_MISMATCH);
  }
  {
    // Each AND uses the next one twice: 2^60 paths through 60 nodes.
    RawBlob blob;
    std::vector<uint16_t> ands;
    // Depth is not what is tested here: chains of 100 ORs compile in the filter text tests. The
    // blob is small and free of cycles, so the compiler must bound the total number of node
    // visits, or it would not finish in any useful time.
    for (int i = 0; i < 60; ++i) ands.push_back(blob.Node(NODE_BINARY, OP_AND, {0, 0}));
    const uint16_t flag = blob.Node(NODE_FIELD, OP_FIELD, {3, blob.Name("FLAG")});
    for (size_t i = 0; i < ands.size(); ++i) {
      // The last AND takes the field for both operands, which ends the chain.
      const uint16_t next = i + 1 < ands.size() ? ands[i + 1] : flag;
      blob.Patch(ands[i], 0, next);
      blob.Patch(ands[i], 1, next);
    }
    DSResult rc;
    EXPECT_FALSE(CompileBytes(blob.Bytes(), fields, &rc));
    EXPECT_EQ(rc, ERR_TYPE_MISMATCH);
  }
}

TEST(CompileExpression, RefusesOffsetsAndSizesBeyondTheBlob) {
  const auto fields = TestFields();
  // The literal area is 8 bytes: "NAME" with its zero at 0 to 4 and "ab" with its zero at 5 to 7.
  // The three arguments replace the offsets and size that would normally come back from Name and
  // Literal.
  auto build = [](uint16_t nameOffset, uint16_t size, uint16_t dataOffset) {
    RawBlob blob;
    const uint16_t eq = blob.Node(NODE_BINARY, OP_EQ, {0, 0});
    blob.Patch(eq, 0, blob.Node(NODE_FIELD, OP_FIELD, {1, nameOffset}));
    blob.Patch(eq, 1, blob.Node(NODE_CONST, OP_CONST, {FT_STRING, size, dataOffset}));
    blob.Name("NAME");
    blob.Literal(std::string("ab\0", 3));
    return blob.Bytes();
  };
  DSResult rc;
  // The true values: name at 0, and 3 bytes of data at 5, ending exactly at 8.
  ASSERT_TRUE(CompileBytes(build(0, 3, 5), fields, &rc));
  // In turn: a name offset outside the blob, a name offset that reads "ab" and finds no such
  // field, a size of 4 from 5 and an offset of 6 with 3 bytes, both ending at 9 and so one byte
  // too far, and the largest 16-bit size.
  for (const auto& blob : {build(200, 3, 5), build(5, 3, 5), build(0, 4, 5), build(0, 3, 6), build(0, 0xFFFF, 0)}) {
    EXPECT_FALSE(CompileBytes(blob, fields, &rc));
    EXPECT_EQ(rc, ERR_TYPE_MISMATCH);
  }
  std::vector<uint8_t> farRoot = build(0, 3, 5);
  // Changing the low byte gives a start of 240, while the whole blob has 56 bytes: 10 of header,
  // 38 of nodes and 8 of literals.
  farRoot[6] = 0xF0;  // NodeStart past the end
  EXPECT_FALSE(CompileBytes(farRoot, fields, &rc));
  // A node operand count that the blob cuts off: only the header of a
  // compare node fits.
  RawBlob cut;
  cut.Node(NODE_COMPARE, OP_EQ, {});
  EXPECT_FALSE(CompileBytes(cut.Bytes(), fields, &rc));
  EXPECT_EQ(rc, ERR_TYPE_MISMATCH);
}

TEST(CompileExpression, ReadsTheFrameOfChecksAndDefaults) {
  const auto fields = TestFields();
  const std::vector<uint8_t> blob = Blob("COUNT > 0", 0, fields);
  // Builds the 9 bytes that precede the blob in checks and defaults: a 32-bit message length, a
  // 32-bit target field and one mark byte. The message follows. Its length counts the terminating
  // zero, so "abc" is stored as 4, but an empty message is 0 with no bytes at all.
  auto framed = [&](const std::string& message, int32_t target, uint8_t mark) {
    const int32_t length = message.empty() ? 0 : static_cast<int32_t>(message.size() + 1);
    std::string frame(reinterpret_cast<const char*>(&length), 4);
    frame.append(reinterpret_cast<const char*>(&target), 4);
    frame.push_back(static_cast<char>(mark));
    if (!message.empty()) frame.append(message.c_str(), message.size() + 1);
    std::vector<uint8_t> bytes(frame.begin(), frame.end());
    bytes.insert(bytes.end(), blob.begin(), blob.end());
    return bytes;
  };
  char text[kMaxMessageChars + 1];
  DSResult rc;
  auto none = CompileBytes(framed("", 0, 0), fields, &rc, EXPR_CHECK);
  ASSERT_EQ(rc, DS_OK);
  GetExpressionMessage(none.get(), text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(GetExpressionTargetField(none.get()), 0u);

  auto longer = CompileBytes(framed(std::string(200, 'm'), 5, 1), fields, &rc, EXPR_CHECK);
  ASSERT_EQ(rc, DS_OK);
  GetExpressionMessage(longer.get(), text);
  // Reading the message cuts it to 126 characters; a long message is no reason to refuse the
  // expression.
  EXPECT_EQ(std::string(text), std::string(126, 'm'));
  EXPECT_EQ(GetExpressionTargetField(longer.get()), 5u);
  EXPECT_TRUE(ExpressionMarksField(longer.get()));

  // The true length is 4; overwriting it with 1000 points far past the end of the bytes.
  std::vector<uint8_t> lying = framed("abc", 0, 0);
  const int32_t tooLong = 1000;
  std::memcpy(lying.data(), &tooLong, 4);
  EXPECT_FALSE(CompileBytes(lying, fields, &rc, EXPR_DEFAULT));
  EXPECT_EQ(rc, ERR_TYPE_MISMATCH);
  // A negative length has to be caught before it is used as a size, where it would turn into a
  // huge unsigned number.
  const int32_t negative = -5;
  std::memcpy(lying.data(), &negative, 4);
  EXPECT_FALSE(CompileBytes(lying, fields, &rc, EXPR_CHECK));
  // An unknown kind is an error of the caller, so it has its own result code, unlike a malformed
  // blob.
  EXPECT_FALSE(CompileBytes(blob, fields, &rc, 3));
  EXPECT_EQ(rc, ERR_INVALID_PARAMETER);
}

TEST(CompileExpression, UsesAtMostThreeArgumentsOfACall) {
  // substring(NAME, 2, 3, NAME, ...) whose fourth element leads back to the
  // first: reading stops after three, and the call is substring(NAME, 2, 3).
  const auto fields = TestFields();
  RawBlob blob;
  // The mixed case also shows that function names are matched without regard to case.
  const uint16_t call = blob.Node(NODE_FUNC, OP_FUNC, {blob.Name("SubString"), 0});
  const int32_t two = 2;
  const int32_t three = 3;
  const uint16_t arguments[4] = {
      blob.Node(NODE_FIELD, OP_FIELD, {1, blob.Name("NAME")}),
      blob.Node(NODE_CONST, OP_CONST, {FT_INT32, 4, blob.Literal(std::string(reinterpret_cast<const char*>(&two), 4))}),
      blob.Node(NODE_CONST, OP_CONST,
                {FT_INT32, 4, blob.Literal(std::string(reinterpret_cast<const char*>(&three), 4))}),
      blob.Node(NODE_FIELD, OP_FIELD, {1, blob.Name("NAME")}),
  };
  std::vector<uint16_t> elements;
  for (uint16_t argument : arguments) elements.push_back(blob.Node(NODE_LISTELEM, OP_LISTELEM, {argument, 0}));
  for (int i = 0; i < 3; ++i) blob.Patch(elements[i], 1, elements[i + 1]);
  // Closes the chain into a ring: elements 0, 1, 2, 3 and back to 0. Following it to its end would
  // never finish.
  blob.Patch(elements[3], 1, elements[0]);
  blob.Patch(call, 1, elements[0]);
  DSResult rc;
  auto e = CompileBytes(blob.Bytes(), fields, &rc);
  ASSERT_EQ(rc, DS_OK);
  TestRecord record(fields);
  record.Set(testing::kName, std::string("abcdef"));
  // The result is a string rather than a truth value, so the return value is ignored and the
  // string is fetched afterwards.
  EvaluateExpression(e.get(), record.data());
  const uint8_t* value;
  size_t size;
  GetExpressionValue(e.get(), &value, &size);
  ASSERT_NE(value, nullptr);
  // Positions count from 1: three characters from position 2 of "abcdef" are "bcd".
  EXPECT_STREQ(reinterpret_cast<const char*>(value), "bcd");
}

}  // namespace
}  // namespace ds
