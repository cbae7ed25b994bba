// Compiles bytes as an aggregate expression and, when they compile, runs one
// group through it: records join, leave and are read in between, and the
// group is started again whenever a removal asks for it. Any answer but the
// documented codes, a state other than valid or recompute, or a record count
// that does not follow the calls is a fault.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "expr/aggregate.h"
#include "expr_fuzz_schema.h"

namespace ds::fuzz {

inline void ExerciseAggregate(const std::vector<uint8_t>& bytes, ExprFuzzSchema& schema) {
  ExpressionPtr compiled;
  AggregateDescription description;
  const DSResult rc = CompileAggregate(bytes.data(), bytes.size(), schema.Schema(), &compiled, &description);
  if (rc != DS_OK) {
    // No bytes at all (an empty vector has no data) are an invalid parameter.
    const bool expected = rc == ERR_TYPE_MISMATCH || rc == ERR_NOT_SUPPORTED || rc == ERR_NO_MEMORY ||
                          (rc == ERR_INVALID_PARAMETER && bytes.data() == nullptr);
    if (compiled || !expected) std::abort();
    return;
  }
  CompiledExpression* expression = compiled.get();
  if (description.workspaceSize > kMaxAggregateWorkspace ||
      GroupBlockSize(expression) != description.workspaceSize + kGroupBlockHeaderSize) {
    std::abort();
  }
  std::vector<uint8_t> group(GroupBlockSize(expression));
  std::vector<uint8_t> value(description.size);
  auto state = [&] {
    int32_t s;
    std::memcpy(&s, group.data() + 4, 4);
    return s & kGroupStateMask;
  };
  auto count = [&] {
    int32_t n;
    std::memcpy(&n, group.data(), 4);
    return n;
  };
  auto read = [&] {
    bool isNull = true;
    if (FetchAggregateResult(expression, group, value, &isNull) != DS_OK) std::abort();
    volatile uint8_t sink = 0;
    for (uint8_t b : value) sink = sink ^ b;
  };
  // The records in the group, so that it can be recomputed.
  std::vector<const uint8_t*> members;
  auto recompute = [&] {
    StartGroup(expression, group);
    for (const uint8_t* record : members) {
      if (AccumulateRecord(expression, group, record) != DS_OK) std::abort();
    }
    if (state() != kGroupValid || count() != static_cast<int32_t>(members.size())) std::abort();
  };
  StartGroup(expression, group);
  read();
  for (const uint8_t* record : {schema.Full(), schema.Blank(), schema.Full()}) {
    if (AccumulateRecord(expression, group, record) != DS_OK) std::abort();
    members.push_back(record);
    if (state() != kGroupValid || count() != static_cast<int32_t>(members.size())) std::abort();
    read();
  }
  while (!members.empty()) {
    const uint8_t* leaving = members.front();
    bool mustRecompute = false;
    if (RemoveRecord(expression, group, leaving, &mustRecompute) != DS_OK) std::abort();
    members.erase(members.begin());
    if (mustRecompute != (state() != kGroupValid)) std::abort();
    if (mustRecompute) {
      recompute();
    } else if (count() != static_cast<int32_t>(members.size())) {
      std::abort();
    }
    read();
  }
}

}  // namespace ds::fuzz
