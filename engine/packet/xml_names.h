// The names an XML data packet gives to type words and the attributes whose
// XML type is fixed, both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ds {

// The fieldtype name of a type word; null when the type has no XML name.
const char* XmlTypeName(uint32_t typeWord);

// The type word of a fieldtype (or PARAM Type) name, compared without case;
// 0 for a name without one.
uint32_t TypeWordOfXmlName(std::string_view name);

// Attributes carried as XML attributes of FIELD or PARAMS, with the type word
// they are read back with. False for any other name.
bool KnownAttributeType(std::string_view name, uint32_t* typeWord);

// Whether a value of `typeWord` (for an array: its count and elements) reads
// back unchanged as a known attribute of type `knownType`. One that does not,
// e.g. a string named WIDTH, travels as a PARAM with its own type instead.
bool KnownTypeHolds(uint32_t knownType, uint32_t typeWord, const uint8_t* data, size_t length);

// Compares ASCII letters without case.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace ds
