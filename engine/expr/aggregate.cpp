// The aggregate steps: for a record joining a group, MainProgram runs with
// each aggregate instruction adding the record's argument to its
// accumulator; for a record leaving, with each taking it out again. A min or
// max cannot take out its own value (it does not know the next one), so the
// group is then marked for recomputation. Reading a group runs FinalProgram
// over its workspace.
//
// Accumulator arithmetic, with n0 the group's record count before the step
// and k = n0 - nulls the values accumulated so far:
//   sum  value + x,                  on removal value - x
//   avg  (x + k * value) / (k + 1),  on removal (k * value - x) / (k - 1), 0 for k = 1
//   min, max  x when k = 0 or x is smaller (larger)
//   count  k + 1;  count(*)  n0 + 1
// Decimal sums and averages are computed in extended precision and stored at
// the argument's precision and scale; one that no longer fits reads as null
// (its flag stays set while values remain) until the group is recomputed.
#include "expr/aggregate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/calendar.h"
#include "base/collation.h"
#include "base/unaligned.h"
#include "expr/bcd_value.h"
#include "expr/compiled_expression.h"
#include "expr/expression_format.h"
#include "storage/field_layout.h"

namespace ds {

namespace {

bool IsCount(AggregateKind kind) { return kind == AGG_COUNT || kind == AGG_COUNT_ALL; }

bool IsMin(AggregateKind kind) {
  return (kind >= AGG_MIN_STRING && kind <= AGG_MIN_BCD) || kind == AGG_MIN_WIDE || kind == AGG_MIN_SQL_TIMESTAMP;
}

bool IsMax(AggregateKind kind) {
  return (kind >= AGG_MAX_STRING && kind <= AGG_MAX_BCD) || kind == AGG_MAX_WIDE || kind == AGG_MAX_SQL_TIMESTAMP;
}

bool IsBcdKind(AggregateKind kind) { return kind == AGG_SUM_BCD || kind == AGG_AVG_BCD; }

// One accumulator in the workspace: the value, its null flag, the count of
// null arguments, and for the average of dates and times the running sum.
class Accumulator {
 public:
  Accumulator(uint8_t* workspace, const ValueSlot& slot)
      : value_(workspace + slot.dataOffset), size_(slot.size), precision_(slot.precision), scale_(slot.scale) {}

  uint8_t* value() const { return value_; }
  uint32_t size() const { return size_; }
  bool null() const { return value_[size_] != 0; }
  void setNull(bool null) const { value_[size_] = null ? 1 : 0; }
  uint32_t nulls() const { return Load<uint32_t>(value_ + size_ + 1); }
  void setNulls(uint32_t count) const { Store(value_ + size_ + 1, count); }
  double runningSum() const { return Load<double>(value_ + size_ + kAccumulatorExtraBytes); }
  void setRunningSum(double sum) const { Store(value_ + size_ + kAccumulatorExtraBytes, sum); }

  // A decimal value; an invalid one reads as 0.
  long double Decimal() const {
    long double x;
    return BcdToLongDouble(value_, size_, &x) ? x : 0.0L;
  }
  // Stores a decimal at the accumulator's precision and scale; false, with
  // the bytes unchanged, when it does not fit.
  bool SetDecimal(long double x) const {
    uint8_t digits[2 + kMaxBcdDigits / 2];
    if (precision_ <= 0 ||
        !LongDoubleToBcd(x, static_cast<uint32_t>(precision_), static_cast<uint32_t>(scale_), digits)) {
      return false;
    }
    const uint32_t length = std::min(size_, BcdLength(static_cast<uint32_t>(precision_)));
    std::memset(value_, 0, size_);
    std::memcpy(value_, digits, length);
    return true;
  }
  void SetZeroDecimal() const {
    std::memset(value_, 0, size_);
    if (size_ >= 2) {
      value_[0] = static_cast<uint8_t>(precision_);
      value_[1] = static_cast<uint8_t>(scale_) & kBcdScaleMask;
    }
  }

 private:
  uint8_t* value_;
  uint32_t size_;
  int32_t precision_;
  int32_t scale_;
};

class GroupStep {
 public:
  GroupStep(CompiledExpression& e, uint8_t* workspace, int64_t records)
      : e_(e), workspace_(workspace), records_(records) {}

  // Runs MainProgram for a record joining the group; false when the block's
  // counts turn out to be impossible.
  bool Accumulate() {
    bool consistent = true;
    for (Instruction& in : e_.program) {
      if (in.operation != Operation::kAggregate) {
        RunInstruction(e_, in);
      } else if (!AccumulateOne(in)) {
        consistent = false;
      }
    }
    return consistent;
  }

  // Runs MainProgram for a record leaving the group; false when the group
  // must be recomputed.
  bool Remove() {
    bool removed = true;
    for (Instruction& in : e_.program) {
      if (in.operation != Operation::kAggregate) {
        RunInstruction(e_, in);
      } else if (!RemoveOne(in)) {
        removed = false;
      }
    }
    return removed;
  }

 private:
  const ValueSlot& Slot(uint32_t slot) const { return e_.slots[slot]; }
  const uint8_t* Data(uint32_t slot) const { return SlotBase(e_, Slot(slot)) + Slot(slot).dataOffset; }
  bool IsNull(uint32_t slot) const {
    const ValueSlot& s = Slot(slot);
    return s.hasNullFlag && SlotBase(e_, s)[s.nullOffset] != 0;
  }

  // The argument as a number, for sums and averages.
  double Number(const Instruction& in) const {
    const uint8_t* x = Data(in.left);
    switch (in.aggregate) {
      case AGG_SUM_INT16:
      case AGG_AVG_INT16:
        return Load<int16_t>(x);
      case AGG_SUM_INT32:
      case AGG_AVG_INT32:
      case AGG_AVG_DATE_TIME:
        return Load<int32_t>(x);
      default:
        return Load<double>(x);
    }
  }

  long double Decimal(const Instruction& in) const {
    long double x;
    return BcdToLongDouble(Data(in.left), Slot(in.left).size, &x) ? x : 0.0L;
  }

  // A SQL timestamp in milliseconds; one with an impossible month counts as
  // 0, in adding and removing alike.
  static double Milliseconds(const uint8_t* bytes) {
    double milliseconds;
    return SqlTimestampMilliseconds(Load<SqlTimestamp>(bytes), &milliseconds) ? milliseconds : 0.0;
  }

  static void StoreSql(uint8_t* out, double milliseconds) {
    SqlTimestamp value{};
    if (SqlTimestampFromMilliseconds(milliseconds, &value)) Store(out, value);
  }

  size_t WideChars(const uint8_t* bytes, uint32_t size) const {
    if (size < 2) return 0;
    return std::min<size_t>(Load<uint16_t>(bytes), size - 2) / 2;
  }

  // The order of the argument x against the accumulator's value v, for min
  // and max. Decimals that cannot be ordered (an invalid one) count as equal.
  int Order(const Instruction& in, const Accumulator& a) const {
    const uint8_t* x = Data(in.left);
    const uint8_t* v = a.value();
    const uint32_t size = a.size();
    switch (in.aggregate) {
      case AGG_MIN_STRING:
      case AGG_MAX_STRING:
        return in.collation->Compare(reinterpret_cast<const char*>(x), strnlen(reinterpret_cast<const char*>(x), size),
                                     reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), size));
      case AGG_MIN_WIDE:
      case AGG_MAX_WIDE:
        return Collation::For(e_.locale, false).CompareStoredWide(x + 2, WideChars(x, size), v + 2, WideChars(v, size));
      case AGG_MIN_INT16:
      case AGG_MAX_INT16:
        return Compare(Load<int16_t>(x), Load<int16_t>(v));
      case AGG_MIN_INT32:
      case AGG_MAX_INT32:
        return Compare(Load<int32_t>(x), Load<int32_t>(v));
      case AGG_MIN_FLOAT:
      case AGG_MAX_FLOAT:
        return Compare(Load<double>(x), Load<double>(v));
      case AGG_MIN_BCD:
      case AGG_MAX_BCD: {
        int order = 0;
        return CompareBcdValues(x, Slot(in.left).size, v, size, &order) ? order : 0;
      }
      default:
        return CompareSqlTimestamps(Load<SqlTimestamp>(x), Load<SqlTimestamp>(v));
    }
  }

  template <typename T>
  static int Compare(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
  }

  // Step 1 of an accumulation into an empty group.
  void Reset(const Instruction& in, const Accumulator& a) const {
    const AggregateKind kind = in.aggregate;
    if (IsBcdKind(kind)) {
      a.SetZeroDecimal();
    } else if (!IsMin(kind) && !IsMax(kind)) {
      std::memset(a.value(), 0, a.size());  // min and max keep their bytes
    }
    if (kind == AGG_AVG_DATE_TIME) a.setRunningSum(0);
    a.setNulls(0);
    a.setNull(!IsCount(kind));
  }

  bool AccumulateOne(const Instruction& in) {
    const Accumulator a(workspace_, Slot(in.result));
    const AggregateKind kind = in.aggregate;
    if (records_ == 0) Reset(in, a);
    const int64_t k = records_ - a.nulls();
    if (k < 0) return false;
    if (kind != AGG_COUNT_ALL && IsNull(in.left)) {
      a.setNulls(a.nulls() + 1);
      return true;
    }
    uint8_t* v = a.value();
    const double n = static_cast<double>(k);
    switch (kind) {
      case AGG_SUM_INT16:
      case AGG_SUM_INT32:
      case AGG_SUM_FLOAT:
        Store(v, Load<double>(v) + Number(in));
        break;
      case AGG_AVG_INT16:
      case AGG_AVG_INT32:
      case AGG_AVG_FLOAT:
        Store(v, (Number(in) + n * Load<double>(v)) / (n + 1));
        break;
      case AGG_SUM_BCD:
      case AGG_AVG_BCD: {
        // A value that outgrew the precision stays null while values remain.
        if (k > 0 && a.null()) return true;
        const long double x = Decimal(in);
        const long double sum = kind == AGG_SUM_BCD ? a.Decimal() + x : (x + k * a.Decimal()) / (k + 1);
        if (!a.SetDecimal(sum)) {
          a.setNull(true);
          return true;
        }
        break;
      }
      case AGG_AVG_DATE_TIME: {
        const double sum = a.runningSum() + Number(in);
        const double average = std::trunc(sum / (n + 1));
        // Outside int32 only when the running sum was not made by these steps.
        if (!(average >= INT32_MIN && average <= INT32_MAX)) return false;
        a.setRunningSum(sum);
        Store(v, static_cast<int32_t>(average));
        break;
      }
      case AGG_AVG_SQL_TIMESTAMP: {
        const double value = k == 0 ? 0.0 : Milliseconds(v);
        StoreSql(v, (Milliseconds(Data(in.left)) + n * value) / (n + 1));
        break;
      }
      case AGG_COUNT:
        Store(v, static_cast<int32_t>(k + 1));  // k < n0 + 1 <= INT32_MAX
        break;
      case AGG_COUNT_ALL:
        Store(v, static_cast<int32_t>(records_ + 1));
        break;
      default: {
        const int order = k == 0 ? 0 : Order(in, a);
        if (k == 0 || (IsMin(kind) ? order < 0 : order > 0)) std::memcpy(v, Data(in.left), a.size());
        break;
      }
    }
    a.setNull(false);
    return true;
  }

  bool RemoveOne(const Instruction& in) {
    const Accumulator a(workspace_, Slot(in.result));
    const AggregateKind kind = in.aggregate;
    uint8_t* v = a.value();
    if (kind == AGG_COUNT_ALL) {
      Store(v, static_cast<int32_t>(records_ - 1));
      return true;
    }
    const uint32_t nulls = a.nulls();
    if (IsNull(in.left)) {
      if (nulls == 0) return false;  // a null leaves that was never counted
      a.setNulls(nulls - 1);
      return true;
    }
    const int64_t k = records_ - nulls;
    if (k < 1) return false;  // a value leaves that was never added
    const double n = static_cast<double>(k);
    switch (kind) {
      case AGG_SUM_INT16:
      case AGG_SUM_INT32:
      case AGG_SUM_FLOAT:
        Store(v, Load<double>(v) - Number(in));
        break;
      case AGG_AVG_INT16:
      case AGG_AVG_INT32:
      case AGG_AVG_FLOAT:
        Store(v, k == 1 ? 0.0 : (n * Load<double>(v) - Number(in)) / (n - 1));
        break;
      case AGG_SUM_BCD:
      case AGG_AVG_BCD: {
        if (a.null()) return false;  // it outgrew the precision: only a recomputation tells
        const long double x = Decimal(in);
        const long double rest = kind == AGG_SUM_BCD ? a.Decimal() - x
                                 : k == 1            ? 0.0L
                                                     : (k * a.Decimal() - x) / (k - 1);
        if (!a.SetDecimal(rest)) return false;
        break;
      }
      case AGG_AVG_DATE_TIME: {
        const double sum = a.runningSum() - Number(in);
        a.setRunningSum(sum);
        if (k != 1) {
          const double average = std::trunc(sum / (n - 1));
          if (!(average >= INT32_MIN && average <= INT32_MAX)) return false;
          Store(v, static_cast<int32_t>(average));
        }
        break;
      }
      case AGG_AVG_SQL_TIMESTAMP:
        if (k == 1) {
          std::memset(v, 0, a.size());
        } else {
          StoreSql(v, (n * Milliseconds(v) - Milliseconds(Data(in.left))) / (n - 1));
        }
        break;
      case AGG_COUNT:
        Store(v, static_cast<int32_t>(k - 1));
        break;
      default:
        // The min or max itself leaves (or one that cannot be told from it):
        // the next one is not known here. Identical bytes count as equal,
        // so a NaN that became the value is found too.
        if (Order(in, a) == 0 || std::memcmp(Data(in.left), v, a.size()) == 0) return false;
        break;
    }
    if (k == 1 && kind != AGG_COUNT) a.setNull(true);
    return true;
  }

  CompiledExpression& e_;
  uint8_t* workspace_;
  int64_t records_;
};

bool IsAggregateExpression(const CompiledExpression* expression) {
  return expression != nullptr && expression->aggregates;
}

}  // namespace

DSResult CompileAggregate(const void* bytes, size_t length, const ExpressionSchema& schema, ExpressionPtr* expression,
                          AggregateDescription* description) {
  if (expression == nullptr || description == nullptr) return ERR_INVALID_PARAMETER;
  *description = AggregateDescription{};
  const DSResult rc = CompileBlob(EXPR_FILTER, bytes, length, schema, true, expression);
  if (rc != DS_OK) return rc;
  const CompiledExpression& e = **expression;
  const ValueSlot& result = e.slots[e.resultSlot];
  description->workspaceSize = e.workspaceSize;
  description->type = result.type;
  description->size = result.size;
  description->precision = result.precision;
  description->scale = result.scale;
  return DS_OK;
}

size_t GroupBlockSize(const CompiledExpression* expression) {
  return IsAggregateExpression(expression) ? kGroupBlockHeaderSize + expression->workspaceSize : 0;
}

void StartGroup(const CompiledExpression* expression, std::span<uint8_t> group) {
  if (!IsAggregateExpression(expression) || group.size() != GroupBlockSize(expression)) return;
  std::memset(group.data(), 0, group.size());
  Store<int32_t>(group.data() + 4, kGroupValid);
}

namespace {

int32_t GroupState(std::span<const uint8_t> group) { return Load<int32_t>(group.data() + 4) & kGroupStateMask; }
bool GroupAccumulated(std::span<const uint8_t> group) {
  return (Load<int32_t>(group.data() + 4) & kGroupAccumulated) != 0;
}

}  // namespace

DSResult AccumulateRecord(CompiledExpression* expression, std::span<uint8_t> group, const uint8_t* record) {
  if (!IsAggregateExpression(expression) || record == nullptr || group.size() != GroupBlockSize(expression)) {
    return ERR_INVALID_PARAMETER;
  }
  const int32_t records = Load<int32_t>(group.data());
  if (GroupState(group) != kGroupValid) return DS_OK;
  CompiledExpression& e = *expression;
  uint8_t* workspace = group.data() + kGroupBlockHeaderSize;
  bool consistent = records >= 0 && records < INT32_MAX;
  if (consistent) {
    e.record = record;
    e.workspace = workspace;
    consistent = GroupStep(e, workspace, records).Accumulate();
  }
  if (consistent) {
    Store<int32_t>(group.data(), records + 1);
    Store<int32_t>(group.data() + 4, kGroupValid | kGroupAccumulated);
  } else {
    Store<int32_t>(group.data() + 4, kGroupRecompute);
  }
  return DS_OK;
}

DSResult RemoveRecord(CompiledExpression* expression, std::span<uint8_t> group, const uint8_t* record,
                      bool* mustRecompute) {
  if (!IsAggregateExpression(expression) || record == nullptr || mustRecompute == nullptr ||
      group.size() != GroupBlockSize(expression)) {
    return ERR_INVALID_PARAMETER;
  }
  const int32_t records = Load<int32_t>(group.data());
  if (GroupState(group) == kGroupValid && records > 0) {
    CompiledExpression& e = *expression;
    uint8_t* workspace = group.data() + kGroupBlockHeaderSize;
    e.record = record;
    e.workspace = workspace;
    if (GroupStep(e, workspace, records).Remove()) {
      Store<int32_t>(group.data(), records - 1);
    } else {
      Store<int32_t>(group.data() + 4, kGroupRecompute);
    }
  }
  *mustRecompute = GroupState(group) != kGroupValid;
  return DS_OK;
}

DSResult FetchAggregateResult(CompiledExpression* expression, std::span<const uint8_t> group, std::span<uint8_t> value,
                              bool* isNull) {
  if (!IsAggregateExpression(expression) || isNull == nullptr || group.size() != GroupBlockSize(expression)) {
    return ERR_INVALID_PARAMETER;
  }
  CompiledExpression& e = *expression;
  const ValueSlot& result = e.slots[e.resultSlot];
  if (value.size() < result.size) return ERR_INVALID_PARAMETER;
  // FinalProgram reads no field: nothing outside an aggregate may name one.
  e.record = nullptr;
  e.workspace = group.data() + kGroupBlockHeaderSize;
  for (Instruction& in : e.finalProgram) RunInstruction(e, in);
  const uint8_t* base = SlotBase(e, result);
  const bool null = !GroupAccumulated(group) || base == nullptr || (result.hasNullFlag && base[result.nullOffset] != 0);
  *isNull = null;
  // A value of no bytes (a bytes constant of size 0) may come with a span
  // that has no data at all.
  if (result.size == 0) return DS_OK;
  if (null) {
    std::memset(value.data(), 0, result.size);
  } else {
    std::memcpy(value.data(), base + result.dataOffset, result.size);
  }
  return DS_OK;
}

}  // namespace ds
