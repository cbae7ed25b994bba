/*
 * Checks how BuildColumnList flattens the field descriptions of one level into columns, and where
 * each column's two state bits lie. Tests build LevelField lists from type words and compare
 * either the description index each column refers to, taken by Shown, or the result code. ADTs and
 * arrays take a column of their own before their contents, and a column budget bounds the
 * expansion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/column_list.h"
#include "packet/packet_format.h"

namespace ds {
namespace {

constexpr uint32_t kInt = 0x00010004;
// The low 16 bits count direct children only: in "ADT holding an array" the ADT has 2, although
// five descriptions follow it.
constexpr uint32_t Adt(uint32_t children) { return 0x010C0000 | children; }
// The element is described once, however many elements there are, so one description can give many
// columns.
constexpr uint32_t Array(uint32_t elements) { return 0x030D0000 | elements; }
constexpr uint32_t kNested = 0x050E0002;

// The description each column shows, in column order.
std::vector<uint32_t> Shown(const std::vector<PacketColumn>& columns) {
  std::vector<uint32_t> shown;
  for (const PacketColumn& column : columns) shown.push_back(column.fieldIndex);
  return shown;
}

TEST(ColumnList, AdtsAndArraysExpandInDescriptionOrder) {
  struct Case {
    const char* what;
    std::vector<uint32_t> types;
    std::vector<uint32_t> shown;
  };
  // For "array of arrays" the outer array is column 0, and its element, the inner array with two
  // integers (1, 2, 2), comes twice. With 0 elements the element's description is still skipped,
  // so the next column shows description 2.
  const Case cases[] = {
      {"simple fields", {kInt, kInt}, {0, 1}},
      {"ADT", {Adt(2), kInt, kInt, kInt}, {0, 1, 2, 3}},
      {"array of 3", {Array(3), kInt, kInt}, {0, 1, 1, 1, 2}},
      {"array of ADT", {Array(2), Adt(2), kInt, kInt}, {0, 1, 2, 3, 1, 2, 3}},
      {"ADT holding an array", {Adt(2), kInt, Array(2), Adt(2), kInt, kInt}, {0, 1, 2, 3, 4, 5, 3, 4, 5}},
      {"array of arrays", {Array(2), Array(2), kInt}, {0, 1, 2, 2, 1, 2, 2}},
      {"array of 0", {Array(0), kInt, kInt}, {0, 2}},
      {"nested field is one column", {kInt, kNested, kInt}, {0, 1, 2}},
      {"empty ADT", {Adt(0), kInt}, {0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<LevelField> fields;
    for (uint32_t type : c.types) fields.push_back({type, -1});
    std::vector<PacketColumn> columns;
    ASSERT_EQ(BuildColumnList(fields, 1000, &columns), DS_OK) << c.what;
    EXPECT_EQ(Shown(columns), c.shown) << c.what;
  }
}

TEST(ColumnList, StateBitsTwoPerColumn) {
  std::vector<LevelField> fields(6, LevelField{kInt, -1});
  fields[5] = {kNested, 3};
  std::vector<PacketColumn> columns;
  ASSERT_EQ(BuildColumnList(fields, 1000, &columns), DS_OK);
  // Six columns need 12 bits, so 2 bytes. Column i uses byte i / 4 and the bit pair starting at 2
  // * (i % 4): column 3 gets 0x40 and 0x80 of byte 0, column 4 starts byte 1.
  EXPECT_EQ(StateByteCount(columns.size()), 2u);
  EXPECT_EQ(columns[3].stateByte, 0u);
  EXPECT_EQ(columns[3].blankBit, 0x40);
  EXPECT_EQ(columns[3].unchangedBit, 0x80);
  EXPECT_EQ(columns[4].stateByte, 1u);
  EXPECT_EQ(columns[4].blankBit, 0x01);
  EXPECT_EQ(columns[5].childLevel, 3);
  EXPECT_EQ(columns[4].childLevel, -1);
  EXPECT_EQ(StateByteCount(0), 0u);
  EXPECT_EQ(StateByteCount(4), 1u);
}

TEST(ColumnList, StructuresThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint32_t> types;
    size_t budget;
    DSResult rc;
  };
  // Array(10) with an integer makes 1 + 10 = 11 columns, so a budget of 11 passes and 10 fails.
  // The three nested arrays of 65535 would need about 2.8e14 columns, so they must be refused
  // before the columns are stored.
  const Case cases[] = {
      {"ADT short of sub-fields", {Adt(3), kInt}, 1000, ERR_PACKET_MISMATCH},
      {"array without element", {kInt, Array(2)}, 1000, ERR_PACKET_MISMATCH},
      {"over the budget", {Array(10), kInt}, 10, ERR_PACKET_MISMATCH},
      {"within the budget", {Array(10), kInt}, 11, DS_OK},
      {"more than a level holds", {Array(0xFFFF), Array(0xFFFF), Array(0xFFFF), kInt}, 1u << 30, ERR_PACKET_MISMATCH},
      {"type not carried", {0x00160004}, 1000, ERR_INVALID_FIELD_TYPE},
  };
  for (const Case& c : cases) {
    std::vector<LevelField> fields;
    for (uint32_t type : c.types) fields.push_back({type, -1});
    std::vector<PacketColumn> columns;
    EXPECT_EQ(BuildColumnList(fields, c.budget, &columns), c.rc) << c.what;
  }
}

// A chain of ADTs as deep as a level can be does not recurse.
TEST(ColumnList, DeepAdtChain) {
  std::vector<LevelField> fields(60000, LevelField{Adt(1), -1});
  // Each Adt(1) takes the next description as its child, so the last one must be simple or the
  // chain would be a field short.
  fields.back() = {kInt, -1};
  std::vector<PacketColumn> columns;
  ASSERT_EQ(BuildColumnList(fields, kMaxLevelColumns, &columns), DS_OK);
  EXPECT_EQ(columns.size(), 60000u);
}

}  // namespace
}  // namespace ds
