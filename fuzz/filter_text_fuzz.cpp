// Translates arbitrary text into an expression blob, with the filter
// options from byte 0, then compiles and evaluates what translated, as a
// filter and as an aggregate expression. A text
// that cannot be read must give a message with a position inside the text
// and no blob; a blob must state its own size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "expr/expression.h"
#include "expr/expression_format.h"
#include "expr/filter_text.h"
#include "expr_fuzz_aggregate.h"
#include "expr_fuzz_schema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ds::fuzz::ExprFuzzSchema schema;
  if (size < 1) return 0;
  const uint32_t options = data[0] & 3;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<uint8_t> blob;
  ds::FilterTextError error;
  if (!ds::TranslateFilterText(text, options, schema.Schema().fields, &blob, &error)) {
    if (!blob.empty() || error.message.empty() || error.position < 1 || error.position > text.size() + 1) {
      std::abort();
    }
    return 0;
  }
  uint16_t total = 0;
  std::memcpy(&total, blob.data() + 2, 2);
  if (blob.size() < 10 || total != blob.size()) std::abort();
  ds::fuzz::ExerciseAggregate(blob, schema);
  ds::ExpressionPtr expression;
  if (ds::CompileExpression(ds::EXPR_FILTER, blob.data(), blob.size(), schema.Schema(), &expression) != ds::DS_OK) {
    return 0;
  }
  ds::EvaluateExpression(expression.get(), schema.Full());
  ds::EvaluateExpression(expression.get(), schema.Blank());
  return 0;
}
