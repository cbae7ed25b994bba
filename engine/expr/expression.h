// Compiled expressions: a filter, a check constraint or a default value,
// handed over as an expression blob (see expression_format.h), compiled once
// against a dataset's field descriptors and then evaluated against record
// buffers as often as asked.
//
// Compilation resolves field names, coerces operand types, chooses one typed
// operation per operator and gives every intermediate result a slot of its
// own, so that evaluating a record is one pass over a flat list of
// instructions that reads fields in place and allocates nothing (a LIKE whose
// pattern is not a constant aside: its matcher is rebuilt per record, in
// buffers it keeps).
//
// A blob comes from outside the engine. Reading it never goes past the length
// given: every node and literal offset, operand count, string and list is
// checked, a node that refers to itself or to an ancestor is refused, and so
// is nesting deeper than kMaxExpressionDepth or a blob that would expand to
// more than kMaxExpressionNodes nodes. A bad blob gives ERR_TYPE_MISMATCH.
//
// Thread safety: a compiled expression holds the state of one evaluation (the
// record, the result slots, LIKE's backtracking), so it serves one evaluation
// at a time; its owner serialises them. Different expressions are
// independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result_codes.h"
#include "storage/field_descriptor.h"

namespace ds {

inline constexpr uint32_t kMaxExpressionDepth = 256;
inline constexpr uint32_t kMaxExpressionNodes = 65536;

// Reads blob field values for the blob LIKE operation. The dataset that owns
// the blob store (or whatever stands in for it) implements it.
class BlobValueSource {
 public:
  // The bytes of blob field `fieldNumber` of `record`; they stay valid until
  // the next call. False when they cannot be read.
  virtual bool ReadBlobValue(const uint8_t* record, uint32_t fieldNumber, const uint8_t** bytes, size_t* length) = 0;

 protected:
  ~BlobValueSource() = default;
};

// What an expression is compiled against: the expanded field descriptors
// (laid out), the dataset's locale, and the source of blob values (none:
// a blob LIKE is false).
struct ExpressionSchema {
  std::span<const FieldDescriptor> fields;
  uint32_t locale = 0;
  BlobValueSource* blobs = nullptr;
};

class CompiledExpression;

// A compiled expression has one owner, which holds it through ExpressionPtr;
// the deleter frees it.
struct ExpressionDeleter {
  void operator()(CompiledExpression* expression) const;
};
using ExpressionPtr = std::unique_ptr<CompiledExpression, ExpressionDeleter>;

// Compiles `length` bytes of kind `kind` (EXPR_FILTER, EXPR_CHECK or
// EXPR_DEFAULT). Nothing of the bytes or of `schema.fields` is kept after
// the call; `schema.blobs` must outlive the expression. On success *expression holds the new expression;
// on failure it is empty and
// the code is ERR_TYPE_MISMATCH (unknown operator, field or function, a type
// pair without an operation, a function's argument of the wrong type or
// count, an aggregate function, a bad blob), ERR_NOT_SUPPORTED or
// ERR_NO_MEMORY: the last error met, since compilation goes on after an error
// to find it. Aggregate expressions are compiled by CompileAggregate
// (aggregate.h). getdate and getsqldate read the clock of local_clock.h at
// every evaluation.
DSResult CompileExpression(uint32_t kind, const void* bytes, size_t length, const ExpressionSchema& schema,
                           ExpressionPtr* expression);

// Runs the expression against `record` (a buffer of the schema's layout,
// which must not change during the call): 1 when the result is a boolean that
// is true and not null, otherwise 0.
int EvaluateExpression(CompiledExpression* expression, const uint8_t* record);

// After an evaluation, the bytes of the result (the expression's value) and
// their count; *value is nullptr when the result is null.
void GetExpressionValue(const CompiledExpression* expression, const uint8_t** value, size_t* size);

// The type code of the result (after 12 and 13 read as 5 and 6).
uint32_t GetExpressionType(const CompiledExpression* expression);

// The message of a check or default (at most 126 characters and a NUL) into
// `text`, which holds at least 127 bytes; empty for a filter.
void GetExpressionMessage(const CompiledExpression* expression, char* text);

// The frame's TargetField (0 for a filter or a record-level check), and
// whether the frame asks to mark that field required (MarkField).
uint32_t GetExpressionTargetField(const CompiledExpression* expression);
bool ExpressionMarksField(const CompiledExpression* expression);

}  // namespace ds
