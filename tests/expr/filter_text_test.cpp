/*
 * Checks the translation of filter text into expression blobs, mostly by comparing bytes. One blob
 * is spelled out in full; others are compared with an equivalent text, with a blob built through
 * RawBlob, or by their root node and literal area. The remaining tests cover refused text: a
 * failure must leave an empty blob, a message and a position counted from 1. Limits on nesting and
 * constant length are tested from both sides, so that what is translated also compiles or is
 * carried whole.
 */
#include "expr/filter_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/expression_format.h"
#include "expr_fixture.h"
#include "raw_blob.h"

namespace ds {
namespace {

using testing::Blob;
using testing::CompileBytes;
using testing::RawBlob;
using testing::TestFields;

TEST(FilterText, ThePhoneBookSearchesGiveTheDocumentedBlobs) {
  const auto fields = TestFields();
  const std::vector<uint8_t> byName = {
      0x02, 0x00, 0x3F, 0x00, 0xFF, 0xFF, 0x0A, 0x00, 0x34, 0x00,                          // header
      0x03, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00,                                      // compare, LIKE
      0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x1C, 0x00,                                      // case 1, partial 0, 16, 28
      0x04, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,              // field 1, name at 0
      0x05, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x05, 0x00,  // string, 6 bytes, at 5
      'n',  'a',  'm',  'e',  0x00, '%',  'a',  'b',  'c',  '%',  0x00};
  // The parts add up: header 10, compare node 16, field node 12, constant node 14 and literals 11.
  ASSERT_EQ(byName.size(), 63u);
  EXPECT_EQ(Blob("name like '%abc%'", foCaseInsensitive, fields), byName);

  // The name is one letter longer. The nodes keep their sizes, so the literals still start at 52,
  // and just the total and the offset of the constant's data grow by one.
  std::vector<uint8_t> byPhone = Blob("phone like '%abc%'", foCaseInsensitive, fields);
  ASSERT_EQ(byPhone.size(), 64u);
  EXPECT_EQ(byPhone[2], 64);  // TotalSize
  EXPECT_EQ(byPhone[8], 52);  // LiteralStart
  // Header 10, compare node 16 and the field node's class and operator, 8, put the field number at
  // 34.
  EXPECT_EQ(byPhone[34], 2);  // field number 2
  EXPECT_EQ(byPhone[50], 6);  // data at literal offset 6
  // The explicit length 12 is needed because the text contains zero bytes.
  EXPECT_EQ(std::string(byPhone.begin() + 52, byPhone.end()), std::string("phone\0%abc%\0", 12));
}

// Each pair must give identical bytes, which fixes the order of nodes as well as their meaning. A
// constant on the left is moved to the right and the operator mirrored, a bare boolean field
// becomes a comparison with false, AND binds tighter than OR, and sums group from the left. The
// names a, b and c are not in the table: unknown names are left for the compiler to refuse.
TEST(FilterText, FollowsTheProducerRules) {
  const auto fields = TestFields();
  struct Case {
    const char* text;
    uint32_t options;
    const char* same;  // a text that must give the same blob
    uint32_t sameOptions;
  } cases[] = {
      {"'abc' < NAME", 0, "NAME > 'abc'", 0},
      {"'abc' >= NAME", 0, "NAME <= 'abc'", 0},
      {"5 = COUNT", 0, "COUNT = 5", 0},
      {"NAME = NULL", 0, "NAME IS NULL", 0},
      {"NAME <> NULL", 0, "NAME is not null", 0},
      {"FLAG", 0, "FLAG <> false", 0},
      {"not FLAG or FLAG and FLAG", 0, "NOT (FLAG <> FALSE) OR ((FLAG <> FALSE) AND (FLAG <> FALSE))", 0},
      {"a = 1 OR b = 2 AND c = 3", 0, "a = 1 or (b = 2 and c = 3)", 0},
      {"COUNT + 2 * 3 - 1 = 0", 0, "((COUNT + (2 * 3)) - 1) = 0", 0},
      {"NAME LiKe 'a%'", 0, "NAME like 'a%'", 0},
      {"NAME = 'it''s'", 0, "NAME = 'it''s'", 0},
      {"COUNT(*) > 1", 0, "count(*) > 1", 0},
      {"  NAME  =  'x'  ", 0, "NAME='x'", 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> a = Blob(c.text, c.options, fields);
    std::vector<uint8_t> b = Blob(c.same, c.sameOptions, fields);
    if (std::string(c.text).find("COUNT(*)") != std::string::npos) {
      // The function's name is its text as written; only the case differs.
      ASSERT_EQ(a.size(), b.size()) << c.text;
      continue;
    }
    EXPECT_EQ(a, b) << c.text << " vs " << c.same;
  }
}

// The class, case flag and partial length of the root of a translated blob.
struct Root {
  uint32_t nodeClass;
  uint32_t op;
  uint16_t caseFlag;
  uint16_t partial;
};

Root RootOf(const std::vector<uint8_t>& blob) {
  // The root is the first node, right behind the 10 byte header, with its class at 10 and its
  // operator at 14.
  Root root{LoadU32(&blob[10]), LoadU32(&blob[14]), 0, 0};
  // In a compare node the first two operands are the case flag and partial length. In a binary
  // node the same bytes are child offsets, so they are not read and both members stay 0.
  if (root.nodeClass == NODE_COMPARE) {
    root.caseFlag = LoadU16(&blob[18]);
    root.partial = LoadU16(&blob[20]);
  }
  return root;
}

// A compare node is written when the case flag or a partial length is needed, or for LIKE;
// otherwise a binary node is enough. A final star counts as partial only with =, <> or like and
// with something before it: 'ab*' gives length 2 and loses the star, while '*' alone and > 'ab*'
// keep it as text.
TEST(FilterText, OptionsDecideCaseAndPartialComparison) {
  const auto fields = TestFields();
  struct Case {
    const char* text;
    uint32_t options;
    Root root;
    const char* constant;  // the string constant as written into the blob
  } cases[] = {
      {"NAME = 'ab*'", 0, {NODE_COMPARE, OP_EQ, 0, 2}, "ab"},
      {"NAME = 'ab*'", foNoPartialCompare, {NODE_BINARY, OP_EQ, 0, 0}, "ab*"},
      {"NAME = 'ab*'", foCaseInsensitive, {NODE_COMPARE, OP_EQ, 1, 2}, "ab"},
      {"NAME = 'ab*'", foCaseInsensitive | foNoPartialCompare, {NODE_COMPARE, OP_EQ, 1, 0}, "ab*"},
      {"NAME <> 'abc'", foCaseInsensitive, {NODE_COMPARE, OP_NE, 1, 0}, "abc"},
      {"NAME like 'a%*'", 0, {NODE_COMPARE, OP_LIKE, 0, 2}, "a%"},
      {"NAME = '*'", 0, {NODE_BINARY, OP_EQ, 0, 0}, "*"},
      {"NAME > 'ab*'", foCaseInsensitive, {NODE_BINARY, OP_GT, 0, 0}, "ab*"},
      {"'ab*' = NAME", 0, {NODE_COMPARE, OP_EQ, 0, 2}, "ab"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> blob = Blob(c.text, c.options, fields);
    const Root root = RootOf(blob);
    EXPECT_EQ(root.nodeClass, c.root.nodeClass) << c.text << " " << c.options;
    EXPECT_EQ(root.op, c.root.op) << c.text;
    EXPECT_EQ(root.caseFlag, c.root.caseFlag) << c.text << " " << c.options;
    EXPECT_EQ(root.partial, c.root.partial) << c.text << " " << c.options;
    const std::string literals(blob.begin() + LoadU16(&blob[8]), blob.end());
    // The literal area must hold exactly the field name and the constant, each with its zero, so a
    // leftover star would show here.
    EXPECT_EQ(literals, std::string("NAME") + '\0' + c.constant + '\0') << c.text << " " << c.options;
  }
}

TEST(FilterText, WritesListsAndCallsAsChains) {
  // The comparison is byte for byte, so nodes and literals must be added in the translator's
  // order: the IN, its field, then each list element followed by its constant.
  RawBlob expected;
  const uint16_t in = expected.Node(NODE_BINARY, OP_IN, {0, 0});
  expected.Patch(in, 0, expected.Node(NODE_FIELD, OP_FIELD, {5, expected.Name("COUNT")}));
  const uint16_t first = expected.Node(NODE_LISTELEM, OP_LISTELEM, {0, 0});
  expected.Patch(in, 1, first);
  const int32_t one = 1;
  const int32_t two = 2;
  expected.Patch(
      first, 0,
      expected.Node(NODE_CONST, OP_CONST, {FT_INT32, 4, expected.Literal(std::string((const char*)&one, 4))}));
  const uint16_t second = expected.Node(NODE_LISTELEM, OP_LISTELEM, {0, 0});
  // Links the first element to the second, whose own next offset stays 0 and ends the list.
  expected.Patch(first, 1, second);
  expected.Patch(
      second, 0,
      expected.Node(NODE_CONST, OP_CONST, {FT_INT32, 4, expected.Literal(std::string((const char*)&two, 4))}));
  EXPECT_EQ(Blob("COUNT in (1, 2)", 0, TestFields()), expected.Bytes());

  RawBlob call;
  const uint16_t compare = call.Node(NODE_BINARY, OP_GT, {0, 0});
  // The star is part of the function's name, so the argument chain is 0, meaning no arguments.
  const uint16_t function = call.Node(NODE_FUNC, OP_FUNC, {call.Name("COUNT(*)"), 0});
  call.Patch(compare, 0, function);
  call.Patch(compare, 1,
             call.Node(NODE_CONST, OP_CONST, {FT_INT32, 4, call.Literal(std::string((const char*)&one, 4))}));
  EXPECT_EQ(Blob("count(*) > 1", 0, TestFields()), call.Bytes());
}

// Text that ends too early is reported one past its last character: "name like" has 9 and gives
// 10. An unclosed string is reported at its opening quote, so "name like '%ab" gives 11.
TEST(FilterText, TextItCannotReadGivesAMessageWithItsPosition) {
  struct Case {
    const char* text;
    size_t position;
  } cases[] = {
      {"name like", 10},
      {"name like '%ab", 11},
      {"(name = 'a'", 12},
      {"name = 'a')", 11},
      {"name > NULL", 8},
      {"name = # 1", 8},
      {"", 1},
      {"name = 'a' and", 15},
      {"- name = 1", 3},
      {"name in 1", 9},
      {"sum(*) > 1", 5},
      {"12abc = 1", 1},
      {"[name = 1", 1},
  };
  for (const Case& c : cases) {
    // Starts non-empty to show that a failed translation clears the output.
    std::vector<uint8_t> blob = {1};
    FilterTextError error;
    EXPECT_FALSE(TranslateFilterText(c.text, 0, TestFields(), &blob, &error)) << c.text;
    EXPECT_TRUE(blob.empty()) << c.text;
    EXPECT_EQ(error.position, c.position) << c.text << ": " << error.message;
    EXPECT_FALSE(error.message.empty()) << c.text;
  }
  // Nesting and length have limits well inside what the engine compiles.
  std::vector<uint8_t> blob;
  FilterTextError error;
  EXPECT_FALSE(TranslateFilterText(std::string(5000, '(') + "1" + std::string(5000, ')'), 0, {}, &blob, &error));
  // A flat sum has no brackets, so this reaches the limit through length alone.
  std::string sum = "1";
  for (int i = 0; i < 20000; ++i) sum += "+1";
  EXPECT_FALSE(TranslateFilterText(sum, 0, {}, &blob, &error));

  // A long chain of ORs nests one level per operator: what the engine could
  // not compile is refused here, with a message; a shorter one compiles.
  for (int terms : {100, 300}) {
    std::string chain = "name = 'x'";
    for (int i = 1; i < terms; ++i) chain += " or name = 'x'";
    // With 100 terms the text translates, with 300 it is refused.
    const bool translated = TranslateFilterText(chain, 0, TestFields(), &blob, &error);
    EXPECT_EQ(translated, terms == 100) << terms << ": " << error.message;
    if (translated) {
      DSResult rc = 0;
      // Only the result code is wanted; the expression is dropped at once.
      CompileBytes(blob, TestFields(), &rc);
      EXPECT_EQ(rc, DS_OK) << terms;
    }
  }
}

// A string constant longer than a compiled constant holds was cut to 255
// characters, so "name like '%%%…%z'" found every row; it is refused at its
// position, and one of 255 characters is carried whole.
TEST(FilterText, LongStringConstantsAreRefusedNotCut) {
  const struct {
    std::string text;
    size_t position;
  } refused[] = {
      {"name like '" + std::string(255, '%') + "z'", 11},
      {"name = '" + std::string(300, 'a') + "'", 8},
      {"name in ('b', '" + std::string(256, 'a') + "')", 15},
  };
  for (const auto& c : refused) {
    std::vector<uint8_t> blob;
    FilterTextError error;
    EXPECT_FALSE(TranslateFilterText(c.text, 0, TestFields(), &blob, &error)) << c.text.substr(0, 20);
    EXPECT_EQ(error.position, c.position) << error.message;
    // The message must name the limit, so that a user can tell what to shorten.
    EXPECT_NE(error.message.find("255"), std::string::npos) << error.message;
  }
  const std::string longest(255, 'a');
  std::vector<uint8_t> blob;
  FilterTextError error;
  ASSERT_TRUE(TranslateFilterText("name = '" + longest + "'", 0, TestFields(), &blob, &error)) << error.message;
  const std::string bytes(blob.begin(), blob.end());
  // Looking for the terminating zero as well shows that the constant ends where it should.
  EXPECT_NE(bytes.find(longest + '\0'), std::string::npos);
}

// IN lists nested in IN lists recursed without limit: 2 500 levels overflowed
// the stack. Each list is a level of nesting, so deep ones are refused with a
// message and shallow ones translate.
TEST(FilterText, InListsCountAsNesting) {
  // The largest depth also shows that the parser gives up at its limit rather than descending
  // through the whole text first.
  for (int depth : {20, 2500, 100000}) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "name in (";
    text += "'a'" + std::string(depth, ')');
    std::vector<uint8_t> blob;
    FilterTextError error;
    const bool translated = TranslateFilterText(text, 0, TestFields(), &blob, &error);
    EXPECT_EQ(translated, depth == 20) << depth << ": " << error.message;
    if (!translated) {
      // The exact message is compared, so a refusal for another reason would not pass.
      EXPECT_EQ(error.message, "expression nested too deeply");
    }
  }
}

}  // namespace
}  // namespace ds
