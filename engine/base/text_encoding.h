// Text in the encodings the system's converters know, decoded to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ds {

enum class DecodeResult {
  kDone,
  kUnknownEncoding,  // no converter has this name
  kInvalidText,      // a byte sequence that is no character of the encoding
  kNoMemory,         // also: the UTF-8 text would be longer than the limit
};

// Decodes `bytes` from the encoding named `encoding` (as an XML declaration
// or a byte order mark names it: "KOI8-R", "CP866", "UTF-16LE"...) into
// UTF-8 in *out. An invalid sequence stops the decoding; nothing is replaced.
// The text is measured first and *out takes exactly its length, which must
// not exceed `limit` bytes.
DecodeResult DecodeToUtf8(std::string_view encoding, std::string_view bytes, std::string* out, size_t limit = SIZE_MAX);

}  // namespace ds
