// Compiles arbitrary bytes as an expression of each kind against a record of
// many field types and evaluates what compiles, on a record with values and
// on a blank one. Byte 0 picks the kind; the rest is the frame and blob. A
// bare blob (kind 0) is also compiled as an aggregate expression and a group
// run through it. Any read past the bytes, crash or leak is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "expr/expression.h"
#include "expr/expression_format.h"
#include "expr_fuzz_aggregate.h"
#include "expr_fuzz_schema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ds::fuzz::ExprFuzzSchema schema;
  if (size < 1) return 0;
  const uint32_t kind = data[0] % 3;
  // The bytes go through a copy of exactly their size, so that ASan sees
  // every read beyond them.
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (kind == ds::EXPR_FILTER) ds::fuzz::ExerciseAggregate(bytes, schema);
  ds::ExpressionPtr compiled;
  const ds::DSResult rc = ds::CompileExpression(kind, bytes.data(), bytes.size(), schema.Schema(), &compiled);
  if (rc != ds::DS_OK) {
    if (compiled) std::abort();
    return 0;
  }
  ds::CompiledExpression* expression = compiled.get();
  for (const uint8_t* record : {schema.Full(), schema.Blank()}) {
    const int passed = ds::EvaluateExpression(expression, record);
    if (passed != 0 && passed != 1) std::abort();
    const uint8_t* value = nullptr;
    size_t valueSize = 0;
    ds::GetExpressionValue(expression, &value, &valueSize);
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < valueSize; ++i) sink = sink ^ value[i];
  }
  char message[ds::kMaxMessageChars + 1];
  ds::GetExpressionMessage(expression, message);
  return 0;
}
