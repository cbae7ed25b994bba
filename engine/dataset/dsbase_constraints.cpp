// Check constraints and default values of a dataset.
//
// They arrive as the attributes "DAEDOMAIN_X", "DAERECORD_X" and
// "DAEDEFAULT_X" (stored and saved) and their "_CL" twins (not stored), each
// an ExpressionFrame followed by an expression blob. Each is compiled at once
// against the laid-out fields (a dataset without fields refuses them), so a
// blob that does not compile is refused where it is handed over. One that a
// loading packet carries waits instead, kept and saved as it came, until the
// fields it names are appended (calculated fields are not in packets). The compiled forms live in one
// ConditionList, compiled again whenever the field list or the locale
// changes; trailing calculated fields that a constraint reads cannot be
// dropped.
//
// A check must hold for a record to be stored through StoreNewRecord or
// StoreChangedRecord, unless PROP_NO_CONSTRAINTS is set; rows loaded from
// packets are taken as they are. The message of the check that refused a
// record stays pending until GetErrorText hands it out, once.
//
// A default expression is evaluated on a freshly blanked record buffer and
// its value stored in its target field. Integer and float values convert to
// the field's numeric type by value (a value out of the field's range does
// not fit); a value of the field's own type is copied, a string cut to the
// field; any other value leaves the field as it was.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "base/allocation_failure.h"
#include "base/unaligned.h"
#include "dataset/dsbase.h"

namespace ds {

namespace {

// --- Default values ----------------------------------------------------------

// A numeric value as an expression gives it: integers exactly, floats as
// they are.
struct Number {
  bool isFloat = false;
  int64_t integer = 0;
  double real = 0;
};

bool ReadNumber(uint32_t type, const uint8_t* value, size_t size, Number* number) {
  switch (type) {
    case FT_INT16:
      if (size < 2) return false;
      number->integer = static_cast<int16_t>(LoadU16(value));
      return true;
    case FT_INT32:
      if (size < 4) return false;
      number->integer = static_cast<int32_t>(LoadU32(value));
      return true;
    case FT_INT64:
      if (size < 8) return false;
      number->integer = static_cast<int64_t>(LoadU64(value));
      return true;
    case FT_FLOAT:
      if (size < 8) return false;
      number->isFloat = true;
      number->real = Load<double>(value);
      return true;
    default:
      return false;
  }
}

// The integer field types: bytes of the value and its range.
struct IntegerType {
  uint32_t type;
  size_t bytes;
  int64_t min;
  uint64_t max;
};

constexpr IntegerType kIntegerTypes[] = {
    {FT_INT8, 1, -128, 127},
    {FT_UINT8, 1, 0, 255},
    {FT_INT16, 2, -32768, 32767},
    {FT_UINT16, 2, 0, 65535},
    {FT_INT32, 4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
    {FT_UINT32, 4, 0, std::numeric_limits<uint32_t>::max()},
    {FT_INT64, 8, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()},
    {FT_UINT64, 8, 0, std::numeric_limits<uint64_t>::max()},
};

const IntegerType* FindIntegerType(uint32_t type) {
  for (const IntegerType& integer : kIntegerTypes) {
    if (integer.type == type) return &integer;
  }
  return nullptr;
}

// The two's-complement bits of `number` when it lies in the type's range; a
// float is truncated toward zero first.
bool IntegerBits(const Number& number, const IntegerType& type, uint64_t* bits) {
  if (!number.isFloat) {
    if (number.integer < type.min) return false;
    if (number.integer >= 0 && static_cast<uint64_t>(number.integer) > type.max) return false;
    *bits = static_cast<uint64_t>(number.integer);
    return true;
  }
  if (!std::isfinite(number.real)) return false;
  const double whole = std::trunc(number.real);
  // The first whole number past the range, exactly representable as a double.
  const double beyond = type.max == std::numeric_limits<uint64_t>::max()  ? 0x1p64
                        : type.max == std::numeric_limits<int64_t>::max() ? 0x1p63
                                                                          : static_cast<double>(type.max) + 1;
  if (whole < static_cast<double>(type.min) || whole >= beyond) return false;
  *bits = whole < 0 ? static_cast<uint64_t>(static_cast<int64_t>(whole)) : static_cast<uint64_t>(whole);
  return true;
}

// Writes a numeric value into a numeric field; false when it does not fit.
bool PutNumber(const FieldDescriptor& field, const Number& number, uint8_t* target) {
  if (field.FieldType == FT_FLOAT) {
    Store<double>(target, number.isFloat ? number.real : static_cast<double>(number.integer));
    return true;
  }
  const IntegerType* type = FindIntegerType(field.FieldType);
  uint64_t bits = 0;
  if (type == nullptr || type->bytes > field.FieldLength || !IntegerBits(number, *type, &bits)) return false;
  std::memset(target, 0, field.FieldLength);
  std::memcpy(target, &bits, type->bytes);  // little-endian: the low bytes
  return true;
}

// Writes a value of the field's own type; false when it does not fit.
bool PutSameType(const FieldDescriptor& field, const uint8_t* value, size_t size, uint8_t* target) {
  switch (field.FieldType) {
    case FT_STRING: {
      if (field.FieldLength == 0) return false;
      const size_t length =
          strnlen(reinterpret_cast<const char*>(value), std::min<size_t>(size, field.FieldLength - 1));
      std::memmove(target, value, length);
      std::memset(target + length, 0, field.FieldLength - length);
      return true;
    }
    case FT_WIDE_STRING: {
      if (size < 2 || field.FieldLength < 2) return false;
      size_t count = std::min<size_t>({LoadU16(value), size - 2, field.FieldLength - 2});
      count &= ~size_t{1};  // whole UTF-16 units
      std::memmove(target + 2, value + 2, count);
      std::memset(target + 2 + count, 0, field.FieldLength - 2 - count);
      StoreU16(target, static_cast<uint16_t>(count));
      return true;
    }
    case FT_BCD:
    case FT_FMT_BCD: {
      // Normalising reads as many digits as the value's precision byte says.
      uint8_t bcd[2 + kMaxBcdDigits / 2] = {};
      uint8_t normalised[sizeof bcd] = {};
      std::memcpy(bcd, value, std::min(size, sizeof bcd));
      if (field.FieldLength > sizeof normalised || EncodeFieldValue(field, bcd, normalised) != DS_OK) return false;
      std::memcpy(target, normalised, field.FieldLength);
      return true;
    }
    case FT_DATE:
    case FT_TIME:
    case FT_TIMESTAMP:
    case FT_BOOL16:
    case FT_SQL_TIMESTAMP:
    case FT_BYTES:
      if (size < field.FieldLength) return false;
      std::memmove(target, value, field.FieldLength);
      return true;
    default:
      return false;  // blob handles and links are not values to copy
  }
}

bool PutDefaultValue(const FieldDescriptor& field, uint32_t type, const uint8_t* value, size_t size, uint8_t* target) {
  Number number;
  if ((field.FieldType == FT_FLOAT || FindIntegerType(field.FieldType) != nullptr) &&
      ReadNumber(type, value, size, &number)) {
    return PutNumber(field, number, target);
  }
  return type == field.FieldType && PutSameType(field, value, size, target);
}

}  // namespace

// --- Compiling ----------------------------------------------------------------

bool DSBASE::StoredBlobValues::ReadBlobValue(const uint8_t* record, uint32_t fieldNumber, const uint8_t** bytes,
                                             size_t* length) {
  static const uint8_t kNoBytes[1] = {};
  DSBASE& dataset = *dataset_;
  if (fieldNumber == 0 || fieldNumber > dataset.fieldCount() || !dataset.blobs_) return false;
  const FieldDescriptor& field = dataset.fields_[fieldNumber - 1];
  if (field.FieldType != FT_BLOB || record[field.NullOffset] != NF_VALUE) return false;
  const std::vector<uint8_t>* blob = dataset.blobs_->Get(LoadU32(record + field.FieldOffset));
  if (blob == nullptr) return false;
  *bytes = blob->empty() ? kNoBytes : blob->data();
  *length = blob->size();
  return true;
}

ExpressionSchema DSBASE::ConstraintSchema() { return ExpressionSchema{fields(), locale_, &blobValues_}; }

DSResult DSBASE::AddConstraint(uint32_t kind, uint32_t length, const uint8_t* value) {
  if (state_ == STATE_EMPTY) return ERR_NOT_APPLICABLE;  // nothing to compile against
  if (!constraints_) {
    constraints_.reset(new (std::nothrow) ConditionList());
    if (!constraints_) return ERR_NO_MEMORY;
  }
  uint32_t marked = 0;
  DSResult result = constraints_->AddExpression(kind, value, length, ConstraintSchema(), nullptr, &marked);
  // A packet may hold a check on a calculated field, which the host appends
  // after loading: the check waits for it rather than refusing the data.
  if (result == ERR_TYPE_MISMATCH && state_ == STATE_LOADING) return constraints_->AddWaiting(kind, value, length);
  if (result != DS_OK) return result;
  if (marked != 0) fields_[marked - 1].FieldAttributes |= FA_REQUIRED;
  return DS_OK;
}

DSResult DSBASE::RecompileConstraints() {
  if (!constraints_) return DS_OK;
  return constraints_->Recompile(ConstraintSchema());
}

DSResult DSBASE::ConstraintsCompileWithFirst(uint32_t count) {
  if (!constraints_ || constraints_->empty()) return DS_OK;
  std::vector<FieldDescriptor> kept;
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        kept.assign(fields_.begin(), fields_.begin() + std::min(count, fieldCount()));
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  DSResult result = ComputeLayout(kept, packetMode_, nullptr);
  const ExpressionSchema schema{kept, locale_, &blobValues_};
  for (const ConditionList::Entry& entry : constraints_->entries()) {
    if (result != DS_OK) break;
    if (entry.expression == nullptr) continue;
    ExpressionPtr compiled;
    result = CompileExpression(entry.kind, entry.blob.data(), entry.blob.size(), schema, &compiled);
  }
  return result;
}

// --- Checking -----------------------------------------------------------------

bool DSBASE::ChecksConstraints() const {
  assert(lock_.HeldByThisThread());
  return !settings_.constraintsOff && constraints_ && !constraints_->empty();
}

DSResult DSBASE::CheckRecordConstraints(const uint8_t* record) {
  if (!ChecksConstraints() || constraints_->Test(record)) return DS_OK;
  return ERR_CONSTRAINT_FAILED;
}

DSResult DSBASE::CheckFieldConstraints(uint32_t field, const uint8_t* record) {
  assert(lock_.HeldByThisThread());
  if (!ChecksConstraints() || constraints_->TestField(field, record)) return DS_OK;
  return ERR_CONSTRAINT_FAILED;
}

bool DSBASE::TakeConstraintMessage(char* text) {
  if (!constraints_ || constraints_->message()[0] == '\0') return false;
  const size_t length = strnlen(constraints_->message(), kErrorTextSize - 1);
  std::memcpy(text, constraints_->message(), length);
  text[length] = '\0';
  constraints_->ClearMessage();
  return true;
}

// --- Default values -------------------------------------------------------------

void DSBASE::ApplyDefaultValues(uint8_t* record) {
  assert(lock_.HeldByThisThread());
  if (!constraints_) return;
  uint8_t* flags = record + layout_.nullFlagOffset;
  for (const ConditionList::Entry& entry : constraints_->entries()) {
    if (entry.kind != EXPR_DEFAULT || entry.expression == nullptr) continue;
    if (entry.targetField == 0 || entry.targetField > fieldCount()) continue;
    const FieldDescriptor& field = fields_[entry.targetField - 1];
    if (field.FieldLength == 0) continue;  // a group or array holds no value of its own
    EvaluateExpression(entry.expression.get(), record);
    const uint8_t* value = nullptr;
    size_t size = 0;
    GetExpressionValue(entry.expression.get(), &value, &size);
    uint8_t* target = record + field.FieldOffset;
    if (value == nullptr) {
      std::memset(target, 0, field.FieldLength);
      ApplyNullFlag(fields_, flags, field.FieldNumber, NF_BLANK);
    } else if (PutDefaultValue(field, GetExpressionType(entry.expression.get()), value, size, target)) {
      ApplyNullFlag(fields_, flags, field.FieldNumber, NF_VALUE);
    }
  }
}

}  // namespace ds
