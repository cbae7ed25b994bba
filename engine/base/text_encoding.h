// Text in the encodings the system's converters know, decoded to UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace ds {

enum class DecodeResult {
  kDone,
  kUnknownEncoding,  // no converter has this name
  kInvalidText,      // a byte sequence that is no character of the encoding
  kNoMemory,
};

// Decodes `bytes` from the encoding named `encoding` (as an XML declaration
// or a byte order mark names it: "KOI8-R", "CP866", "UTF-16LE"...) into
// UTF-8 in *out. An invalid sequence stops the decoding; nothing is replaced.
DecodeResult DecodeToUtf8(std::string_view encoding, std::string_view bytes, std::string* out);

}  // namespace ds
