/*
 * Splits an XML document into tags in one forward pass and turns raw text into UTF-8. Next and
 * Peek both draw on Scan, which looks for the next '<', steps over comments and processing
 * instructions, and leaves start tags to ScanStartTag. The two share pos_ and the stack open_: a
 * start tag pushes its name and the matching end tag pops it, which is how nesting is checked.
 * Text and attribute values come out raw, and ResolveXmlText expands their references as a
 * separate step.
 */
#include "packet/xml_scanner.h"

#include <algorithm>

#include "base/code_page.h"
#include "packet/xml_chars.h"

namespace ds {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A control character ends a name too; one other than white space cannot
// follow a name, so a name holding one (a zero would cut it short later) is
// refused.
bool EndsName(char c) {
  return c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '>' || c == '=' || c == '<' || c == '"';
}

}  // namespace

// A few attributes are compared pairwise; many are sorted by name, so a tag
// with a hundred thousand of them costs n log n, not n squared.
bool XmlScanner::AttributesAreDistinct(const std::vector<XmlAttribute>& attributes) {
  // At 16 attributes the pairwise loop makes at most 16 * 15 / 2 = 120 comparisons.
  constexpr size_t kPairwise = 16;
  if (attributes.size() <= kPairwise) {
    for (size_t i = 0; i < attributes.size(); ++i) {
      for (size_t j = i + 1; j < attributes.size(); ++j) {
        if (attributes[i].name == attributes[j].name) return false;
      }
    }
    return true;
  }
  // The names are sorted in a list of their own, so the attributes keep their document order.
  names_.clear();
  names_.reserve(attributes.size());
  for (const XmlAttribute& attribute : attributes) names_.push_back(attribute.name);
  std::sort(names_.begin(), names_.end());
  return std::adjacent_find(names_.begin(), names_.end()) == names_.end();
}

void XmlScanner::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

// Searches from pos_ and stops just after the terminator. When it is not found, pos_ stays where
// it was.
bool XmlScanner::SkipPast(std::string_view terminator) {
  const size_t at = text_.find(terminator, pos_);
  if (at == std::string_view::npos) return false;
  pos_ = at + terminator.size();
  return true;
}

// Scans ahead once and keeps the tag in pending_, so repeated calls give the same tag. The pointer
// refers to pending_ itself, whose contents change with the following Next. A failed scan is not
// kept as pending.
DSResult XmlScanner::Peek(const XmlTag** tag) {
  if (!hasPending_) {
    if (DSResult rc = Scan(&pending_); rc != DS_OK) return rc;
    hasPending_ = true;
  }
  *tag = &pending_;
  return DS_OK;
}

DSResult XmlScanner::Next(XmlTag* tag) {
  if (hasPending_) {
    hasPending_ = false;
    // The swap hands over the attribute list without copying it and leaves the caller's old one in
    // pending_, where Scan clears it before use.
    std::swap(*tag, pending_);
    return DS_OK;
  }
  return Scan(tag);
}

DSResult XmlScanner::Scan(XmlTag* tag) {
  tag->attributes.clear();
  tag->empty = false;
  const size_t textStart = pos_;
  for (;;) {
    const size_t lt = text_.find('<', pos_);
    if (lt == std::string_view::npos) {
      // Once here, a further call finds no '<' again and reports the end of the text with an empty
      // textBefore.
      pos_ = text_.size();
      if (!open_.empty()) return ERR_PACKET_MISMATCH;  // elements left open
      tag->kind = XmlTag::kEndOfText;
      tag->name = {};
      tag->textBefore = text_.substr(textStart);
      return DS_OK;
    }
    pos_ = lt;
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with("<?")) {
      if (!SkipPast("?>")) return ERR_PACKET_MISMATCH;
      continue;
    }
    if (rest.starts_with("<!--")) {
      // The opening four characters are passed first so that their dashes cannot serve as the end:
      // in "<!-->" the search starts at '>' and finds no "-->".
      pos_ += 4;
      if (!SkipPast("-->")) return ERR_PACKET_MISMATCH;
      continue;
    }
    // Must come after the comment test, since "<!--" also starts with "<!".
    if (rest.starts_with("<!")) return ERR_PACKET_MISMATCH;  // DOCTYPE or CDATA
    tag->textBefore = text_.substr(textStart, lt - textStart);
    if (rest.starts_with("</")) {
      pos_ += 2;
      const size_t nameStart = pos_;
      while (pos_ < text_.size() && !EndsName(text_[pos_])) ++pos_;
      tag->kind = XmlTag::kEnd;
      tag->name = text_.substr(nameStart, pos_ - nameStart);
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '>') return ERR_PACKET_MISMATCH;
      ++pos_;
      // Only the innermost open element may be closed, so "<a><b></a>" is refused at "</a>". An
      // empty name is refused as well, because ScanStartTag never pushes one.
      if (open_.empty() || open_.back() != tag->name) return ERR_PACKET_MISMATCH;
      open_.pop_back();
      return DS_OK;
    }
    return ScanStartTag(tag);
  }
}

// Expects pos_ on '<' and leaves it just past the closing '>'. Attributes are collected in
// document order, and the name goes on open_ only after every check has passed.
DSResult XmlScanner::ScanStartTag(XmlTag* tag) {
  ++pos_;  // '<'
  const size_t nameStart = pos_;
  while (pos_ < text_.size() && !EndsName(text_[pos_])) ++pos_;
  if (pos_ == nameStart) return ERR_PACKET_MISMATCH;
  tag->kind = XmlTag::kStart;
  tag->name = text_.substr(nameStart, pos_ - nameStart);
  for (;;) {
    SkipSpace();
    if (pos_ >= text_.size()) return ERR_PACKET_MISMATCH;
    const char c = text_[pos_];
    if (c == '>') {
      ++pos_;
      break;
    }
    if (c == '/') {
      if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '>') return ERR_PACKET_MISMATCH;
      pos_ += 2;
      // No separate end tag follows for "<a/>", so the caller has to look at this flag to know the
      // element is over.
      tag->empty = true;
      break;
    }
    const size_t attributeStart = pos_;
    while (pos_ < text_.size() && !EndsName(text_[pos_])) ++pos_;
    // A character that ends a name but cannot start an attribute, such as a stray '=' or '"',
    // gives an empty name here. Refusing it also keeps the loop from standing still.
    if (pos_ == attributeStart) return ERR_PACKET_MISMATCH;
    const std::string_view name = text_.substr(attributeStart, pos_ - attributeStart);
    SkipSpace();
    if (pos_ >= text_.size() || text_[pos_] != '=') return ERR_PACKET_MISMATCH;
    ++pos_;
    SkipSpace();
    if (pos_ >= text_.size() || text_[pos_] != '"') return ERR_PACKET_MISMATCH;
    const size_t valueStart = ++pos_;
    const size_t quote = text_.find('"', pos_);
    if (quote == std::string_view::npos) return ERR_PACKET_MISMATCH;
    const std::string_view value = text_.substr(valueStart, quote - valueStart);
    // A '<' may not stand in a value, while '>' may, because the value runs to the closing quote.
    if (value.find('<') != std::string_view::npos) return ERR_PACKET_MISMATCH;
    pos_ = quote + 1;
    tag->attributes.push_back({name, value});
  }
  if (!AttributesAreDistinct(tag->attributes)) return ERR_PACKET_MISMATCH;  // an attribute appears once
  // The limit counts this element too, so an empty one is also refused when the stack is already
  // full.
  if (open_.size() + 1 > kMaxOpenXmlElements) return ERR_PACKET_MISMATCH;
  if (!tag->empty) open_.push_back(tag->name);
  return DS_OK;
}

namespace {

// Takes what follows "&#": "x41" gives 4 * 16 + 1 = 65, as does "65". The result counts only when
// true is returned, as cp is written before the final character check.
bool ParseReference(std::string_view body, char32_t* cp) {
  uint32_t value = 0;
  const bool hex = !body.empty() && (body[0] == 'x' || body[0] == 'X');
  const std::string_view digits = hex ? body.substr(1) : body;
  // Eight digits cannot overflow 32 bits: the largest values are 0xFFFFFFFF and 99999999. Leading
  // zeros count towards the eight.
  if (digits.empty() || digits.size() > 8) return false;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
  }
  *cp = value;
  return IsXmlChar(value);
}

}  // namespace

// Builds the value in out as UTF-8 whichever encoding raw has, in runs of plain ASCII, runs of
// high bytes and single references. After a refusal out may hold the part converted so far.
DSResult ResolveXmlText(std::string_view raw, bool utf8, std::string* out) {
  out->clear();
  // XML has no NUL character, and a zero byte would cut the value short.
  if (raw.find('\0') != std::string_view::npos) return ERR_PACKET_MISMATCH;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t run = pos;
    while (run < raw.size() && raw[run] != '&' && static_cast<uint8_t>(raw[run]) < 0x80) ++run;
    out->append(raw.data() + pos, run - pos);
    pos = run;
    if (pos >= raw.size()) break;
    if (raw[pos] != '&') {
      // Bytes above 0x7F: UTF-8 as it is (checked when the text was opened),
      // code page bytes converted.
      size_t end = pos;
      while (end < raw.size() && static_cast<uint8_t>(raw[end]) >= 0x80) ++end;
      if (utf8) {
        out->append(raw.data() + pos, end - pos);
      } else {
        AppendWindows1251AsUtf8(raw.substr(pos, end - pos), out);
      }
      pos = end;
      continue;
    }
    const size_t semicolon = raw.find(';', pos);
    // The longest form ParseReference takes, such as "&#x0010FFFF;", has its semicolon 11 places
    // after the '&'. A bare '&' with no semicolon close by is refused, not copied.
    if (semicolon == std::string_view::npos || semicolon - pos > 12) return ERR_PACKET_MISMATCH;
    const std::string_view name = raw.substr(pos + 1, semicolon - pos - 1);
    if (name == "amp") {
      out->push_back('&');
    } else if (name == "lt") {
      out->push_back('<');
    } else if (name == "gt") {
      out->push_back('>');
    } else if (name == "quot") {
      out->push_back('"');
    } else if (name == "apos") {
      out->push_back('\'');
    } else {
      char32_t cp = 0;
      if (name.empty() || name[0] != '#' || !ParseReference(name.substr(1), &cp)) return ERR_PACKET_MISMATCH;
      AppendUtf8(cp, out);
    }
    // Reading resumes after the semicolon, so an expanded character is not examined again:
    // "&amp;lt;" becomes "&lt;" and not "<".
    pos = semicolon + 1;
  }
  return DS_OK;
}

}  // namespace ds
