// The XML form of PacketReader. The metadata (FIELDS and PARAMS of every
// level) is read whole when the packet is opened and handed out in the order
// the binary reader gives it; rows are read one tag at a time as they are
// asked for, so the document is not copied unless it must be decoded. A
// UTF-8 document is read as UTF-8: wide strings keep every character, and an
// 8-bit string or name with a character the code page lacks is refused.
// Windows-1251 is read as it is; any other encoding that a byte order mark
// or the declaration names is decoded to UTF-8 first, and an encoding the
// system does not know is refused (ERR_NOT_SUPPORTED, with a message naming
// it). A document that names none is UTF-8 when it is well-formed UTF-8
// with at least one character beyond ASCII, else Windows-1251.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_array.h"
#include "packet/packet_format.h"
#include "packet/xml_scanner.h"

namespace ds {

class XmlPacketReader {
 public:
  XmlPacketReader() = default;
  XmlPacketReader(const XmlPacketReader&) = delete;
  XmlPacketReader& operator=(const XmlPacketReader&) = delete;

  // ERR_PACKET_MISMATCH for text that is not an XML data packet.
  DSResult Open(const uint8_t* data, size_t size);
  // A further document of the same fields, at its rows.
  DSResult AttachRows(const uint8_t* data, size_t size);
  bool hasMetadata() const { return hasMetadata_; }
  DSResult GetNextField(PacketFieldDesc* desc);
  DSResult GetNextAttribute(char* name, uint32_t* typeWord, uint32_t* length, void* value);
  DSResult GetNextValue(int32_t* length, void* value, uint32_t* state);
  uint64_t BytesLeft() const { return rowsDone_ ? 0 : scanner_.BytesLeft(); }
  // The decoded copy of the document, and the most it may take.
  uint64_t HeldBytes() const { return decoded_.capacity(); }
  void setHeldLimit(uint64_t bytes) { heldLimit_ = bytes; }
  // The text of the last refusal that has one of its own, else empty.
  const std::string& message() const { return message_; }

 private:
  struct Field {
    uint32_t typeWord = 0;
    std::string name;        // as in the document: attribute or child element name
    bool asElement = false;  // described with tagname
    bool bytesAsText = false;
    int childLevel = -1;
  };
  struct Level {
    int parent = -1;
    size_t parentField = 0;
    std::vector<Field> fields;
    // The row being read.
    size_t itemsRead = 0;
    std::vector<XmlAttribute> row;
    bool rowHasContent = false;
    size_t rowDepth = 0;
  };
  // One step of the metadata, in reading order.
  struct Event {
    enum Kind { kField, kAttribute, kEndOfFieldAttributes, kEndOfFields, kEndOfLevelAttributes };
    explicit Event(Kind k) : kind(k) {}
    Kind kind;
    PacketFieldDesc desc{};
    std::string name;
    uint32_t typeWord = 0;
    std::vector<uint8_t> value;
  };

  DSResult StartDocument(const uint8_t* data, size_t size);
  DSResult Decode(std::string_view encoding, std::string_view* text);
  DSResult ReadLevel(int levelIndex, const XmlTag& fieldsTag, std::vector<Event>* events);
  DSResult ReadField(int levelIndex, const XmlTag& tag, std::vector<Event>* events);
  DSResult ReadParams(const XmlTag& tag, std::vector<Event>* attributes);
  DSResult AttributeEvent(std::string_view name, uint32_t typeWord, std::string_view raw, std::vector<Event>* out);
  DSResult ReadRowStart(Level& level, int32_t* length, void* value, uint32_t* state);
  DSResult ReadColumn(Level& level);
  DSResult FinishRowIfComplete(Level& level);
  DSResult SkipElement(size_t depth);

  XmlScanner scanner_;
  bool utf8_ = false;
  std::string decoded_;  // the document in UTF-8, when it came in another encoding
  uint64_t heldLimit_ = UINT64_MAX;
  std::string message_;
  bool opened_ = false;
  bool hasMetadata_ = false;
  bool rowsDone_ = false;
  std::vector<Event> events_;
  size_t nextEvent_ = 0;
  bool metadataDone_ = false;
  std::vector<Level> levels_;
  int current_ = 0;
  XmlTag tag_;
  std::string text_;
  // The column item read last, until it is consumed.
  std::vector<uint8_t> value_;
  bool cached_ = false;
  uint32_t cachedState_ = 0;
  DSResult cachedResult_ = DS_OK;
  int64_t nestedCount_ = -1;  // a nested column's row count; -1 for other columns
};

}  // namespace ds
