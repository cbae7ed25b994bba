// The reference-counted interfaces of the packet writer and reader. Their
// operations follow the three base ones in this slot order.
#pragma once

#include <cstdint>

#include "base/byte_array.h"
#include "base/engine_object.h"
#include "packet/packet_format.h"

namespace ds {

inline constexpr Guid IID_IPacketWriter = {
    {0x5a, 0x4b, 0x50, 0x57, 0x00, 0x00, 0x40, 0x00, 0x80, 0x05, 0x7a, 0x6f, 0x72, 0x6b, 0x61, 0x6e}};
inline constexpr Guid IID_IPacketReader = {
    {0x5a, 0x4b, 0x50, 0x52, 0x00, 0x00, 0x40, 0x00, 0x80, 0x05, 0x7a, 0x6f, 0x72, 0x6b, 0x61, 0x6e}};

// Packet modes, the dataset's PROP_PACKET_MODE. For the writer: bit 0 or 1
// XML, bit 2 with the METADATA element, bit 3 UTF-8 text (else
// Windows-1251); 0 is binary. Callers choose one of the three whole modes.
inline constexpr uint32_t kModeXmlBits = 3;
inline constexpr uint32_t kModeMetadataBit = 4;
inline constexpr uint32_t kModeUtf8Bit = 8;
inline constexpr uint32_t kModeBinary = 0;
inline constexpr uint32_t kModeXml = 1 | kModeMetadataBit;
inline constexpr uint32_t kModeXmlUtf8 = kModeXml | kModeUtf8Bit;
static_assert(kModeXml == 5 && kModeXmlUtf8 == 13);
// The mode flags a reader reports for an XML packet (0 for a binary one).
inline constexpr uint32_t kXmlReaderModeFlags = 128;

// Builds one data packet: field descriptions with their attributes, the
// level attributes, then the rows item by item.
class IPacketWriter : public IEngineObject {
 public:
  // 3. Starts a packet with metadata of `fieldCount` descriptions (all
  // levels). A version limit above 3 gives ERR_PACKET_MISMATCH.
  [[nodiscard]] virtual DSResult BeginPacket(uint32_t versionLimit, uint16_t fieldCount) = 0;
  // 4. Starts a rows-only packet. With `descs` (fieldCount of them) the fields
  // are registered anew; with nullptr those of the previous packet are kept.
  [[nodiscard]] virtual DSResult BeginPacketWithFields(uint32_t versionLimit, uint16_t fieldCount,
                                                       const PacketFieldDesc* descs) = 0;
  // 5. Adds a field attribute (levelFlag 0) or a level attribute (non-zero).
  // A variable-size value comes with its own length prefix, counted in
  // `length`; an array value is its u32 count and the elements. A null
  // `value` ends the current level's attribute list.
  [[nodiscard]] virtual DSResult WriteAttribute(uint32_t levelFlag, const char* name, uint32_t typeWord,
                                                uint32_t length, const void* value) = 0;
  // 6. Finishes the packet and hands its bytes over; the writer keeps none.
  [[nodiscard]] virtual DSResult GetPacket(ByteArray* packet) = 0;
  // 7. Bytes used so far.
  [[nodiscard]] virtual DSResult GetPacketSize(uint32_t* size) = 0;
  // 8. The next row item: the row's status byte first, then one value per
  // column. `kind` is a ValueState; a null value is blank. Fixed-size values
  // take the column's size; a negative length (as int32) is a blob whose
  // bytes are not included, allowed with a 4-byte prefix only.
  [[nodiscard]] virtual DSResult PutValue(uint32_t kind, uint32_t length, const void* value) = 0;
  // 9. Adds the next field description.
  [[nodiscard]] virtual DSResult WriteFieldDesc(const PacketFieldDesc* desc) = 0;
  // 10. Starts a new rows-only packet of the fields added.
  [[nodiscard]] virtual DSResult RestartRowsOnly() = 0;
  // 11. Number of field descriptions added, all levels.
  [[nodiscard]] virtual DSResult GetFieldCount(uint32_t* count) = 0;
  // 12. Copies every description added, in order, into GetFieldCount places.
  [[nodiscard]] virtual DSResult CopyWrittenFieldDescs(PacketFieldDesc* descs) = 0;
  // 13. The message of `code` in a kErrorTextSize buffer.
  [[nodiscard]] virtual DSResult GetErrorText(DSResult code, char* text) = 0;
  // 14. Closes a nested row list opened with the count -1, patching the count.
  [[nodiscard]] virtual DSResult EndNestedRows() = 0;
  // 15. Chooses the output mode before BeginPacket.
  [[nodiscard]] virtual DSResult SetModeFlags(uint32_t mode) = 0;
  // 16. The mode set, 0 when none.
  virtual uint32_t GetModeFlags() = 0;

 protected:
  ~IPacketWriter() = default;
};

// Walks one data packet in the order it was written. The reader keeps a
// pointer into the caller's byte array, which must stay alive and unchanged
// while it reads.
class IPacketReader : public IEngineObject {
 public:
  // 3. Checks the header and prepares to read the metadata.
  [[nodiscard]] virtual DSResult OpenPacket(const ByteArray* packet) = 0;
  // 4. Attaches a further packet of the same fields, at its rows.
  [[nodiscard]] virtual DSResult AttachRows(const ByteArray* packet) = 0;
  // 5. The next field description of the current level.
  [[nodiscard]] virtual DSResult GetNextField(PacketFieldDesc* desc) = 0;
  // 6. The length of the next attribute's value; consumes nothing.
  [[nodiscard]] virtual DSResult GetAttributeLength(uint32_t* length) = 0;
  // 7. The next attribute of the current list: its name (kAttributeNameSize
  // buffer), type word and value. `length` gives the value buffer's size and
  // receives the value's length (also when the buffer is too small). The
  // attribute is consumed only when both `name` and `value` are given.
  [[nodiscard]] virtual DSResult GetNextAttribute(char* name, uint32_t* typeWord, uint32_t* length, void* value) = 0;
  // 8. The length of the next row item; a blank item gives 0. Consumes nothing.
  [[nodiscard]] virtual DSResult GetValueLength(int32_t* length) = 0;
  // 9. The next row item: the status byte at the start of a row, else the
  // next column's value and its ValueState. `length` gives the buffer's size
  // and receives the value's length. Consumes the item unless neither
  // `value` nor `state` is given.
  [[nodiscard]] virtual DSResult GetNextValue(int32_t* length, void* value, uint32_t* state) = 0;
  // 10. The message of `code` in a kErrorTextSize buffer.
  [[nodiscard]] virtual DSResult GetErrorText(DSResult code, char* text) = 0;
  // 11. The mode flags of an XML packet, 0 for a binary one.
  virtual uint32_t GetModeFlags() = 0;

 protected:
  ~IPacketReader() = default;
};

inline constexpr Guid IID_IPacketReadProgress = {
    {0x5a, 0x4b, 0x50, 0x50, 0x00, 0x00, 0x40, 0x00, 0x80, 0x05, 0x7a, 0x6f, 0x72, 0x6b, 0x61, 0x6e}};

// How far a reader has come through its packet. A loading dataset asks it to
// size its room by what the bytes still to come can hold, never by a count
// the packet merely claims.
class IPacketReadProgress : public IEngineObject {
 public:
  // Bytes of the current packet not read yet.
  virtual uint64_t BytesLeft() = 0;
  // Bytes the reader holds beside the packet: a decoded copy of an XML
  // document that came in another encoding.
  virtual uint64_t HeldBytes() = 0;
  // The most the reader may hold beside a packet it opens or attaches from
  // now on; a document whose decoded copy would take more is refused with
  // ERR_NO_MEMORY before it is decoded.
  virtual void LimitHeldBytes(uint64_t bytes) = 0;

 protected:
  ~IPacketReadProgress() = default;
};

inline constexpr Guid IID_IPacketWriteSize = {
    {0x5a, 0x4b, 0x50, 0x57, 0x00, 0x00, 0x40, 0x00, 0x80, 0x06, 0x7a, 0x6f, 0x72, 0x6b, 0x61, 0x6e}};

// A hint to a writer of how large the packet it is about to write will be,
// so that a large binary packet is written into one buffer of that size
// rather than grown and copied step by step. A wrong hint costs only memory
// or growth, never a wrong packet.
class IPacketWriteSize : public IEngineObject {
 public:
  // Call before the packet is begun.
  virtual void ExpectBytes(uint64_t bytes) = 0;

 protected:
  ~IPacketWriteSize() = default;
};

inline constexpr Guid IID_IPacketRowWriter = {
    {0x5a, 0x4b, 0x50, 0x57, 0x00, 0x00, 0x40, 0x00, 0x80, 0x07, 0x7a, 0x6f, 0x72, 0x6b, 0x61, 0x6e}};

// One value as IPacketWriter::PutValue takes it.
struct PacketValue {
  uint32_t kind = VS_VALUE;
  uint32_t length = 0;
  const void* value = nullptr;
};

// Puts a whole row in one call, for a writer of many rows: its status, then
// one value per field of the row's level, each exactly as PutValue takes it.
// The level must have no nested rows. A failure may leave the row half
// written, as a failing PutValue does.
class IPacketRowWriter : public IEngineObject {
 public:
  [[nodiscard]] virtual DSResult PutRow(uint8_t status, uint32_t count, const PacketValue* values) = 0;

 protected:
  ~IPacketRowWriter() = default;
};

// Class factories: create the object, ask it for `iid` and leave the one
// reference that QueryInterface added in *out.
DSResult CreatePacketWriterObject(const Guid& iid, void** out);
DSResult CreatePacketReaderObject(const Guid& iid, void** out);

// The same into a holder: on success *out holds the new object, else nothing.
DSResult CreatePacketWriter(Ref<IPacketWriter>* out);
DSResult CreatePacketReader(Ref<IPacketReader>* out);

}  // namespace ds
