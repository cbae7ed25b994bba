// PacketReader: walks one data packet (binary, or XML through
// XmlPacketReader) in the order it was written:
// field descriptions with their attributes, level attributes, then the rows
// item by item. Every read is checked against the end of the caller's array,
// so a truncated or corrupt packet gives a code, never a read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "packet/column_list.h"
#include "packet/packet_interfaces.h"
#include "packet/xml_reader.h"

namespace ds {

// Whether a file that begins with these bytes may hold a data packet: a
// binary packet's magic, or XML text, whose first character after white
// space (and a byte order mark) is '<'. Lets a reader refuse anything else
// before it reads the rest of a large file.
bool MayBeDataPacket(const uint8_t* data, size_t size);

class PacketReader final : public IPacketReader, public IPacketReadProgress {
 public:
  PacketReader();
  ~PacketReader();

  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  DSResult QueryInterface(const Guid& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  DSResult OpenPacket(const ByteArray* packet) override;
  DSResult AttachRows(const ByteArray* packet) override;
  DSResult GetNextField(PacketFieldDesc* desc) override;
  DSResult GetAttributeLength(uint32_t* length) override;
  DSResult GetNextAttribute(char* name, uint32_t* typeWord, uint32_t* length, void* value) override;
  DSResult GetValueLength(int32_t* length) override;
  DSResult GetNextValue(int32_t* length, void* value, uint32_t* state) override;
  DSResult GetErrorText(DSResult code, char* text) override;
  uint32_t GetModeFlags() override;

  // IPacketReadProgress
  uint64_t BytesLeft() override {
    if (xml_) return xml_->BytesLeft();
    return data_ != nullptr ? Remaining() : 0;
  }
  uint64_t HeldBytes() override { return xml_ ? xml_->HeldBytes() : 0; }
  void LimitHeldBytes(uint64_t bytes) override {
    heldLimit_ = bytes;
    if (xml_) xml_->setHeldLimit(bytes);
  }

 private:
  // The top level, or the rows of one nested dataset field.
  struct Level {
    uint32_t declared = 0;  // descriptions of this level, less nested sub-fields
    uint32_t read = 0;
    int parent = -1;
    uint32_t parentOrdinal = 0;
    std::vector<LevelField> fields;
    std::vector<PacketColumn> columns;
    uint32_t stateBytes = 0;
    uint32_t itemsRead = 0;  // in the current row; the status is item 0
    size_t statePos = 0;     // the current row's state bytes
    int64_t rowsToCome = 0;  // nested rows still expected

    bool Full() const { return read >= declared; }
    size_t ItemsPerRow() const { return 1 + columns.size(); }
  };

  // What the 24-byte header says, once it has passed the checks.
  struct Header {
    uint32_t headerSize = 0;
    uint16_t fieldCount = 0;
    uint32_t recordCount = 0;
    uint32_t flags = 0;
    uint16_t rowOffset = 0;
  };

  void Reset();
  static bool IsBinaryPacket(const ByteArray& packet);
  static DSResult CheckHeader(const ByteArray& packet, Header* header);
  DSResult ReadXmlPacket(const ByteArray& packet);
  size_t Remaining() const { return size_ - pos_; }
  DSResult EndOfAttributeList();
  DSResult FinishMetadata();
  void CompleteRows();
  void DropBytes();

  ReferenceCount refs_;
  std::unique_ptr<XmlPacketReader> xml_;  // reading an XML packet: it takes every call
  std::string message_;                   // the text of the last refusal that has its own

  const uint8_t* data_ = nullptr;  // the caller's bytes; null once dropped
  size_t size_ = 0;
  size_t pos_ = 0;
  bool opened_ = false;

  bool hasMetadata_ = false;
  uint32_t recordCount_ = 0;

  std::vector<Level> levels_;
  int current_ = 0;
  bool inLevelAttributes_ = false;
  uint32_t attributeCount_ = 0;  // of the list being read
  uint32_t nextAttribute_ = 1;   // 1-based
  uint32_t fieldsRead_ = 0;
  uint64_t rowsRead_ = 1;  // the number of the top-level row being read
  bool metadataDone_ = false;
  uint64_t heldLimit_ = UINT64_MAX;  // LimitHeldBytes
};

}  // namespace ds
