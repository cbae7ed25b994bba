/*
 * Builds the text of an XML data packet from a strict sequence of calls. Metadata calls work on a
 * stack of open elements, and closing one moves its text into the element below it, or into body_
 * at the bottom. Row values then arrive one item at a time, and a finished row moves into the row
 * that contains it or into body_. Both phases share levels_, one entry per field list, and
 * current_, the level being worked on, which must be back at 0 before rows start and before
 * Finish. The levels outlive Finish, so a later rows-only packet can reuse them.
 */
#include "packet/xml_writer.h"

#include <cstdio>
#include <cstring>

#include "base/code_page.h"
#include "base/unaligned.h"
#include "packet/packet_interfaces.h"
#include "packet/value_format.h"
#include "packet/value_text.h"
#include "packet/xml_chars.h"
#include "packet/xml_names.h"

namespace ds {

namespace {

constexpr char kDataPacketStart[] = "<DATAPACKET Version=\"2.0\">";
constexpr char kDeclaration[] = "<?xml version=\"1.0\" standalone=\"yes\"?>  ";
constexpr char kUtf8Declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";
constexpr char kWindows1251Declaration[] = "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?>  ";

bool IsReplacedInName(char32_t cp) {
  return cp == ' ' || cp == '!' || cp == '#' || cp == '$' || cp == '%' || cp == '(' || cp == ')' || cp == '*' ||
         cp == '?';
}

// The name under which a field's values stand: characters an XML name cannot
// hold become underscores.
std::string MangledName(std::string_view utf8Name) {
  std::string mangled;
  size_t pos = 0;
  bool first = true;
  while (pos < utf8Name.size()) {
    const size_t start = pos;
    char32_t cp = 0;
    if (!NextUtf8(utf8Name, &pos, &cp)) {
      ++pos;
      cp = '_';
    }
    // The first character has a stricter rule than the rest, so "1st" becomes "_st" while "A1"
    // stays. "Unit Price" becomes "Unit_Price". Two names can meet here, which is why
    // RegisterField compares the results and not the originals.
    const bool allowed = !IsReplacedInName(cp) && (first ? IsXmlNameStart(cp) : IsXmlNameChar(cp));
    if (allowed) {
      mangled.append(utf8Name.substr(start, pos - start));
    } else {
      mangled.push_back('_');
    }
    first = false;
  }
  return mangled;
}

// The UTF-8 text of a name held in the code page.
std::string NameUtf8(const char* name, size_t length) {
  return Windows1251ToUtf8(reinterpret_cast<const uint8_t*>(name), length);
}

// An array value does not count as wide, whatever its element type, so its text follows the 8-bit
// rule in AppendXmlEscaped.
bool IsWideString(uint32_t typeWord) { return !IsArrayValue(typeWord) && TypeCode(typeWord) == PT_WIDE_STRING; }

void AppendReference(char32_t cp, std::string* out) {
  char buffer[16];
  // At least three digits are written, more when needed: U+0431 gives "&#1073;". The largest code
  // point, 1114111, takes 10 characters and the terminator, so 16 bytes are enough.
  const int n = std::snprintf(buffer, sizeof buffer, "&#%03u;", static_cast<unsigned>(cp));
  out->append(buffer, static_cast<size_t>(n));
}

}  // namespace

// On failure `out` keeps whatever was appended before the refused character. Callers therefore
// build into a local string, or cut back to a remembered length as PutValue does.
DSResult AppendXmlEscaped(std::string_view text, bool utf8, bool wide, std::string* out) {
  size_t pos = 0;
  while (pos < text.size()) {
    // A run of characters that need nothing.
    size_t run = pos;
    while (run < text.size()) {
      const uint8_t c = static_cast<uint8_t>(text[run]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>' || c == '\\') break;
      ++run;
    }
    out->append(text.data() + pos, run - pos);
    pos = run;
    if (pos >= text.size()) break;
    const uint8_t c = static_cast<uint8_t>(text[pos]);
    if (c < 0x80) {
      // An XML parser turns a raw tab, line feed or carriage return inside an attribute value into
      // a space. Written as references, they survive the round trip.
      switch (c) {
        case '\t':
          out->append("&#009;");
          break;
        case '\n':
          out->append("&#010;");
          break;
        case '\r':
          out->append("&#013;");
          break;
        case '"':
          out->append("&quot;");
          break;
        case '&':
          out->append("&amp;");
          break;
        case '\'':
          out->append("&apos;");
          break;
        case '<':
          out->append("&lt;");
          break;
        case '>':
          out->append("&gt;");
          break;
        case '\\':
          out->append("&#092;");
          break;
        default:
          return ERR_INVALID_PARAMETER;  // a control character XML cannot carry
      }
      ++pos;
      continue;
    }
    const size_t start = pos;
    char32_t cp = 0;
    // Bytes from 0x80 up are decoded even when they will be copied unchanged, so that broken UTF-8
    // and characters outside XML's range are refused in both encodings.
    if (!NextUtf8(text, &pos, &cp) || !IsXmlChar(cp)) return ERR_INVALID_PARAMETER;
    uint8_t byte = 0;
    // For U+0431 there are three outcomes: its two UTF-8 bytes, the single byte 0xE1 for an 8-bit
    // string in Windows-1251, or "&#1073;" for a wide string. An 8-bit string also falls back to
    // the reference when the code page lacks the character.
    if (utf8) {
      out->append(text.data() + start, pos - start);
    } else if (!wide && UnicodeToWindows1251(cp, &byte)) {
      out->push_back(static_cast<char>(byte));
    } else {
      AppendReference(cp, out);
    }
  }
  return DS_OK;
}

// The encoding is fixed for the writer's life. Field names are stored already escaped in it and
// may be reused by later packets.
XmlPacketWriter::XmlPacketWriter(uint32_t mode) : mode_(mode), utf8_((mode & kModeUtf8Bit) != 0) {}

void XmlPacketWriter::ResetLevels(uint16_t fieldCount) {
  levels_.clear();
  // RegisterField holds a reference to one level while it appends another. Reserving the maximum
  // here, together with its check against kMaxPacketLevels, keeps the vector from moving its
  // elements.
  levels_.reserve(kMaxPacketLevels);
  Level top;
  // `declared` starts as the count of fields on all levels. RegisterField takes the subfields out
  // as each nested field arrives, leaving just the top level's own.
  top.declared = fieldCount;
  top.rowName = "ROW";
  levels_.push_back(std::move(top));
  current_ = 0;
  descs_.clear();
  elements_.clear();
  fieldCount_ = fieldCount;
  fieldAttributesOpen_ = false;
}

void XmlPacketWriter::Begin(uint16_t fieldCount) {
  ResetLevels(fieldCount);
  body_.clear();
  body_.append(kDataPacketStart);
  withMetadata_ = (mode_ & kModeMetadataBit) != 0;
  if (withMetadata_) body_.append("<METADATA><FIELDS>");
  // Without metadata there is nothing to finish, so StartRows can go straight to ROWDATA.
  metadataFinished_ = !withMetadata_;
  rowsStarted_ = false;
  started_ = true;
}

DSResult XmlPacketWriter::BeginRowsOnly(uint16_t fieldCount, const PacketFieldDesc* descs) {
  if (descs != nullptr) {
    ResetLevels(fieldCount);
  } else {
    // Reusing the previous fields resets just the row position of each level. Names, types,
    // nesting and the bytesAsText choice stay, and `fieldCount` is not read.
    for (Level& level : levels_) {
      level.itemsPut = 0;
      level.rowsExpected = 0;
      level.unknownCount = false;
    }
    current_ = 0;
  }
  body_.clear();
  body_.append(kDataPacketStart);
  withMetadata_ = false;
  metadataFinished_ = true;
  rowsStarted_ = false;
  started_ = true;
  if (descs == nullptr) return DS_OK;
  for (uint16_t i = 0; i < fieldCount; ++i) {
    // No elements are opened for these fields. RegisterField also climbs out of a full nested
    // level by itself, as no CloseLevelAttributes call can come in a rows-only packet.
    if (DSResult rc = RegisterField(descs[i], false); rc != DS_OK) return rc;
  }
  while (current_ != 0 && levels_[current_].Full()) current_ = levels_[current_].parent;
  return DS_OK;
}

// ---- Metadata ------------------------------------------------------------------

DSResult XmlPacketWriter::AddField(const PacketFieldDesc& desc) {
  // Fields are accepted only between Begin and the first row, and only when the mode asks for
  // metadata.
  if (!started_ || rowsStarted_ || !withMetadata_) return ERR_NOT_APPLICABLE;
  return RegisterField(desc, true);
}

DSResult XmlPacketWriter::RegisterField(const PacketFieldDesc& desc, bool writeElement) {
  // The limit counts fields of all levels together, since descs_ is one flat list in order of
  // arrival.
  if (descs_.size() + 1 > fieldCount_) return ERR_NOT_APPLICABLE;
  // Each row tag may carry its status as a RowState attribute. A field of that name would put the
  // same attribute in the tag twice, which is not well-formed XML.
  if (std::strncmp(desc.FieldName, "RowState", kPacketFieldNameSize) == 0) return ERR_NOT_APPLICABLE;
  // The name array need not be terminated: at most kPacketFieldNameSize - 1 bytes are taken.
  const size_t nameLength = strnlen(desc.FieldName, kPacketFieldNameSize - 1);
  if (nameLength == 0) return ERR_EMPTY_FIELD_NAME;
  if (XmlTypeName(desc.TypeWord) == nullptr || IsArrayValue(desc.TypeWord)) return ERR_XML_FIELD_TYPE;
  // A field element carries four flags; one with others set would load
  // back as another field.
  constexpr uint16_t kXmlFlags = kFieldHidden | kFieldReadOnly | kFieldRequired | kFieldLink;
  if (writeElement && (desc.FieldFlags & ~kXmlFlags) != 0) return ERR_XML_FIELD_TYPE;

  int levelIndex = current_;
  // With metadata, a full level takes no more fields until CloseLevelAttributes has moved current_
  // to the parent, because the nested FIELDS and PARAMS must be written first. Rows-only
  // registration just climbs to the nearest level with room.
  while (levels_[levelIndex].Full()) {
    if (levelIndex == 0 || writeElement) return ERR_NOT_APPLICABLE;
    levelIndex = levels_[levelIndex].parent;
  }
  Level& level = levels_[levelIndex];
  const bool nested = TypeCode(desc.TypeWord) == PT_NESTED;
  const uint32_t subFields = nested ? TypeSize(desc.TypeWord) : 0;
  if (nested) {
    // The subfields must fit in what remains after this field itself. With 5 declared and 1 added,
    // a nested field may claim up to 5 - 2 = 3; `declared` then drops to 2 and the level is full.
    // Without this check the subtraction below could wrap.
    if (subFields > level.declared - (level.added + 1)) return ERR_NOT_APPLICABLE;
    if (levels_.size() >= static_cast<size_t>(kMaxPacketLevels)) return ERR_NOT_APPLICABLE;
  }

  const std::string name = NameUtf8(desc.FieldName, nameLength);
  const std::string mangled = MangledName(name);
  Field field;
  field.typeWord = desc.TypeWord;
  if (DSResult rc = AppendXmlEscaped(mangled, utf8_, false, &field.attrName); rc != DS_OK) return rc;
  // Names need to be unique only within their level, because each level has its own row tags. "A
  // B" and "A_B" both give "A_B" and so collide.
  for (const Field& other : level.fields) {
    if (other.attrName == field.attrName) return ERR_NAME_NOT_UNIQUE;
  }

  if (writeElement) {
    // The previous field's element stayed open for its attributes and subfields, and the next
    // field of the same level is what ends it. A nested level's first field has no predecessor and
    // opens the list instead.
    if (level.fieldOpen) {
      CloseElement();
    } else if (levelIndex != 0 && level.added == 0) {
      elements_.back().children.append("<FIELDS>");  // inside the nested field's element
    }
    OpenElement element;
    element.name = "FIELD";
    element.startTag = "<FIELD";
    // The original name is written only when mangling changed it, so that a reader can restore it.
    if (mangled != name) {
      element.startTag.append(" fieldname=\"");
      if (DSResult rc = AppendXmlEscaped(name, utf8_, false, &element.startTag); rc != DS_OK) return rc;
      element.startTag.push_back('"');
    }
    element.startTag.append(" attrname=\"" + field.attrName + "\" fieldtype=\"" + XmlTypeName(desc.TypeWord) + "\"");
    if (desc.FieldFlags & kFieldReadOnly) element.startTag.append(" readonly=\"true\"");
    if (desc.FieldFlags & kFieldRequired) element.startTag.append(" required=\"true\"");
    if (desc.FieldFlags & kFieldHidden) element.startTag.append(" hidden=\"true\"");
    if (desc.FieldFlags & kFieldLink) element.startTag.append(" linkfield=\"true\"");
    if (TypeCode(desc.TypeWord) == PT_BYTES && !IsVariable(desc.TypeWord)) {
      element.startTag.append(" WIDTH=\"" + std::to_string(TypeSize(desc.TypeWord)) + "\"");
      // Recording the name makes a later WIDTH attribute from the caller a silent no-op in
      // WriteXmlAttribute instead of a duplicate.
      element.attributeNames.push_back("WIDTH");
    }
    elements_.push_back(std::move(element));
    level.fieldOpen = true;
    fieldAttributesOpen_ = true;
    // These are remembered separately because registering a nested field moves current_ to the
    // child level, while the attributes that follow still belong to the field in the parent.
    lastFieldLevel_ = levelIndex;
    lastFieldIndex_ = level.fields.size();
  }

  current_ = levelIndex;
  ++level.added;
  if (nested) {
    level.declared -= subFields;
    Level child;
    child.declared = subFields;
    child.parent = levelIndex;
    child.parentField = static_cast<uint32_t>(level.fields.size());
    // A nested field "Lines" holds its rows in a "Lines" element, each row being a "ROWLines"
    // element.
    child.rowName = "ROW" + field.attrName;
    field.childLevel = static_cast<int>(levels_.size());
    level.fields.push_back(std::move(field));
    current_ = static_cast<int>(levels_.size());
    levels_.push_back(std::move(child));  // capacity reserved: `level` stays valid
  } else {
    level.fields.push_back(std::move(field));
  }
  descs_.push_back(desc);
  return DS_OK;
}

// The place where finished text goes: the innermost open element, or the document itself when none
// is open.
std::string& XmlPacketWriter::Container() { return elements_.empty() ? body_ : elements_.back().children; }

void XmlPacketWriter::CloseElement() {
  // The element must leave the stack before Container() is asked, or it would be appended to its
  // own children.
  OpenElement element = std::move(elements_.back());
  elements_.pop_back();
  std::string& out = Container();
  out.append(element.startTag);
  if (element.children.empty()) {
    out.append("/>");
  } else {
    out.push_back('>');
    out.append(element.children);
    out.append("</" + element.name + ">");
  }
}

void XmlPacketWriter::OpenParams(int levelIndex) {
  Level& level = levels_[levelIndex];
  // The last FIELD has to be closed first, so that the end tag of FIELDS lands in the element that
  // holds the list and not inside that field.
  if (level.fieldOpen) {
    CloseElement();
    level.fieldOpen = false;
  }
  Container().append("</FIELDS>");
  OpenElement element;
  element.name = "PARAMS";
  element.startTag = "<PARAMS";
  elements_.push_back(std::move(element));
  level.paramsOpen = true;
  fieldAttributesOpen_ = false;
}

DSResult XmlPacketWriter::WriteXmlAttribute(OpenElement& element, const std::string& name, uint32_t typeWord,
                                            const uint8_t* data, size_t length) {
  // The first value wins and a repeat reports success. The comparison is case-sensitive, as XML
  // attribute names are.
  for (const std::string& written : element.attributeNames) {
    if (written == name) return DS_OK;  // an attribute appears once in a start tag
  }
  scratch_.clear();
  if (DSResult rc = FormatValueText({typeWord, false}, data, length, &scratch_); rc != DS_OK) return rc;
  std::string text = " " + name + "=\"";
  if (DSResult rc = AppendXmlEscaped(scratch_, utf8_, IsWideString(typeWord), &text); rc != DS_OK) return rc;
  text.push_back('"');
  // The start tag changes only after formatting and escaping have both succeeded, so a refused
  // value leaves no half-written attribute.
  element.startTag.append(text);
  element.attributeNames.push_back(name);
  return DS_OK;
}

DSResult XmlPacketWriter::AddAttribute(bool levelAttribute, const char* name, uint32_t typeWord, uint32_t length,
                                       const void* value) {
  if (!started_ || !withMetadata_ || rowsStarted_ || descs_.empty()) return ERR_NOT_APPLICABLE;
  if (name == nullptr) return ERR_INVALID_PARAMETER;
  const size_t nameLength = std::strlen(name);
  if (nameLength > 255) return ERR_INVALID_PARAMETER;
  const ValueFormat format = ValueFormatFor(typeWord);
  const uint8_t* data = static_cast<const uint8_t*>(value);
  size_t dataLength = format.size;
  // Checks `length` against the type before any value is formatted. A prefixed value arrives with
  // its length prefix, which is skipped: a 2-byte prefix and a `length` of 7 leave 5 bytes of
  // data.
  switch (format.kind) {
    case ValueKind::kNone:
      return ERR_INVALID_FIELD_TYPE;
    case ValueKind::kFixed:
      if (length < format.size) return ERR_INVALID_PARAMETER;
      break;
    case ValueKind::kPrefixed:
      if (length < format.size || length - format.size > MaxPrefixedLength(format.size)) {
        return ERR_INVALID_PARAMETER;
      }
      data += format.size;
      dataLength = length - format.size;
      break;
    case ValueKind::kArray:
      // The product is taken in 64 bits. A count of 0x40000000 with 4-byte elements would wrap to
      // 0 in 32 bits and pass the check.
      if (length < 4 || 4 + uint64_t{LoadU32(data)} * format.size > length) return ERR_INVALID_PARAMETER;
      dataLength = length;
      break;
  }
  const std::string_view attributeName(name, nameLength);
  if (EqualsNoCase(attributeName, "FIELDPROPS")) return DS_OK;  // not carried in XML

  Level& level = levels_[current_];
  if (levelAttribute) {
    // Level attributes come after the level's last field and before CloseLevelAttributes. The
    // first one closes the field list, after which field attributes are refused.
    if (!level.Full() || level.attributesClosed) return ERR_NOT_APPLICABLE;
    if (!level.paramsOpen) OpenParams(current_);
  } else if (!fieldAttributesOpen_) {
    return ERR_NOT_APPLICABLE;
  }
  OpenElement& element = elements_.back();
  const uint32_t plainType = typeWord & ~kTypeRoundTrip;

  uint32_t knownType = 0;
  // A known name whose value fits the expected type becomes an attribute of the open element.
  // Anything else becomes a PARAM child, which can carry its own type.
  if (KnownAttributeType(attributeName, &knownType) && KnownTypeHolds(knownType, plainType, data, dataLength)) {
    if (!levelAttribute && attributeName == "SUBTYPE" && TypeCode(plainType) == PT_STRING) {
      // A bytes field of subtype Text carries its values as strings.
      const std::string_view subtype(reinterpret_cast<const char*>(data),
                                     strnlen(reinterpret_cast<const char*>(data), dataLength));
      levels_[lastFieldLevel_].fields[lastFieldIndex_].bytesAsText = subtype == "Text";
    }
    return WriteXmlAttribute(element, std::string(attributeName), plainType, data, dataLength);
  }
  const char* typeName = XmlTypeName(plainType);
  if (typeName == nullptr) return ERR_XML_FIELD_TYPE;
  std::string text = "<PARAM Name=\"";
  if (DSResult rc = AppendXmlEscaped(NameUtf8(name, nameLength), utf8_, false, &text); rc != DS_OK) {
    return rc;
  }
  text.append("\" Value=\"");
  scratch_.clear();
  if (DSResult rc = FormatValueText({plainType, false}, data, dataLength, &scratch_); rc != DS_OK) return rc;
  if (DSResult rc = AppendXmlEscaped(scratch_, utf8_, IsWideString(plainType), &text); rc != DS_OK) return rc;
  text.push_back('"');
  if (TypeCode(plainType) != PT_STRING || IsArrayValue(plainType))
    text.append(" Type=\"" + std::string(typeName) + "\"");
  if (typeWord & kTypeRoundTrip) text.append(" Roundtrip=\"True\"");
  text.append("/>");
  element.children.append(text);
  return DS_OK;
}

DSResult XmlPacketWriter::CloseLevelAttributes() {
  if (!started_ || !withMetadata_ || rowsStarted_ || descs_.empty()) return ERR_NOT_APPLICABLE;
  Level& level = levels_[current_];
  if (!level.Full() || level.attributesClosed) return ERR_NOT_APPLICABLE;
  // A level that received no attributes still gets its field list closed and an empty PARAMS
  // element.
  if (!level.paramsOpen) OpenParams(current_);
  CloseElement();
  level.paramsOpen = false;
  level.attributesClosed = true;
  fieldAttributesOpen_ = false;
  if (current_ != 0) current_ = level.parent;  // the nested field's element stays open
  return DS_OK;
}

DSResult XmlPacketWriter::FinishMetadata() {
  if (metadataFinished_) return DS_OK;
  Level& top = levels_[0];
  // Nested levels must have been closed by the caller. Only the top level is closed here on the
  // caller's behalf.
  if (current_ != 0 || !top.Full()) return ERR_ROWS_NOT_READY;
  if (!top.attributesClosed) {
    if (!top.paramsOpen) OpenParams(0);
    CloseElement();
    top.paramsOpen = false;
    top.attributesClosed = true;
  }
  while (!elements_.empty()) CloseElement();
  body_.append("</METADATA>");
  metadataFinished_ = true;
  fieldAttributesOpen_ = false;
  return DS_OK;
}

DSResult XmlPacketWriter::StartRows() {
  if (DSResult rc = FinishMetadata(); rc != DS_OK) return rc;
  body_.append("<ROWDATA>");
  rowsStarted_ = true;
  return DS_OK;
}

// ---- Rows ----------------------------------------------------------------------

DSResult XmlPacketWriter::PutValue(uint32_t kind, uint32_t length, const void* value) {
  if (!started_) return ERR_NOT_APPLICABLE;
  if (kind > VS_UNCHANGED) return ERR_INVALID_PARAMETER;
  // The first value ends the metadata, so all announced fields must be there and every nested
  // level must have been closed.
  if (descs_.size() < fieldCount_ && withMetadata_) return ERR_ROWS_NOT_READY;
  if (!rowsStarted_) {
    if (current_ != 0) return ERR_ROWS_NOT_READY;
    if (DSResult rc = StartRows(); rc != DS_OK) return rc;
  }
  Level& level = levels_[current_];
  const bool absent = kind != VS_VALUE || value == nullptr;
  // Each row is a fixed sequence: the status byte, then one call per field in order. Item 0 cannot
  // be absent, and a status of 0 writes no RowState.
  if (level.itemsPut == 0) {
    if (absent) return ERR_INVALID_PARAMETER;
    const uint8_t status = *static_cast<const uint8_t*>(value);
    level.rowTag.clear();
    level.rowTag.push_back('<');
    level.rowTag.append(level.rowName);
    if (status != 0) level.rowTag.append(" RowState=\"").append(std::to_string(status)).append("\"");
    level.rowChildren.clear();
    level.itemsPut = 1;
    CompleteRows();  // a level without fields has rows of the status alone
    return DS_OK;
  }

  const Field& field = level.fields[level.itemsPut - 1];
  // An absent value still uses up its position but writes no attribute. That keeps it distinct
  // from an empty string, which is written as name="".
  if (absent) {
    ++level.itemsPut;
    CompleteRows();
    return DS_OK;
  }
  if (field.childLevel >= 0) {
    // A nested field's value is its row count: 0 closes the element at once, a positive count
    // closes it after that many rows, and -1 leaves it open until EndNestedRows.
    const int32_t count = static_cast<int32_t>(LoadU32(static_cast<const uint8_t*>(value)));
    if (count < -1) return ERR_XML_DELAYED_FETCH;  // rows withheld
    level.rowChildren.append("<" + field.attrName + ">");
    // The parent moves past the nested field before its rows begin, so that it resumes at the next
    // field when the child level ends.
    ++level.itemsPut;
    if (count == 0) {
      level.rowChildren.append("</" + field.attrName + ">");
      CompleteRows();
      return DS_OK;
    }
    Level& child = levels_[field.childLevel];
    child.rowsExpected = count;
    child.unknownCount = count == -1;
    child.itemsPut = 0;
    current_ = field.childLevel;
    return DS_OK;
  }

  const ValueFormat format = ValueFormatFor(field.typeWord);
  int64_t dataLength = format.size;
  if (format.kind == ValueKind::kPrefixed) {
    // Unlike in AddAttribute, the value here has no length prefix and `length` counts the data
    // alone. For fixed-size types `length` is not used.
    dataLength = static_cast<int32_t>(length);
    if (dataLength < 0) return ERR_XML_DELAYED_FETCH;  // a blob without its bytes
    if (dataLength > MaxPrefixedLength(format.size)) return ERR_INVALID_PARAMETER;
  }
  scratch_.clear();
  DSResult rc = FormatValueText({field.typeWord, field.bytesAsText}, static_cast<const uint8_t*>(value),
                                static_cast<size_t>(dataLength), &scratch_);
  if (rc != DS_OK) return rc;
  const size_t mark = level.rowTag.size();
  level.rowTag.push_back(' ');
  level.rowTag.append(field.attrName);
  level.rowTag.append("=\"");
  rc = AppendXmlEscaped(scratch_, utf8_, IsWideString(field.typeWord), &level.rowTag);
  if (rc != DS_OK) {
    // Cutting back removes the partial attribute. itemsPut has not moved either, so the same field
    // is still the one expected.
    level.rowTag.resize(mark);
    return rc;
  }
  level.rowTag.push_back('"');
  ++level.itemsPut;
  CompleteRows();
  return DS_OK;
}

void XmlPacketWriter::CompleteRows() {
  for (;;) {
    Level& level = levels_[current_];
    // One value can complete several levels, hence the loop. Take a top row of A and nested N with
    // 2 rows of one field: the second nested row brings rowsExpected to 0, N is closed, and the
    // top row, now at 3 of 3 items, is written in the next pass.
    if (level.itemsPut < 1 + level.fields.size()) return;
    level.itemsPut = 0;
    std::string& out = current_ == 0 ? body_ : levels_[level.parent].rowChildren;
    out.append(level.rowTag);
    if (level.rowChildren.empty()) {
      out.append("/>");
    } else {
      out.push_back('>');
      out.append(level.rowChildren);
      out.append("</");
      out.append(level.rowName);
      out.push_back('>');
    }
    if (current_ == 0) return;
    --level.rowsExpected;
    // With an unknown count the counter just runs down from -1 and is not consulted; only
    // EndNestedRows ends such a level.
    if (level.unknownCount || level.rowsExpected > 0) return;
    Level& parent = levels_[level.parent];
    parent.rowChildren.append("</" + parent.fields[level.parentField].attrName + ">");
    current_ = level.parent;
  }
}

DSResult XmlPacketWriter::EndNestedRows() {
  if (!started_) return ERR_NOT_APPLICABLE;
  Level& level = levels_[current_];
  // Allowed only between rows, and only for a count given as -1. A known count closes its level by
  // itself.
  if (current_ == 0 || level.itemsPut != 0 || !level.unknownCount) return ERR_NOT_APPLICABLE;
  level.unknownCount = false;
  Level& parent = levels_[level.parent];
  parent.rowChildren.append("</" + parent.fields[level.parentField].attrName + ">");
  current_ = level.parent;
  // The nested field may have been the parent's last item, in which case the parent's row is
  // complete as well.
  CompleteRows();
  return DS_OK;
}

// ---- Handing over --------------------------------------------------------------

DSResult XmlPacketWriter::Finish(ByteArray* packet) {
  if (!started_) return ERR_NOT_APPLICABLE;
  if (descs_.size() < fieldCount_) return ERR_NOT_APPLICABLE;
  // The packet can end only between top-level rows, with no nested level still open.
  if (current_ != 0 || levels_[0].itemsPut != 0) return ERR_NOT_APPLICABLE;
  // A packet without rows still gets its metadata closed and an empty ROWDATA element.
  if (!rowsStarted_) {
    if (DSResult rc = StartRows(); rc != DS_OK) return rc;
  }
  body_.append("</ROWDATA></DATAPACKET>");
  // Without an encoding a parser takes the text for UTF-8, so code page text
  // with any byte above 0x7F says what it is.
  std::string_view declaration = kDeclaration;
  if (utf8_) {
    declaration = kUtf8Declaration;
  } else {
    for (char c : body_) {
      if (static_cast<uint8_t>(c) >= 0x80) {
        declaration = kWindows1251Declaration;
        break;
      }
    }
  }
  packet->resize(declaration.size() + body_.size());
  std::memcpy(packet->data(), declaration.data(), declaration.size());
  std::memcpy(packet->data() + declaration.size(), body_.data(), body_.size());
  // Assigning a new string lets go of the document's memory, and Size() is 0 again. Fields and
  // levels stay for BeginRowsOnly without descriptions.
  body_ = std::string();
  started_ = false;
  rowsStarted_ = false;
  return DS_OK;
}

}  // namespace ds
