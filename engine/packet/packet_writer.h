// PacketWriter: builds one data packet (binary, or XML through
// XmlPacketWriter) in a growing buffer, fed in
// order with field descriptions, their attributes, the level attributes and
// then the rows item by item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "packet/column_list.h"
#include "packet/packet_interfaces.h"
#include "packet/xml_writer.h"

namespace ds {

class PacketWriter final : public IPacketWriter, public IPacketWriteSize, public IPacketRowWriter {
 public:
  PacketWriter();
  ~PacketWriter();

  PacketWriter(const PacketWriter&) = delete;
  PacketWriter& operator=(const PacketWriter&) = delete;

  DSResult QueryInterface(const Guid& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  DSResult BeginPacket(uint32_t versionLimit, uint16_t fieldCount) override;
  DSResult BeginPacketWithFields(uint32_t versionLimit, uint16_t fieldCount, const PacketFieldDesc* descs) override;
  DSResult WriteAttribute(uint32_t levelFlag, const char* name, uint32_t typeWord, uint32_t length,
                          const void* value) override;
  DSResult GetPacket(ByteArray* packet) override;
  DSResult GetPacketSize(uint32_t* size) override;
  DSResult PutValue(uint32_t kind, uint32_t length, const void* value) override;
  DSResult WriteFieldDesc(const PacketFieldDesc* desc) override;
  DSResult RestartRowsOnly() override;
  DSResult GetFieldCount(uint32_t* count) override;
  DSResult CopyWrittenFieldDescs(PacketFieldDesc* descs) override;
  DSResult GetErrorText(DSResult code, char* text) override;
  DSResult EndNestedRows() override;
  DSResult SetModeFlags(uint32_t mode) override;
  uint32_t GetModeFlags() override;

  // IPacketWriteSize
  void ExpectBytes(uint64_t bytes) override { expectedBytes_ = bytes; }

  // IPacketRowWriter
  DSResult PutRow(uint8_t status, uint32_t count, const PacketValue* values) override;

 private:
  // The top level, or the rows of one nested dataset field.
  struct Level {
    uint32_t declared = 0;  // descriptions of this level, less nested sub-fields
    uint32_t added = 0;
    int parent = -1;
    uint32_t parentOrdinal = 0;
    std::vector<LevelField> fields;
    std::vector<PacketColumn> columns;
    uint32_t stateBytes = 0;
    uint32_t itemsPut = 0;  // in the current row; the status is item 0
    size_t statusPos = 0;
    int64_t rowsExpected = 0;  // nested rows still to come; from -1 downwards when unknown
    bool hasCountPos = false;  // a count of -1 waits at countPos for EndNestedRows
    size_t countPos = 0;

    bool Full() const { return added >= declared; }
    size_t ItemsPerRow() const { return 1 + columns.size(); }
  };

  void Reset();
  DSResult StartBuffer(uint16_t fieldCount, uint32_t flags);
  DSResult EnsureRoom(size_t position, size_t need);
  // Whether rows may be put now; the first row builds the columns.
  DSResult PrepareRows();
  // The bytes of data a value of `length` has in `column`;
  // ERR_INVALID_PARAMETER for a length its prefix cannot carry.
  static DSResult DataLength(const PacketColumn& column, uint32_t length, int64_t* dataLength);
  // Puts the next value of the row under way at `level`: a bit in its state
  // bytes when absent, else its bytes.
  DSResult AppendValue(Level& level, const PacketColumn& column, uint32_t kind, uint32_t length, const void* value);
  DSResult AddFieldDesc(const PacketFieldDesc& desc);
  DSResult WriteAttributeRecord(bool levelAttribute, const char* name, uint32_t typeWord, uint32_t length,
                                const void* value);
  DSResult CloseLevelAttributes();
  DSResult BuildColumns();
  DSResult PutRowStatus(const void* value);
  // Closes every row that has all its items, going up through the levels.
  void CompleteRows();
  void ResetRowState();
  void SetRowOffset();
  void AddToU16(size_t position);
  uint32_t RecordCount() const;

  ReferenceCount refs_;
  uint64_t expectedBytes_ = 0;  // the size hint, 0 for none
  uint32_t mode_ = 0;
  std::unique_ptr<XmlPacketWriter> xml_;  // set in an XML mode, which takes every call

  ByteArray buffer_;  // size() is the capacity; zero beyond what is written
  bool haveBuffer_ = false;

  // Write positions (offsets into buffer_).
  size_t fieldPos_ = 0;           // next field record or field attribute
  size_t fieldAttrCountPos_ = 0;  // the current field's attribute count
  size_t levelAttrCountPos_ = 0;  // the current level's attribute count
  size_t levelAttrPos_ = 0;       // next level attribute
  size_t rowPos_ = 0;             // next row byte

  std::vector<Level> levels_;
  int current_ = 0;
  uint16_t headerFieldCount_ = 0;
  uint32_t fieldsAdded_ = 0;
  uint32_t topAttributes_ = 0;
  std::vector<PacketFieldDesc> descs_;

  bool metadataNotWritten_ = false;  // a rows-only packet
  bool rowsStarted_ = false;
  bool columnsBuilt_ = false;
  bool fieldAttributesOpen_ = false;  // a field was written and no level list begun since
  bool topAttributesClosed_ = false;
  bool anyVersion2Field_ = false;
};

}  // namespace ds
