// The compiled form of an expression: value slots, a flat program of typed
// instructions and the bytes they work in. Internal to the expression
// engine; callers use expression.h and aggregate.h.
//
// An aggregate expression has two programs: MainProgram (`program`) holds the
// aggregate instructions and everything inside their arguments and runs once
// per record that joins or leaves a group; FinalProgram (`finalProgram`)
// holds what lies outside every aggregate (the * 2 of sum(x) * 2) and runs
// when a group's value is read. Aggregate results live in the group's
// workspace, which the caller owns, rather than in the expression's bytes.
#pragma once

#include <cstddef>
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
  bool inWorkspace = false;  // an aggregate's accumulator, in the group's workspace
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
  // Built-in functions.
  kCopy,  // Date of a date, Time of a time
  kUpper,
  kLower,
  kTrimBoth,
  kTrimLeading,
  kTrimTrailing,
  kSubstring,
  kYear,
  kMonth,
  kDay,
  kHour,
  kMinute,
  kSecond,
  kGetDate,
  kGetSqlDate,
  // An aggregate step: the instruction's `aggregate` says which.
  kAggregate,
};

// The accumulator of an aggregate function, chosen by the function and its
// argument's type. The numbers are those the engine has always used for them.
enum AggregateKind : uint8_t {
  AGG_NONE = 0,
  AGG_SUM_INT16 = 1,
  AGG_SUM_INT32 = 2,
  AGG_SUM_FLOAT = 3,
  AGG_SUM_BCD = 4,
  AGG_AVG_INT16 = 5,
  AGG_AVG_INT32 = 6,
  AGG_AVG_FLOAT = 7,  // also timestamps
  AGG_AVG_BCD = 8,
  AGG_AVG_DATE_TIME = 9,
  AGG_MIN_STRING = 10,
  AGG_MIN_INT16 = 11,
  AGG_MIN_INT32 = 12,  // also dates and times
  AGG_MIN_FLOAT = 13,  // also timestamps
  AGG_MIN_BCD = 14,
  AGG_COUNT = 15,
  AGG_COUNT_ALL = 16,
  AGG_MAX_STRING = 17,
  AGG_MAX_INT16 = 18,
  AGG_MAX_INT32 = 19,
  AGG_MAX_FLOAT = 20,
  AGG_MAX_BCD = 21,
  AGG_MIN_WIDE = 22,
  AGG_MAX_WIDE = 23,
  AGG_MIN_SQL_TIMESTAMP = 24,
  AGG_MAX_SQL_TIMESTAMP = 25,
  AGG_AVG_SQL_TIMESTAMP = 26,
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
  uint32_t third = kNone;  // substring's length
  uint32_t result = kNone;
  AggregateKind aggregate = AGG_NONE;
  bool caseInsensitive = false;
  uint32_t partialLength = 0;
  bool leftIsField = false;
  bool fixedChar = false;  // the left operand derives from a FixedChar string field
  std::vector<InMember> members;
  const Collation* collation = nullptr;  // string comparisons, IN of strings
  std::unique_ptr<LikeMatcher> like;     // LIKE: compiled once for a constant pattern
  bool likeConstant = false;
};

class CompiledExpression {
 public:
  std::vector<ValueSlot> slots;
  std::vector<Instruction> program;       // MainProgram
  std::vector<Instruction> finalProgram;  // aggregates only: what lies outside every aggregate
  std::vector<uint8_t> bytes;             // constants and results
  uint32_t resultSlot = 0;
  uint32_t locale = 0;
  BlobValueSource* blobs = nullptr;
  std::string message;
  uint32_t targetField = 0;
  bool markField = false;
  const uint8_t* record = nullptr;     // during an evaluation
  bool aggregates = false;             // compiled by CompileAggregate
  uint32_t workspaceSize = 0;          // aggregates: bytes of all accumulators
  const uint8_t* workspace = nullptr;  // aggregates: the group's workspace, during a step or a read
};

// Where the bytes of `slot` start during an evaluation.
inline const uint8_t* SlotBase(const CompiledExpression& e, const ValueSlot& slot) {
  if (slot.inRecord) return e.record;
  if (slot.inWorkspace) return e.workspace;
  return e.bytes.data();
}

// Compiles `length` bytes of kind `kind` into *expression. With `aggregates`
// the aggregate functions are accepted, a field outside every aggregate is
// not, and the instructions outside the aggregates go to FinalProgram.
DSResult CompileBlob(uint32_t kind, const void* bytes, size_t length, const ExpressionSchema& schema, bool aggregates,
                     ExpressionPtr* expression);

// Runs one instruction that is not an aggregate step, over e.record and
// e.workspace.
void RunInstruction(CompiledExpression& e, Instruction& instruction);

}  // namespace ds
