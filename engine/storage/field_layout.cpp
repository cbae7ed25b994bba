#include "storage/field_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/allocation_failure.h"
#include "base/unaligned.h"

namespace ds {

namespace {

// FieldNumber and ParentNumber are 16 bits wide.
constexpr size_t kMaxFields = 0xFFFF;

// Number of descriptors in the block that starts at position 0 of `at` (the
// descriptor and all its descendants): a group owns Units1 child blocks, an
// array the Units2 descriptors that its expansion produced. 0 when the block
// runs past the `available` descriptors.
template <typename At>
size_t WalkBlock(At at, size_t available) {
  uint64_t pending = 1;
  size_t taken = 0;
  while (pending > 0) {
    if (taken >= available) return 0;
    const FieldDescriptor& field = at(taken++);
    --pending;
    if (field.FieldType == FT_GROUP) {
      pending += field.Units1;
      if (pending > available - taken) return 0;
    } else if (field.FieldType == FT_ARRAY) {
      if (field.Units2 > available - taken) return 0;
      taken += field.Units2;
    }
  }
  return taken;
}

// The block size of every descriptor of `fields`, computed from the last to
// the first so that a group adds up blocks already known; 0 marks a block
// that runs past the end of the list.
std::vector<uint32_t> BlockSizes(std::span<const FieldDescriptor> fields) {
  const size_t count = fields.size();
  std::vector<uint32_t> sizes(count, 0);
  for (size_t p = count; p-- > 0;) {
    const FieldDescriptor& field = fields[p];
    if (field.FieldType == FT_ARRAY) {
      if (field.Units2 <= count - 1 - p) sizes[p] = 1 + field.Units2;
    } else if (field.FieldType == FT_GROUP) {
      size_t next = p + 1;
      bool complete = true;
      for (uint32_t child = 0; child < field.Units1; ++child) {
        if (next >= count || sizes[next] == 0) {
          complete = false;
          break;
        }
        next += sizes[next];
      }
      if (complete) sizes[p] = static_cast<uint32_t>(next - p);
    } else {
      sizes[p] = 1;
    }
  }
  return sizes;
}

// Names element `index` of an array: the array's name followed by "[index]",
// the name cut so that the whole fits in 31 characters.
void NameElement(const char* arrayName, uint32_t index, FieldDescriptor* element) {
  char suffix[16];
  const size_t suffixLength = static_cast<size_t>(std::snprintf(suffix, sizeof suffix, "[%u]", index));
  const size_t nameLength = std::min(::strnlen(arrayName, kFieldNameSize - 1), kFieldNameSize - 1 - suffixLength);
  char name[kFieldNameSize] = {};
  std::memcpy(name, arrayName, nameLength);
  std::memcpy(name + nameLength, suffix, suffixLength);
  std::memcpy(element->FieldName, name, kFieldNameSize);
}

}  // namespace

void RetypeVarBytes(FieldDescriptor& field, uint32_t packetMode) {
  const uint32_t subtype = field.FieldSubType;
  if (subtype == SUBTYPE_TEXT) {
    field.FieldType = FT_BLOB;
  } else if (packetMode != 0) {
    if ((subtype >= SUBTYPE_TEXT && subtype <= SUBTYPE_TYPED_BINARY) || subtype == SUBTYPE_HMEMO ||
        subtype == SUBTYPE_HBINARY) {
      field.FieldType = FT_BLOB;
    } else if (subtype == SUBTYPE_NONE) {
      field.FieldType = FT_BYTES;
    }
  }
}

namespace {

// Value size of the types whose length does not depend on the descriptor;
// 0 for the others.
uint32_t FixedValueSize(uint32_t fieldType) {
  switch (fieldType) {
    case FT_BOOL16:
    case FT_INT16:
    case FT_UINT16:
    case FT_INT8:
    case FT_UINT8:
    case FT_BOOL8:
      return 2;
    case FT_DATE:
    case FT_BLOB:
    case FT_INT32:
    case FT_TIME:
    case FT_UINT32:
    case FT_NESTED_TABLE:
    case FT_BOOL32:
      return 4;
    case FT_FLOAT:
    case FT_TIMESTAMP:
    case FT_INT64:
    case FT_UINT64:
      return 8;
    case FT_FLOAT80:
      return 10;
    case FT_SQL_TIMESTAMP:
      return 16;
    default:
      return 0;
  }
}

// Sets FieldLength (and Units1 where the type ties them) of one descriptor.
DSResult SetFieldLength(FieldDescriptor& field, uint32_t packetMode) {
  if (field.FieldType == FT_VARBYTES) RetypeVarBytes(field, packetMode);

  uint64_t length = 0;
  switch (field.FieldType) {
    case FT_STRING:
      if (field.FieldLength != 0) {
        field.Units1 = field.FieldLength - 1;
        length = field.FieldLength;
      } else if (field.Units1 != 0) {
        length = uint64_t{field.Units1} + 1;
      } else {
        return ERR_INVALID_PARAMETER;
      }
      break;
    case FT_BYTES:
      if (field.FieldLength != 0) {
        field.Units1 = field.FieldLength;
      } else if (field.Units1 == 0) {
        return ERR_INVALID_PARAMETER;
      }
      length = field.Units1;
      break;
    case FT_BCD:
    case FT_FMT_BCD:
      // Units1 1 with 34 bytes is a precision-0 field laid out before (this
      // step raises its Units1 to 1); it keeps its 34 bytes when the layout
      // is computed again.
      // Values are normalised in a working area of kMaxBcdDigits digits, so
      // no field may hold more.
      if (field.Units1 > kMaxBcdDigits) return ERR_INVALID_FIELD_TYPE;
      length = (field.Units1 == 1 && field.FieldLength == BcdLength(0)) ? BcdLength(0) : BcdLength(field.Units1);
      break;
    case FT_VARBYTES:
    case FT_WIDE_STRING:
      // Units1 is raised before the length is taken from it, so that the
      // 2-byte count and Units1 bytes always fit and a second layout gives
      // the same length.
      if (field.Units1 == 0) field.Units1 = 1;
      length = uint64_t{field.Units1} + 2;
      break;
    case FT_GROUP:
    case FT_ARRAY:
      if (field.Units1 == 0) return ERR_INVALID_FIELD_TYPE;
      length = 0;
      break;
    case FT_NESTED_TABLE:
      if (field.Units1 == 0) return ERR_INVALID_FIELD_TYPE;
      length = 4;
      break;
    case FT_UNKNOWN:
    case FT_RESERVED16:
    case FT_CURSOR:
    case FT_REFERENCE:
      length = field.FieldLength;
      break;
    default:
      length = FixedValueSize(field.FieldType);
      if (length == 0) return ERR_INVALID_FIELD_TYPE;  // not an engine type
      break;
  }

  if (field.Units1 == 0 && field.FieldType != FT_BLOB) field.Units1 = 1;
  if (length > kMaxFieldLength) return ERR_INVALID_FIELD_TYPE;
  if (length == 0 && !IsGroupOrArray(field)) return ERR_INVALID_FIELD_TYPE;
  field.FieldLength = static_cast<uint32_t>(length);
  return DS_OK;
}

// Sets ParentNumber: the innermost group or array whose descendants include
// the field, which is what assigning parents group by group in field order
// leaves, deeper groups overwriting outer ones.
void SetParents(std::span<FieldDescriptor> fields) {
  struct Open {
    uint32_t number;
    size_t end;  // one past the last descendant
  };
  std::vector<Open> open;
  for (size_t i = 0; i < fields.size(); ++i) {
    while (!open.empty() && open.back().end <= i) open.pop_back();
    fields[i].ParentNumber = open.empty() ? 0 : static_cast<uint16_t>(open.back().number);
    if (IsGroupOrArray(fields[i]) && fields[i].Units2 != 0) {
      open.push_back({static_cast<uint32_t>(i + 1), i + 1 + fields[i].Units2});
    }
  }
}

uint8_t* FlagRow(std::span<const FieldDescriptor> fields, uint8_t* record) { return record + fields[0].NullOffset; }

}  // namespace

DSResult ExpandArrays(std::span<const FieldDescriptor> defined, std::vector<FieldDescriptor>* expanded) {
  if (expanded == nullptr) return ERR_INVALID_PARAMETER;
  if (defined.size() > kMaxFields) return ERR_INVALID_PARAMETER;
  return NoMemoryOnAllocationFailure([&] {
    // Built from the end: `tail` holds the expanded rest of the list in
    // reverse order, so the element block of an array is the back of `tail`
    // and its copies go in without moving the rest.
    std::vector<FieldDescriptor> tail;
    tail.reserve(defined.size());
    for (size_t i = defined.size(); i-- > 0;) {
      const FieldDescriptor& field = defined[i];
      if (field.FieldType != FT_ARRAY) {
        tail.push_back(field);
        continue;
      }
      const uint32_t count = field.Units1;
      if (count == 0) return ERR_INVALID_PARAMETER;
      const size_t available = tail.size();
      const size_t block =
          WalkBlock([&](size_t k) -> const FieldDescriptor& { return tail[available - 1 - k]; }, available);
      if (block == 0) return ERR_INVALID_PARAMETER;  // no element block
      const uint64_t total = uint64_t{available} + uint64_t{count - 1} * block + 1 + i;
      if (total > kMaxFields) return ERR_INVALID_PARAMETER;

      std::vector<FieldDescriptor> element(tail.end() - block, tail.end());  // reversed; top at back
      tail.resize(available - block);
      for (uint32_t index = count; index-- > 0;) {
        NameElement(field.FieldName, index, &element.back());
        tail.insert(tail.end(), element.begin(), element.end());
      }
      FieldDescriptor array = field;
      array.Units2 = static_cast<uint32_t>(uint64_t{count} * block);
      tail.push_back(array);
    }
    std::reverse(tail.begin(), tail.end());
    *expanded = std::move(tail);
    return DS_OK;
  });
}

std::vector<FieldDescriptor> CollapseArrays(std::span<const FieldDescriptor> expanded) {
  std::vector<FieldDescriptor> listed;
  const bool made = AllocationSucceeded([&] {
    const std::vector<uint32_t> sizes = BlockSizes(expanded);
    // A block whose counts run past the end is taken to reach the end.
    auto blockEnd = [&](size_t p) { return sizes[p] != 0 ? p + sizes[p] : expanded.size(); };

    struct Open {
      size_t listedIndex;
      size_t end;       // one past the group's or array's last descendant
      size_t dropFrom;  // an array's elements after the first: [dropFrom, end)
    };
    std::vector<Open> open;
    size_t p = 0;
    while (p < expanded.size() || !open.empty()) {
      if (!open.empty() && (p >= open.back().end || p >= open.back().dropFrom)) {
        // Units2 of a listed group or array counts its listed descendants.
        const Open done = open.back();
        open.pop_back();
        listed[done.listedIndex].Units2 = static_cast<uint32_t>(listed.size() - done.listedIndex - 1);
        p = std::max(p, done.end);
        continue;
      }
      const FieldDescriptor& field = expanded[p];
      listed.push_back(field);
      if (IsGroupOrArray(field)) {
        const size_t end = blockEnd(p);
        size_t dropFrom = end;
        if (field.FieldType == FT_ARRAY && p + 1 < end) dropFrom = std::min(blockEnd(p + 1), end);
        open.push_back({listed.size() - 1, end, dropFrom});
      }
      ++p;
    }
  });
  if (!made) listed.clear();
  return listed;
}

DSResult ComputeLayout(std::span<FieldDescriptor> fields, uint32_t packetMode, RecordLayout* layout) {
  if (fields.size() > kMaxFields) return ERR_INVALID_PARAMETER;

  uint32_t total = 0;  // at most 65 535 lengths of at most 65 531 bytes
  uint32_t blobCount = 0;
  for (FieldDescriptor& field : fields) {
    field.FieldOffset = total;
    const DSResult result = SetFieldLength(field, packetMode);
    if (result != DS_OK) return result;
    total += field.FieldLength;
    if (field.FieldType == FT_BLOB) ++blobCount;
  }

  const uint32_t count = static_cast<uint32_t>(fields.size());
  for (uint32_t i = 0; i < count; ++i) {
    fields[i].NullOffset = total + i;
    fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
  }

  const DSResult checked = NoMemoryOnAllocationFailure([&] {
    const std::vector<uint32_t> sizes = BlockSizes(fields);
    for (size_t p = count; p-- > 0;) {
      if (!IsGroupOrArray(fields[p])) continue;
      if (sizes[p] == 0) return ERR_INVALID_PARAMETER;  // descendants missing
      if (fields[p].FieldType == FT_GROUP) fields[p].Units2 = sizes[p] - 1;
    }
    SetParents(fields);
    return DS_OK;
  });
  if (checked != DS_OK) return checked;

  if (layout != nullptr) {
    layout->nullFlagOffset = total;
    layout->recordSize = total + count;
    layout->blobFieldCount = blobCount;
  }
  return DS_OK;
}

DSResult EncodeFieldValue(const FieldDescriptor& field, const void* value, uint8_t* out) {
  if (value == nullptr || out == nullptr) return ERR_INVALID_PARAMETER;
  const auto* bytes = static_cast<const uint8_t*>(value);
  if (field.FieldType == FT_BCD || field.FieldType == FT_FMT_BCD) {
    const uint32_t digits = BcdFieldPrecision(field);
    if (digits == 0) return ERR_INVALID_PARAMETER;
    uint8_t normalised[2 + kMaxBcdDigits / 2];
    const DSResult result = NormaliseBcd(bytes, digits, field.Units2, normalised);
    if (result != DS_OK) return result;
    std::memcpy(out, normalised, field.FieldLength);
    return DS_OK;
  }
  std::memmove(out, bytes, field.FieldLength);
  // A string always ends within its field, whatever the caller handed in.
  if (field.FieldType == FT_STRING && field.FieldLength != 0) out[field.FieldLength - 1] = 0;
  return DS_OK;
}

void ApplyNullFlag(std::span<const FieldDescriptor> fields, uint8_t* flags, uint32_t fieldNumber, uint8_t flag) {
  if (flags == nullptr || fieldNumber == 0 || fieldNumber > fields.size()) return;
  const FieldDescriptor& field = fields[fieldNumber - 1];
  if (flag == NF_VALUE) {
    // A group or array with a member that has a value is not blank. Parents
    // precede their members, which also ends the walk on a corrupt list.
    uint32_t member = fieldNumber;
    for (uint32_t parent = field.ParentNumber; parent != 0 && parent < member;
         parent = fields[parent - 1].ParentNumber) {
      if (flags[parent - 1] == NF_BLANK) flags[parent - 1] = NF_VALUE;
      member = parent;
    }
  }
  flags[fieldNumber - 1] = flag;
  if (flag == NF_BLANK && IsGroupOrArray(field)) {
    const size_t descendants = std::min<size_t>(field.Units2, fields.size() - fieldNumber);
    std::memset(flags + fieldNumber, NF_BLANK, descendants);
  }
}

DSResult PutFieldValue(std::span<const FieldDescriptor> fields, uint8_t* record, uint32_t fieldNumber,
                       const void* value) {
  if (record == nullptr) return ERR_INVALID_PARAMETER;
  if (fieldNumber == 0 || fieldNumber > fields.size()) return ERR_OUT_OF_RANGE;
  const FieldDescriptor& field = fields[fieldNumber - 1];
  uint8_t flag = NF_VALUE;
  if (value != nullptr) {
    const DSResult result = EncodeFieldValue(field, value, record + field.FieldOffset);
    if (result != DS_OK) return result;
  } else {
    std::memset(record + field.FieldOffset, 0, field.FieldLength);
    flag = NF_BLANK;
  }
  ApplyNullFlag(fields, FlagRow(fields, record), fieldNumber, flag);
  return DS_OK;
}

DSResult GetFieldValue(std::span<const FieldDescriptor> fields, const uint8_t* record, uint32_t fieldNumber,
                       const uint8_t** value, uint8_t* flag) {
  if (value != nullptr) *value = nullptr;
  if (record == nullptr) return ERR_INVALID_PARAMETER;
  if (fieldNumber == 0 || fieldNumber > fields.size()) return ERR_OUT_OF_RANGE;
  const FieldDescriptor& field = fields[fieldNumber - 1];
  const uint8_t stored = record[fields[0].NullOffset + fieldNumber - 1];
  if (flag != nullptr) *flag = stored;
  if (value != nullptr && stored == NF_VALUE) *value = record + field.FieldOffset;
  return DS_OK;
}

DSResult SetRecordNullFlag(std::span<const FieldDescriptor> fields, uint8_t* record, uint32_t fieldNumber,
                           uint8_t flag) {
  if (record == nullptr || flag > NF_UNCHANGED) return ERR_INVALID_PARAMETER;
  if (fieldNumber == 0 || fieldNumber > fields.size()) return ERR_OUT_OF_RANGE;
  ApplyNullFlag(fields, FlagRow(fields, record), fieldNumber, flag);
  return DS_OK;
}

int CompareFieldValues(uint32_t fieldType, const void* a, const void* b, uint32_t units1, uint32_t units2) {
  if (a == nullptr || b == nullptr) return (a == nullptr && b == nullptr) ? 0 : 1;
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  switch (fieldType) {
    case FT_STRING: {
      // A string holds at most Units1 characters and its NUL.
      const size_t limit = size_t{units1} + 1;
      const size_t length = ::strnlen(reinterpret_cast<const char*>(x), limit);
      if (length != ::strnlen(reinterpret_cast<const char*>(y), limit)) return 1;
      return std::memcmp(x, y, length) != 0;
    }
    case FT_DATE:
    case FT_INT32:
    case FT_TIME:
    case FT_UINT32:
    case FT_BOOL32:
      return Load<int32_t>(x) != Load<int32_t>(y);
    case FT_BOOL16:
    case FT_UINT16:
      return Load<uint16_t>(x) != Load<uint16_t>(y);
    case FT_INT16:
      return Load<int16_t>(x) != Load<int16_t>(y);
    case FT_FLOAT:
    case FT_TIMESTAMP: {
      const double p = Load<double>(x);
      const double q = Load<double>(y);
      return (p < q || p > q) ? 1 : 0;
    }
    case FT_BCD:
    case FT_FMT_BCD:
      return std::memcmp(x, y, size_t{units1} / 2 + (units1 & 1) + 2) != 0;
    case FT_VARBYTES:
      return std::memcmp(x, y, size_t{units1} + 2) != 0;
    case FT_INT64:
    case FT_UINT64:
      return std::memcmp(x, y, 8) != 0;
    case FT_SQL_TIMESTAMP: {
      if (Load<int16_t>(x) != Load<int16_t>(y)) return 1;
      for (size_t part = 2; part < 12; part += 2) {
        if (Load<uint16_t>(x + part) != Load<uint16_t>(y + part)) return 1;
      }
      return Load<uint32_t>(x + 12) != Load<uint32_t>(y + 12);
    }
    case FT_INT8:
      return static_cast<int8_t>(x[0]) != static_cast<int8_t>(y[0]);
    case FT_UINT8:
    case FT_BOOL8:
      return x[0] != y[0];
    case FT_WIDE_STRING: {
      // A corrupt byte count must not lead past the field's Units1 bytes.
      const uint32_t countX = std::min<uint32_t>(Load<uint16_t>(x), units1);
      const uint32_t countY = std::min<uint32_t>(Load<uint16_t>(y), units1);
      if (countX != countY) return 1;
      return std::memcmp(x + 2, y + 2, countX) != 0;
    }
    default: {
      // The first Units1 bytes, but never more than a value of a fixed-size
      // type holds (a blob handle, a nested-table link, an extended float);
      // groups and arrays have no value bytes.
      size_t length = units1;
      if (fieldType == FT_GROUP || fieldType == FT_ARRAY) length = 0;
      const uint32_t fixed = FixedValueSize(fieldType);
      if (fixed != 0) length = std::min<size_t>(length, fixed);
      return std::memcmp(x, y, length) != 0;
    }
  }
}

}  // namespace ds
