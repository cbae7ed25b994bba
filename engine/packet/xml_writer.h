// The XML form of PacketWriter: the same calls build an XML data packet
// instead of binary bytes. The document is one line: the declaration, then
// DATAPACKET holding METADATA (FIELDS and PARAMS) and ROWDATA. Field
// elements and rows are built in small buffers until they are complete, so
// that an attribute arriving after child elements still lands in its start
// tag; everything is escaped on the way in, and a value XML 1.0 cannot carry
// is refused rather than written raw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_array.h"
#include "base/result_codes.h"
#include "packet/packet_format.h"

namespace ds {

class XmlPacketWriter {
 public:
  // `mode`: bit 2 writes METADATA, bit 3 UTF-8 text (else Windows-1251).
  explicit XmlPacketWriter(uint32_t mode);

  XmlPacketWriter(const XmlPacketWriter&) = delete;
  XmlPacketWriter& operator=(const XmlPacketWriter&) = delete;

  // A packet with metadata of `fieldCount` descriptions (all levels).
  void Begin(uint16_t fieldCount);
  // A rows-only packet; with `descs` the fields are registered anew, without
  // them the previous packet's fields are kept.
  DSResult BeginRowsOnly(uint16_t fieldCount, const PacketFieldDesc* descs);
  DSResult AddField(const PacketFieldDesc& desc);
  DSResult AddAttribute(bool levelAttribute, const char* name, uint32_t typeWord, uint32_t length, const void* value);
  DSResult CloseLevelAttributes();
  DSResult PutValue(uint32_t kind, uint32_t length, const void* value);
  DSResult EndNestedRows();
  DSResult Finish(ByteArray* packet);
  size_t Size() const { return body_.size(); }
  bool started() const { return started_; }
  uint32_t fieldCount() const { return static_cast<uint32_t>(descs_.size()); }
  const std::vector<PacketFieldDesc>& descs() const { return descs_; }

 private:
  struct Field {
    uint32_t typeWord = 0;
    std::string attrName;  // escaped, as written
    bool bytesAsText = false;
    int childLevel = -1;
  };
  struct Level {
    uint32_t declared = 0;
    uint32_t added = 0;
    int parent = -1;
    uint32_t parentField = 0;  // index of the nested field in the parent level
    std::vector<Field> fields;
    bool fieldOpen = false;   // its last FIELD element is still open
    bool paramsOpen = false;  // its PARAMS element is open
    bool attributesClosed = false;
    std::string rowName;
    // The row being written.
    uint32_t itemsPut = 0;  // the status is item 0
    std::string rowTag;
    std::string rowChildren;
    int64_t rowsExpected = 0;  // from -1 downwards when the count is unknown
    bool unknownCount = false;

    bool Full() const { return added >= declared; }
  };
  // An element whose start tag may still grow.
  struct OpenElement {
    std::string name;
    std::string startTag;
    std::string children;
    std::vector<std::string> attributeNames;
  };

  void ResetLevels(uint16_t fieldCount);
  DSResult RegisterField(const PacketFieldDesc& desc, bool writeElement);
  DSResult AttachFieldElement(const PacketFieldDesc& desc, const Field& field, const std::string& rawName);
  std::string& Container();
  void CloseElement();
  void OpenParams(int levelIndex);
  DSResult WriteXmlAttribute(OpenElement& element, const std::string& name, uint32_t typeWord, const uint8_t* data,
                             size_t length);
  DSResult FinishMetadata();
  DSResult StartRows();
  void CompleteRows();

  uint32_t mode_;
  bool utf8_;
  bool started_ = false;
  bool withMetadata_ = false;
  bool metadataFinished_ = false;
  bool rowsStarted_ = false;
  bool fieldAttributesOpen_ = false;
  int lastFieldLevel_ = 0;  // the field whose attributes are being written
  size_t lastFieldIndex_ = 0;
  uint16_t fieldCount_ = 0;
  std::vector<PacketFieldDesc> descs_;
  std::vector<Level> levels_;
  int current_ = 0;
  std::vector<OpenElement> elements_;
  std::string body_;
  std::string scratch_;
};

// Escapes UTF-8 text into the document: the markup characters, tab, line
// feed, carriage return and backslash as references; in Windows-1251 text
// (`utf8` false) a wide string's other characters as numeric references and
// an 8-bit string's as code page bytes. ERR_INVALID_PARAMETER for a
// character XML 1.0 cannot carry.
DSResult AppendXmlEscaped(std::string_view text, bool utf8, bool wide, std::string* out);

}  // namespace ds
