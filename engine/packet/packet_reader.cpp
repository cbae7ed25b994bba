/*
 * Reads a data packet as a forward-only cursor over the caller's byte array, or hands the calls to
 * an XML reader when the header is not binary. OpenPacket checks the header, GetNextField and
 * GetNextAttribute walk the metadata until the top level's attribute list ends, and GetNextValue
 * then delivers the rows. These calls share one position and one current level, so each resumes
 * where the last stopped. Nested datasets are levels in one vector: the cursor goes down into a
 * child and back up through its parent index. Binary packets are not copied, so the caller's array
 * must stay in place while it is read.
 */
#include "packet/packet_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "base/allocation_failure.h"
#include "base/unaligned.h"

namespace ds {

namespace {

// Columns of all levels of one packet together.
constexpr size_t kMaxPacketColumns = size_t{1} << 20;

// Name length, name, type word, flags and attribute count.
constexpr size_t kFieldRecordFixedBytes = 1 + 4 + 2 + 2;

}  // namespace

PacketReader::PacketReader() { LiveObjects::Added(); }

PacketReader::~PacketReader() { LiveObjects::Removed(); }

// The engine-object pointer is formed through the IPacketReader base, so a caller gets the same
// address for it whichever interface it asks through.
DSResult PacketReader::QueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return ERR_INVALID_PARAMETER;
  if (iid == IID_IPacketReader) {
    *out = static_cast<IPacketReader*>(this);
  } else if (iid == IID_IPacketReadProgress) {
    *out = static_cast<IPacketReadProgress*>(this);
  } else if (iid == IID_IEngineObject) {
    *out = static_cast<IEngineObject*>(static_cast<IPacketReader*>(this));
  } else {
    *out = nullptr;
    return E_NO_INTERFACE;
  }
  // The pointer handed out carries a reference of its own, which the caller gives back with
  // Release.
  AddRef();
  return DS_OK;
}

uint32_t PacketReader::AddRef() { return refs_.Add(); }

uint32_t PacketReader::Release() {
  uint32_t left = 0;
  // The remaining count goes into a local because no member may be touched after the delete.
  if (refs_.Drop(&left)) delete this;
  return left;
}

// heldLimit_ is left alone, so a limit set before OpenPacket still reaches the XML reader created
// there. An attribute count of 0 with the next number at 1 means "no attribute pending", which
// lets the first GetNextField through.
void PacketReader::Reset() {
  xml_.reset();
  message_.clear();
  data_ = nullptr;
  size_ = pos_ = 0;
  opened_ = false;
  hasMetadata_ = false;
  recordCount_ = 0;
  levels_.clear();
  current_ = 0;
  inLevelAttributes_ = false;
  attributeCount_ = 0;
  nextAttribute_ = 1;
  fieldsRead_ = 0;
  rowsRead_ = 1;
  metadataDone_ = false;
}

// A null data_ is the mark for "all rows read": GetNextValue then answers ERR_AT_END and BytesLeft
// gives 0. From here on the caller's array is no longer referred to.
void PacketReader::DropBytes() {
  data_ = nullptr;
  size_ = pos_ = 0;
}

// ---- Header --------------------------------------------------------------------

bool MayBeDataPacket(const uint8_t* data, size_t size) {
  // A binary packet's magic, or the start of one in a file cut short (the
  // reader says what is wrong with it).
  for (const uint32_t magic : {kPacketMagic, kOldPacketMagic}) {
    // Only as many bytes as there are get compared, so a file of two bytes matches on the first
    // two of a magic. An empty input compares nothing and returns true.
    uint8_t bytes[4];
    StoreU32(bytes, magic);
    if (std::memcmp(data, bytes, std::min<size_t>(size, 4)) == 0) return true;
  }
  // UTF-16 text: a byte order mark, or '<' beside a zero byte.
  if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) return true;
  // This catches big-endian text without a mark. Little-endian text starts with '<' itself and
  // passes the last test below.
  if (size >= 2 && data[0] == 0 && data[1] == '<') return true;
  // The whole chain of conditions decides between 3 and 0: a UTF-8 byte order mark is skipped in
  // full or not at all.
  size_t at = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
  while (at < size && (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n')) ++at;
  return at < size && data[at] == '<';
}

// The binary check of the header: anything else is taken for XML text.
bool PacketReader::IsBinaryPacket(const ByteArray& packet) {
  // A packet shorter than the header counts as XML even if it starts with a binary magic.
  // CheckHeader relies on this test, since it loads the header fields without looking at the size.
  if (packet.size() < kHeaderSize) return false;
  const uint8_t* header = packet.data();
  const uint32_t magic = LoadU32(header + kMagicOffset);
  // The old magic is accepted whatever its version words hold.
  if (magic == kOldPacketMagic) return true;
  return magic == kPacketMagic && LoadU16(header + kVersionOffset) <= kMaxPacketVersion &&
         LoadU16(header + kVersion2Offset) <= kMaxPacketVersion;
}

// Call this only after IsBinaryPacket said yes. The output is filled before the checks, so its
// values count only when DS_OK comes back.
DSResult PacketReader::CheckHeader(const ByteArray& packet, Header* header) {
  const uint8_t* bytes = packet.data();
  header->headerSize = LoadU32(bytes + kHeaderSizeOffset);
  header->fieldCount = LoadU16(bytes + kFieldCountOffset);
  header->recordCount = LoadU32(bytes + kRecordCountOffset);
  header->flags = LoadU32(bytes + kFlagsOffset);
  header->rowOffset = LoadU16(bytes + kRowOffsetOffset);
  // What follows the header must lie inside the packet.
  if (header->headerSize < kHeaderSize || header->headerSize > packet.size()) return ERR_PACKET_MISMATCH;
  // Values written in the XML manner need the XML parser.
  if (header->flags & kPacketXmlManner) return ERR_NOT_SUPPORTED;
  return DS_OK;
}

// Bytes that are not a binary packet are read as XML text.
DSResult PacketReader::ReadXmlPacket(const ByteArray& packet) {
  // The new reader stays local until Open succeeds: after a failure xml_ is null, the reader is
  // not opened, and only the message is kept for GetErrorText.
  auto xml = std::make_unique<XmlPacketReader>();
  xml->setHeldLimit(heldLimit_);
  if (DSResult rc = xml->Open(packet.data(), packet.size()); rc != DS_OK) {
    message_ = xml->message();
    return rc;
  }
  xml_ = std::move(xml);
  opened_ = true;
  return DS_OK;
}

DSResult PacketReader::OpenPacket(const ByteArray* packet) {
  if (packet == nullptr) return ERR_NOT_APPLICABLE;
  return NoMemoryOnAllocationFailure([&] {
    // The previous packet is given up before the new one is looked at, so a refused packet leaves
    // the reader unopened.
    Reset();
    if (!IsBinaryPacket(*packet)) return ReadXmlPacket(*packet);
    Header header;
    if (DSResult rc = CheckHeader(*packet, &header); rc != DS_OK) return rc;

    // GetNextField holds a reference to one level while it appends another. It refuses more than
    // kMaxPacketLevels, so with this many reserved the vector does not move under that reference.
    levels_.reserve(kMaxPacketLevels);
    Level top;
    top.declared = header.fieldCount;
    levels_.push_back(std::move(top));
    // Without this flag the packet still opens, but field and attribute calls give ERR_NO_METADATA
    // and metadataDone_ stays false, so GetNextValue refuses as well. Such rows are read through
    // AttachRows on a reader that has finished the metadata of another packet.
    hasMetadata_ = (header.flags & kPacketHasMetadata) != 0;
    recordCount_ = header.recordCount;
    data_ = packet->data();
    size_ = packet->size();
    pos_ = header.headerSize;
    opened_ = true;
    return DS_OK;
  });
}

DSResult PacketReader::AttachRows(const ByteArray* packet) {
  if (packet == nullptr) return ERR_INVALID_PARAMETER;
  // Rows are read with the columns of the first packet's metadata, in the
  // form that packet had.
  if (xml_) {
    if (IsBinaryPacket(*packet)) return ERR_NOT_APPLICABLE;
    return NoMemoryOnAllocationFailure([&] {
      const DSResult rc = xml_->AttachRows(packet->data(), packet->size());
      message_ = xml_->message();
      return rc;
    });
  }
  // The column lists that rows are decoded with exist only once FinishMetadata has run.
  if (!metadataDone_) return ERR_NOT_APPLICABLE;
  if (!IsBinaryPacket(*packet)) return ERR_NOT_APPLICABLE;
  Header header;
  if (DSResult rc = CheckHeader(*packet, &header); rc != DS_OK) return rc;

  // Rows start right behind the header when the packet has no metadata, or at the row offset when
  // it carries one. An offset equal to the packet size is accepted.
  size_t rowStart = header.headerSize;
  if (header.flags & kPacketHasRowOffset) {
    if (header.rowOffset < kHeaderSize || header.rowOffset > packet->size()) return ERR_PACKET_MISMATCH;
    rowStart = header.rowOffset;
  } else if ((header.flags & kPacketHasMetadata) && header.recordCount > 0) {
    return ERR_PACKET_MISMATCH;  // its metadata could not be skipped
  }

  // The checks all come before this point, so a refused packet leaves the current reading as it
  // was. The last packet may have been left in the middle of a row, hence the counters of every
  // level go back to the start, while columns and state byte counts are kept.
  for (Level& level : levels_) {
    level.itemsRead = 0;
    level.rowsToCome = 0;
  }
  current_ = 0;
  recordCount_ = header.recordCount;
  rowsRead_ = 1;
  data_ = packet->data();
  size_ = packet->size();
  pos_ = rowStart;
  if (recordCount_ == 0) DropBytes();  // nothing to read
  return DS_OK;
}

// ---- Metadata ------------------------------------------------------------------

DSResult PacketReader::GetNextField(PacketFieldDesc* desc) {
  if (xml_) return xml_->GetNextField(desc);
  if (!opened_) return ERR_NOT_APPLICABLE;
  if (metadataDone_) return ERR_AT_END;
  if (desc == nullptr) return ERR_INVALID_PARAMETER;
  if (!hasMetadata_) return ERR_NO_METADATA;
  Level& level = levels_[current_];
  // A full level gives no more fields. The caller has to read on with GetNextAttribute, which is
  // what moves the reader to the parent level or to the rows.
  if (level.Full()) return ERR_AT_END;
  // The next record lies behind the attributes of this field, and their sizes become known only by
  // reading them. A field with no attributes passes at once, as 1 is above 0.
  if (!inLevelAttributes_ && nextAttribute_ <= attributeCount_) return ERR_NOT_APPLICABLE;

  if (Remaining() < 1) return ERR_PACKET_MISMATCH;
  const uint8_t* at = data_ + pos_;
  const size_t nameLength = at[0];
  if (nameLength == 0) return ERR_EMPTY_FIELD_NAME;
  // A name of 4 characters makes a record of 13 bytes: 1 for the length, 4 for the name, 4 for the
  // type word and 2 each for flags and attribute count.
  if (Remaining() < kFieldRecordFixedBytes + nameLength) return ERR_PACKET_MISMATCH;
  const uint8_t* after = at + 1 + nameLength;
  const uint32_t typeWord = LoadU32(after);
  const uint16_t flags = LoadU16(after + 4);
  const uint16_t attributeCount = LoadU16(after + 6);

  if (IsArrayValue(typeWord) || ValueFormatFor(typeWord).kind == ValueKind::kNone) return ERR_INVALID_FIELD_TYPE;
  const bool nested = TypeCode(typeWord) == PT_NESTED;
  const uint32_t subFields = nested ? TypeSize(typeWord) : 0;
  // With 5 declared and 1 read, this is the second field and 3 descriptions are left, so up to 3
  // sub-fields fit. Taking those 3 lowers declared to 2, and the level is full once this field is
  // counted. The level is not full here, so the subtraction cannot go below zero.
  if (nested) {
    // Its sub-fields are counted among this level's declared descriptions.
    if (subFields > level.declared - (level.read + 1)) return ERR_PACKET_MISMATCH;
    if (levels_.size() >= static_cast<size_t>(kMaxPacketLevels)) return ERR_NOT_APPLICABLE;
  }

  return NoMemoryOnAllocationFailure([&] {
    level.fields.push_back({typeWord, -1});
    if (nested) {
      Level child;
      child.declared = subFields;
      child.parent = current_;
      child.parentOrdinal = level.read + 1;
      child.fields.reserve(subFields);
      level.fields.back().childLevel = static_cast<int>(levels_.size());
      levels_.push_back(std::move(child));  // capacity reserved: `level` stays valid
    }

    // Clearing first ends the copied name with a zero. A name longer than the field is cut, yet
    // pos_ moves past all of it below.
    std::memset(desc, 0, sizeof *desc);
    std::memcpy(desc->FieldName, at + 1, std::min(nameLength, kPacketFieldNameSize - 1));
    desc->TypeWord = typeWord;
    desc->FieldFlags = flags;

    pos_ += kFieldRecordFixedBytes + nameLength;
    ++level.read;
    ++fieldsRead_;
    inLevelAttributes_ = false;
    attributeCount_ = attributeCount;
    nextAttribute_ = 1;
    // The sub-fields follow their nested field directly, so the child becomes the current level
    // before the next call.
    if (nested) {
      level.declared -= subFields;
      current_ = static_cast<int>(levels_.size()) - 1;
    }
    return DS_OK;
  });
}

// With the largest possible length nothing is too small, and without name and value nothing is
// consumed. At the end of a list this is still more than a look: EndOfAttributeList moves the
// reader on to the next list.
DSResult PacketReader::GetAttributeLength(uint32_t* length) {
  if (length == nullptr) return ERR_INVALID_PARAMETER;
  *length = std::numeric_limits<uint32_t>::max();
  return GetNextAttribute(nullptr, nullptr, length, nullptr);
}

// An attribute is consumed only when both name and value are given; otherwise the next call meets
// the same one. The name buffer needs room for 255 characters and the closing zero, as no size is
// passed for it.
DSResult PacketReader::GetNextAttribute(char* name, uint32_t* typeWord, uint32_t* length, void* value) {
  if (xml_) return xml_->GetNextAttribute(name, typeWord, length, value);
  if (!opened_) return ERR_NOT_APPLICABLE;
  if (metadataDone_) return ERR_AT_END;
  if (!hasMetadata_) return ERR_NO_METADATA;
  if (value != nullptr && length == nullptr) return ERR_INVALID_PARAMETER;
  if (nextAttribute_ > attributeCount_) return EndOfAttributeList();

  if (Remaining() < 1) return ERR_PACKET_MISMATCH;
  const uint8_t* at = data_ + pos_;
  const size_t nameLength = at[0];
  if (Remaining() < 1 + nameLength + 4) return ERR_PACKET_MISMATCH;
  const uint32_t type = LoadU32(at + 1 + nameLength);
  if (name != nullptr) {
    std::memcpy(name, at + 1, nameLength);
    name[nameLength] = '\0';
  }
  if (typeWord != nullptr) *typeWord = type;

  const ValueFormat format = ValueFormatFor(type);
  if (format.kind == ValueKind::kNone) return ERR_INVALID_FIELD_TYPE;
  const size_t valuePos = pos_ + 1 + nameLength + 4;
  ValueExtent extent;
  if (!MeasureValue(format, data_ + valuePos, size_ - valuePos, &extent)) return ERR_PACKET_MISMATCH;
  if (extent.length < 0) return ERR_PACKET_MISMATCH;  // an attribute always carries its bytes
  const uint32_t valueLength = static_cast<uint32_t>(extent.length);

  // The length needed is stored even when the call is refused. Nothing has been consumed then, so
  // the caller can come back with a larger buffer.
  if (length != nullptr) {
    const bool tooSmall = *length < valueLength;
    *length = valueLength;
    if (tooSmall) return ERR_INVALID_PARAMETER;
  }
  if (value != nullptr && valueLength > 0) std::memcpy(value, data_ + valuePos + extent.dataOffset, valueLength);
  if (name != nullptr && value != nullptr) {
    pos_ = valuePos + extent.encodedSize;
    ++nextAttribute_;
  }
  return DS_OK;
}

// The list being read has no attribute left. A field's list hands over to
// its level's list once the level has all its fields; a nested level's list
// hands back to the parent level; the top level's list ends the metadata.
DSResult PacketReader::EndOfAttributeList() {
  // The count of a level's list stands in front of the list as two bytes, whereas a field's count
  // is part of its record.
  auto enterLevelList = [&](int levelIndex) {
    if (Remaining() < 2) return ERR_PACKET_MISMATCH;
    attributeCount_ = LoadU16(data_ + pos_);
    pos_ += 2;
    nextAttribute_ = 1;
    inLevelAttributes_ = true;
    current_ = levelIndex;
    return DS_OK;
  };

  // Take top-level fields A and N, where N has one sub-field X. The end of X's list opens the list
  // of N's level, the end of that opens the top level's list, and the end of that finishes the
  // metadata. Each step returns ERR_AT_END, so empty level lists show up as several ends in a row.
  if (!inLevelAttributes_) {
    if (levels_[current_].Full()) {
      if (DSResult rc = enterLevelList(current_); rc != DS_OK) return rc;
    }
    return ERR_AT_END;
  }
  if (current_ != 0) {
    const int parent = levels_[current_].parent;
    if (levels_[parent].Full()) {
      if (DSResult rc = enterLevelList(parent); rc != DS_OK) return rc;
    } else {
      // More fields of the parent follow and no count stands between. The attribute count is
      // zeroed so that GetNextField goes straight to the next record.
      current_ = parent;
      inLevelAttributes_ = false;
      attributeCount_ = 0;
      nextAttribute_ = 1;
    }
    return ERR_AT_END;
  }
  if (DSResult rc = FinishMetadata(); rc != DS_OK) return rc;
  return ERR_AT_END;
}

DSResult PacketReader::FinishMetadata() {
  return NoMemoryOnAllocationFailure([&] {
    // One budget is used up level by level, so kMaxPacketColumns bounds the sum and not each
    // level. On a failure metadataDone_ stays false and rows remain refused.
    size_t budget = kMaxPacketColumns;
    for (Level& level : levels_) {
      if (DSResult rc = BuildColumnList(level.fields, budget, &level.columns); rc != DS_OK) {
        for (Level& built : levels_) built.columns.clear();
        return rc;
      }
      budget -= level.columns.size();
      level.stateBytes = StateByteCount(level.columns.size());
    }
    metadataDone_ = true;
    if (recordCount_ == 0) DropBytes();
    return DS_OK;
  });
}

// ---- Rows ----------------------------------------------------------------------

DSResult PacketReader::GetValueLength(int32_t* length) {
  if (length == nullptr) return ERR_INVALID_PARAMETER;
  *length = std::numeric_limits<int32_t>::max();
  // Neither value nor state is passed, so the item is only looked at and the next call delivers
  // it. A blank item is no error here.
  DSResult rc = GetNextValue(length, nullptr, nullptr);
  return rc == ERR_FIELD_BLANK ? DS_OK : rc;
}

DSResult PacketReader::GetNextValue(int32_t* length, void* value, uint32_t* state) {
  if (xml_) return NoMemoryOnAllocationFailure([&] { return xml_->GetNextValue(length, value, state); });
  if (!opened_ || !metadataDone_) return ERR_NOT_APPLICABLE;
  if (data_ == nullptr) return ERR_AT_END;
  if (value != nullptr && (length == nullptr || *length < 1)) return ERR_INVALID_PARAMETER;
  // Passing state alone consumes an item without copying it, which is a way to skip.
  const bool consume = value != nullptr || state != nullptr;
  Level& level = levels_[current_];

  // The room for the state bytes is checked together with the status. Later items of the row can
  // therefore look up their bits at statePos without another check.
  if (level.itemsRead == 0) {  // the row's status byte
    if (Remaining() < 1 + size_t{level.stateBytes}) return ERR_PACKET_MISMATCH;
    if (value != nullptr) *static_cast<uint8_t*>(value) = data_[pos_];
    if (length != nullptr) *length = 1;
    if (state != nullptr) *state = VS_VALUE;
    if (!consume) return DS_OK;
    level.statePos = pos_ + 1;
    pos_ += 1 + level.stateBytes;
    level.itemsRead = 1;
    CompleteRows();  // a nested level without fields has rows of the status alone
    return DS_OK;
  }

  const PacketColumn& column = level.columns[level.itemsRead - 1];
  const uint8_t stateBits = data_[level.statePos + column.stateByte];
  DSResult rc = DS_OK;
  uint32_t itemState = VS_VALUE;
  ValueExtent extent;
  // Blank is tested first and wins if both bits are set. Blank and unchanged items have no bytes
  // of their own in the packet.
  if (stateBits & column.blankBit) {
    itemState = VS_BLANK;
    rc = ERR_FIELD_BLANK;
  } else if (stateBits & column.unchangedBit) {
    itemState = VS_UNCHANGED;
  } else {
    if (!MeasureValue(column.format, data_ + pos_, Remaining(), &extent)) return ERR_PACKET_MISMATCH;
    // A buffer that is too small is refused before the position moves, and *length is left as it
    // was; GetValueLength gives the size needed. A negative length copies nothing and is passed
    // back as such.
    if (length != nullptr && extent.length >= 0 && extent.length > *length) return ERR_INVALID_PARAMETER;
    if (value != nullptr && extent.length > 0) {
      std::memcpy(value, data_ + pos_ + extent.dataOffset, static_cast<size_t>(extent.length));
    }
  }
  if (length != nullptr) *length = static_cast<int32_t>(extent.length);
  if (state != nullptr) *state = itemState;
  if (!consume) return rc;

  const size_t valuePos = pos_;
  pos_ += extent.encodedSize;
  ++level.itemsRead;
  // The value of a nested field is its number of rows. A count of 2 makes the child current for
  // two rows; this level's item is already counted, so it resumes with the next column. Zero or a
  // negative count is treated as a finished item.
  if (itemState == VS_VALUE && column.childLevel >= 0) {
    const int32_t count = static_cast<int32_t>(LoadU32(data_ + valuePos));
    if (count > 0) {
      Level& child = levels_[column.childLevel];
      child.rowsToCome = count;
      child.itemsRead = 0;
      current_ = column.childLevel;
      return rc;
    }
  }
  CompleteRows();
  return rc;
}

// One item can end rows on several levels, hence the loop: if the last nested row ends and the
// nested field was its parent's last column, the parent's row ends too.
void PacketReader::CompleteRows() {
  for (;;) {
    Level& level = levels_[current_];
    if (level.itemsRead < level.ItemsPerRow()) return;
    level.itemsRead = 0;
    if (current_ == 0) {
      // rowsRead_ starts at 1, so with 2 records it becomes 2 after the first row and 3 after the
      // second, and only then are the bytes dropped.
      if (++rowsRead_ > recordCount_) DropBytes();
      return;
    }
    if (--level.rowsToCome > 0) return;
    current_ = level.parent;
  }
}

// A refusal with a text of its own (an XML document in an unknown encoding)
// gives that text.
DSResult PacketReader::GetErrorText(DSResult code, char* text) {
  // The buffer must hold kErrorTextSize bytes; a longer message is cut to leave room for the zero.
  if (ResultCode(code) == ERR_NOT_SUPPORTED && !message_.empty() && text != nullptr) {
    const size_t length = std::min(message_.size(), kErrorTextSize - 1);
    std::memcpy(text, message_.data(), length);
    text[length] = '\0';
    return DS_OK;
  }
  return CopyErrorText(code, text);
}

// Binary packets have no mode flags.
uint32_t PacketReader::GetModeFlags() { return xml_ ? kXmlReaderModeFlags : 0; }

}  // namespace ds
