// The byte form of an expression as it reaches the engine: a 10-byte header,
// a node area and a literal area. Nodes refer to one another by u16 offsets
// from the node area and to names and constant data by u16 offsets from the
// literal area; all integers are little-endian. Check constraints and default
// values carry a frame (message, target field) ahead of the blob.
#pragma once

#include <cstdint>

#include "base/unaligned.h"

namespace ds {

// Header: Version, TotalSize, Reserved, NodeStart, LiteralStart (u16 each).
// Only NodeStart and LiteralStart are read; producers write the others.
inline constexpr uint32_t kExprHeaderSize = 10;
inline constexpr uint16_t kExprVersion = 2;
inline constexpr uint16_t kExprReserved = 0xFFFF;
inline constexpr uint32_t kExprNodeStartOffset = 6;
inline constexpr uint32_t kExprLiteralStartOffset = 8;

// A node: u32 class, u32 operator, then its u16 operands.
inline constexpr uint32_t kNodeHeaderSize = 8;

enum NodeClass : uint32_t {
  NODE_UNARY = 1,
  NODE_BINARY = 2,
  NODE_COMPARE = 3,
  NODE_FIELD = 4,
  NODE_CONST = 5,
  NODE_FUNC = 10,
  NODE_LISTELEM = 11,
};

enum ExprOperator : uint32_t {
  OP_ISNULL = 1,
  OP_NOTNULL = 2,
  OP_EQ = 3,
  OP_NE = 4,
  OP_GT = 5,
  OP_LT = 6,
  OP_GE = 7,
  OP_LE = 8,
  OP_NOT = 9,
  OP_AND = 10,
  OP_OR = 11,
  OP_FIELD = 13,
  OP_CONST = 14,
  OP_ADD = 16,
  OP_SUB = 17,
  OP_MUL = 18,
  OP_DIV = 19,
  OP_LIKE = 30,
  OP_IN = 31,
  OP_LIST = 32,
  OP_FUNC = 35,
  OP_LISTELEM = 36,
  OP_ASSIGN = 37,
};

// Operand counts of each node shape.
inline constexpr uint32_t kUnaryOperands = 1;
inline constexpr uint32_t kBinaryOperands = 2;
inline constexpr uint32_t kCompareOperands = 4;
inline constexpr uint32_t kFieldOperands = 2;
inline constexpr uint32_t kConstOperands = 3;
inline constexpr uint32_t kFuncOperands = 2;
inline constexpr uint32_t kListElemOperands = 2;
inline constexpr uint32_t kPackedListOperands = 5;

// The kinds of expression a caller hands over.
enum ExpressionKind : uint32_t {
  EXPR_FILTER = 0,   // the blob alone
  EXPR_CHECK = 1,    // frame, then the blob: must hold for a record to be accepted
  EXPR_DEFAULT = 2,  // frame, then the blob: the value is the target field's default
};

// ExpressionFrame: i32 MessageLength (L, NUL included; 0 for none), i32
// TargetField, u8 MarkField, L bytes of message; the blob follows.
inline constexpr uint32_t kFrameSize = 9;
inline constexpr uint32_t kMaxMessageChars = 126;

// Calls use at most this many arguments; further list elements are ignored.
inline constexpr uint32_t kMaxCallArguments = 3;

// Producers cut string constants to this many characters.
inline constexpr uint32_t kMaxStringConstant = 255;

}  // namespace ds
