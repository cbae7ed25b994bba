// The compiled form of an expression: value slots, a flat program of typed
// instructions and the bytes they work in. Internal to the expression
// engine; callers use expression.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expr/expression.h"
#include "expr/like_matcher.h"


namespace ds {

class Collation;

// Where one value lives: in the record being evaluated (a field, read in
// place) or in the expression's own bytes (a constant or a result, its null
// flag right after its value).
struct ValueSlot {
  bool inRecord = false;
  bool hasNullFlag = false;
  bool isConstant = false;
  uint32_t dataOffset = 0;
  uint32_t nullOffset = 0;
  uint32_t size = 0;
  uint32_t type = 0;
  int32_t precision = 0;  // BCD
  int32_t scale = 0;
  uint32_t sourceField = 0;  // 1-based field the value derives from; 0 for a constant
};

// The typed operations chosen at compilation.
enum class Operation : uint8_t {
  kIsNull,
  kNotNull,
  kNot,
  kAnd,
  kOr,
  kCompareString,
  kCompareWide,
  kCompareInt16,
  kCompareInt32,  // also dates and times
  kCompareInt64,
  kCompareFloat,  // also timestamps
  kCompareSqlTimestamp,
  kCompareBoolean,
  kCompareBytes,
  kConcatenate,
  kArithmeticInt16,
  kArithmeticInt32,
  kArithmeticInt64,
  kArithmeticFloat,
  kDateDifference,
  kTimeDifference,
  kTimestampDifference,
  kSqlTimestampDifference,
  kDatePlusDays,
  kTimePlusHours,
  kTimestampPlusDays,
  kSqlTimestampPlusDays,
  kLikeString,
  kLikeBlob,
  kIn,
  kAssign,
  // Conversions.
  kIntegerToFloat,
  kBcdToFloat,
  kFloatToInteger,
  kFloatToBcd,
  kDateToTimestamp,
  kTimestampToDate,
  kTimestampToTime,
  kDateToSqlTimestamp,
  kSqlTimestampToDate,
  kSqlTimestampToTime,
  kStringToWide,
};

// One IN list member: the tested value and the element, both converted to
// one type.
struct InMember {
  uint32_t tested;
  uint32_t element;
};

struct Instruction {
  Operation operation;
  uint32_t op = 0;  // the blob operator, for comparisons and arithmetic
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t left = kNone;
  uint32_t right = kNone;
  uint32_t result = kNone;
  bool caseInsensitive = false;
  uint32_t partialLength = 0;
  bool leftIsField = false;
  bool fixedChar = false;  // the left operand derives from a FixedChar string field
  std::vector<InMember> members;
  const Collation* collation = nullptr;  // string comparisons, IN of strings
  std::unique_ptr<LikeMatcher> like;    // LIKE: compiled once for a constant pattern
  bool likeConstant = false;
};

class CompiledExpression {
 public:
  std::vector<ValueSlot> slots;
  std::vector<Instruction> program;
  std::vector<uint8_t> bytes;  // constants and results
  uint32_t resultSlot = 0;
  uint32_t locale = 0;
  BlobValueSource* blobs = nullptr;
  std::string message;
  uint32_t targetField = 0;
  bool markField = false;
  const uint8_t* record = nullptr;  // during an evaluation
};

}  // namespace ds
