/*
 * Reads an XML data packet as the same stream of items a binary packet gives: fields, attributes,
 * then row values. Open parses the metadata at once into a flat list of events and a tree of
 * levels; GetNextField and GetNextAttribute walk that list with one shared cursor, and
 * GetNextValue works only after it is used up. Rows are scanned on demand: current_ names the
 * level being read, and its itemsRead is 0 before a row, then 1 for the first column and so on.
 * AttachRows puts the rows of another document under the fields already read.
 */
#include "packet/xml_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/code_page.h"
#include "base/text_encoding.h"
#include "base/unaligned.h"
#include "packet/value_format.h"
#include "packet/value_text.h"
#include "packet/xml_chars.h"
#include "packet/xml_names.h"

namespace ds {

namespace {

// Stands for the row count of a nested value that has rows, because the true count is unknown
// until its end tag. A caller has to read nested rows until ERR_AT_END, not count them.
constexpr int32_t kNestedRowsUntilEndTag = std::numeric_limits<int32_t>::max();

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Looks at the raw text, entities unresolved: "TRUE" passes, while "1" counts as false.
bool IsTrue(std::string_view raw) { return EqualsNoCase(raw, "true"); }

// The result points into `attributes`, so it is good only while that vector is unchanged. Names
// match with case and the first match wins.
const XmlAttribute* FindAttribute(const std::vector<XmlAttribute>& attributes, std::string_view name) {
  for (const XmlAttribute& attribute : attributes) {
    if (attribute.name == name) return &attribute;
  }
  return nullptr;
}

// A name as the engine holds it: code page bytes. A character the code page
// lacks is refused rather than changed.
DSResult CodePageName(std::string_view raw, bool utf8, size_t limit, std::string* out) {
  std::string text;
  if (DSResult rc = ResolveXmlText(raw, utf8, &text); rc != DS_OK) return rc;
  std::vector<uint8_t> bytes;
  bool blank = false;
  if (DSResult rc = ParseValueText({kStringTypeWord, false}, text, &bytes, &blank); rc != DS_OK) return rc;
  // The cut comes after the conversion, so `limit` counts code page bytes. Too long a name is
  // shortened without an error.
  out->assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min(bytes.size(), limit)));
  return DS_OK;
}

// A variable value longer than its type word's prefix can announce takes the
// next wider prefix, so that a binary packet can carry it again.
uint32_t WidenPrefix(uint32_t typeWord, size_t length) {
  // Fixed-size values have no prefix, and the size part of an array's type word is that of an
  // element, so neither may be touched. A 300-byte string under a one-byte prefix goes to two
  // bytes, a 70000-byte one to four.
  if (!IsVariable(typeWord) || IsArrayValue(typeWord)) return typeWord;
  uint32_t prefix = TypeSize(typeWord);
  while (prefix < 4 && static_cast<int64_t>(length) > MaxPrefixedLength(prefix)) prefix = prefix == 1 ? 2 : 4;
  return (typeWord & ~kTypeSizeMask) | prefix;
}

}  // namespace

// ---- Opening ---------------------------------------------------------------------

namespace {

// The encoding named by the XML declaration at the start of `text`; empty
// when there is none.
std::string_view DeclaredEncoding(std::string_view text) {
  if (!text.starts_with("<?xml")) return {};
  const std::string_view declaration = text.substr(0, text.find("?>"));
  const size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  const size_t quote = declaration.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return {};
  // The value ends at the same kind of quote that began it, so encoding='UTF-8' and
  // encoding="UTF-8" both give UTF-8.
  const size_t end = declaration.find(declaration[quote], quote + 1);
  if (end == std::string_view::npos) return {};
  return declaration.substr(quote + 1, end - quote - 1);
}

bool HasMultiByteCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

// Text under these names is not converted up front. It keeps its bytes with utf8_ false, and
// ResolveXmlText is told so for each value.
bool NamesWindows1251(std::string_view name) {
  return EqualsNoCase(name, "windows-1251") || EqualsNoCase(name, "cp1251") || EqualsNoCase(name, "x-cp1251");
}

}  // namespace

DSResult XmlPacketReader::Decode(std::string_view encoding, std::string_view* text) {
  // Capped at SIZE_MAX first, so that the cast cannot turn a large limit into a small one where
  // size_t has 32 bits.
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(heldLimit_, SIZE_MAX));
  switch (DecodeToUtf8(encoding, *text, &decoded_, limit)) {
    case DecodeResult::kDone:
      *text = decoded_;
      utf8_ = true;
      return DS_OK;
    case DecodeResult::kUnknownEncoding:
      // The name comes from the document and can be of any length, so the message takes its first
      // 64 characters at most.
      message_ = "Unknown encoding \"" + std::string(encoding.substr(0, 64)) + "\".";
      return ERR_NOT_SUPPORTED;
    case DecodeResult::kNoMemory:
      return ERR_NO_MEMORY;
    default:
      return ERR_PACKET_MISMATCH;
  }
}

DSResult XmlPacketReader::StartDocument(const uint8_t* data, size_t size) {
  // Shared by Open and AttachRows: settles the encoding, starts a new scanner and leaves tag_ on
  // the METADATA or ROWDATA start tag. The scanner is given a view of the caller's bytes or of
  // decoded_, and rows are scanned from it in later calls.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  utf8_ = false;
  message_.clear();
  // The swap lets go of the memory of an earlier conversion, which clear() would usually keep.
  std::string().swap(decoded_);
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    // UTF-16 by its byte order mark, which the converter takes away.
    if (DSResult rc = Decode("UTF-16", &text); rc != DS_OK) return rc;
  } else if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
    // After a byte order mark, bytes that are not UTF-8 are an error. Without the mark they only
    // lead to the code page, see below.
    if (!IsUtf8(text)) return ERR_PACKET_MISMATCH;
    utf8_ = true;
  }
  size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  if (start >= text.size() || text[start] != '<') return ERR_PACKET_MISMATCH;
  text.remove_prefix(start);
  // A byte order mark outranks the declaration. Converted UTF-16 text still declares UTF-16, and
  // going by that would convert it a second time.
  if (!utf8_) {
    const std::string_view encoding = DeclaredEncoding(text);
    if (encoding.empty()) {
      // Pure ASCII reads the same in UTF-8 and in the code page, so utf8_ may stay false for it.
      utf8_ = HasMultiByteCharacter(text) && IsUtf8(text);
    } else if (EqualsNoCase(encoding, "UTF-8") || EqualsNoCase(encoding, "UTF8")) {
      // If the bytes contradict the declaration, the text is handled like windows-1251 instead of
      // being refused.
      utf8_ = IsUtf8(text);
    } else if (!NamesWindows1251(encoding)) {
      if (DSResult rc = Decode(encoding, &text); rc != DS_OK) return rc;
    }
  }
  scanner_ = XmlScanner(text);
  rowsDone_ = false;
  if (DSResult rc = scanner_.Next(&tag_); rc != DS_OK) return rc;
  // The DATAPACKET wrapper is optional. An empty one is not stepped into and fails the check below
  // by its name.
  if (tag_.kind == XmlTag::kStart && tag_.name == "DATAPACKET" && !tag_.empty) {
    if (DSResult rc = scanner_.Next(&tag_); rc != DS_OK) return rc;
  }
  if (tag_.kind != XmlTag::kStart || (tag_.name != "METADATA" && tag_.name != "ROWDATA")) {
    return ERR_PACKET_MISMATCH;
  }
  return DS_OK;
}

DSResult XmlPacketReader::Open(const uint8_t* data, size_t size) {
  opened_ = hasMetadata_ = metadataDone_ = false;
  events_.clear();
  nextEvent_ = 0;
  levels_.clear();
  // ReadField refuses to go beyond kMaxPacketLevels, so with this room reserved no push_back moves
  // a Level while another is being filled.
  levels_.reserve(kMaxPacketLevels);
  levels_.emplace_back();
  current_ = 0;
  if (DSResult rc = StartDocument(data, size); rc != DS_OK) return rc;

  if (tag_.name == "METADATA") {
    hasMetadata_ = true;
    if (tag_.empty) return ERR_PACKET_MISMATCH;
    XmlTag fields;
    if (DSResult rc = scanner_.Next(&fields); rc != DS_OK) return rc;
    if (fields.kind != XmlTag::kStart || fields.name != "FIELDS") return ERR_PACKET_MISMATCH;
    if (DSResult rc = ReadLevel(0, fields, &events_); rc != DS_OK) return rc;
    // Whatever else METADATA holds is passed over, up to its end tag (the
    // scanner matches end tags, so the first one at this level is it). The
    // depth cannot tell: a tag peeked after FIELDS is counted already.
    for (;;) {
      if (DSResult rc = scanner_.Next(&tag_); rc != DS_OK) return rc;
      if (tag_.kind == XmlTag::kEndOfText) return ERR_PACKET_MISMATCH;
      if (tag_.kind == XmlTag::kEnd) break;
      if (tag_.kind == XmlTag::kStart && !tag_.empty) {
        if (DSResult rc = SkipElement(scanner_.depth()); rc != DS_OK) return rc;
      }
    }
    if (DSResult rc = scanner_.Next(&tag_); rc != DS_OK) return rc;
    // rowsDone_ does not rule out AttachRows, which can still bring rows from another document.
    if (tag_.kind != XmlTag::kStart || tag_.name != "ROWDATA") {
      rowsDone_ = true;  // a packet without rows
    } else if (tag_.empty) {
      rowsDone_ = true;
    }
  } else {
    // Rows only: there are no fields to read them by, and asking for fields
    // or attributes answers ERR_NO_METADATA as for a binary packet.
    rowsDone_ = true;
  }
  // Set last: after a failed Open the reading calls and AttachRows answer ERR_NOT_APPLICABLE.
  opened_ = true;
  return DS_OK;
}

DSResult XmlPacketReader::AttachRows(const uint8_t* data, size_t size) {
  // The caller must have read the metadata to its end, since metadataDone_ is set only by the last
  // GetNextAttribute.
  if (!opened_ || !metadataDone_ || !hasMetadata_) return ERR_NOT_APPLICABLE;
  DSResult rc = StartDocument(data, size);
  if (rc == DS_OK && tag_.name == "METADATA") {
    // The second document's METADATA is skipped unread and not compared; its rows are read by the
    // fields from Open.
    if (!tag_.empty) rc = SkipElement(scanner_.depth());
    if (rc == DS_OK) rc = scanner_.Next(&tag_);
    if (rc == DS_OK && (tag_.kind != XmlTag::kStart || tag_.name != "ROWDATA")) rc = ERR_PACKET_MISMATCH;
  }
  if (rc != DS_OK) {
    // StartDocument may have dropped the old text already, so the old rows cannot go on. The
    // reader closes them but keeps its fields, and AttachRows may be tried again.
    rowsDone_ = true;
    return ERR_NOT_APPLICABLE;
  }
  for (Level& level : levels_) {
    level.itemsRead = 0;
    level.row.clear();
  }
  current_ = 0;
  rowsDone_ = tag_.empty;
  return DS_OK;
}

// ---- Metadata ------------------------------------------------------------------

DSResult XmlPacketReader::SkipElement(size_t depth) {
  XmlTag tag;
  // `depth` is the scanner's depth right after the element's start tag, which counts the element
  // itself. Skipping from depth 4 passes any deeper tags and stops when the end tag brings the
  // depth to 3.
  while (scanner_.depth() >= depth) {
    if (DSResult rc = scanner_.Next(&tag); rc != DS_OK) return rc;
    if (tag.kind == XmlTag::kEndOfText) return ERR_PACKET_MISMATCH;
  }
  return DS_OK;
}

DSResult XmlPacketReader::ReadLevel(int levelIndex, const XmlTag& fieldsTag, std::vector<Event>* events) {
  // Calls ReadField for each field, which calls back here for a nested one. The events come out as
  // the fields, kEndOfFields, the attributes from PARAMS, kEndOfLevelAttributes; both end marks
  // are written even when there is nothing before them.
  if (!fieldsTag.empty) {
    for (;;) {
      XmlTag tag;
      if (DSResult rc = scanner_.Next(&tag); rc != DS_OK) return rc;
      if (tag.kind == XmlTag::kEnd) break;  // </FIELDS>
      if (tag.kind != XmlTag::kStart || tag.name != "FIELD") return ERR_PACKET_MISMATCH;
      if (DSResult rc = ReadField(levelIndex, tag, events); rc != DS_OK) return rc;
    }
  }
  Event end{Event::kEndOfFields};
  events->push_back(std::move(end));
  const XmlTag* next = nullptr;
  // Only a peek, because without a PARAMS the tag after FIELDS belongs to the caller and must stay
  // in the scanner.
  if (DSResult rc = scanner_.Peek(&next); rc != DS_OK) return rc;
  if (next->kind == XmlTag::kStart && next->name == "PARAMS") {
    XmlTag params;
    scanner_.Next(&params);
    if (DSResult rc = ReadParams(params, events); rc != DS_OK) return rc;
  }
  Event endAttributes{Event::kEndOfLevelAttributes};
  events->push_back(std::move(endAttributes));
  return DS_OK;
}

DSResult XmlPacketReader::AttributeEvent(std::string_view name, uint32_t typeWord, std::string_view raw,
                                         std::vector<Event>* out) {
  Event event{Event::kAttribute};
  // One byte below kAttributeNameSize leaves room for the zero that GetNextAttribute puts after
  // the name.
  if (DSResult rc = CodePageName(name, utf8_, kAttributeNameSize - 1, &event.name); rc != DS_OK) return rc;
  if (DSResult rc = ResolveXmlText(raw, utf8_, &text_); rc != DS_OK) return rc;
  // The round-trip flag would hide the type from the value parser, so it is taken off for parsing
  // and kept in the event's type word.
  const uint32_t plain = typeWord & ~kTypeRoundTrip;
  if (ValueFormatFor(plain).kind == ValueKind::kNone) return ERR_INVALID_FIELD_TYPE;
  bool blank = false;
  if (DSResult rc = ParseValueText({plain, false}, text_, &event.value, &blank); rc != DS_OK) return rc;
  // An attribute has no blank state to report, so text that makes no value becomes a value of
  // length 0.
  if (blank) event.value.clear();
  event.typeWord = WidenPrefix(typeWord, event.value.size());
  out->push_back(std::move(event));
  return DS_OK;
}

DSResult XmlPacketReader::ReadParams(const XmlTag& tag, std::vector<Event>* attributes) {
  for (const XmlAttribute& attribute : tag.attributes) {
    // A name KnownAttributeType does not know leaves this default in place and is read as a
    // string.
    uint32_t typeWord = kStringTypeWord;
    if (!KnownAttributeType(attribute.name, &typeWord) && attribute.name == "MD_FIELDLINKS") {
      typeWord = kI32ArrayTypeWord;
    }
    if (DSResult rc = AttributeEvent(attribute.name, typeWord, attribute.rawValue, attributes); rc != DS_OK) {
      return rc;
    }
  }
  if (tag.empty) return DS_OK;
  const size_t depth = scanner_.depth();
  for (;;) {
    XmlTag child;
    if (DSResult rc = scanner_.Next(&child); rc != DS_OK) return rc;
    if (child.kind == XmlTag::kEnd && scanner_.depth() < depth) return DS_OK;
    if (child.kind != XmlTag::kStart) return ERR_PACKET_MISMATCH;
    if (child.name != "PARAM") {
      if (!child.empty) {
        if (DSResult rc = SkipElement(scanner_.depth()); rc != DS_OK) return rc;
      }
      continue;
    }
    const XmlAttribute* name = FindAttribute(child.attributes, "Name");
    const XmlAttribute* value = FindAttribute(child.attributes, "Value");
    if (name == nullptr || value == nullptr) return ERR_PACKET_MISMATCH;
    uint32_t typeWord = kStringTypeWord;
    if (const XmlAttribute* type = FindAttribute(child.attributes, "Type")) {
      if (DSResult rc = ResolveXmlText(type->rawValue, utf8_, &text_); rc != DS_OK) return rc;
      typeWord = TypeWordOfXmlName(text_);
      if (typeWord == 0) return ERR_INVALID_FIELD_TYPE;
    }
    // Being there is enough; the attribute's value is not looked at.
    if (FindAttribute(child.attributes, "Roundtrip") != nullptr) typeWord |= kTypeRoundTrip;
    if (DSResult rc = AttributeEvent(name->rawValue, typeWord, value->rawValue, attributes); rc != DS_OK) return rc;
    if (!child.empty) {
      if (DSResult rc = SkipElement(scanner_.depth()); rc != DS_OK) return rc;
    }
  }
}

DSResult XmlPacketReader::ReadField(int levelIndex, const XmlTag& tag, std::vector<Event>* events) {
  const XmlAttribute* attrName = FindAttribute(tag.attributes, "attrname");
  const XmlAttribute* tagName = FindAttribute(tag.attributes, "tagname");
  // attrname means the rows hold the value as an attribute, tagname as a child element. With both
  // given, attrname wins.
  const XmlAttribute* valueName = attrName != nullptr ? attrName : tagName;
  if (valueName == nullptr) return ERR_PACKET_MISMATCH;
  const XmlAttribute* fieldType = FindAttribute(tag.attributes, "fieldtype");
  if (fieldType == nullptr) return ERR_INVALID_FIELD_TYPE;
  if (DSResult rc = ResolveXmlText(fieldType->rawValue, utf8_, &text_); rc != DS_OK) return rc;
  uint32_t typeWord = TypeWordOfXmlName(text_);
  // Arrays and structures travel as fields only with their parts, which XML
  // does not describe.
  if (typeWord == 0 || IsArrayValue(typeWord) || TypeCode(typeWord) == PT_ADT) return ERR_INVALID_FIELD_TYPE;
  // Bytes without a width are a blob: fixed and variable bytes are written
  // with theirs.
  if (TypeCode(typeWord) == PT_BYTES && FindAttribute(tag.attributes, "WIDTH") == nullptr) {
    // Turns 0x4B0001 into the same type with a length prefix of four bytes: the mask keeps
    // 0x0B0000, and the size part becomes 4.
    typeWord = kTypeVariable | (typeWord & 0x3F0000) | 4;
  }

  Event field{Event::kField};
  // fieldname changes only the name the caller sees. Rows are still searched by attrname or
  // tagname, kept in described.name.
  const XmlAttribute* definedName = FindAttribute(tag.attributes, "fieldname");
  std::string name;
  if (DSResult rc = CodePageName((definedName != nullptr ? definedName : valueName)->rawValue, utf8_,
                                 kPacketFieldNameSize - 1, &name);
      rc != DS_OK) {
    return rc;
  }
  if (name.empty() || name[0] == '\0') return ERR_EMPTY_FIELD_NAME;
  std::memcpy(field.desc.FieldName, name.data(), name.size());
  uint16_t flags = 0;
  const struct {
    const char* name;
    uint16_t flag;
  } kFlags[] = {
      {"readonly", kFieldReadOnly}, {"required", kFieldRequired}, {"hidden", kFieldHidden}, {"linkfield", kFieldLink}};
  for (const auto& known : kFlags) {
    const XmlAttribute* attribute = FindAttribute(tag.attributes, known.name);
    if (attribute != nullptr && IsTrue(attribute->rawValue)) flags |= known.flag;
  }
  field.desc.FieldFlags = flags;

  Field described;
  // Kept raw, because ReadColumn compares it with names as the scanner gives them.
  described.name = std::string(valueName->rawValue);
  described.asElement = attrName == nullptr;
  std::vector<Event> attributes;
  for (const XmlAttribute& attribute : tag.attributes) {
    const std::string_view n = attribute.name;
    if (n == "attrname" || n == "tagname" || n == "fieldtype" || n == "fieldname" || n == "readonly" ||
        n == "required" || n == "hidden" || n == "linkfield") {
      continue;
    }
    uint32_t attributeType = kStringTypeWord;
    if (!KnownAttributeType(n, &attributeType) && n == "MD_FIELDLINKS") attributeType = kI32ArrayTypeWord;
    if (DSResult rc = AttributeEvent(n, attributeType, attribute.rawValue, &attributes); rc != DS_OK) return rc;
    if (n == "SUBTYPE") {
      // AttributeEvent has just appended this value, so back() is the SUBTYPE itself. The match is
      // with case, and the result tells ReadColumn how to parse the field's bytes.
      const std::vector<uint8_t>& value = attributes.back().value;
      described.bytesAsText = std::string_view(reinterpret_cast<const char*>(value.data()), value.size()) == "Text";
    }
  }

  const bool nested = TypeCode(typeWord) == PT_NESTED;
  int childLevel = -1;
  std::vector<Event> childEvents;
  if (nested) {
    if (levels_.size() >= static_cast<size_t>(kMaxPacketLevels)) return ERR_NOT_APPLICABLE;
    childLevel = static_cast<int>(levels_.size());
    Level child;
    child.parent = levelIndex;
    // The field joins its level only at the end of this method, after its sub-fields are read, so
    // the present size is the index it will get.
    child.parentField = levels_[levelIndex].fields.size();
    levels_.push_back(std::move(child));  // capacity reserved
  }
  if (!tag.empty) {
    const size_t depth = scanner_.depth();
    for (;;) {
      XmlTag child;
      if (DSResult rc = scanner_.Next(&child); rc != DS_OK) return rc;
      if (child.kind == XmlTag::kEnd && scanner_.depth() < depth) break;
      if (child.kind != XmlTag::kStart) return ERR_PACKET_MISMATCH;
      if (child.name == "PARAM") {
        const XmlAttribute* paramName = FindAttribute(child.attributes, "Name");
        const XmlAttribute* value = FindAttribute(child.attributes, "Value");
        if (paramName == nullptr || value == nullptr) return ERR_PACKET_MISMATCH;
        uint32_t paramType = kStringTypeWord;
        if (const XmlAttribute* type = FindAttribute(child.attributes, "Type")) {
          if (DSResult rc = ResolveXmlText(type->rawValue, utf8_, &text_); rc != DS_OK) return rc;
          paramType = TypeWordOfXmlName(text_);
          if (paramType == 0) return ERR_INVALID_FIELD_TYPE;
        }
        if (FindAttribute(child.attributes, "Roundtrip") != nullptr) paramType |= kTypeRoundTrip;
        if (DSResult rc = AttributeEvent(paramName->rawValue, paramType, value->rawValue, &attributes); rc != DS_OK) {
          return rc;
        }
        if (!child.empty) {
          if (DSResult rc = SkipElement(scanner_.depth()); rc != DS_OK) return rc;
        }
      } else if (child.name == "FIELDS" && nested && childEvents.empty()) {
        // ReadLevel always adds its end marks, so childEvents is no longer empty afterwards and a
        // second FIELDS is skipped.
        if (DSResult rc = ReadLevel(childLevel, child, &childEvents); rc != DS_OK) return rc;
      } else if (!child.empty) {
        if (DSResult rc = SkipElement(scanner_.depth()); rc != DS_OK) return rc;
      }
    }
  }
  if (nested) {
    // A nested field without FIELDS still gets both end marks, so a caller stepping through its
    // level finds an empty list instead of running into the next field.
    if (childEvents.empty()) {
      childEvents.push_back(Event{Event::kEndOfFields});
      childEvents.push_back(Event{Event::kEndOfLevelAttributes});
    }
    size_t subFields = 0;
    for (const Event& event : childEvents) subFields += event.kind == Event::kField ? 1 : 0;
    if (subFields > kTypeSizeMask) return ERR_PACKET_MISMATCH;
    typeWord = (typeWord & ~kTypeSizeMask) | static_cast<uint32_t>(subFields);
  }
  field.desc.TypeWord = typeWord;
  described.typeWord = typeWord;
  described.childLevel = childLevel;
  levels_[levelIndex].fields.push_back(std::move(described));

  // Joined only now, because the document may place a PARAM after FIELDS while the caller must
  // meet a field's attributes before its sub-fields. The nested type word, too, is complete only
  // at this point.
  events->push_back(std::move(field));
  for (Event& attribute : attributes) events->push_back(std::move(attribute));
  events->push_back(Event{Event::kEndOfFieldAttributes});
  for (Event& event : childEvents) events->push_back(std::move(event));
  return DS_OK;
}

DSResult XmlPacketReader::GetNextField(PacketFieldDesc* desc) {
  if (!opened_) return ERR_NOT_APPLICABLE;
  if (metadataDone_) return ERR_AT_END;
  if (desc == nullptr) return ERR_INVALID_PARAMETER;
  if (!hasMetadata_) return ERR_NO_METADATA;
  if (nextEvent_ >= events_.size()) return ERR_AT_END;
  const Event& event = events_[nextEvent_];
  // Only a field or the end of a field list moves the cursor. In the other cases it stays, so the
  // caller can carry on with GetNextAttribute from the same place.
  switch (event.kind) {
    case Event::kField:
      *desc = event.desc;
      ++nextEvent_;
      return DS_OK;
    case Event::kEndOfFields:
      ++nextEvent_;
      return ERR_AT_END;
    case Event::kEndOfFieldAttributes:
      return ERR_NOT_APPLICABLE;  // the previous field's list is not read through
    case Event::kAttribute:
      // A field's attributes come before its list's end; a level's after the
      // end of its fields.
      for (size_t i = nextEvent_; i < events_.size(); ++i) {
        if (events_[i].kind == Event::kEndOfFieldAttributes) return ERR_NOT_APPLICABLE;
        if (events_[i].kind != Event::kAttribute) break;
      }
      return ERR_AT_END;
    case Event::kEndOfLevelAttributes:
      return ERR_AT_END;
  }
  return ERR_AT_END;
}

DSResult XmlPacketReader::GetNextAttribute(char* name, uint32_t* typeWord, uint32_t* length, void* value) {
  if (!opened_) return ERR_NOT_APPLICABLE;
  if (metadataDone_) return ERR_AT_END;
  if (!hasMetadata_) return ERR_NO_METADATA;
  if (value != nullptr && length == nullptr) return ERR_INVALID_PARAMETER;
  // Lets a caller who saw the last field go straight to the attributes of the level, without
  // asking GetNextField for the end of the list first.
  if (nextEvent_ < events_.size() && events_[nextEvent_].kind == Event::kEndOfFields) ++nextEvent_;
  if (nextEvent_ >= events_.size()) return ERR_AT_END;
  const Event& event = events_[nextEvent_];
  switch (event.kind) {
    case Event::kField:
      return ERR_AT_END;
    case Event::kEndOfFieldAttributes:
      ++nextEvent_;
      return ERR_AT_END;
    case Event::kEndOfLevelAttributes:
      ++nextEvent_;
      // The outer level's mark is the last event. Passing it ends the metadata and opens the way
      // to GetNextValue and AttachRows.
      if (nextEvent_ >= events_.size()) metadataDone_ = true;
      return ERR_AT_END;
    case Event::kEndOfFields:
    case Event::kAttribute:
      break;
  }
  const uint32_t valueLength = static_cast<uint32_t>(event.value.size());
  if (name != nullptr) {
    // The caller's buffer needs kAttributeNameSize bytes to hold the longest name and its zero.
    std::memcpy(name, event.name.data(), event.name.size());
    name[event.name.size()] = '\0';
  }
  if (typeWord != nullptr) *typeWord = event.typeWord;
  if (length != nullptr) {
    // *length comes in as the room in `value` and goes out as the size needed. When too small, the
    // cursor stays, so the call can be repeated with a larger buffer.
    const bool tooSmall = *length < valueLength;
    *length = valueLength;
    if (tooSmall) return ERR_INVALID_PARAMETER;
  }
  if (value != nullptr && valueLength > 0) std::memcpy(value, event.value.data(), valueLength);
  // Leaving out the name or the value makes the call a query: the same attribute is given again
  // next time.
  if (name != nullptr && value != nullptr) ++nextEvent_;
  return DS_OK;
}

// ---- Rows ----------------------------------------------------------------------

DSResult XmlPacketReader::GetNextValue(int32_t* length, void* value, uint32_t* state) {
  if (!opened_ || !metadataDone_) return ERR_NOT_APPLICABLE;
  if (rowsDone_) return ERR_AT_END;
  if (value != nullptr && (length == nullptr || *length < 1)) return ERR_INVALID_PARAMETER;
  // A call with neither value nor state only asks for the length and leaves the item to be read
  // again.
  const bool consume = value != nullptr || state != nullptr;
  Level& level = levels_[current_];
  if (level.itemsRead == 0) return ReadRowStart(level, length, value, state);

  // Reading a column can take tags from the scanner, so it is done once and kept until a call
  // consumes it.
  if (!cached_) {
    if (DSResult rc = ReadColumn(level); rc != DS_OK) return rc;
    cached_ = true;
  }
  const bool present = cachedState_ == VS_VALUE;
  int32_t itemLength = 0;
  if (present) itemLength = nestedCount_ >= 0 ? 4 : static_cast<int32_t>(value_.size());
  // Refused before anything is written or consumed, so a retry with more room gets the same item.
  if (length != nullptr && itemLength > *length) return ERR_INVALID_PARAMETER;
  if (value != nullptr && present) {
    if (nestedCount_ >= 0) {
      Store<int32_t>(static_cast<uint8_t*>(value), static_cast<int32_t>(nestedCount_));
    } else if (!value_.empty()) {
      std::memcpy(value, value_.data(), value_.size());
    }
  }
  if (length != nullptr) *length = itemLength;
  if (state != nullptr) *state = cachedState_;
  if (!consume) return cachedResult_;

  cached_ = false;
  const DSResult result = cachedResult_;
  const Field& field = level.fields[level.itemsRead - 1];
  // Goes down into the nested rows without counting this column yet; ReadRowStart counts it on
  // meeting the end of the list. An empty list has had its end tag read already, so it is counted
  // at once below.
  if (present && nestedCount_ > 0) {
    current_ = field.childLevel;
    levels_[current_].itemsRead = 0;
    return result;
  }
  ++level.itemsRead;
  if (DSResult rc = FinishRowIfComplete(level); rc != DS_OK) return rc;
  return result;
}

DSResult XmlPacketReader::ReadRowStart(Level& level, int32_t* length, void* value, uint32_t* state) {
  const bool consume = value != nullptr || state != nullptr;
  const XmlTag* next = nullptr;
  // A peek, so that a call asking only for the length leaves the tag in place.
  if (DSResult rc = scanner_.Peek(&next); rc != DS_OK) return rc;
  if (next->kind == XmlTag::kEnd) {
    // The end of ROWDATA, or of a nested field's rows.
    if (!consume) return ERR_AT_END;
    scanner_.Next(&tag_);
    if (current_ == 0) {
      rowsDone_ = true;
      return ERR_AT_END;
    }
    current_ = level.parent;
    Level& parent = levels_[current_];
    // The nested column is finished only here. If it was the parent's last one, the parent's row
    // has to be closed too, or its end tag would be taken for the end of the parent's rows.
    ++parent.itemsRead;
    if (DSResult rc = FinishRowIfComplete(parent); rc != DS_OK) return rc;
    return ERR_AT_END;
  }
  // Any name beginning with ROW is accepted, so rows of nested fields may have longer names.
  if (next->kind != XmlTag::kStart || !next->name.starts_with("ROW")) return ERR_PACKET_MISMATCH;
  uint32_t status = 0;
  if (const XmlAttribute* rowState = FindAttribute(next->attributes, "RowState")) {
    // Reads leading digits and stops at the first other character; the mask keeps the number from
    // overflowing. "260" gives the status byte 4, the low eight bits, and without RowState it is
    // 0.
    for (char c : rowState->rawValue) {
      if (c < '0' || c > '9') break;
      status = (status * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFF;
    }
  }
  const uint8_t statusByte = static_cast<uint8_t>(status);
  if (value != nullptr) *static_cast<uint8_t*>(value) = statusByte;
  if (length != nullptr) *length = 1;
  if (state != nullptr) *state = VS_VALUE;
  if (!consume) return DS_OK;
  scanner_.Next(&tag_);
  // Takes the attributes out of tag_, which later tags overwrite, while the columns are looked up
  // here until the row ends, even after nested rows.
  level.row.swap(tag_.attributes);
  level.rowHasContent = !tag_.empty;
  level.rowDepth = scanner_.depth();
  level.itemsRead = 1;
  return FinishRowIfComplete(level);  // a level without fields has rows of the status alone
}

DSResult XmlPacketReader::ReadColumn(Level& level) {
  const Field& field = level.fields[level.itemsRead - 1];
  nestedCount_ = -1;
  value_.clear();
  // What a column missing from the row reports, as opposed to one whose text makes no value, which
  // is blank.
  cachedState_ = VS_UNCHANGED;
  cachedResult_ = DS_OK;
  // Returns DS_OK since the scan went well; GetNextValue drops a column whose read failed.
  // ERR_FIELD_BLANK goes through cachedResult_ and reaches the caller with the item.
  auto blank = [&] {
    cachedState_ = VS_BLANK;
    cachedResult_ = ERR_FIELD_BLANK;
    return DS_OK;
  };

  std::string_view raw;
  if (field.childLevel >= 0 || field.asElement) {
    // The value is a child element of the row named after the field.
    if (!level.rowHasContent) return field.childLevel >= 0 ? blank() : DS_OK;
    const XmlTag* next = nullptr;
    if (DSResult rc = scanner_.Peek(&next); rc != DS_OK) return rc;
    // Only the next tag is looked at, so child elements must come in field order. One that does
    // not match stays in the scanner for a later column. A missing nested field is blank, any
    // other is unchanged.
    if (next->kind != XmlTag::kStart || next->name != field.name) {
      return field.childLevel >= 0 ? blank() : DS_OK;
    }
    scanner_.Next(&tag_);
    if (field.childLevel >= 0) {
      if (tag_.empty) return blank();
      if (DSResult rc = scanner_.Peek(&next); rc != DS_OK) return rc;
      // A start tag followed at once by its end tag is a list of no rows, while the empty-element
      // form above is blank.
      if (next->kind == XmlTag::kEnd) {
        scanner_.Next(&tag_);
        nestedCount_ = 0;  // an empty list
      } else {
        nestedCount_ = kNestedRowsUntilEndTag;
      }
      cachedState_ = VS_VALUE;
      return DS_OK;
    }
    if (!tag_.empty) {
      if (DSResult rc = scanner_.Next(&tag_); rc != DS_OK) return rc;
      // The text stands before the end tag, so an element inside a plain value is refused.
      if (tag_.kind != XmlTag::kEnd) return ERR_PACKET_MISMATCH;
      raw = tag_.textBefore;
    }
  } else {
    const XmlAttribute* attribute = FindAttribute(level.row, field.name);
    if (attribute == nullptr) return DS_OK;  // unchanged
    raw = attribute->rawValue;
  }
  if (DSResult rc = ResolveXmlText(raw, utf8_, &text_); rc != DS_OK) return rc;
  bool isBlank = false;
  if (DSResult rc = ParseValueText({field.typeWord, field.bytesAsText}, text_, &value_, &isBlank); rc != DS_OK) {
    return rc;
  }
  if (isBlank) return blank();
  cachedState_ = VS_VALUE;
  return DS_OK;
}

DSResult XmlPacketReader::FinishRowIfComplete(Level& level) {
  // The 1 is the status item: with three fields the row is complete once itemsRead reaches 4.
  if (level.itemsRead < 1 + level.fields.size()) return DS_OK;
  if (level.rowHasContent) {
    // Pass over what the row holds beyond its columns, up to its end tag.
    for (;;) {
      if (DSResult rc = scanner_.Next(&tag_); rc != DS_OK) return rc;
      if (tag_.kind == XmlTag::kEndOfText) return ERR_PACKET_MISMATCH;
      // rowDepth was taken with the row's own start tag counted, so a smaller depth means the row
      // itself has closed.
      if (tag_.kind == XmlTag::kEnd && scanner_.depth() < level.rowDepth) break;
      if (tag_.kind == XmlTag::kStart && !tag_.empty) {
        if (DSResult rc = SkipElement(scanner_.depth()); rc != DS_OK) return rc;
      }
    }
  }
  // Sends the next GetNextValue on this level back to ReadRowStart.
  level.itemsRead = 0;
  level.row.clear();
  return DS_OK;
}

}  // namespace ds
