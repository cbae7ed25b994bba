/*
 * Translates subtype codes to packet names and back by searching one table in both directions. A
 * row added to the table therefore serves both lookups, and its code and name must each be unique,
 * since the first match wins.
 */
#include "storage/field_descriptor.h"

#include <cstring>

namespace ds {

namespace {

struct SubtypeEntry {
  uint32_t code;
  const char* name;
};

// The names under which subtypes travel in a packet's "SUBTYPE" attribute.
constexpr SubtypeEntry kSubtypes[] = {
    {SUBTYPE_MONEY, "Money"},
    {SUBTYPE_TEXT, "Text"},
    {SUBTYPE_BINARY, "Binary"},
    {SUBTYPE_FORMATTED, "Formatted"},
    {SUBTYPE_OLE, "Ole"},
    {SUBTYPE_GRAPHICS, "Graphics"},
    {SUBTYPE_ZEMBA_OLE, "ZembaOle"},
    {SUBTYPE_TYPED_BINARY, "TypedBinary"},
    {SUBTYPE_AUTOINC, "Autoinc"},
    {SUBTYPE_ACCESS_OLE, "AccessOle"},
    {SUBTYPE_FIXED_CHAR, "FixedChar"},
    {SUBTYPE_HMEMO, "HMemo"},
    {SUBTYPE_HBINARY, "HBinary"},
    {SUBTYPE_ADT_NESTED_TABLE, "ADTNestedTable"},
    {SUBTYPE_BFILE, "BFile"},
    {SUBTYPE_ADT_DATE, "ADTDate"},
    {SUBTYPE_GUID, "Guid"},
    {SUBTYPE_REFERENCE, "Reference"},
};

}  // namespace

const char* SubtypeName(uint32_t code) {
  for (const SubtypeEntry& entry : kSubtypes) {
    if (entry.code == code) return entry.name;
  }
  // SUBTYPE_NONE has no row and also ends here, so callers must expect nullptr for it.
  return nullptr;
}

uint32_t SubtypeCode(const char* name) {
  if (name == nullptr) return SUBTYPE_UNKNOWN;
  for (const SubtypeEntry& entry : kSubtypes) {
    // Case counts: "Money" gives 21, "money" gives 255.
    if (std::strcmp(entry.name, name) == 0) return entry.code;
  }
  return SUBTYPE_UNKNOWN;
}

}  // namespace ds
