/*
 * Maps between the type words of a data packet and the names its XML form uses, and decides which
 * attributes may travel under a fixed type. XmlTypeName gives one name per type, while
 * TypeWordOfXmlName accepts more than is ever written. KnownAttributeType looks a name up in a
 * constant table, and KnownTypeHolds tells whether a given value survives being read back as the
 * type found there.
 */
#include "packet/xml_names.h"

#include "base/unaligned.h"
#include "packet/packet_format.h"
#include "packet/value_format.h"

namespace ds {

namespace {

// Only ASCII letters change, whatever the locale; bytes of 0x80 and above pass through.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct KnownAttribute {
  const char* name;
  uint32_t typeWord;
};

// Matched with case. MD_FIELDLINKS is not listed; the packet reader gives it an array type itself.
constexpr KnownAttribute kKnownAttributes[] = {
    {"UNIQUE_KEY", kU32ArrayTypeWord},
    {"DEFAULT_ORDER", kU32ArrayTypeWord},
    {"CHANGE_LOG", kU32ArrayTypeWord},
    {"SERVER_COL", kLongStringTypeWord},
    {"DATASET_DELTA", kBooleanTypeWord},
    {"READONLY", kBooleanTypeWord},
    {"SUBTYPE", kLongStringTypeWord},
    {"DECIMALS", kI16TypeWord},
    {"WIDTH", kI16TypeWord},
    {"LCID", kI16TypeWord},
    {"AUTOINCVALUE", kI32TypeWord},
    {"TABLENAME", kLongStringTypeWord},
    {"TYPENAME", kLongStringTypeWord},
    {"UPDATEMODE", kI16TypeWord},
    {"MD_SEMANTICS", kU32ArrayTypeWord},
    {"CALCULATED", kBooleanTypeWord},
    {"DELTA", kBooleanTypeWord},
    {"PRIMARY_KEY", kU32ArrayTypeWord},
    {"MINVALUE", kLongStringTypeWord},
    {"MAXVALUE", kLongStringTypeWord},
    {"DEFVALUE", kLongStringTypeWord},
};

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

const char* XmlTypeName(uint32_t typeWord) {
  const uint32_t size = TypeSize(typeWord);
  const uint32_t code = TypeCode(typeWord);
  if (IsArrayValue(typeWord)) {
    if (IsVariable(typeWord)) return nullptr;
    if (code == PT_INTEGER) return "IntArray";
    if (code == PT_UNSIGNED) return "UIntArray";
    return nullptr;
  }
  // For strings, bytes, dates and fixed numbers the size is dropped, so reading the name back
  // gives the standard size of TypeWordOfXmlName, not the one written.
  switch (code) {
    case PT_INTEGER:
      if (size == 1) return "i1";
      if (size == 2) return "i2";
      if (size == 4) return "i4";
      if (size == 8) return "i8";
      return nullptr;
    case PT_UNSIGNED:
      if (size == 1) return "ui1";
      if (size == 2) return "ui2";
      if (size == 4) return "ui4";
      return nullptr;
    case PT_BOOLEAN:
      return "boolean";
    case PT_FLOAT:
      return size == 8 ? "r8" : nullptr;
    case PT_BCD:
      return "fixed";
    case PT_DATE:
      return "date";
    case PT_TIME:
      return "time";
    case PT_DATETIME:
      return "dateTime";
    case PT_STRING:
      return "string";
    case PT_WIDE_STRING:
      return "string.uni";
    case PT_BYTES:
      return "bin.hex";
    case PT_NESTED:
      return "nested";
    case PT_SQL_TIMESTAMP:
      return "SQLdateTime";
    case PT_FMT_BCD:
      return "fixedFMT";
    default:
      return nullptr;
  }
}

uint32_t TypeWordOfXmlName(std::string_view name) {
  if (name.empty()) return 0;
  if (EqualsNoCase(name, "boolean")) return 0x30002;
  if (EqualsNoCase(name, "bin.hex")) return 0x4B0001;
  if (EqualsNoCase(name, "date")) return 0x60004;
  if (EqualsNoCase(name, "dateTime")) return 0x80008;
  if (EqualsNoCase(name, "time")) return 0x70004;
  if (EqualsNoCase(name, "SQLdateTime")) return 0x110010;
  if (EqualsNoCase(name, "fixedFMT")) return 0x120020;
  // Has to follow the fixedFMT test, since every other name starting with f or F, "fixed" among
  // them, ends here.
  if (Lower(name[0]) == 'f') return 0x50020;
  if (EqualsNoCase(name, "IntArray")) return 0x810004;
  if (EqualsNoCase(name, "UIntArray")) return 0x820004;
  if (EqualsNoCase(name, "int")) return 0x10004;
  if (EqualsNoCase(name, "uint")) return 0x20004;
  if (EqualsNoCase(name, "r8")) return 0x40008;
  if (EqualsNoCase(name, "r10")) return 0x4000A;
  if (EqualsNoCase(name, "string")) return 0x490001;
  if (EqualsNoCase(name, "string.uni")) return 0x4A0001;
  if (EqualsNoCase(name, "nested")) return 0x50E0000;
  if (EqualsNoCase(name, "struct")) return 0x10C0000;
  // Short integer names go by one digit: "i2" gives 0x10002, a bare "i" gives 0x10004 and "i3"
  // gives 0. "int" and "IntArray" must be caught above, because their second letter would give 0
  // here.
  const char first = Lower(name[0]);
  if (first == 'i') {
    const char second = name.size() > 1 ? name[1] : '\0';
    if (second == '\0' || second == '4') return 0x10004;
    if (second == '1') return 0x10001;
    if (second == '2') return 0x10002;
    if (second == '8') return 0x10008;
    return 0;
  }
  if (first == 'u') {
    // In "ui2" the digit is the third character; "u" and "ui" alone mean four bytes. "ui8" is
    // accepted although XmlTypeName has no name for it.
    const char third = name.size() > 2 ? name[2] : '\0';
    if (third == '\0' || third == '4') return 0x20004;
    if (third == '1') return 0x20001;
    if (third == '2') return 0x20002;
    if (third == '8') return 0x20008;
    return 0;
  }
  return 0;
}

namespace {

// An integer of `size` bytes at `data`, signed or not.
int64_t LoadInteger(const uint8_t* data, uint32_t size, bool isSigned) {
  switch (size) {
    case 1:
      return isSigned ? int64_t{static_cast<int8_t>(data[0])} : int64_t{data[0]};
    case 2:
      return isSigned ? int64_t{static_cast<int16_t>(LoadU16(data))} : int64_t{LoadU16(data)};
    case 4:
      return isSigned ? int64_t{static_cast<int32_t>(LoadU32(data))} : int64_t{LoadU32(data)};
    default:
      // An unsigned value of 2^63 or more turns negative in this cast; IntegerFits learns of it
      // through sourceUnsigned8 and refuses it.
      return static_cast<int64_t>(LoadU64(data));
  }
}

bool IntegerFits(int64_t value, uint32_t size, bool isSigned, bool sourceUnsigned8) {
  if (sourceUnsigned8 && value < 0) return false;  // above the signed 64-bit range
  if (size >= 8) return isSigned || value >= 0;
  // For two bytes the span is 65536: signed values run from -32768 to 32767, unsigned ones from 0
  // to 65535.
  const int64_t span = int64_t{1} << (8 * size);
  return isSigned ? value >= -span / 2 && value < span / 2 : value >= 0 && value < span;
}

}  // namespace

bool KnownTypeHolds(uint32_t knownType, uint32_t typeWord, const uint8_t* data, size_t length) {
  const uint32_t known = TypeCode(knownType), code = TypeCode(typeWord);
  if (IsArrayValue(knownType) != IsArrayValue(typeWord)) return false;
  if (known == PT_STRING || known == PT_BOOLEAN) return code == known;
  if (known != PT_INTEGER && known != PT_UNSIGNED) return false;
  if (code != PT_INTEGER && code != PT_UNSIGNED) return false;
  const uint32_t size = ValueFormatFor(typeWord).size;
  const uint32_t knownSize = ValueFormatFor(knownType).size;
  const bool isSigned = code == PT_INTEGER, knownSigned = known == PT_INTEGER;
  const bool unsigned8 = !isSigned && size == 8;
  if (!IsArrayValue(typeWord)) {
    // A four-byte integer 300 named WIDTH fits the two-byte known type and passes; 70000 does not.
    return length >= size && IntegerFits(LoadInteger(data, size, isSigned), knownSize, knownSigned, unsigned8);
  }
  if (length < 4 || size == 0) return false;
  const uint64_t count = LoadU32(data);
  // The sum is done in 64 bits, so a huge count cannot wrap round and pass the check.
  if (4 + count * size > length) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const int64_t element = LoadInteger(data + 4 + i * size, size, isSigned);
    if (!IntegerFits(element, knownSize, knownSigned, unsigned8)) return false;
  }
  return true;
}

// On a miss *typeWord is left alone; the packet reader relies on this, putting its default type
// there before the call.
bool KnownAttributeType(std::string_view name, uint32_t* typeWord) {
  for (const KnownAttribute& known : kKnownAttributes) {
    if (name == known.name) {
      *typeWord = known.typeWord;
      return true;
    }
  }
  return false;
}

}  // namespace ds
