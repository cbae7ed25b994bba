// A small pull parser for XML data packets. It walks the caller's text in
// place, tag by tag: start tags with their attributes (values in double
// quotes, kept raw), end tags checked against the open element, and the
// character data before each tag. Comments and processing instructions are
// skipped; document type declarations and CDATA sections are refused, so no
// entity can expand. Every step checks the end of the text, and at most 63
// elements may be open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result_codes.h"

namespace ds {

inline constexpr size_t kMaxOpenXmlElements = 63;

struct XmlAttribute {
  std::string_view name;
  std::string_view rawValue;  // as written, entities not yet resolved
};

struct XmlTag {
  enum Kind { kStart, kEnd, kEndOfText } kind = kEndOfText;
  std::string_view name;
  bool empty = false;  // a start tag closed with "/>"
  std::vector<XmlAttribute> attributes;
  std::string_view textBefore;  // character data between the previous tag and this one
};

class XmlScanner {
 public:
  XmlScanner() = default;
  explicit XmlScanner(std::string_view text) : text_(text) {}

  // The next tag. ERR_PACKET_MISMATCH for text that is not well formed as far
  // as the scanner looks, an end tag that does not match, or a 64th open
  // element. A tag seen with Peek is given again.
  DSResult Next(XmlTag* tag);
  DSResult Peek(const XmlTag** tag);
  size_t depth() const { return open_.size(); }
  size_t BytesLeft() const { return text_.size() - pos_; }

 private:
  DSResult Scan(XmlTag* tag);
  DSResult ScanStartTag(XmlTag* tag);
  bool SkipPast(std::string_view terminator);
  void SkipSpace();
  bool AttributesAreDistinct(const std::vector<XmlAttribute>& attributes);

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::vector<std::string_view> names_;  // scratch of the duplicate-attribute check
  XmlTag pending_;
  bool hasPending_ = false;
};

// Resolves the references of an attribute value or character data and gives
// UTF-8 text: "&#" decimal or "&#x" hexadecimal references, and the five
// named ones. Raw bytes are UTF-8 already (`utf8`) or Windows-1251.
// ERR_PACKET_MISMATCH for a reference to a character XML cannot carry, and
// for a zero byte.
DSResult ResolveXmlText(std::string_view raw, bool utf8, std::string* out);

}  // namespace ds
