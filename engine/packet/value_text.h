// The text forms of field and attribute values in an XML data packet. A
// value goes between its binary form (as it travels in a binary packet: the
// bytes of a fixed-size value, the data of a variable one without its length
// prefix, an array as its u32 count and elements) and plain UTF-8 text, before
// any XML escaping. Writing gives exactly one text; reading is forgiving and
// turns text that makes no value into a blank one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result_codes.h"

namespace ds {

// ---- Values ----------------------------------------------------------------------

// How a value of `typeWord` is read and written. A bytes value whose field
// has the SUBTYPE "Text" travels as an 8-bit string.
struct TextValueType {
  uint32_t typeWord = 0;
  bool bytesAsText = false;
};

// Appends the text of a value. ERR_XML_FIELD_TYPE for a type without a text
// form; ERR_OUT_OF_RANGE for a value its text could not give back (a date
// outside the years 0 to 9999, a float that is not finite, a timestamp part
// too wide for its digits); ERR_INVALID_PARAMETER for a value of the wrong
// length.
DSResult FormatValueText(TextValueType type, const uint8_t* data, size_t length, std::string* out);

// The binary form of `text`. *blank is set when the text makes no value.
// ERR_OUT_OF_RANGE for a decimal with more than 16 digits before the point;
// ERR_PACKET_MISMATCH for an 8-bit string holding a character the code page
// lacks; ERR_XML_FIELD_TYPE for a type without a text form.
DSResult ParseValueText(TextValueType type, std::string_view text, std::vector<uint8_t>* out, bool* blank);

// ---- Pieces, also used on their own ----------------------------------------------------

void AppendBase64(const uint8_t* data, size_t length, std::string* out);
// Skips every character outside the alphabet.
void DecodeBase64(std::string_view text, std::vector<uint8_t>* out);

}  // namespace ds
