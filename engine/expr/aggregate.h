// Aggregate expressions: sum, min, max, avg, count and count(*) over groups
// of records, kept up to date as records join and leave a group, so that a
// group's value can be read at any time without a scan.
//
// An aggregate expression is an expression blob (kind EXPR_FILTER) compiled
// with CompileAggregate. Every field it names must lie inside the argument of
// an aggregate function (sum(PRICE * QTY) * 2, not PRICE + sum(QTY)), and no
// aggregate may call another. Its accumulators form one AggregateWorkspace;
// the caller keeps one GroupBlock per group:
//
//   offset 0  i32 record count: records accumulated and not removed
//   offset 4  i32 state: kGroupValid (1), kGroupRecompute (3) in the low
//             byte; anything else (a block zeroed for a reset) is left alone
//             until restarted. Bit kGroupAccumulated tells that a record
//             was accumulated since the group started: a group whose
//             records have all left reads its values (count 0), one that
//             never had any reads null.
//   offset 8  the workspace, workspaceSize bytes
//
// For each aggregate function in the order they appear, the workspace holds
// its value (the result type's size), the value's null-flag byte, a u32
// count of the null arguments met, and for the average of dates or times an
// f64 running sum.
//
// Which accumulator a function gets depends on its argument's type:
// sum of int16, int32 and float gives a float, of a BCD a BCD of the
// argument's precision and scale; avg likewise (a float, a timestamp for
// timestamps, the argument's type for BCD, dates, times and SQL timestamps);
// min and max take strings, wide strings, int16, int32, float, BCD and the
// four temporal types and give the argument's type; count takes anything and
// counts non-null values; count(*) counts records. Other argument types are
// refused with ERR_TYPE_MISMATCH.
//
// Thread safety: a compiled aggregate holds the state of one step (the
// record, intermediate results), so it serves one call at a time; the owner
// (the aggregate manager, under the dataset's lock) serialises them. Group
// blocks belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result_codes.h"
#include "expr/expression.h"

namespace ds {

inline constexpr size_t kGroupBlockHeaderSize = 8;  // record count and state
inline constexpr int32_t kGroupValid = 1;
inline constexpr int32_t kGroupRecompute = 3;
inline constexpr int32_t kGroupStateMask = 0xFF;
inline constexpr int32_t kGroupAccumulated = 0x100;

// Bytes an accumulator takes beyond its value: the null flag and the null
// count.
inline constexpr uint32_t kAccumulatorExtraBytes = 5;

// An aggregate expression whose accumulators would need more workspace than
// this is refused with ERR_NO_MEMORY: the caller keeps one block per group.
inline constexpr uint32_t kMaxAggregateWorkspace = 1u << 20;

// What CompileAggregate reports about an aggregate expression.
struct AggregateDescription {
  uint32_t workspaceSize = 0;  // a GroupBlock is workspaceSize + kGroupBlockHeaderSize bytes
  uint32_t type = 0;           // type code of the result
  uint32_t size = 0;           // bytes of the result
  int32_t precision = 0;       // BCD results only
  int32_t scale = 0;
};

// Compiles `length` bytes of an expression blob with the aggregate functions
// allowed. Nothing of the bytes or of `schema.fields` is kept after the call.
// On success *expression holds the new expression and *description tells
// its workspace and result. On failure *expression is empty and the code is ERR_TYPE_MISMATCH (what CompileExpression
// refuses, an argument type an aggregate does not take, or a field outside every aggregate function), ERR_NOT_SUPPORTED
// (an aggregate inside another's argument), ERR_NO_MEMORY (also a workspace above kMaxAggregateWorkspace) or
// ERR_INVALID_PARAMETER (a null pointer). EvaluateExpression gives 0 and GetExpressionValue no value for an aggregate
// expression; use the functions below.
DSResult CompileAggregate(const void* bytes, size_t length, const ExpressionSchema& schema, ExpressionPtr* expression,
                          AggregateDescription* description);

// The size a GroupBlock of `expression` has.
size_t GroupBlockSize(const CompiledExpression* expression);

// Makes `group` a new, empty group: zeroed, state kGroupValid.
// REQUIRES: group.size() == GroupBlockSize(expression) (else nothing is done).
void StartGroup(const CompiledExpression* expression, std::span<uint8_t> group);

// A record joins the group: in state kGroupValid, each aggregate adds the
// record's argument value (a null argument is only counted), then the record
// count grows by one. In any other state nothing is done. A block whose
// counts cannot be right (negative, or more nulls than records) is set to
// kGroupRecompute instead. `record` is a buffer of the schema's layout that
// does not change during the call.
// ERR_INVALID_PARAMETER for a null pointer, an expression not compiled by
// CompileAggregate or a block of the wrong size; the block is then untouched.
DSResult AccumulateRecord(CompiledExpression* expression, std::span<uint8_t> group, const uint8_t* record);

// A record leaves the group: in state kGroupValid with a record count above
// 0, each aggregate takes the record's value out and the count drops by one.
// When an aggregate cannot do so (the min or max leaves, or the block's
// counts do not allow it) the group's state becomes kGroupRecompute and the
// count stays; the caller must then start the group again and accumulate its
// remaining records before reading it. *mustRecompute tells whether the
// group is in any state but kGroupValid afterwards. Errors as for
// AccumulateRecord.
DSResult RemoveRecord(CompiledExpression* expression, std::span<uint8_t> group, const uint8_t* record,
                      bool* mustRecompute);

// The group's value: `value` (at least description.size bytes) receives the
// result's bytes and *isNull whether it is null. It is null when the group
// holds no record, when its aggregate saw only nulls, and where the rules of
// evaluation make it null (sum(x) / 0). Runs FinalProgram over the group's
// workspace when the expression has one. A group in another state than
// kGroupValid gives whatever its block holds; recompute it first.
// ERR_INVALID_PARAMETER for a null pointer, a non-aggregate expression, a
// block of the wrong size or a `value` too small; nothing is written then.
DSResult FetchAggregateResult(CompiledExpression* expression, std::span<const uint8_t> group, std::span<uint8_t> value,
                              bool* isNull);

}  // namespace ds
