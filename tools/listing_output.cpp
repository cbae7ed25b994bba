/*
 * Turns a packet listing into one JSON object or into readable text. Both forms print values
 * through ValuePrinter and attributes through AppendAttributeValue, so a value reads the same in
 * either. The printers choose by type code and byte count together, and whatever has no form of
 * its own comes out as hex. Nested datasets recurse from AppendValue to AppendRows and back. All
 * output is appended to a string the caller owns.
 */
#include "tools/listing_output.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/code_page.h"
#include "base/unaligned.h"

namespace ds {

namespace {

void AppendJsonString(const std::string& utf8, std::string* out) {
  out->push_back('"');
  for (char c : utf8) {
    // Where char is signed, a UTF-8 byte such as 0xD0 is negative and would pass the test below
    // for a control byte.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out->append(escape);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

std::string NameText(const std::string& bytes) {
  return Windows1251ToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The object around the digits tells raw bytes from a string value. No bytes give an empty "hex"
// string.
void AppendHex(const uint8_t* bytes, size_t size, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  out->append("{\"hex\":\"");
  for (size_t i = 0; i < size; ++i) {
    out->push_back(kDigits[bytes[i] >> 4]);
    out->push_back(kDigits[bytes[i] & 15]);
  }
  out->append("\"}");
}

uint64_t UnsignedOf(const uint8_t* bytes, size_t size) {
  // Bytes that the copy does not reach must be zero: FE FF read with size 2 gives
  // 0x000000000000FFFE, or 65534.
  uint64_t value = 0;
  std::memcpy(&value, bytes, size);  // little-endian, size 1 to 8
  return value;
}

int64_t SignedOf(const uint8_t* bytes, size_t size) {
  const uint64_t value = UnsignedOf(bytes, size);
  // Moves the value's top bit to bit 63, so that the signed shift back copies it downwards. For FE
  // FF the shift is 48 and the result -2. Size 0 would shift by 64, which is undefined, so callers
  // test IsIntegerSize first.
  const unsigned shift = 64 - 8 * static_cast<unsigned>(size);
  return static_cast<int64_t>(value << shift) >> shift;
}

void AppendInteger(const uint8_t* bytes, size_t size, bool isSigned, std::string* out) {
  out->append(isSigned ? std::to_string(SignedOf(bytes, size)) : std::to_string(UnsignedOf(bytes, size)));
}

void AppendDouble(const uint8_t* bytes, std::string* out) {
  double value;
  std::memcpy(&value, bytes, sizeof value);
  // JSON has no NaN or infinity, so these print as null, just as a blank value does.
  if (!std::isfinite(value)) {
    out->append("null");
    return;
  }
  char text[32];
  // Writes the shortest text that reads back as the same double, so 0.1 stays 0.1. No terminator
  // is added, hence the append up to result.ptr.
  const auto result = std::to_chars(text, text + sizeof text, value);
  out->append(text, result.ptr);
}

bool IsIntegerSize(size_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// Integer, unsigned and boolean elements and values give numbers.
bool IsNumberCode(uint32_t code) { return code == PT_INTEGER || code == PT_UNSIGNED || code == PT_BOOLEAN; }

// An array value is a 4-byte count followed by its elements. Only integer, unsigned and boolean
// values print as numbers here; dates and floats in attributes come out as hex, unlike those in
// rows.
void AppendAttributeValue(const ListedAttribute& attribute, std::string* out) {
  const uint32_t typeWord = attribute.typeWord;
  const uint32_t code = TypeCode(typeWord);
  const ByteArray& value = attribute.value;
  if (IsArrayValue(typeWord)) {
    const size_t elementSize = ValueFormatFor(typeWord).size;
    const uint64_t count = value.size() >= 4 ? LoadU32(value.data()) : 0;
    out->push_back('[');
    // The stored count is not relied on: the loop also stops at the last element that fits whole.
    // With 4-byte elements, a value of 12 bytes and a count of 5, i = 1 ends at 12 and prints,
    // while i = 2 would end at 16 and stops the loop.
    for (uint64_t i = 0; i < count && 4 + (i + 1) * elementSize <= value.size(); ++i) {
      if (i > 0) out->push_back(',');
      const uint8_t* element = value.data() + 4 + size_t{i} * elementSize;
      if (IsNumberCode(code) && IsIntegerSize(elementSize)) {
        AppendInteger(element, elementSize, code == PT_INTEGER, out);
      } else {
        AppendHex(element, elementSize, out);
      }
    }
    out->push_back(']');
  } else if (!IsVariable(typeWord) && IsNumberCode(code) && IsIntegerSize(value.size())) {
    AppendInteger(value.data(), value.size(), code == PT_INTEGER, out);
  } else if (IsVariable(typeWord) && code == PT_STRING) {
    AppendJsonString(Windows1251ToUtf8(value.data(), value.size()), out);
  } else {
    AppendHex(value.data(), value.size(), out);
  }
}

void AppendAttributes(const std::vector<ListedAttribute>& attributes, std::string* out) {
  out->push_back('[');
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) out->push_back(',');
    out->append("{\"name\":");
    AppendJsonString(NameText(attributes[i].name), out);
    out->append(",\"typeWord\":" + std::to_string(attributes[i].typeWord) + ",\"value\":");
    AppendAttributeValue(attributes[i], out);
    out->push_back('}');
  }
  out->push_back(']');
}

// Keeps a reference to the listing, which must outlive the printer. The listing is used only to
// find the columns of a level.
class ValuePrinter {
 public:
  explicit ValuePrinter(const PacketListing& listing) : listing_(listing) {}

  void AppendRows(int level, const std::vector<ListedRow>& rows, std::string* out) const {
    out->push_back('[');
    for (size_t r = 0; r < rows.size(); ++r) {
      if (r > 0) out->push_back(',');
      out->append("{\"status\":" + std::to_string(rows[r].status) + ",\"values\":[");
      // Looked up inside the loop, so an empty row list never indexes the levels.
      const std::vector<PacketColumn>& columns = listing_.levels[level].columns;
      // Values and columns pair up by position, and the shorter of the two ends the row.
      for (size_t c = 0; c < rows[r].values.size() && c < columns.size(); ++c) {
        if (c > 0) out->push_back(',');
        AppendValue(columns[c], rows[r].values[c], out);
      }
      out->append("]}");
    }
    out->push_back(']');
  }

  void AppendValue(const PacketColumn& column, const ListedValue& value, std::string* out) const {
    // The state comes before the type, because a blank or unchanged value has no bytes to print.
    if (value.state == VS_BLANK) {
      out->append("null");
      return;
    }
    if (value.state == VS_UNCHANGED) {
      out->append("{\"unchanged\":true}");
      return;
    }
    const uint32_t typeWord = column.typeWord;
    const uint32_t code = TypeCode(typeWord);
    const uint8_t* bytes = value.bytes.data();
    const size_t size = value.bytes.size();
    // Prints only that the value is present, not its bytes.
    if (code == PT_ADT || code == PT_ARRAY) {
      out->append("true");
    } else if (code == PT_NESTED) {
      out->append("{\"rows\":");
      // The rows belong to the child level, so they are printed with that level's columns. A
      // nested dataset without rows gives {"rows":[]}.
      AppendRows(column.childLevel, value.rows, out);
      out->push_back('}');
    } else if (IsVariable(typeWord)) {
      if (value.length < 0) {
        // The negative length is shown as its unsigned 32-bit pattern, so -1 prints as 4294967295.
        out->append("{\"undelivered\":" + std::to_string(static_cast<uint32_t>(value.length)) + "}");
      } else if (code == PT_STRING) {
        AppendJsonString(Windows1251ToUtf8(bytes, size), out);
      } else if (code == PT_WIDE_STRING) {
        AppendJsonString(Utf16LeToUtf8(bytes, size), out);
      } else {
        AppendHex(bytes, size, out);
      }
    } else if ((code == PT_INTEGER || code == PT_DATE || code == PT_TIME) && IsIntegerSize(size)) {
      // Dates and times stay the stored signed integers; they are not turned into calendar text.
      AppendInteger(bytes, size, true, out);
    } else if ((code == PT_UNSIGNED || code == PT_BOOLEAN) && IsIntegerSize(size)) {
      AppendInteger(bytes, size, false, out);
    } else if ((code == PT_FLOAT || code == PT_DATETIME) && size == 8) {
      // AppendDouble reads eight bytes whatever it is given, so any other size must go to the hex
      // branch.
      AppendDouble(bytes, out);
    } else {
      AppendHex(bytes, size, out);
    }
  }

 private:
  const PacketListing& listing_;
};

const char* TypeName(uint32_t typeWord) {
  // Indexed by type code, so the order must follow the codes, and kLastPacketTypeCode must not
  // pass the last entry, index 18.
  static const char* const kNames[] = {"untyped", "integer",   "unsigned", "boolean",      "float", "bcd", "date",
                                       "time",    "datetime",  "string",   "wstring",      "bytes", "adt", "array",
                                       "nested",  "reference", "bytes16",  "sqltimestamp", "fmtbcd"};
  const uint32_t code = TypeCode(typeWord);
  return code <= kLastPacketTypeCode ? kNames[code] : "unknown";
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string TypeText(uint32_t typeWord) {
  std::string text = TypeName(typeWord);
  text += IsVariable(typeWord) ? " prefix " : " size ";
  text += std::to_string(TypeSize(typeWord)) + " (" + Hex32(typeWord) + ")";
  return text;
}

void AppendTextAttributes(const std::vector<ListedAttribute>& attributes, const std::string& indent, std::string* out) {
  for (const ListedAttribute& attribute : attributes) {
    *out += indent + NameText(attribute.name) + " = ";
    AppendAttributeValue(attribute, out);
    *out += "  " + TypeText(attribute.typeWord) + "\n";
  }
}

}  // namespace

// Borrows the row printer for a single value by wrapping the type in a column. A nested value with
// rows would make AppendRows index a level that kNoLevels does not have.
std::string ValueJson(uint32_t typeWord, const ListedValue& value) {
  static const PacketListing kNoLevels;
  PacketColumn column;
  column.typeWord = typeWord;
  std::string out;
  ValuePrinter(kNoLevels).AppendValue(column, value, &out);
  return out;
}

std::string ListingJson(const PacketListing& listing) {
  const ListedHeader& h = listing.header;
  std::string out = "{\"header\":{";
  if (listing.xml) {
    // An XML listing's header fields hold only their defaults, so none of them is printed.
    out += "\"xml\":true}";
  } else {
    out += "\"magic\":" + std::to_string(h.magic) + ",\"version\":" + std::to_string(h.version) +
           ",\"version2\":" + std::to_string(h.version2) + ",\"headerSize\":" + std::to_string(h.headerSize) +
           ",\"fieldCount\":" + std::to_string(h.fieldCount) + ",\"recordCount\":" + std::to_string(h.recordCount) +
           ",\"flags\":" + std::to_string(h.flags) + ",\"rowOffset\":" + std::to_string(h.rowOffset) + "}";
  }

  out += ",\"fields\":[";
  for (size_t i = 0; i < listing.fields.size(); ++i) {
    const ListedField& field = listing.fields[i];
    if (i > 0) out.push_back(',');
    out += "{\"name\":";
    AppendJsonString(NameText(field.name), &out);
    out += ",\"typeWord\":" + std::to_string(field.typeWord) + ",\"flags\":" + std::to_string(field.flags) +
           ",\"level\":" + std::to_string(field.level) + ",\"attributes\":";
    AppendAttributes(field.attributes, &out);
    out.push_back('}');
  }

  out += "],\"levelAttributes\":{";
  for (size_t level = 0; level < listing.levels.size(); ++level) {
    if (level > 0) out.push_back(',');
    // JSON object keys must be strings, so the level number is quoted.
    out.push_back('"');
    out.append(std::to_string(level)).append("\":");
    AppendAttributes(listing.levels[level].attributes, &out);
  }

  out += "},\"rows\":";
  // Starts at level 0; deeper rows appear inside the values that hold them.
  ValuePrinter(listing).AppendRows(0, listing.rows, &out);
  out += "}\n";
  return out;
}

std::string ListingText(const PacketListing& listing) {
  const ListedHeader& h = listing.header;
  std::string out;
  if (listing.xml) {
    out += "form         XML data packet\n";
  } else {
    out += "magic        " + Hex32(h.magic) + "\n";
    out += "version      " + std::to_string(h.version) + "." + std::to_string(h.version2) + "\n";
    out += "header size  " + std::to_string(h.headerSize) + "\n";
    out += "fields       " + std::to_string(h.fieldCount) + "\n";
    out += "records      " + std::to_string(h.recordCount) + "\n";
    out += "flags        " + Hex32(h.flags) + ((h.flags & kPacketHasMetadata) ? " metadata" : "") +
           ((h.flags & kPacketHasRowOffset) ? " row-offset" : "") + "\n";
    out += "row offset   " + std::to_string(h.rowOffset) + "\n";
  }

  out += "\nfields\n";
  for (const ListedField& field : listing.fields) {
    // Two spaces for the top level and two more per level below it: a field of level 2 starts
    // after 6.
    const std::string indent(2 + 2 * static_cast<size_t>(field.level), ' ');
    out += indent + NameText(field.name) + "  " + TypeText(field.typeWord) + "  flags " + std::to_string(field.flags) +
           "  level " + std::to_string(field.level) + "\n";
    AppendTextAttributes(field.attributes, indent + "    ", &out);
  }

  out += "\nlevel attributes\n";
  for (size_t level = 0; level < listing.levels.size(); ++level) {
    out += "  level " + std::to_string(level) + (listing.levels[level].attributes.empty() ? "  (none)\n" : "\n");
    AppendTextAttributes(listing.levels[level].attributes, "    ", &out);
  }

  out += "\nrows\n";
  const ValuePrinter printer(listing);
  // Read even when there are no rows, so the listing must have at least its top level.
  const ListedLevel& top = listing.levels[0];
  for (size_t r = 0; r < listing.rows.size(); ++r) {
    const ListedRow& row = listing.rows[r];
    out += "  " + std::to_string(r + 1) + "  status " + std::to_string(row.status) + "\n";
    for (size_t c = 0; c < row.values.size() && c < top.columns.size(); ++c) {
      const PacketColumn& column = top.columns[c];
      // fieldIndex is a position within the level, and top.fields turns it into an index into all
      // fields. If the top level has A, N and B, and N holds X, the packet order is A, N, X, B and
      // top.fields is 0, 1, 3; B has position 2 and so index 3.
      out += "    " + NameText(listing.fields[top.fields[column.fieldIndex]].name) + " = ";
      printer.AppendValue(column, row.values[c], &out);
      out += "\n";
    }
  }
  if (listing.rows.empty()) out += "  (none)\n";
  return out;
}

}  // namespace ds
