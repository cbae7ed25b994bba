// Compilation of an expression blob: a walk from the root that checks every
// read against the blob's length, resolves names, coerces operand types and
// appends one typed instruction per operator and function after those of its
// operands. Compiled as an aggregate, an expression may call the aggregate
// functions; their accumulators are laid out one after another in the
// group's workspace.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/allocation_failure.h"
#include "base/collation.h"
#include "base/unaligned.h"
#include "expr/aggregate.h"
#include "expr/bcd_value.h"
#include "expr/builtin_functions.h"
#include "expr/compiled_expression.h"
#include "expr/expression_format.h"
#include "storage/field_layout.h"

namespace ds {

namespace {

// Serves two purposes: an operand that an instruction does not have, and the answer of a node
// method that produced no slot. Callers compare against it before they call Slot, which indexes
// without a check.
constexpr uint32_t kNone = Instruction::kNone;
// Constants and results of one expression together; a blob that would need
// more (concatenations of concatenations) is refused as out of memory.
constexpr size_t kMaxValueBytes = size_t{16} << 20;
// Cap on the declared size of a concatenation or a widened string. Joining two strings of 40000
// bytes each declares 65535 bytes, not 80000.
constexpr uint32_t kMaxValueSize = 0xFFFF;

// Unsigned 16 and 32 bit codes are folded into the signed ones before a type reaches a slot or a
// constant, so the tests and switches below need no cases for them.
uint32_t NormalType(uint32_t type) {
  if (type == FT_UINT16) return FT_INT16;
  if (type == FT_UINT32) return FT_INT32;
  return type;
}

bool IsBcd(uint32_t type) { return type == FT_BCD || type == FT_FMT_BCD; }
bool IsInteger(uint32_t type) { return type == FT_INT16 || type == FT_INT32 || type == FT_INT64; }
bool IsNumeric(uint32_t type) { return IsInteger(type) || type == FT_FLOAT || IsBcd(type); }
bool IsTemporal(uint32_t type) {
  return type == FT_DATE || type == FT_TIME || type == FT_TIMESTAMP || type == FT_SQL_TIMESTAMP;
}
// Relies on the comparison codes forming one unbroken range from OP_EQ to OP_LE; the arithmetic
// test in IsBinary relies on the same for OP_ADD to OP_DIV.
bool IsComparison(uint32_t op) { return op >= OP_EQ && op <= OP_LE; }
// OP_IN has two operands as well but is left out: its second one is a list, which In reads itself
// because Dispatch refuses a packed list as an ordinary node.
bool IsBinary(uint32_t op) {
  return IsComparison(op) || op == OP_AND || op == OP_OR || (op >= OP_ADD && op <= OP_DIV) || op == OP_LIKE ||
         op == OP_ASSIGN;
}

// The size of a result of each type.
uint32_t ResultSize(uint32_t type) {
  switch (type) {
    case FT_BOOL16:
    case FT_INT16:
      return 2;
    case FT_DATE:
    case FT_TIME:
    case FT_INT32:
      return 4;
    case FT_FLOAT:
    case FT_TIMESTAMP:
    case FT_INT64:
      return 8;
    case FT_SQL_TIMESTAMP:
      return 16;
    case FT_BCD:
    case FT_FMT_BCD:
      return BcdLength(0);
    default:
      // Strings, byte strings and the like have no size of their own; whoever emits such a result
      // derives the size from the operands.
      return 0;
  }
}

// The size a constant of a fixed-size type must have; 0 for the others.
uint32_t FixedConstantSize(uint32_t type) {
  switch (type) {
    case FT_DATE:
    case FT_TIME:
    case FT_INT32:
    case FT_BOOL16:
    case FT_INT16:
    case FT_FLOAT:
    case FT_TIMESTAMP:
    case FT_INT64:
    case FT_SQL_TIMESTAMP:
      return type == FT_BOOL16 ? 2 : ResultSize(type);
    default:
      // Decimals end up here although ResultSize gives them a size: a decimal constant is checked
      // by reading its content in ConstantOf, not by its length.
      return 0;
  }
}

// The two u32 values in front of a node's operands. The operator decides how a node is compiled;
// the class matters just for binary operators, where NODE_COMPARE means two extra operands come
// first.
struct NodeHeader {
  uint32_t nodeClass = 0;
  uint32_t op = 0;
};

// The aggregate kind of an aggregate function over an argument of `type`;
// AGG_NONE for a type the function does not take.
AggregateKind AggregateKindOf(Builtin function, uint32_t type) {
  const bool bcd = IsBcd(type);
  switch (function) {
    // FT_INT64 has no accumulator for sum, avg, min or max and falls to AGG_NONE, which Aggregate
    // turns into an error.
    case Builtin::kSum:
      return type == FT_INT16   ? AGG_SUM_INT16
             : type == FT_INT32 ? AGG_SUM_INT32
             : type == FT_FLOAT ? AGG_SUM_FLOAT
             : bcd              ? AGG_SUM_BCD
                                : AGG_NONE;
    case Builtin::kAvg:
      return type == FT_INT16                           ? AGG_AVG_INT16
             : type == FT_INT32                         ? AGG_AVG_INT32
             : type == FT_FLOAT || type == FT_TIMESTAMP ? AGG_AVG_FLOAT
             : bcd                                      ? AGG_AVG_BCD
             : type == FT_DATE || type == FT_TIME       ? AGG_AVG_DATE_TIME
             : type == FT_SQL_TIMESTAMP                 ? AGG_AVG_SQL_TIMESTAMP
                                                        : AGG_NONE;
    case Builtin::kMin:
    case Builtin::kMax: {
      const bool min = function == Builtin::kMin;
      if (type == FT_STRING) return min ? AGG_MIN_STRING : AGG_MAX_STRING;
      if (type == FT_INT16) return min ? AGG_MIN_INT16 : AGG_MAX_INT16;
      // Dates and times share the 32 bit integer accumulators and timestamps the float ones, the
      // same grouping that Comparison uses for its operations.
      if (type == FT_INT32 || type == FT_DATE || type == FT_TIME) return min ? AGG_MIN_INT32 : AGG_MAX_INT32;
      if (type == FT_FLOAT || type == FT_TIMESTAMP) return min ? AGG_MIN_FLOAT : AGG_MAX_FLOAT;
      if (bcd) return min ? AGG_MIN_BCD : AGG_MAX_BCD;
      if (type == FT_SQL_TIMESTAMP) return min ? AGG_MIN_SQL_TIMESTAMP : AGG_MAX_SQL_TIMESTAMP;
      if (type == FT_WIDE_STRING) return min ? AGG_MIN_WIDE : AGG_MAX_WIDE;
      return AGG_NONE;
    }
    // Counting does not look at the value, so an argument of any type is accepted, a blob
    // included.
    case Builtin::kCount:
      return AGG_COUNT;
    case Builtin::kCountAll:
      return AGG_COUNT_ALL;
    default:
      return AGG_NONE;
  }
}

// Walks one blob recursively and fills one CompiledExpression. Run starts at the root; Node guards
// each visit, Dispatch picks the method for the operator, and that method compiles its operands
// before it calls Emit, so an instruction follows those that fill its operands. Methods pass slot
// indexes upwards. A failure sets error_ and usually yields kNone, yet siblings are still compiled
// so that later errors are found; aborted_ ends the walk once a limit is hit.
class Compiler {
 public:
  Compiler(const uint8_t* blob, size_t length, const ExpressionSchema& schema, bool aggregates, CompiledExpression* e)
      : blob_(blob), length_(length), schema_(schema), aggregates_(aggregates), e_(e) {}

  // The fixed header must fit before the two start offsets are read from it. Those offsets are not
  // checked here: each later read adds its own offset to them and compares the sum with the
  // length.
  DSResult Run() {
    if (length_ < kExprHeaderSize) return ERR_TYPE_MISMATCH;
    nodeStart_ = LoadU16(blob_ + kExprNodeStartOffset);
    literalStart_ = LoadU16(blob_ + kExprLiteralStartOffset);
    // A bad layout is no error by itself. It makes field names unresolvable, so an expression of
    // constants still compiles.
    CheckLayout();
    const uint32_t root = Node(0, 0);
    // The error is tested rather than the root slot, because past the value limit OwnedSlot hands
    // out a real index to a slot without bytes, and the root alone would look valid.
    if (error_ != DS_OK) return error_;
    e_->resultSlot = root;
    return DS_OK;
  }

 private:
  // A later code replaces an earlier one, which gives callers the last error met. Nothing sets
  // error_ back to DS_OK.
  void Fail(DSResult code = ERR_TYPE_MISMATCH) { error_ = code; }

  // The schema's descriptors must describe one laid-out record, or fields
  // are not read through them at all.
  void CheckLayout() {
    const auto fields = schema_.fields;
    if (fields.empty()) return;
    // The null flags must form one block, one byte per field in field order, behind all field
    // data. With the block at 40, the third field must have number 3, its flag at 42, and data
    // ending at or before 40. DerivesFromFixedChar also depends on numbers being index plus one.
    // The 64 bit sum keeps a huge offset from wrapping to a small one.
    const uint32_t nullBase = fields[0].NullOffset;
    for (size_t i = 0; i < fields.size(); ++i) {
      const FieldDescriptor& f = fields[i];
      if (f.FieldNumber != i + 1 || f.NullOffset != nullBase + i ||
          uint64_t{f.FieldOffset} + f.FieldLength > nullBase) {
        layoutValid_ = false;
        return;
      }
    }
  }

  // --- Reading the blob -------------------------------------------------

  bool ReadHeader(uint32_t offset, NodeHeader* header) const {
    // Node offsets count from nodeStart_, not from the start of the blob. The sum is formed in 64
    // bits so that it cannot wrap past the length check.
    const uint64_t at = uint64_t{nodeStart_} + offset;
    if (at + kNodeHeaderSize > length_) return false;
    header->nodeClass = LoadU32(blob_ + at);
    header->op = LoadU32(blob_ + at + 4);
    return true;
  }

  // Operands are u16 values directly behind the header. They are read all or none; `operands` must
  // have room for `count` of them.
  bool ReadOperands(uint32_t offset, uint32_t count, uint16_t* operands) const {
    const uint64_t at = uint64_t{nodeStart_} + offset + kNodeHeaderSize;
    if (at + 2 * uint64_t{count} > length_) return false;
    for (uint32_t i = 0; i < count; ++i) operands[i] = LoadU16(blob_ + at + 2 * i);
    return true;
  }

  bool ReadName(uint32_t literal, std::string* name) const {
    const uint64_t at = uint64_t{literalStart_} + literal;
    // Must come before the memchr: with a start beyond the end, the remaining length would wrap to
    // a huge number. The search then demands a NUL inside the blob, so a name that runs off its
    // end is refused.
    if (at >= length_) return false;
    const void* end = std::memchr(blob_ + at, 0, length_ - at);
    if (end == nullptr) return false;
    name->assign(reinterpret_cast<const char*>(blob_ + at), static_cast<const uint8_t*>(end) - (blob_ + at));
    return true;
  }

  const uint8_t* LiteralData(uint32_t literal, uint32_t size) const {
    const uint64_t at = uint64_t{literalStart_} + literal;
    // Data may end exactly at the end of the blob: with a length of 100, ten bytes at 90 are
    // accepted and eleven are not. An empty literal may even start at 100, where no byte is read.
    return at + size <= length_ ? blob_ + at : nullptr;
  }

  // --- Slots and instructions -------------------------------------------

  uint32_t AddSlot(const ValueSlot& slot) {
    e_->slots.push_back(slot);
    return static_cast<uint32_t>(e_->slots.size() - 1);
  }

  // A slot with bytes of its own: the value, then its null flag.
  // Past the limit the compilation fails, and the slot is an empty stand-in
  // that is never evaluated.
  uint32_t OwnedSlot(uint32_t type, uint32_t size, int32_t precision, int32_t scale, uint32_t sourceField) {
    ValueSlot slot;
    // The extra byte is the null flag. Values are packed without padding: a 2 byte result added to
    // 10 bytes lies at 10, its flag at 12, and the next value starts at 13, so offsets may be
    // unaligned.
    if (aborted_ || e_->bytes.size() + size + 1 > kMaxValueBytes) {
      Fail(ERR_NO_MEMORY);
      aborted_ = true;
      slot.type = type;
      return AddSlot(slot);
    }
    slot.hasNullFlag = true;
    slot.dataOffset = static_cast<uint32_t>(e_->bytes.size());
    slot.nullOffset = slot.dataOffset + size;
    slot.size = size;
    slot.type = type;
    slot.precision = precision;
    slot.scale = scale;
    slot.sourceField = sourceField;
    e_->bytes.resize(e_->bytes.size() + size + 1);
    return AddSlot(slot);
  }

  // The reference points into a container that grows with each new slot, so it must not be held
  // across Emit, Convert or OwnedSlot. Assign and Aggregate copy the slot for that reason, while
  // indexes stay valid.
  const ValueSlot& Slot(uint32_t index) const { return e_->slots[index]; }

  // Appends an instruction and the slot for its result. The result inherits the source field of
  // its left operand, so upper(Code) still counts as coming from Code when DerivesFromFixedChar
  // asks. Callers fill in further members through the returned reference, which they must do
  // before anything else is appended to the same program.
  Instruction& Emit(Operation operation, uint32_t op, uint32_t left, uint32_t right, uint32_t type, uint32_t size,
                    int32_t precision = 0, int32_t scale = 0) {
    const uint32_t result = OwnedSlot(type, size, precision, scale, left != kNone ? Slot(left).sourceField : 0);
    Instruction instruction;
    instruction.operation = operation;
    instruction.op = op;
    instruction.left = left;
    instruction.right = right;
    instruction.result = result;
    std::vector<Instruction>& program = Program();
    program.push_back(std::move(instruction));
    return program.back();
  }

  // Where instructions go now: FinalProgram outside every aggregate of an
  // aggregate expression, MainProgram otherwise.
  std::vector<Instruction>& Program() { return aggregates_ && aggregateDepth_ == 0 ? e_->finalProgram : e_->program; }

  // Writes the converted value to a new slot and leaves the operand's slot as it was, so the
  // operand can still be used elsewhere in its own type, as In does with the tested value.
  uint32_t Convert(Operation operation, uint32_t slot, uint32_t type, uint32_t size, int32_t precision = 0,
                   int32_t scale = 0) {
    return Emit(operation, 0, slot, kNone, type, size, precision, scale).result;
  }

  // Expects a numeric slot: whatever is neither float nor decimal is taken for an integer. A float
  // comes back unchanged, without an instruction.
  uint32_t ToFloat(uint32_t slot) {
    const uint32_t type = Slot(slot).type;
    if (type == FT_FLOAT) return slot;
    return Convert(IsBcd(type) ? Operation::kBcdToFloat : Operation::kIntegerToFloat, slot, FT_FLOAT, 8);
  }

  uint32_t ToWide(uint32_t slot) {
    // A wide string is a u16 byte count followed by two bytes per character, hence twice the size
    // plus 2: a string slot of 10 bytes becomes one of 22. One of 40000 would need 80002 and is
    // capped at 65535.
    const uint32_t size = std::min<uint32_t>(kMaxValueSize, 2 + 2 * Slot(slot).size);
    return Convert(Operation::kStringToWide, slot, FT_WIDE_STRING, size);
  }

  // Brings two operands to one type where the rules allow.
  void Coerce(uint32_t* left, uint32_t* right) {
    // Changes the caller's slot indexes in place and reports nothing. Pairs without a rule stay
    // unlike, so callers compare the two types afterwards and decide whether that is an error.
    const uint32_t a = Slot(*left).type;
    const uint32_t b = Slot(*right).type;
    if (IsNumeric(a) && IsNumeric(b)) {
      // Only two operands of the same integer or float type keep it. FT_INT16 with FT_INT32
      // becomes float on both sides, and so do two decimals, which is why the arithmetic and
      // comparison code has no decimal case.
      if (a != b || IsBcd(a) || IsBcd(b)) {
        *left = ToFloat(*left);
        *right = ToFloat(*right);
      }
      return;
    }
    if (IsTemporal(a) && IsTemporal(b)) {
      if (a == b) return;
      // Tries the pair in both orders and converts whichever side has the `from` type; it returns
      // whether the pair matched.
      auto change = [&](uint32_t from, uint32_t to, Operation operation) {
        uint32_t* side = a == from && b == to ? left : b == from && a == to ? right : nullptr;
        if (side != nullptr) *side = Convert(operation, *side, to, ResultSize(to));
        return side != nullptr;
      };
      // A timestamp paired with a time is reduced to its time of day, while a date paired with a
      // timestamp is raised to one. A date with a time, or the two kinds of timestamp, match no
      // rule and stay different.
      if (change(FT_TIMESTAMP, FT_TIME, Operation::kTimestampToTime)) return;
      if (change(FT_DATE, FT_TIMESTAMP, Operation::kDateToTimestamp)) return;
      change(FT_DATE, FT_SQL_TIMESTAMP, Operation::kDateToSqlTimestamp);
      return;
    }
    if (a == FT_WIDE_STRING && b == FT_STRING) *right = ToWide(*right);
    if (b == FT_WIDE_STRING && a == FT_STRING) *left = ToWide(*left);
  }

  // --- Nodes ------------------------------------------------------------

  uint32_t Node(uint32_t offset, uint32_t depth) {
    if (aborted_) return kNone;
    // The root has depth 0, so depth 256 is still accepted and 257 is not. Visits count each
    // arrival, not distinct nodes: in a small blob where 20 levels each refer twice to the next,
    // the last level alone would be reached about a million times. Reaching either limit stops the
    // whole walk.
    if (depth > kMaxExpressionDepth || ++visits_ > kMaxExpressionNodes) {
      Fail();
      aborted_ = true;
      return kNone;
    }
    // Compares with the nodes on the current path only, so two branches may share a node; each
    // reference then compiles it again into slots of its own.
    if (std::find(path_.begin(), path_.end(), offset) != path_.end()) {
      Fail();  // a node that refers to itself or to an ancestor
      return kNone;
    }
    NodeHeader header;
    if (!ReadHeader(offset, &header)) {
      Fail();
      return kNone;
    }
    // The push and pop enclose the call here because Dispatch returns from many places, and an
    // offset left behind would make a later, legal reference look circular.
    path_.push_back(offset);
    const uint32_t slot = Dispatch(offset, header, depth);
    path_.pop_back();
    return slot;
  }

  uint32_t Dispatch(uint32_t offset, const NodeHeader& header, uint32_t depth) {
    uint16_t operands[kPackedListOperands] = {};
    const uint32_t op = header.op;
    if (op == OP_ISNULL || op == OP_NOTNULL || op == OP_NOT) {
      if (!ReadOperands(offset, kUnaryOperands, operands)) return Bad();
      return Unary(op, Node(operands[0], depth + 1));
    }
    if (IsBinary(op)) {
      // A comparison node carries a case flag and a partial length before its two nodes. Operands
      // 1, 3, 16, 24 mean: ignore case, partial length 3, left node at 16, right node at 24. In
      // other classes the nodes come first and both settings are zero.
      const bool compare = header.nodeClass == NODE_COMPARE;
      if (!ReadOperands(offset, compare ? kCompareOperands : kBinaryOperands, operands)) return Bad();
      const uint16_t leftNode = compare ? operands[2] : operands[0];
      const uint16_t rightNode = compare ? operands[3] : operands[1];
      NodeHeader leftHeader;
      // Looked up in the blob before the operand is compiled, because after coercion the left slot
      // may be a converted copy that no longer shows it began as a plain field.
      const bool leftIsField = ReadHeader(leftNode, &leftHeader) && leftHeader.op == OP_FIELD;
      const uint32_t left = Node(leftNode, depth + 1);
      const uint32_t right = Node(rightNode, depth + 1);
      // Both sides are compiled before either is tested, so an error in the right operand is found
      // even when the left one failed.
      if (left == kNone || right == kNone) return kNone;
      return Binary(op, left, right, compare && operands[0] != 0, compare ? operands[1] : 0, leftIsField);
    }
    switch (op) {
      case OP_FIELD:
        if (!ReadOperands(offset, kFieldOperands, operands)) return Bad();
        return Field(operands[1]);
      case OP_CONST:
        if (!ReadOperands(offset, kConstOperands, operands)) return Bad();
        return Constant(operands[0], operands[1], operands[2]);
      case OP_IN:
        if (!ReadOperands(offset, kBinaryOperands, operands)) return Bad();
        return In(operands[0], operands[1], depth);
      case OP_FUNC:
        if (!ReadOperands(offset, kFuncOperands, operands)) return Bad();
        return Function(operands[0], operands[1], depth);
      case OP_LISTELEM:
        // Reached directly, an element stands for its expression.
        if (!ReadOperands(offset, kListElemOperands, operands)) return Bad();
        // The link to the following element is ignored here; following links is the job of Chain.
        return Node(operands[0], depth + 1);
      default:
        // Unknown codes, and a packed list anywhere but as an IN list.
        return Bad();
    }
  }

  uint32_t Bad() {
    Fail();
    return kNone;
  }

  // The null tests accept an operand of any type, while NOT demands a boolean. No coercion takes
  // place, so NOT of a number is refused.
  uint32_t Unary(uint32_t op, uint32_t operand) {
    if (operand == kNone) return kNone;
    if (op == OP_NOT && Slot(operand).type != FT_BOOL16) return Bad();
    const Operation operation = op == OP_ISNULL    ? Operation::kIsNull
                                : op == OP_NOTNULL ? Operation::kNotNull
                                                   : Operation::kNot;
    return Emit(operation, op, operand, kNone, FT_BOOL16, 2).result;
  }

  bool DerivesFromFixedChar(uint32_t slot) const {
    // Field numbers start at 1 and 0 means no field, as with a constant. The lookup by number
    // minus one is valid because CheckLayout ties each number to its position.
    const uint32_t field = Slot(slot).sourceField;
    if (field == 0 || field > schema_.fields.size()) return false;
    const FieldDescriptor& f = schema_.fields[field - 1];
    return f.FieldType == FT_STRING && f.FieldSubType == SUBTYPE_FIXED_CHAR;
  }

  uint32_t Binary(uint32_t op, uint32_t left, uint32_t right, bool caseInsensitive, uint32_t partialLength,
                  bool leftIsField) {
    // Assignment comes before Coerce since it converts towards the field's type alone; coercion
    // could replace the field operand with a converted copy, which Assign would then refuse as not
    // being in the record.
    if (op == OP_ASSIGN) return Assign(left, right);
    if (op == OP_AND || op == OP_OR) {
      if (Slot(left).type != FT_BOOL16 || Slot(right).type != FT_BOOL16) return Bad();
      return Emit(op == OP_AND ? Operation::kAnd : Operation::kOr, op, left, right, FT_BOOL16, 2).result;
    }
    Coerce(&left, &right);
    if (aborted_) return kNone;
    const uint32_t a = Slot(left).type;
    const uint32_t b = Slot(right).type;
    if (a == b) {
      if (IsComparison(op)) return Comparison(op, left, right, caseInsensitive, partialLength, leftIsField);
      // Handles narrow strings only. If one side is wide, Coerce has made both wide, and neither
      // LIKE nor concatenation has an operation for that, so the pair reaches Bad.
      if (op == OP_LIKE && a == FT_STRING) return Like(Operation::kLikeString, left, right, caseInsensitive);
      if (op == OP_ADD && a == FT_STRING) {
        // The sum leaves room for the result's NUL, as constant sizes include one. 'AB' takes 3
        // bytes and 'CDE' takes 4, giving a slot of 7 for a joined text that needs 6.
        const uint32_t size = std::min<uint32_t>(kMaxValueSize, Slot(left).size + Slot(right).size);
        return Emit(Operation::kConcatenate, op, left, right, FT_STRING, size).result;
      }
      if (op >= OP_ADD && op <= OP_DIV) {
        // The result keeps the operand type, so dividing two FT_INT32 values stays in 32 bit
        // integers. Mixed integer sizes and decimals arrive here as floats.
        if (IsInteger(a) || a == FT_FLOAT) {
          const Operation operation = a == FT_INT16   ? Operation::kArithmeticInt16
                                      : a == FT_INT32 ? Operation::kArithmeticInt32
                                      : a == FT_INT64 ? Operation::kArithmeticInt64
                                                      : Operation::kArithmeticFloat;
          return Emit(operation, op, left, right, a, ResultSize(a)).result;
        }
        // Two temporal values can be subtracted but not added. A time difference is an FT_INT32,
        // the others are floats. A timestamp minus a time counts as a time difference, because
        // Coerce reduced the timestamp first.
        if (op == OP_SUB) {
          switch (a) {
            case FT_DATE:
              return Emit(Operation::kDateDifference, op, left, right, FT_FLOAT, 8).result;
            case FT_TIME:
              return Emit(Operation::kTimeDifference, op, left, right, FT_INT32, 4).result;
            case FT_TIMESTAMP:
              return Emit(Operation::kTimestampDifference, op, left, right, FT_FLOAT, 8).result;
            case FT_SQL_TIMESTAMP:
              return Emit(Operation::kSqlTimestampDifference, op, left, right, FT_FLOAT, 8).result;
            default:
              break;
          }
        }
      }
      return Bad();
    }
    // The temporal value must be on the left: a date plus 2 compiles, 2 plus a date is refused.
    // One operation serves both signs, as the instruction carries the operator. The unit depends
    // on the type: hours for a time, days for the rest.
    if ((op == OP_ADD || op == OP_SUB) && IsTemporal(a) && IsNumeric(b)) {
      right = ToFloat(right);
      const Operation operation = a == FT_DATE        ? Operation::kDatePlusDays
                                  : a == FT_TIME      ? Operation::kTimePlusHours
                                  : a == FT_TIMESTAMP ? Operation::kTimestampPlusDays
                                                      : Operation::kSqlTimestampPlusDays;
      return Emit(operation, op, left, right, a, ResultSize(a)).result;
    }
    if (op == OP_LIKE && a == FT_BLOB && b == FT_STRING) {
      return Like(Operation::kLikeBlob, left, right, caseInsensitive);
    }
    return Bad();
  }

  // Both operands must already have the same type; Binary sees to that through Coerce. The result
  // is a boolean whatever the operands are.
  uint32_t Comparison(uint32_t op, uint32_t left, uint32_t right, bool caseInsensitive, uint32_t partialLength,
                      bool leftIsField) {
    const uint32_t type = Slot(left).type;
    const bool equality = op == OP_EQ || op == OP_NE;
    Operation operation;
    switch (type) {
      case FT_STRING:
        operation = Operation::kCompareString;
        break;
      case FT_WIDE_STRING:
        operation = Operation::kCompareWide;
        break;
      case FT_INT16:
        operation = Operation::kCompareInt16;
        break;
      case FT_INT32:
      case FT_DATE:
      case FT_TIME:
        operation = Operation::kCompareInt32;
        break;
      case FT_INT64:
        operation = Operation::kCompareInt64;
        break;
      case FT_FLOAT:
      case FT_TIMESTAMP:
        operation = Operation::kCompareFloat;
        break;
      case FT_SQL_TIMESTAMP:
        operation = Operation::kCompareSqlTimestamp;
        break;
      // Booleans and byte strings have no order here, so they accept OP_EQ and OP_NE and refuse
      // the other four comparisons.
      case FT_BOOL16:
        if (!equality) return Bad();
        operation = Operation::kCompareBoolean;
        break;
      case FT_BYTES:
        if (!equality) return Bad();
        operation = Operation::kCompareBytes;
        break;
      default:
        return Bad();
    }
    Instruction& instruction = Emit(operation, op, left, right, FT_BOOL16, 2);
    // The reference from Emit stays valid through these lines because nothing below appends an
    // instruction or a slot.
    instruction.caseInsensitive = caseInsensitive;
    instruction.partialLength = partialLength;
    instruction.leftIsField = leftIsField;
    instruction.fixedChar = DerivesFromFixedChar(left);
    // Looked up once at compile time, so that evaluating a record need not choose the collation
    // from locale and case flag again.
    if (type == FT_STRING) instruction.collation = &Collation::For(schema_.locale, caseInsensitive);
    return instruction.result;
  }

  uint32_t Like(Operation operation, uint32_t left, uint32_t right, bool caseInsensitive) {
    Instruction& instruction = Emit(operation, OP_LIKE, left, right, FT_BOOL16, 2);
    instruction.caseInsensitive = caseInsensitive;
    // A matcher is attached in either case; with a pattern that is not constant it is still empty
    // when compilation ends.
    instruction.like = std::make_unique<LikeMatcher>();
    const ValueSlot& pattern = Slot(right);
    if (pattern.isConstant) {
      // A constant pattern is compiled once, here, and serves every record.
      instruction.likeConstant = true;
      CompileLikePattern(reinterpret_cast<const char*>(e_->bytes.data() + pattern.dataOffset), pattern.size,
                         caseInsensitive, kLikeEscape, schema_.locale, instruction.like.get());
      instruction.like->TabulateRuns();
    }
    return instruction.result;
  }

  // A default value: the expression, converted to the type of the field
  // that receives it.
  uint32_t Assign(uint32_t value, uint32_t field) {
    // A copy, because the conversions below add slots and could move the original. The field is
    // the right operand and must be a field of the record itself, so a constant or a computed
    // value cannot be a target.
    const ValueSlot target = Slot(field);
    if (!target.inRecord) return Bad();
    const uint32_t to = target.type;
    const uint32_t from = Slot(value).type;
    if (from != to) {
      if (IsNumeric(from) && IsNumeric(to)) {
        // Numbers take the route through float: FT_INT16 to FT_INT32 costs two instructions, one
        // to float and one back. For a float target this first step is all, and for a float source
        // it adds nothing.
        value = ToFloat(value);
        if (IsInteger(to)) value = Convert(Operation::kFloatToInteger, value, to, ResultSize(to));
        if (IsBcd(to)) value = Convert(Operation::kFloatToBcd, value, to, target.size, target.precision, target.scale);
      } else if (IsTemporal(from) && IsTemporal(to)) {
        struct Step {
          uint32_t from, to;
          Operation operation;
        };
        // Each pair occurs once, so at most one step applies. Pairs not listed, such as a time to
        // a date, leave the value as it is and are refused by the type test further down.
        static constexpr Step kSteps[] = {
            {FT_DATE, FT_TIMESTAMP, Operation::kDateToTimestamp},
            {FT_TIMESTAMP, FT_DATE, Operation::kTimestampToDate},
            {FT_TIMESTAMP, FT_TIME, Operation::kTimestampToTime},
            {FT_DATE, FT_SQL_TIMESTAMP, Operation::kDateToSqlTimestamp},
            {FT_SQL_TIMESTAMP, FT_DATE, Operation::kSqlTimestampToDate},
            {FT_SQL_TIMESTAMP, FT_TIME, Operation::kSqlTimestampToTime},
        };
        for (const Step& step : kSteps) {
          if (step.from == from && step.to == to) value = Convert(step.operation, value, to, ResultSize(to));
        }
      } else if (from == FT_STRING && to == FT_WIDE_STRING) {
        value = ToWide(value);
      }
      if (aborted_) return kNone;
      // Catches all pairs for which no branch above found a conversion, for example a string
      // assigned to a number or a wide string to a narrow one.
      if (Slot(value).type != to) return Bad();
    }
    // The result goes into a slot of the expression's own with the field's size, precision and
    // scale; the field in the record is just an operand, not the place of the result.
    return Emit(Operation::kAssign, OP_ASSIGN, value, field, to, target.size, target.precision, target.scale).result;
  }

  // --- Leaves -----------------------------------------------------------

  uint32_t Field(uint16_t nameOffset) {
    std::string name;
    if (!ReadName(nameOffset, &name)) return Bad();
    // Outside every aggregate a field has no single value for a group.
    if (aggregates_ && aggregateDepth_ == 0) return Bad();
    const int index = ResolveField(name);
    if (index < 0) return Bad();
    const FieldDescriptor& f = schema_.fields[static_cast<size_t>(index)];
    // A field emits no instruction: its slot points straight at the value and the null flag inside
    // the record. Each mention of the same field adds another such slot.
    ValueSlot slot;
    slot.inRecord = true;
    slot.hasNullFlag = true;
    slot.dataOffset = f.FieldOffset;
    slot.nullOffset = f.NullOffset;
    slot.size = f.FieldLength;
    slot.type = NormalType(f.FieldType);
    if (IsBcd(slot.type)) {
      slot.precision = static_cast<int32_t>(BcdFieldPrecision(f));
      slot.scale = static_cast<int32_t>(f.Units2);
    }
    slot.sourceField = f.FieldNumber;
    return AddSlot(slot);
  }

  bool SameName(const std::string& name, const FieldDescriptor& field) const {
    // The stored name is a fixed array that a name of full length may fill without a NUL, hence
    // the bounded length.
    const std::string fieldName(field.FieldName, strnlen(field.FieldName, kFieldNameSize));
    return CollateStrings(schema_.locale, true, name.c_str(), fieldName.c_str()) == 0;
  }

  // The whole name among the top-level fields; failing that, a dotted path
  // through groups, each part among the children of the one before.
  int ResolveField(const std::string& name) const {
    // For "Address.City" the first loop looks for a top-level field with exactly that name, so a
    // dotted name wins over a path. Otherwise "Address" must be a top-level group, and "City" is
    // sought among fields whose ParentNumber is the group's number. Among equal names the first
    // descriptor wins.
    if (!layoutValid_) return -1;
    const auto fields = schema_.fields;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].ParentNumber == 0 && SameName(name, fields[i])) return static_cast<int>(i);
    }
    uint32_t parent = 0;
    int found = -1;
    size_t start = 0;
    // The start may equal the length: after "A." one empty part is still looked up, and substr
    // accepts that position.
    while (start <= name.size()) {
      const size_t dot = name.find('.', start);
      const std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      found = -1;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].ParentNumber == parent && SameName(part, fields[i])) {
          found = static_cast<int>(i);
          break;
        }
      }
      if (found < 0 || dot == std::string::npos) return found;
      if (fields[static_cast<size_t>(found)].FieldType != FT_GROUP) return -1;
      parent = fields[static_cast<size_t>(found)].FieldNumber;
      start = dot + 1;
    }
    return -1;
  }

  uint32_t Constant(uint16_t typeCode, uint16_t size, uint16_t literal) {
    const uint8_t* data = LiteralData(literal, size);
    if (data == nullptr) return Bad();
    return ConstantOf(NormalType(typeCode), data, size);
  }

  // A constant of `size` bytes at `data`, which lie within the blob.
  uint32_t ConstantOf(uint32_t type, const uint8_t* data, uint32_t size) {
    // Checks the constant according to its type, then copies it, so the expression does not depend
    // on the blob afterwards. Types without a rule, such as blobs, are refused.
    const uint32_t fixed = FixedConstantSize(type);
    uint32_t slotSize = size;
    int32_t precision = 0;
    int32_t scale = 0;
    if (fixed != 0) {
      if (size != fixed) return Bad();
    } else if (type == FT_STRING) {
      // Only `size` bytes are copied below, and the additional one keeps the zero it got when
      // OwnedSlot grew the byte pool.
      slotSize = size + 1u;  // always a NUL within the value
    } else if (IsBcd(type)) {
      double unused;
      // The conversion serves purely as a test of the value. Precision and scale are taken from
      // its first two bytes only once it has been accepted.
      if (!BcdToDouble(data, size, &unused)) return Bad();
      precision = data[0];
      scale = data[1] & kBcdScaleMask;
    } else if (type == FT_WIDE_STRING) {
      // At least the u16 byte count must be present, otherwise `size` minus 2 would wrap. Of 8
      // bytes, a count of 6 is accepted and 7 is refused.
      if (size < 2 || LoadU16(data) > size - 2u) return Bad();
    } else if (type != FT_BYTES) {
      return Bad();
    }
    const uint32_t slot = OwnedSlot(type, slotSize, precision, scale, 0);
    // Past the limit the slot owns no bytes, so the copy below would overwrite memory that belongs
    // to something else.
    if (aborted_) return kNone;
    e_->slots[slot].isConstant = true;
    std::memcpy(e_->bytes.data() + Slot(slot).dataOffset, data, size);
    return slot;
  }

  // --- Lists ------------------------------------------------------------

  // Compiles the expressions of a chain of list elements, at most `limit`
  // of them. A chain longer than the blob can hold distinct elements runs in
  // a circle.
  bool Chain(uint32_t first, uint32_t limit, uint32_t depth, std::vector<uint32_t>* slots) {
    // Distinct elements that do not overlap cannot outnumber the blob's length divided by the size
    // of one. If an element took 12 bytes, a blob of 120 would allow 11 steps before the chain
    // counts as circular.
    const uint64_t maxLength = length_ / (kNodeHeaderSize + 2 * kListElemOperands) + 1;
    uint32_t element = first;
    bool complete = true;
    for (uint64_t count = 1;; ++count) {
      NodeHeader header;
      uint16_t operands[kListElemOperands];
      if (aborted_) return false;
      if (count > maxLength || std::find(path_.begin(), path_.end(), element) != path_.end() ||
          !ReadHeader(element, &header) || header.op != OP_LISTELEM ||
          !ReadOperands(element, kListElemOperands, operands)) {
        Fail();
        return false;
      }
      // On the path while its expression is compiled, so that expression cannot lead back to the
      // element. It is taken off before the next element, which leaves loops among the elements
      // themselves to the count.
      path_.push_back(element);
      const uint32_t slot = Node(operands[0], depth + 1);
      path_.pop_back();
      // Goes on after an element that failed, to find further errors. The list then contains
      // kNone, so callers must not use the slots unless the result is true.
      complete = complete && slot != kNone;
      slots->push_back(slot);
      // A next offset of 0 ends the chain; that is the root's offset, so no element is lost by it.
      // With a limit, elements beyond it are not read.
      if (slots->size() >= limit || operands[1] == 0) return complete;
      element = operands[1];
    }
  }

  // The elements of a packed list, as constants.
  bool PackedList(uint32_t listNode, std::vector<uint32_t>* slots) {
    uint16_t operands[kPackedListOperands];
    if (!ReadOperands(listNode, kPackedListOperands, operands)) return false;
    // The operands are the element type, the total size in bytes, the size of one element, the
    // number of elements and the literal offset. A count of 0 gives an empty list and succeeds.
    const uint32_t type = NormalType(operands[0]);
    const uint32_t total = operands[1];
    const uint32_t elementSize = operands[2];
    const uint32_t count = operands[3];
    const uint8_t* data = LiteralData(operands[4], total);
    if (data == nullptr) return false;
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t size = elementSize;
      if (type == FT_STRING) {
        // Strings follow one another, each with its NUL.
        const void* end = std::memchr(data + at, 0, total - at);
        if (end == nullptr) return false;
        size = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - (data + at)) + 1;
      } else if (size > total - at || (FixedConstantSize(type) != 0 && size != FixedConstantSize(type))) {
        return false;
      }
      const uint32_t slot = ConstantOf(type, data + at, size);
      if (slot == kNone) return false;
      slots->push_back(slot);
      // No element may be larger than what is left, so `at` stays within `total` and the
      // subtractions above cannot wrap.
      at += size;
      if (at > total) return false;
    }
    return true;
  }

  uint32_t In(uint16_t testedNode, uint16_t listNode, uint32_t depth) {
    // A failure here is held back until the list has been read, so that errors in the list are
    // found as well.
    const uint32_t tested = Node(testedNode, depth + 1);
    NodeHeader list;
    if (!ReadHeader(listNode, &list) || (list.op != OP_LIST && list.op != OP_LISTELEM)) return Bad();
    std::vector<uint32_t> elements;
    if (list.op == OP_LIST) {
      if (!PackedList(listNode, &elements)) return Bad();
    } else if (!Chain(listNode, UINT32_MAX, depth, &elements)) {
      return kNone;
    }
    if (tested == kNone) return kNone;
    if (Slot(tested).type == FT_BLOB) return Bad();
    std::vector<InMember> members;
    for (uint32_t element : elements) {
      // Each element starts again from the original tested value, so a coercion made for one does
      // not affect the next. An FT_INT16 field tested against a float and an FT_INT16 constant is
      // compared as float with the first and unconverted with the second.
      uint32_t t = tested;
      uint32_t x = element;
      // Decimal values compare by value; other pairs are coerced.
      if (!(IsBcd(Slot(t).type) && IsBcd(Slot(x).type))) Coerce(&t, &x);
      if (aborted_) return kNone;
      const uint32_t a = Slot(t).type;
      const uint32_t b = Slot(x).type;
      if (a != b && !(IsBcd(a) && IsBcd(b))) return Bad();
      members.push_back({t, x});
    }
    // Emitted after the members' conversions, so their slots are filled when it runs. An empty
    // list still gives an instruction, with no members.
    Instruction& instruction = Emit(Operation::kIn, OP_IN, tested, kNone, FT_BOOL16, 2);
    instruction.members = std::move(members);
    instruction.collation = &Collation::For(schema_.locale, false);
    return instruction.result;
  }

  // --- Functions ----------------------------------------------------------

  // A call: the arguments (at most three) first, then the function chosen by
  // its name. An aggregate's argument is compiled into MainProgram, and may
  // not call another aggregate.
  uint32_t Function(uint16_t nameOffset, uint16_t arguments, uint32_t depth) {
    std::string name;
    if (!ReadName(nameOffset, &name)) return Bad();
    Builtin function{};
    // An unknown or misplaced function is refused only after its arguments have been compiled, so
    // its own error replaces any found inside them.
    const bool known = FindBuiltin(name, &function);
    const bool aggregate = known && IsAggregate(function);
    if (aggregate) ++aggregateDepth_;
    std::vector<uint32_t> slots;
    const bool complete = arguments == 0 || Chain(arguments, kMaxCallArguments, depth, &slots);
    if (aggregate) --aggregateDepth_;
    if (!known) return Bad();
    if (aggregate && !aggregates_) return Bad();
    // In sum(avg(x)) the outer call raises the depth to 1 and the inner one to 2. After its
    // arguments the inner call is back at 1, which is not 0, and is refused; the outer one then
    // stops because its argument is incomplete.
    if (aggregate && aggregateDepth_ > 0) {
      Fail(ERR_NOT_SUPPORTED);
      return kNone;
    }
    if (!complete || aborted_) return kNone;
    return aggregate ? Aggregate(function, slots) : Scalar(function, slots);
  }

  uint32_t Scalar(Builtin function, const std::vector<uint32_t>& args) {
    const size_t count = args.size();
    // A missing argument reads as FT_UNKNOWN, so the type tests below refuse a call with too few
    // arguments without a separate case.
    const uint32_t first = count > 0 ? Slot(args[0]).type : FT_UNKNOWN;
    const uint32_t second = count > 1 ? Slot(args[1]).type : FT_UNKNOWN;
    const uint32_t size = count > 0 ? Slot(args[0]).size : 0;
    switch (function) {
      case Builtin::kUpper:
      case Builtin::kLower: {
        if (count != 1 || first != FT_STRING) return Bad();
        const Operation operation = function == Builtin::kUpper ? Operation::kUpper : Operation::kLower;
        return Emit(operation, OP_FUNC, args[0], kNone, FT_STRING, size).result;
      }
      case Builtin::kTrim:
      case Builtin::kTrimLeading:
      case Builtin::kTrimTrailing: {
        // Only strings are trimmed: any other first argument is refused, as
        // is a second argument that is not a string.
        if (count < 1 || count > 2 || first != FT_STRING || (count == 2 && second != FT_STRING)) return Bad();
        const Operation operation = function == Builtin::kTrim          ? Operation::kTrimBoth
                                    : function == Builtin::kTrimLeading ? Operation::kTrimLeading
                                                                        : Operation::kTrimTrailing;
        return Emit(operation, OP_FUNC, args[0], count == 2 ? args[1] : kNone, FT_STRING, size).result;
      }
      case Builtin::kSubstring: {
        // Start and length may be of any numeric type and are converted to float. Both conversions
        // must be emitted before the kSubstring instruction that reads them. Without a length,
        // `third` is kNone.
        if (count < 2 || first != FT_STRING || !IsNumeric(second) || (count == 3 && !IsNumeric(Slot(args[2]).type))) {
          return Bad();
        }
        const uint32_t start = ToFloat(args[1]);
        const uint32_t length = count == 3 ? ToFloat(args[2]) : kNone;
        if (aborted_) return kNone;
        Instruction& instruction = Emit(Operation::kSubstring, OP_FUNC, args[0], start, FT_STRING, size);
        instruction.third = length;
        return instruction.result;
      }
      case Builtin::kYear:
      case Builtin::kMonth:
      case Builtin::kDay:
      case Builtin::kHour:
      case Builtin::kMinute:
      case Builtin::kSecond: {
        // Year, month and day need a date part, and hour, minute and second a time part. Both
        // kinds of timestamp have both, so the year of a time is refused while the year of a
        // timestamp is not.
        const bool ofDate = function == Builtin::kYear || function == Builtin::kMonth || function == Builtin::kDay;
        const bool accepted =
            first == FT_TIMESTAMP || first == FT_SQL_TIMESTAMP || first == (ofDate ? FT_DATE : FT_TIME);
        if (count != 1 || !accepted) return Bad();
        const Operation operation = function == Builtin::kYear     ? Operation::kYear
                                    : function == Builtin::kMonth  ? Operation::kMonth
                                    : function == Builtin::kDay    ? Operation::kDay
                                    : function == Builtin::kHour   ? Operation::kHour
                                    : function == Builtin::kMinute ? Operation::kMinute
                                                                   : Operation::kSecond;
        return Emit(operation, OP_FUNC, args[0], kNone, FT_FLOAT, 8).result;
      }
      case Builtin::kDate:
      case Builtin::kTime: {
        // Date of a date and Time of a time give the argument itself.
        const uint32_t type = function == Builtin::kDate ? FT_DATE : FT_TIME;
        // An FT_SQL_TIMESTAMP argument is not accepted by either function, unlike in the functions
        // for year to second.
        if (count != 1 || (first != FT_TIMESTAMP && first != type)) return Bad();
        const Operation operation = first == type                ? Operation::kCopy
                                    : function == Builtin::kDate ? Operation::kTimestampToDate
                                                                 : Operation::kTimestampToTime;
        return Emit(operation, OP_FUNC, args[0], kNone, type, 4).result;
      }
      case Builtin::kGetDate:
        if (count != 0) return Bad();
        return Emit(Operation::kGetDate, OP_FUNC, kNone, kNone, FT_TIMESTAMP, 8).result;
      case Builtin::kGetSqlDate:
        // Takes any arguments and reads none of them. A call without any is
        // accepted too: getdate needs none, and an argument that is ignored
        // is no reason to refuse getsqldate().
        return Emit(Operation::kGetSqlDate, OP_FUNC, kNone, kNone, FT_SQL_TIMESTAMP, 16).result;
      default:
        return Bad();
    }
  }

  // An aggregate function: its accumulator goes to the next free place in
  // the workspace, its step to MainProgram after its argument's.
  uint32_t Aggregate(Builtin function, const std::vector<uint32_t>& args) {
    const bool countAll = function == Builtin::kCountAll;
    if (args.size() != (countAll ? 0u : 1u)) return Bad();
    const uint32_t argument = countAll ? kNone : args[0];
    // Copied because WorkspaceSlot adds a slot below. Without an argument an empty slot stands in,
    // whose type does not matter for counting all.
    const ValueSlot from = countAll ? ValueSlot{} : Slot(argument);
    const AggregateKind kind = AggregateKindOf(function, from.type);
    if (kind == AGG_NONE) return Bad();
    uint32_t type = from.type;
    uint32_t size = from.size;
    int32_t precision = from.precision;
    int32_t scale = from.scale;
    switch (kind) {
      case AGG_SUM_INT16:
      case AGG_SUM_INT32:
      case AGG_SUM_FLOAT:
      case AGG_AVG_INT16:
      case AGG_AVG_INT32:
      case AGG_AVG_FLOAT:
        // Sums and averages of integers accumulate as 8 byte floats. The average of a timestamp
        // uses the same accumulator but keeps its type, so the result can still be used as a point
        // in time.
        type = kind == AGG_AVG_FLOAT && from.type == FT_TIMESTAMP ? FT_TIMESTAMP : FT_FLOAT;
        size = 8;
        precision = scale = 0;
        break;
      case AGG_COUNT:
      case AGG_COUNT_ALL:
        type = FT_INT32;
        size = 4;
        precision = scale = 0;
        break;
      default:
        break;  // the argument's type, size, precision and scale
    }
    const uint32_t result = WorkspaceSlot(type, size, precision, scale, kind);
    if (result == kNone) return kNone;
    Instruction instruction;
    instruction.operation = Operation::kAggregate;
    instruction.op = OP_FUNC;
    instruction.aggregate = kind;
    instruction.left = argument;
    instruction.result = result;
    // Narrow strings are the one type whose minimum and maximum get a collation here.
    if (kind == AGG_MIN_STRING || kind == AGG_MAX_STRING) {
      instruction.collation = &Collation::For(schema_.locale, false);
    }
    // Goes to the main program directly. Function has lowered aggregateDepth_ to 0 by now, so
    // Program() would choose the final program and separate this step from the instructions that
    // compute its argument.
    e_->program.push_back(std::move(instruction));
    return result;
  }

  // An accumulator: the value, its null flag, the u32 count of null
  // arguments, and for the average of dates and times the running sum (f64).
  uint32_t WorkspaceSlot(uint32_t type, uint32_t size, int32_t precision, int32_t scale, AggregateKind kind) {
    // Accumulators lie back to back without padding. A float sum at offset 0 has its null flag at
    // 8, and the next accumulator starts at 8 plus kAccumulatorExtraBytes. The limit is tested in
    // 64 bits before anything is reserved.
    const uint64_t bytes = uint64_t{size} + kAccumulatorExtraBytes + (kind == AGG_AVG_DATE_TIME ? 8 : 0);
    if (e_->workspaceSize + bytes > kMaxAggregateWorkspace) {
      Fail(ERR_NO_MEMORY);
      aborted_ = true;
      return kNone;
    }
    ValueSlot slot;
    slot.inWorkspace = true;
    slot.hasNullFlag = true;
    slot.dataOffset = e_->workspaceSize;
    slot.nullOffset = e_->workspaceSize + size;
    slot.size = size;
    slot.type = type;
    slot.precision = precision;
    slot.scale = scale;
    e_->workspaceSize += static_cast<uint32_t>(bytes);
    return AddSlot(slot);
  }

  // Borrowed for the duration of the compilation. For a check or default it points behind the
  // frame, so the offsets in the blob do not include the frame.
  const uint8_t* blob_;
  size_t length_;
  const ExpressionSchema& schema_;
  const bool aggregates_;  // compiling for CompileAggregate
  CompiledExpression* e_;
  uint32_t nodeStart_ = 0;
  uint32_t literalStart_ = 0;
  // Cleared by CheckLayout; ResolveField then finds no field at all.
  bool layoutValid_ = true;
  DSResult error_ = DS_OK;
  bool aborted_ = false;         // a limit was reached: nothing more is read
  uint32_t aggregateDepth_ = 0;  // aggregate calls whose argument is being read
  // Counts up over the whole compilation and is not lowered on the way back, unlike the depth.
  uint32_t visits_ = 0;
  std::vector<uint32_t> path_;  // the nodes from the root to the one being read
};

// Reads a check's or default's frame: the message (first 126 characters),
// the target field and the mark flag; *blobOffset is where the blob starts.
DSResult ReadFrame(const uint8_t* bytes, size_t length, CompiledExpression* e, size_t* blobOffset) {
  if (length < kFrameSize) return ERR_TYPE_MISMATCH;
  // The frame holds the message length and the target field as 32 bit integers, then the mark flag
  // in byte 8. The negative test must precede the cast, which would turn -1 into a length of about
  // four billion.
  const int32_t messageLength = Load<int32_t>(bytes);
  const int32_t target = Load<int32_t>(bytes + 4);
  if (messageLength < 0 || uint64_t{kFrameSize} + static_cast<uint32_t>(messageLength) > length) {
    return ERR_TYPE_MISMATCH;
  }
  const char* message = reinterpret_cast<const char*>(bytes + kFrameSize);
  // The message ends at its first NUL or at its stated length, whichever comes first, and is then
  // cut for storage. The blob's position uses the stated length, so neither shortening moves it.
  const size_t chars = strnlen(message, static_cast<size_t>(messageLength));
  e->message.assign(message, std::min<size_t>(chars, kMaxMessageChars));
  // Zero and negative numbers both mean that there is no target field.
  e->targetField = target > 0 ? static_cast<uint32_t>(target) : 0;
  e->markField = bytes[8] != 0;
  *blobOffset = kFrameSize + static_cast<size_t>(messageLength);
  return DS_OK;
}

}  // namespace

DSResult CompileBlob(uint32_t kind, const void* bytes, size_t length, const ExpressionSchema& schema, bool aggregates,
                     ExpressionPtr* expression) {
  if (expression == nullptr) return ERR_INVALID_PARAMETER;
  // Emptied ahead of the other checks, so a failed call cannot leave the caller with the
  // expression from an earlier one.
  expression->reset();
  if (bytes == nullptr || kind > EXPR_DEFAULT) return ERR_INVALID_PARAMETER;
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  ExpressionPtr made(new (std::nothrow) CompiledExpression());
  if (!made) return ERR_NO_MEMORY;
  CompiledExpression* e = made.get();
  // Strings, vectors and matchers built during compilation report a lack of memory by throwing.
  // The wrapper turns that into a result code, so no method of Compiler handles it.
  const DSResult rc = NoMemoryOnAllocationFailure([&] {
    e->locale = schema.locale;
    e->blobs = schema.blobs;
    e->aggregates = aggregates;
    size_t blobOffset = 0;
    // A filter has no frame; its blob starts at the first byte.
    DSResult result = kind != EXPR_FILTER ? ReadFrame(data, length, e, &blobOffset) : DS_OK;
    if (result == DS_OK) result = Compiler(data + blobOffset, length - blobOffset, schema, aggregates, e).Run();
    return result;
  });
  // `made` still owns the half-built expression and frees it on this path. Ownership passes to the
  // caller only after complete success.
  if (rc != DS_OK) return rc;
  *expression = std::move(made);
  return DS_OK;
}

DSResult CompileExpression(uint32_t kind, const void* bytes, size_t length, const ExpressionSchema& schema,
                           ExpressionPtr* expression) {
  // With aggregates off, a call of sum or count is refused with ERR_TYPE_MISMATCH, and all
  // instructions go into the main program.
  return CompileBlob(kind, bytes, length, schema, false, expression);
}

}  // namespace ds
