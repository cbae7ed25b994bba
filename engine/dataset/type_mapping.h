// The packet type word of each engine field type, and back.
#pragma once

#include <cstdint>

#include "base/result_codes.h"

namespace ds {

// The type word under which a field travels. `fieldLength` is the engine
// field length (FieldLength): it picks the length prefix of strings, wide
// strings and variable bytes (1 byte below 255, else 2) and is the size of
// BCD, fixed bytes and untyped fields; `units1` is the sub-field or element
// count of groups, arrays and nested tables and the units of a reference.
// ERR_INVALID_FIELD_TYPE for a type that does not travel.
DSResult PacketTypeWordFor(uint32_t fieldType, uint32_t fieldLength, uint32_t units1, uint32_t* typeWord);

// The engine field type of a packet type word; 0 for untyped and reference
// fields. ERR_INVALID_FIELD_TYPE for a type word no engine type matches.
DSResult EngineFieldTypeFor(uint32_t typeWord, uint32_t* fieldType);

}  // namespace ds
