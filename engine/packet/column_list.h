// The columns of one level of a packet. Row values are laid out by column:
// every field description yields a column, an ADT's sub-fields follow its own
// column, and an array field repeats the columns of its element once per
// element. Writer and reader build the same list from the same descriptions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result_codes.h"
#include "packet/value_format.h"

namespace ds {

// One field description of a level, as far as columns need it.
struct LevelField {
  uint32_t typeWord = 0;
  int childLevel = -1;  // a nested dataset field: the level of its rows
};

struct PacketColumn {
  uint32_t fieldIndex = 0;  // the description shown, within the level
  uint32_t typeWord = 0;
  ValueFormat format;
  uint32_t stateByte = 0;  // state bits: byte j / 4 of the row's state bytes
  uint8_t blankBit = 0;
  uint8_t unchangedBit = 0;
  int childLevel = -1;
};

// A level's columns are numbered like the expanded fields of one dataset,
// which u16 field numbers bound.
inline constexpr uint32_t kMaxLevelColumns = 65535;

// Bytes of state bits in a row of `columnCount` columns.
inline constexpr uint32_t StateByteCount(size_t columnCount) { return static_cast<uint32_t>((columnCount + 3) / 4); }

// Builds the column list of a level from its descriptions, in order. At most
// `budget` columns (and kMaxLevelColumns) may be made. ERR_PACKET_MISMATCH
// when an ADT or array claims more descriptions than follow it, or the list
// would be too long; ERR_INVALID_FIELD_TYPE for a type that cannot be carried.
DSResult BuildColumnList(std::span<const LevelField> fields, size_t budget, std::vector<PacketColumn>* columns);

}  // namespace ds
