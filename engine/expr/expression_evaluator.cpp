// Evaluation: one pass over the program, each instruction once, in order.
// Every instruction first sets its result's null flag from its operands
// (AND, OR and NOT excepted, which read their operands' stored values), then
// computes from the operands' stored bytes; overflow and division by zero
// make the result null as well.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/calendar.h"
#include "base/code_page.h"
#include "base/collation.h"
#include "base/unaligned.h"
#include "expr/bcd_value.h"
#include "expr/builtin_functions.h"
#include "expr/compiled_expression.h"
#include "expr/expression_format.h"
#include "storage/field_layout.h"

namespace ds {

namespace {

// An absolute tolerance, which CompareFloats applies to = alone. It lets 0.1 + 0.2 equal 0.3, but
// fades as values grow: near 100 neighbouring doubles lie about 1.4e-14 apart, so equality is
// exact there.
constexpr double kFloatTolerance = 1e-15;
// 2^63 is exact as a double while the largest int64_t is not, so the 64-bit range is tested
// against this with strict comparisons.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Turns a three-way order (negative, zero, positive) into the answer of a comparison operator. An
// operator outside the six gives false.
bool OrderHolds(uint32_t op, int order) {
  switch (op) {
    case OP_EQ:
      return order == 0;
    case OP_NE:
      return order != 0;
    case OP_GT:
      return order > 0;
    case OP_LT:
      return order < 0;
    case OP_GE:
      return order >= 0;
    case OP_LE:
      return order <= 0;
    default:
      return false;
  }
}

// Gives 0 when neither value is less, which also happens with a NaN; CompareFloats therefore sorts
// out NaN before it calls this.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Strips trailing spaces only: "ab  " with length 4 gives 2, and a text of nothing but spaces
// gives 0.
size_t TrimmedLength(const char* text, size_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

// Range checks of integer results computed in float.
bool FitsInteger(uint32_t type, double value) {
  // NaN fails these comparisons and so counts as not fitting. The 32-bit range starts at
  // -2147483647, the 16-bit one at -32768.
  switch (type) {
    case FT_INT16:
      return value >= -32768.0 && value <= 32767.0;
    case FT_INT32:
      return value >= -2147483647.0 && value <= 2147483647.0;
    default:
      return value > -kTwoTo63 && value < kTwoTo63;
  }
}

// Truncates towards zero, so the integer division 7 / 2 = 3.5 is stored as 3 and -7 / 2 as -3.
// Callers check FitsInteger first, because converting a double that is out of range to an integer
// is undefined.
void StoreInteger(uint8_t* out, uint32_t type, double value) {
  const double whole = std::trunc(value);
  if (type == FT_INT16) {
    Store(out, static_cast<int16_t>(whole));
  } else if (type == FT_INT32) {
    Store(out, static_cast<int32_t>(whole));
  } else {
    Store(out, static_cast<int64_t>(whole));
  }
}

// A 64-bit value passes through double, which holds integers exactly up to 2^53. kCompareInt64
// compares the stored integers instead.
double LoadInteger(const uint8_t* p, uint32_t type) {
  if (type == FT_INT16) return Load<int16_t>(p);
  if (type == FT_INT32) return Load<int32_t>(p);
  return static_cast<double>(Load<int64_t>(p));
}

// a op b in float; false (a null result) for division by zero.
bool Arithmetic(uint32_t op, double a, double b, double* result) {
  switch (op) {
    case OP_ADD:
      *result = a + b;
      return true;
    case OP_SUB:
      *result = a - b;
      return true;
    case OP_MUL:
      *result = a * b;
      return true;
    // Any operator other than the three above divides. Integer operands arrive here as doubles
    // too, so this one test covers division by zero for every numeric type.
    default:
      if (b == 0) return false;
      *result = a / b;
      return true;
  }
}

// Tested before a stored timestamp's date goes to DayNumberFromDate; a month outside 1 to 12 makes
// the result null.
bool ValidMonth(const SqlTimestamp& value) { return value.month >= 1 && value.month <= 12; }

// The year of an SqlTimestamp is a signed 16-bit number, so a date after the year 32767 is refused
// rather than wrapped. The time of day is set to midnight.
bool DateToSql(int64_t dayNumber, SqlTimestamp* out) {
  const CivilDate date = DateFromDayNumber(dayNumber);
  if (date.year > INT16_MAX) return false;
  *out = SqlTimestamp{
      static_cast<int16_t>(date.year), static_cast<uint16_t>(date.month), static_cast<uint16_t>(date.day), 0, 0, 0, 0};
  return true;
}

// The part of a date or time that a date-part operation gives.
Builtin PartOf(Operation operation) {
  switch (operation) {
    case Operation::kYear:
      return Builtin::kYear;
    case Operation::kMonth:
      return Builtin::kMonth;
    case Operation::kDay:
      return Builtin::kDay;
    case Operation::kHour:
      return Builtin::kHour;
    case Operation::kMinute:
      return Builtin::kMinute;
    // Compute calls this for the six date-part operations only, so the default stands for kSecond.
    default:
      return Builtin::kSecond;
  }
}

// Runs instructions against one compiled expression. Operands are read through SlotBase, from the
// record or from the expression's own buffer, while results go to the buffer. The object holds a
// reference and a raw pointer, so the expression must outlive it.
class Evaluator {
 public:
  explicit Evaluator(CompiledExpression& e) : e_(e), bytes_(e.bytes.data()) {}

  // Sets the null flag, lets Compute work out the value, and turns a false return into a null
  // result. A null operand does not stop the computation: for null + 5 the flag is set and the sum
  // of the stored bytes is still written, because AND, OR and NOT later read values without
  // looking at flags.
  void Run(Instruction& in) {
    const ValueSlot& result = e_.slots[in.result];
    // The result's offset is taken from the expression's buffer without a look at inRecord, so a
    // result slot must lie in that buffer.
    uint8_t* out = bytes_ + result.dataOffset;
    uint8_t& nullFlag = bytes_[result.nullOffset];
    const Operation operation = in.operation;
    // kIsNull asks about the flag itself, so a null operand must not make its result null; Compute
    // clears the flag for it.
    if (operation != Operation::kIsNull) {
      const bool logical = operation == Operation::kAnd || operation == Operation::kOr || operation == Operation::kNot;
      bool null = in.left != Instruction::kNone && !logical && IsNull(in.left);
      // Assign reads its left operand alone, so a null on the right has no effect on an
      // assignment.
      if (in.right != Instruction::kNone && !logical && operation != Operation::kAssign && IsNull(in.right)) {
        null = true;
      }
      nullFlag = null ? 1 : 0;
    }
    const bool ok = Compute(in, result, out);
    if (!ok) {
      nullFlag = 1;
      // Later instructions may read these bytes despite the null flag. Zeroing them keeps a value
      // from an earlier record, or one half written, from leaking into this one.
      std::memset(out, 0, result.size);
    }
  }

 private:
  const uint8_t* Data(uint32_t slot) const {
    const ValueSlot& s = e_.slots[slot];
    return SlotBase(e_, s) + s.dataOffset;
  }
  // A slot without a null flag is never null.
  bool IsNull(uint32_t slot) const {
    const ValueSlot& s = e_.slots[slot];
    return s.hasNullFlag && SlotBase(e_, s)[s.nullOffset] != 0;
  }
  const ValueSlot& Slot(uint32_t slot) const { return e_.slots[slot]; }
  const char* Text(uint32_t slot) const { return reinterpret_cast<const char*>(Data(slot)); }
  // Bounded by the slot, so a text that fills its slot needs no terminator.
  size_t TextLength(uint32_t slot) const { return strnlen(Text(slot), Slot(slot).size); }
  double Float(uint32_t slot) const { return Load<double>(Data(slot)); }
  int32_t Int32(uint32_t slot) const { return Load<int32_t>(Data(slot)); }
  SqlTimestamp Sql(uint32_t slot) const { return Load<SqlTimestamp>(Data(slot)); }
  // Booleans are 16-bit and written as 1 or 0; readers test for non-zero.
  static void Boolean(uint8_t* out, bool value) { Store<int16_t>(out, value ? 1 : 0); }

  // The character count of a stored wide string, within its slot.
  size_t WideChars(uint32_t slot) const {
    const size_t size = Slot(slot).size;
    // Without room for the length prefix there are no characters, and the unsigned size - 2 below
    // would wrap.
    if (size < 2) return 0;
    // The prefix counts bytes, not characters, and is limited to what the slot can hold: in a slot
    // of 10 bytes a prefix of 20 is cut to 8, which gives 4 characters.
    return std::min<size_t>(Load<uint16_t>(Data(slot)), size - 2) / 2;
  }

  // False when the result is null for a reason other than a null operand.
  bool Compute(Instruction& in, const ValueSlot& result, uint8_t* out) {
    switch (in.operation) {
      case Operation::kIsNull:
        bytes_[result.nullOffset] = 0;
        Boolean(out, IsNull(in.left));
        return true;
      case Operation::kNotNull:
        // For a null operand Run has already marked this result null; the stored value is false as
        // well, so a following NOT or AND reads the right answer.
        Boolean(out, !IsNull(in.left));
        return true;
      case Operation::kNot:
        Boolean(out, Load<int16_t>(Data(in.left)) == 0);
        return true;
      case Operation::kAnd:
        // Run has cleared the result's flag, so AND, OR and NOT never give null: a null operand
        // counts with whatever value was stored beside its flag.
        Boolean(out, Load<int16_t>(Data(in.left)) != 0 && Load<int16_t>(Data(in.right)) != 0);
        return true;
      case Operation::kOr:
        Boolean(out, Load<int16_t>(Data(in.left)) != 0 || Load<int16_t>(Data(in.right)) != 0);
        return true;
      case Operation::kCompareString:
        Boolean(out, OrderHolds(in.op, CompareStrings(in)));
        return true;
      case Operation::kCompareWide:
        Boolean(out, OrderHolds(in.op, CompareWide(in)));
        return true;
      case Operation::kCompareInt16:
        Boolean(out, OrderHolds(in.op, Order(Load<int16_t>(Data(in.left)), Load<int16_t>(Data(in.right)))));
        return true;
      case Operation::kCompareInt32:
        Boolean(out, OrderHolds(in.op, Order(Int32(in.left), Int32(in.right))));
        return true;
      case Operation::kCompareInt64:
        Boolean(out, OrderHolds(in.op, Order(Load<int64_t>(Data(in.left)), Load<int64_t>(Data(in.right)))));
        return true;
      case Operation::kCompareFloat:
        Boolean(out, CompareFloats(in.op, Float(in.left), Float(in.right)));
        return true;
      case Operation::kCompareSqlTimestamp:
        Boolean(out, OrderHolds(in.op, CompareSqlTimestamps(Sql(in.left), Sql(in.right))));
        return true;
      case Operation::kCompareBoolean:
        Boolean(out, OrderHolds(in.op, Order(Load<int16_t>(Data(in.left)), Load<int16_t>(Data(in.right)))));
        return true;
      case Operation::kCompareBytes:
        // Bytes are tested for equality, not order. Any difference is passed on as 1, which makes
        // = fail and <> hold.
        Boolean(out, OrderHolds(in.op, SameBytes(in.left, in.right) ? 0 : 1));
        return true;
      case Operation::kConcatenate:
        Concatenate(in, result, out);
        return true;
      case Operation::kArithmeticInt16:
      case Operation::kArithmeticInt32:
      case Operation::kArithmeticInt64: {
        double value;
        // Both operands are read at the result's type, so they must already have that width. The
        // sum is formed in double and checked before it is stored: 30000 + 10000 in 16 bits gives
        // 40000, which does not fit, and the result is null.
        if (!Arithmetic(in.op, LoadInteger(Data(in.left), result.type), LoadInteger(Data(in.right), result.type),
                        &value) ||
            !FitsInteger(result.type, value)) {
          return false;
        }
        StoreInteger(out, result.type, value);
        return true;
      }
      case Operation::kArithmeticFloat: {
        double value;
        if (!Arithmetic(in.op, Float(in.left), Float(in.right), &value)) return false;
        Store(out, value);
        return true;
      }
      case Operation::kDateDifference:
        // Subtracted as doubles, so two dates at opposite ends of the 32-bit range cannot
        // overflow.
        Store(out, static_cast<double>(Int32(in.left)) - Int32(in.right));
        return true;
      case Operation::kTimeDifference: {
        // This difference is stored as a 32-bit integer, unlike the one between dates, so it needs
        // the range check.
        const double value = static_cast<double>(Int32(in.left)) - Int32(in.right);
        if (!FitsInteger(FT_INT32, value)) return false;
        Store(out, static_cast<int32_t>(value));
        return true;
      }
      case Operation::kTimestampDifference:
        // The operands are in milliseconds and the result in days: timestamps 36 hours apart give
        // 1.5.
        Store(out, (Float(in.left) - Float(in.right)) / kMillisecondsPerDay);
        return true;
      case Operation::kSqlTimestampDifference: {
        double a;
        double b;
        if (!SqlTimestampMilliseconds(Sql(in.left), &a) || !SqlTimestampMilliseconds(Sql(in.right), &b)) return false;
        Store(out, (a - b) / kMillisecondsPerDay);
        return true;
      }
      case Operation::kDatePlusDays:
      case Operation::kTimePlusHours:
      case Operation::kTimestampPlusDays:
      case Operation::kSqlTimestampPlusDays:
        return MoveTemporal(in, out);
      case Operation::kLikeString:
        Boolean(out, Like(in, reinterpret_cast<const uint8_t*>(Text(in.left)), TextLength(in.left)));
        return true;
      case Operation::kLikeBlob:
        Boolean(out, LikeBlob(in));
        return true;
      case Operation::kIn:
        Boolean(out, In(in));
        return true;
      case Operation::kAssign:
        return Assign(in, result, out);
      case Operation::kCopy:
        std::memcpy(out, Data(in.left), std::min(Slot(in.left).size, result.size));
        return true;
      case Operation::kUpper:
      case Operation::kLower:
        ChangeCase(Text(in.left), TextLength(in.left), in.operation == Operation::kUpper, out, result.size);
        return true;
      case Operation::kTrimBoth:
      case Operation::kTrimLeading:
      case Operation::kTrimTrailing: {
        // The first character of the second argument, a space without one.
        const char c = in.right == Instruction::kNone ? ' ' : (Slot(in.right).size > 0 ? Text(in.right)[0] : '\0');
        // kTrimBoth makes both flags true; a one-sided operation switches off the flag of the
        // other side.
        TrimText(Text(in.left), TextLength(in.left), c, in.operation != Operation::kTrimTrailing,
                 in.operation != Operation::kTrimLeading, out, result.size);
        return true;
      }
      case Operation::kSubstring: {
        // A length that is given and null makes the result null.
        if (in.third != Instruction::kNone && IsNull(in.third)) return false;
        // Without a length the count is infinite, which leaves the end of the text as the limit.
        const double count = in.third != Instruction::kNone ? Float(in.third) : HUGE_VAL;
        Substring(Text(in.left), TextLength(in.left), Float(in.right), count, out, result.size);
        return true;
      }
      case Operation::kYear:
      case Operation::kMonth:
      case Operation::kDay:
      case Operation::kHour:
      case Operation::kMinute:
      case Operation::kSecond: {
        double value;
        // The stored type of the operand tells DatePart how to read its bytes.
        if (!DatePart(PartOf(in.operation), Slot(in.left).type, Data(in.left), &value)) return false;
        Store(out, value);
        return true;
      }
      case Operation::kGetDate: {
        double now;
        if (!LocalTimestamp(&now)) return false;
        Store(out, now);
        return true;
      }
      case Operation::kGetSqlDate:
        return LocalSqlTimestamp(out);
      case Operation::kAggregate:
        return false;  // aggregate steps run in aggregate.cpp, never here
      default:
        // Operations not listed above are conversions; Convert returns false for one it does not
        // know either.
        return Convert(in, result, out);
    }
  }

  // Compares through the instruction's collation after cutting the lengths. A partial length of 3
  // makes = find 'abcdef' equal to 'abc', since both sides are cut. The ordering operators compare
  // the full texts.
  int CompareStrings(const Instruction& in) const {
    const char* a = Text(in.left);
    const char* b = Text(in.right);
    size_t aLength = TextLength(in.left);
    size_t bLength = TextLength(in.right);
    const size_t partial = in.partialLength;
    if (in.op == OP_EQ) {
      size_t cut = partial;
      // FixedChar values are padded with spaces, which do not count.
      if (cut == 0 && in.fixedChar) cut = std::max(TrimmedLength(a, aLength), TrimmedLength(b, bLength));
      // The second test matters when both FixedChar values are blank: the cut is then 0 and both
      // sides must shrink to nothing to be equal. For "ab  " and "abc" the cut is 3, so "ab "
      // meets "abc" and they differ.
      if (cut > 0 || in.fixedChar) {
        aLength = std::min(aLength, cut);
        bLength = std::min(bLength, cut);
      }
    } else if (in.op == OP_NE && partial > 0) {
      // Only the field's side is cut.
      if (in.leftIsField) {
        // With a partial length of 3, a field holding 'abcdef' is not <> 'abc', but it is <>
        // 'abcd', as the other side keeps its fourth character.
        aLength = std::min(aLength, partial);
      } else {
        bLength = std::min(bLength, partial);
      }
    }
    return in.collation->Compare(a, aLength, b, bLength);
  }

  int CompareWide(const Instruction& in) const {
    size_t aChars = WideChars(in.left);
    size_t bChars = WideChars(in.right);
    // Here the partial length cuts both sides whatever the operator, unlike in CompareStrings.
    if (in.partialLength > 0) {
      aChars = std::min<size_t>(aChars, in.partialLength);
      bChars = std::min<size_t>(bChars, in.partialLength);
    }
    // The + 2 below steps over the length prefix, which WideChars has already turned into
    // character counts.
    return Collation::For(e_.locale, in.caseInsensitive)
        .CompareStoredWide(Data(in.left) + 2, aChars, Data(in.right) + 2, bChars);
  }

  static bool CompareFloats(uint32_t op, double a, double b) {
    // The plain a == b is needed beside the tolerance: for two equal infinities the strict
    // comparisons fail.
    if (op == OP_EQ) return a == b || (b > a - kFloatTolerance && b < a + kFloatTolerance);
    if (op == OP_NE) return a != b;
    // Order would give 0 for a NaN and so let >= and <= hold. With this test a NaN satisfies no
    // operator but <>.
    if (std::isnan(a) || std::isnan(b)) return false;
    return OrderHolds(op, Order(a, b));
  }

  // Slots of different size are unequal, which also keeps memcmp within both.
  bool SameBytes(uint32_t a, uint32_t b) const {
    return Slot(a).size == Slot(b).size && std::memcmp(Data(a), Data(b), Slot(a).size) == 0;
  }

  // A null side adds no text, though the null flag that Run set for it stays.
  void Concatenate(const Instruction& in, const ValueSlot& result, uint8_t* out) const {
    // One byte is kept for the terminator. With a result of 6 bytes the room is 5, so "abc" and
    // "def" give "abcde".
    const size_t room = result.size > 0 ? result.size - 1 : 0;
    size_t length = 0;
    if (!IsNull(in.left)) {
      length = std::min(TextLength(in.left), room);
      std::memmove(out, Text(in.left), length);
    }
    if (!IsNull(in.right)) {
      const size_t more = std::min(TextLength(in.right), room - length);
      std::memmove(out + length, Text(in.right), more);
      length += more;
    }
    // Ends the text and clears what a longer result of an earlier record may have left behind it.
    std::memset(out + length, 0, result.size - length);
  }

  bool MoveTemporal(const Instruction& in, uint8_t* out) const {
    // Subtraction is adding the negated amount, so the cases below handle one direction.
    const double n = in.op == OP_SUB ? -Float(in.right) : Float(in.right);
    if (std::isnan(n)) return false;
    switch (in.operation) {
      case Operation::kDatePlusDays: {
        // A fraction of a day is dropped towards zero: 1.9 moves the date by 1 and -1.9 by -1. The
        // sum is a double, so it can be checked before the conversion.
        const double day = Int32(in.left) + std::trunc(n);
        if (!(day >= INT32_MIN && day <= INT32_MAX)) return false;
        Store(out, static_cast<int32_t>(day));
        return true;
      }
      case Operation::kTimePlusHours: {
        // Hours become milliseconds, so 1.5 adds 5400000. The result is not wrapped at midnight.
        const double time = std::trunc(Int32(in.left) + n * 3600000.0);
        if (!FitsInteger(FT_INT32, time)) return false;
        Store(out, static_cast<int32_t>(time));
        return true;
      }
      case Operation::kTimestampPlusDays:
        // A fraction counts here: adding 0.5 moves the timestamp by 12 hours.
        Store(out, Float(in.left) + n * kMillisecondsPerDay);
        return true;
      default: {
        // The date part moves through the calendar; time of day and
        // fraction stay.
        SqlTimestamp value = Sql(in.left);
        // The limit on n also refuses infinity and keeps the conversion to int64_t below defined.
        // That conversion drops any fraction of a day.
        if (!ValidMonth(value) || !(std::fabs(n) < 4.0e9)) return false;
        const int64_t day = DayNumberFromDate(value.year, value.month, value.day) + static_cast<int64_t>(n);
        // A move to before day number 1 gives null.
        if (day < 1) return false;
        const CivilDate date = DateFromDayNumber(day);
        if (date.year > INT16_MAX) return false;
        value.year = static_cast<int16_t>(date.year);
        value.month = static_cast<uint16_t>(date.month);
        value.day = static_cast<uint16_t>(date.day);
        Store(out, value);
        return true;
      }
    }
  }

  // The pattern is the right operand; a constant one was compiled with the
  // expression.
  bool Like(Instruction& in, const uint8_t* value, size_t length) const {
    // A pattern that is not constant may differ from record to record, so it is compiled again at
    // each evaluation into the instruction's own matcher. That is why the instruction is not const
    // here.
    if (!in.likeConstant) {
      CompileLikePattern(Text(in.right), Slot(in.right).size, in.caseInsensitive, kLikeEscape, e_.locale,
                         in.like.get());
    }
    return MatchLike(*in.like, value, length);
  }

  bool LikeBlob(Instruction& in) const {
    const uint32_t field = Slot(in.left).sourceField;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    // A blob's content is fetched by field number for the current record, so e_.record must be set
    // by now. Without a reader, without a source field or after a failed read the answer is false,
    // not null.
    if (e_.blobs == nullptr || field == 0 || !e_.blobs->ReadBlobValue(e_.record, field, &bytes, &length)) {
      return false;
    }
    // A blob read with no bytes is matched as an empty text, so a pattern that accepts empty text
    // still holds.
    return Like(in, bytes != nullptr ? bytes : reinterpret_cast<const uint8_t*>(""), bytes != nullptr ? length : 0);
  }

  // True at the first member that equals its element; an empty list gives false. Every member
  // names its own tested slot, and that slot's type chooses the comparison: strings go by
  // collation, wide strings by exact code units, and types not named here byte for byte.
  bool In(const Instruction& in) const {
    for (const InMember& member : in.members) {
      const uint32_t type = Slot(member.tested).type;
      bool equal;
      if (type == FT_STRING) {
        equal = in.collation->Compare(Text(member.tested), TextLength(member.tested), Text(member.element),
                                      TextLength(member.element)) == 0;
      } else if (type == FT_BCD || type == FT_FMT_BCD) {
        equal = BcdValuesEqual(Data(member.tested), Slot(member.tested).size, Data(member.element),
                               Slot(member.element).size);
      } else if (type == FT_WIDE_STRING) {
        const size_t chars = WideChars(member.tested);
        equal = chars == WideChars(member.element) &&
                std::memcmp(Data(member.tested) + 2, Data(member.element) + 2, 2 * chars) == 0;
      } else {
        equal = SameBytes(member.tested, member.element);
      }
      if (equal) return true;
    }
    return false;
  }

  bool Assign(const Instruction& in, const ValueSlot& result, uint8_t* out) const {
    const ValueSlot& value = Slot(in.left);
    // Clearing the whole result first supplies the terminator and the zeros after a short value.
    // It happens before the operand is read, so the two must not share bytes.
    std::memset(out, 0, result.size);
    switch (result.type) {
      case FT_STRING:
        // One byte stays free for the terminator: 'hello' put into 4 bytes becomes "hel". The size
        // test keeps the subtraction from wrapping at 0.
        if (result.size > 0) std::memcpy(out, Text(in.left), std::min(TextLength(in.left), size_t{result.size} - 1));
        return true;
      case FT_WIDE_STRING: {
        if (result.size < 2) return true;
        const size_t chars = std::min<size_t>(WideChars(in.left), (result.size - 2) / 2);
        Store<uint16_t>(out, static_cast<uint16_t>(2 * chars));
        std::memcpy(out + 2, Data(in.left) + 2, 2 * chars);
        return true;
      }
      case FT_BCD:
      case FT_FMT_BCD: {
        // Through a full-size copy, so that no digit is read beyond the value.
        uint8_t digits[kMaxBcdDigits / 2 + 2] = {};
        double unused;
        // Called for its verdict alone: a value that cannot be read as a number makes the result
        // null.
        if (!BcdToDouble(Data(in.left), value.size, &unused)) return false;
        std::memcpy(digits, Data(in.left), std::min<size_t>(value.size, sizeof digits));
        uint8_t normalised[kMaxBcdDigits / 2 + 2];
        // Fits the digits to the precision and scale of the result; a failure gives null.
        if (NormaliseBcd(digits, static_cast<uint32_t>(result.precision), static_cast<uint32_t>(result.scale),
                         normalised) != DS_OK) {
          return false;
        }
        std::memcpy(out, normalised, std::min<size_t>(result.size, BcdLength(static_cast<uint32_t>(result.precision))));
        return true;
      }
      default:
        std::memcpy(out, Data(in.left), std::min(value.size, result.size));
        return true;
    }
  }

  bool Convert(const Instruction& in, const ValueSlot& result, uint8_t* out) const {
    const ValueSlot& from = Slot(in.left);
    const uint8_t* data = Data(in.left);
    switch (in.operation) {
      case Operation::kIntegerToFloat:
        Store(out, LoadInteger(data, from.type));
        return true;
      case Operation::kBcdToFloat: {
        double value;
        if (!BcdToDouble(data, from.size, &value)) return false;
        Store(out, value);
        return true;
      }
      case Operation::kFloatToInteger: {
        // Truncated before the range check, so 32767.9 becomes 32767 and fits 16 bits, while
        // 32768.0 gives null.
        const double value = std::trunc(Load<double>(data));
        if (!FitsInteger(result.type, value)) return false;
        StoreInteger(out, result.type, value);
        return true;
      }
      case Operation::kFloatToBcd:
        std::memset(out, 0, result.size);
        // The slot is measured first, so DoubleToBcd is not called when a number of this precision
        // would not fit.
        return BcdLength(static_cast<uint32_t>(result.precision)) <= result.size &&
               DoubleToBcd(Load<double>(data), static_cast<uint32_t>(result.precision),
                           static_cast<uint32_t>(result.scale), out);
      case Operation::kDateToTimestamp:
        Store(out, static_cast<double>(Load<int32_t>(data)) * kMillisecondsPerDay);
        return true;
      case Operation::kTimestampToDate:
      case Operation::kTimestampToTime: {
        int64_t days;
        int64_t milliseconds;
        // The day count must fit 32 bits even when the time of day is wanted, as both conversions
        // share this check.
        if (!SplitTimestamp(Load<double>(data), &days, &milliseconds) || days < INT32_MIN || days > INT32_MAX) {
          return false;
        }
        Store(out, static_cast<int32_t>(in.operation == Operation::kTimestampToDate ? days : milliseconds));
        return true;
      }
      case Operation::kDateToSqlTimestamp: {
        SqlTimestamp value;
        if (!DateToSql(Load<int32_t>(data), &value)) return false;
        Store(out, value);
        return true;
      }
      case Operation::kSqlTimestampToDate: {
        const SqlTimestamp value = Load<SqlTimestamp>(data);
        // An all-zero date becomes day 0 rather than null. This has to come before the month
        // check, which would refuse month 0.
        if (value.year == 0 && value.month == 0 && value.day == 0) {
          Store<int32_t>(out, 0);
          return true;
        }
        if (!ValidMonth(value)) return false;
        const int64_t day = DayNumberFromDate(value.year, value.month, value.day);
        if (day < INT32_MIN || day > INT32_MAX) return false;
        Store(out, static_cast<int32_t>(day));
        return true;
      }
      case Operation::kSqlTimestampToTime: {
        const int64_t time = SqlTimeOfDay(Load<SqlTimestamp>(data));
        if (time > INT32_MAX) return false;
        Store(out, static_cast<int32_t>(time));
        return true;
      }
      case Operation::kStringToWide: {
        // Through the code page of 8-bit strings, so that a Cyrillic letter
        // meets the same letter in a wide string.
        const size_t chars = std::min<size_t>(TextLength(in.left), result.size >= 2 ? (result.size - 2) / 2 : 0);
        std::memset(out, 0, result.size);
        Store<uint16_t>(out, static_cast<uint16_t>(2 * chars));
        const char* text = Text(in.left);
        for (size_t i = 0; i < chars; ++i) {
          // One byte becomes one 16-bit unit, so the character count stays the same. The cast to
          // uint8_t keeps letters above 127 from turning negative where char is signed.
          Store<uint16_t>(out + 2 + 2 * i, Windows1251ToUnicode(static_cast<uint8_t>(text[i])));
        }
        return true;
      }
      default:
        return false;
    }
  }

  CompiledExpression& e_;
  // Taken once in the constructor; resizing the expression's buffer while an Evaluator exists
  // would leave it dangling.
  uint8_t* bytes_;
};

}  // namespace

// Runs one instruction outside a full pass. The expression's record is not set here, so it must
// already be in place if an operand lies in the record.
void RunInstruction(CompiledExpression& e, Instruction& instruction) { Evaluator(e).Run(instruction); }

// Returns 1 only for a boolean result that is true and not null. For a result of another type the
// program still runs and 0 is returned; the value can then be fetched with GetExpressionValue.
int EvaluateExpression(CompiledExpression* expression, const uint8_t* record) {
  // An aggregate expression has no value for one record.
  if (expression == nullptr || record == nullptr || expression->aggregates) return 0;
  // The pointer is kept, not the bytes. The record must stay alive while GetExpressionValue may be
  // called, since the result can be a field inside it.
  expression->record = record;
  Evaluator evaluator(*expression);
  for (Instruction& instruction : expression->program) evaluator.Run(instruction);
  const ValueSlot& result = expression->slots[expression->resultSlot];
  if (result.type != FT_BOOL16) return 0;
  // An expression's result slot may lie in the record itself, so the base is chosen here in the
  // same way as in GetExpressionValue.
  const uint8_t* base = result.inRecord ? record : expression->bytes.data();
  if (result.hasNullFlag && base[result.nullOffset] != 0) return 0;
  return Load<int16_t>(base + result.dataOffset) != 0 ? 1 : 0;
}

// Hands out a pointer into the expression's buffer or the last record, not a copy, so the next
// evaluation may change what it points to. A null result and an aggregate expression leave the
// pointer null and the size 0.
void GetExpressionValue(const CompiledExpression* expression, const uint8_t** value, size_t* size) {
  *value = nullptr;
  *size = 0;
  if (expression == nullptr || expression->aggregates) return;
  const ValueSlot& result = expression->slots[expression->resultSlot];
  const uint8_t* base = result.inRecord ? expression->record : expression->bytes.data();
  // The base itself is null when the result lies in the record and no record is set.
  if (base == nullptr || (result.hasNullFlag && base[result.nullOffset] != 0)) return;
  *value = base + result.dataOffset;
  *size = result.size;
}

uint32_t GetExpressionType(const CompiledExpression* expression) {
  return expression != nullptr ? expression->slots[expression->resultSlot].type : 0;
}

// The caller's buffer must hold the message and one more byte for the terminator, as no size is
// passed. Without an expression the text is empty.
void GetExpressionMessage(const CompiledExpression* expression, char* text) {
  if (text == nullptr) return;
  text[0] = '\0';
  if (expression == nullptr) return;
  std::memcpy(text, expression->message.data(), expression->message.size());
  text[expression->message.size()] = '\0';
}

// Gives 0 without an expression.
uint32_t GetExpressionTargetField(const CompiledExpression* expression) {
  return expression != nullptr ? expression->targetField : 0;
}

bool ExpressionMarksField(const CompiledExpression* expression) {
  return expression != nullptr && expression->markField;
}

// Defined here, where CompiledExpression is a complete type, so that delete runs its destructor.
void ExpressionDeleter::operator()(CompiledExpression* expression) const { delete expression; }

}  // namespace ds
