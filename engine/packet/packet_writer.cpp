/*
 * Builds a data packet in a growing buffer, or hands the calls to an XML writer when the mode asks
 * for one. A packet is begun with metadata or as rows only, takes its fields and attributes, then
 * its rows, and is moved out by GetPacket. Metadata is written at several remembered offsets,
 * because counts are patched in place and a provisional zero count may be overwritten by the next
 * record. The levels follow the nesting, with one of them current at a time. Column lists are
 * built at the first row, after which no field can be added.
 */
#include "packet/packet_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocation_failure.h"
#include "base/huge_pages.h"
#include "base/unaligned.h"
#include "packet/buffer_growth.h"

namespace ds {

namespace {

// Room made before a field record: the longest record and its placeholder.
constexpr size_t kFieldRecordRoom = 139;

// Columns of all levels of one packet together.
constexpr size_t kMaxPacketColumns = size_t{1} << 20;

// A name that fills its array without a zero counts as kPacketFieldNameSize - 1 characters, the
// most a reader keeps.
size_t NameLength(const PacketFieldDesc& desc) { return strnlen(desc.FieldName, kPacketFieldNameSize - 1); }

}  // namespace

PacketWriter::PacketWriter() { LiveObjects::Added(); }

PacketWriter::~PacketWriter() { LiveObjects::Removed(); }

DSResult PacketWriter::QueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return ERR_INVALID_PARAMETER;
  if (iid == IID_IPacketWriter) {
    *out = static_cast<IPacketWriter*>(this);
  } else if (iid == IID_IPacketWriteSize) {
    *out = static_cast<IPacketWriteSize*>(this);
  } else if (iid == IID_IPacketRowWriter) {
    *out = static_cast<IPacketRowWriter*>(this);
  } else if (iid == IID_IEngineObject) {
    *out = static_cast<IEngineObject*>(static_cast<IPacketWriter*>(this));
  } else {
    *out = nullptr;
    return E_NO_INTERFACE;
  }
  // Each successful query adds a reference that the caller has to release.
  AddRef();
  return DS_OK;
}

uint32_t PacketWriter::AddRef() { return refs_.Add(); }

uint32_t PacketWriter::Release() {
  uint32_t left = 0;
  // left is a local because the object is gone after the delete.
  if (refs_.Drop(&left)) delete this;
  return left;
}

// Forgets the fields too, unlike ResetRowState. The mode and the size hint stay, since they are
// set for the writer and not for one packet.
void PacketWriter::Reset() {
  buffer_.clear();
  haveBuffer_ = false;
  fieldPos_ = fieldAttrCountPos_ = levelAttrCountPos_ = levelAttrPos_ = rowPos_ = 0;
  levels_.clear();
  current_ = 0;
  headerFieldCount_ = 0;
  fieldsAdded_ = 0;
  topAttributes_ = 0;
  descs_.clear();
  metadataNotWritten_ = false;
  rowsStarted_ = false;
  columnsBuilt_ = false;
  fieldAttributesOpen_ = false;
  topAttributesClosed_ = false;
  anyVersion2Field_ = false;
}

DSResult PacketWriter::StartBuffer(uint16_t fieldCount, uint32_t flags) {
  // The size of buffer_ is the room available, not the length of the packet. The write positions
  // tell how much of it is used, and GetPacket cuts off the rest.
  buffer_.assign(kInitialPacketCapacity, 0);
  // A hint beyond what any packet can hold is not taken.
  constexpr uint64_t kLargestHint = uint64_t{1} << 31;
  // The hint only reserves memory and leaves the size alone, so a wrong hint does not change the
  // packet.
  if (expectedBytes_ > buffer_.size() && expectedBytes_ <= kLargestHint) {
    if (!AllocationSucceeded([&] { buffer_.reserve(static_cast<size_t>(expectedBytes_)); })) {
      // Only a hint: the buffer grows as it must.
    }
    if (buffer_.capacity() >= kHugePageSize) AdviseHugePages(buffer_.data(), buffer_.capacity());
  }
  uint8_t* header = buffer_.data();
  StoreU32(header + kMagicOffset, kPacketMagic);
  // When a rows-only packet reuses the fields of an earlier one, no field is added again to raise
  // the version. The remembered flag does it here.
  StoreU16(header + kVersionOffset, anyVersion2Field_ ? 2 : 1);
  StoreU16(header + kVersion2Offset, 0);
  StoreU32(header + kHeaderSizeOffset, kHeaderSize);
  StoreU16(header + kFieldCountOffset, fieldCount);
  StoreU32(header + kRecordCountOffset, 0);
  StoreU32(header + kFlagsOffset, flags);
  StoreU16(header + kRowOffsetOffset, 0);
  haveBuffer_ = true;
  headerFieldCount_ = fieldCount;
  // With nothing written, the next field, the level's attributes and the rows would all start
  // behind the header.
  fieldPos_ = levelAttrPos_ = rowPos_ = kHeaderSize;
  return DS_OK;
}

// The buffer may move here. Callers therefore take pointers into it only afterwards and keep
// places between calls as offsets.
DSResult PacketWriter::EnsureRoom(size_t position, size_t need) {
  if (position + need <= buffer_.size()) return DS_OK;
  const size_t growth = NextPacketGrowth(need, buffer_.size());
  const size_t size = buffer_.size() + growth;
  if (size > buffer_.capacity()) {
    // The memory underneath grows geometrically whatever the steps, and a
    // large packet is written into huge pages.
    buffer_.reserve(std::max(size, 2 * buffer_.capacity()));  // bad_alloc: ERR_NO_MEMORY by the caller
    if (buffer_.capacity() >= kHugePageSize) AdviseHugePages(buffer_.data(), buffer_.capacity());
  }
  buffer_.resize(size);
  return DS_OK;
}

// The header is the one place where the count is kept, so a buffer must exist.
uint32_t PacketWriter::RecordCount() const { return LoadU32(buffer_.data() + kRecordCountOffset); }

// Does not check for overflow; WriteAttributeRecord refuses a count of 0xFFFF beforehand.
void PacketWriter::AddToU16(size_t position) {
  StoreU16(buffer_.data() + position, static_cast<uint16_t>(LoadU16(buffer_.data() + position) + 1));
}

// The offset has to fit a 16-bit header field. Beyond the limit the flag stays unset: the packet
// can still be opened and read from its metadata on, but PacketReader::AttachRows refuses it if it
// has metadata and rows.
void PacketWriter::SetRowOffset() {
  if (rowPos_ >= kRowOffsetLimit) return;
  uint8_t* header = buffer_.data();
  StoreU16(header + kRowOffsetOffset, static_cast<uint16_t>(rowPos_));
  StoreU32(header + kFlagsOffset, LoadU32(header + kFlagsOffset) | kPacketHasRowOffset);
}

// ---- Starting a packet ---------------------------------------------------------

DSResult PacketWriter::BeginPacket(uint32_t versionLimit, uint16_t fieldCount) {
  if (xml_) {
    if (versionLimit > kMaxPacketVersion) return ERR_PACKET_MISMATCH;
    return NoMemoryOnAllocationFailure([&] {
      xml_->Begin(fieldCount);
      return DS_OK;
    });
  }
  if (mode_ != kModeBinary) return ERR_NOT_SUPPORTED;
  return NoMemoryOnAllocationFailure([&] {
    // The old packet is dropped before the version limit is looked at, so a refusal leaves no
    // packet to write to. The limit is only compared with kMaxPacketVersion; the version written
    // depends on the types of the fields.
    Reset();
    if (versionLimit > kMaxPacketVersion) return ERR_PACKET_MISMATCH;
    // AddFieldDesc keeps a reference to a level while it appends its child. Reserving the maximum,
    // which it also enforces, keeps that reference valid.
    levels_.reserve(kMaxPacketLevels);
    StartBuffer(fieldCount, kPacketHasMetadata);
    Level top;
    top.declared = fieldCount;
    levels_.push_back(std::move(top));
    return DS_OK;
  });
}

DSResult PacketWriter::BeginPacketWithFields(uint32_t versionLimit, uint16_t fieldCount, const PacketFieldDesc* descs) {
  if (xml_) {
    if (versionLimit > kMaxPacketVersion) return ERR_PACKET_MISMATCH;
    if (descs == nullptr && xml_->fieldCount() == 0) return ERR_NOT_APPLICABLE;
    return NoMemoryOnAllocationFailure([&] { return xml_->BeginRowsOnly(fieldCount, descs); });
  }
  if (mode_ != kModeBinary) return ERR_NOT_SUPPORTED;
  return NoMemoryOnAllocationFailure([&] {
    // Given descriptions replace the known fields. With null, the fields and column lists of the
    // previous packet are used again and only the row counters start over.
    if (descs != nullptr) {
      Reset();
      if (versionLimit > kMaxPacketVersion) return ERR_PACKET_MISMATCH;
      levels_.reserve(kMaxPacketLevels);
      Level top;
      top.declared = fieldCount;
      levels_.push_back(std::move(top));
    } else {
      if (versionLimit > kMaxPacketVersion) return ERR_PACKET_MISMATCH;
      ResetRowState();
    }
    StartBuffer(fieldCount, 0);
    ResetPacketGrowth();
    // This makes AddFieldDesc register the fields without writing records, and makes
    // WriteAttribute refuse.
    metadataNotWritten_ = true;
    rowsStarted_ = false;
    topAttributes_ = 0;
    if (descs == nullptr) return DS_OK;

    // Sub-fields stand directly behind their nested field in the array and count towards
    // fieldCount.
    for (uint16_t i = 0; i < fieldCount; ++i) {
      if (DSResult rc = AddFieldDesc(descs[i]); rc != DS_OK) return rc;
    }
    // No attribute list closes the levels of a rows-only packet: go back up
    // from a nested level that ends the list, so that rows start at the top.
    while (current_ != 0 && levels_[current_].Full()) current_ = levels_[current_].parent;
    return DS_OK;
  });
}

// Fields, columns and state byte counts survive. The counters have to go back because the previous
// packet may have been given up inside a row or a nested list.
void PacketWriter::ResetRowState() {
  for (Level& level : levels_) {
    level.itemsPut = 0;
    level.rowsExpected = 0;
    level.hasCountPos = false;
  }
  current_ = 0;
}

DSResult PacketWriter::RestartRowsOnly() {
  if (xml_) {
    if (xml_->fieldCount() == 0) return ERR_NOT_APPLICABLE;
    return BeginPacketWithFields(0, static_cast<uint16_t>(xml_->fieldCount()), nullptr);
  }
  if (fieldsAdded_ == 0) return ERR_NOT_APPLICABLE;
  fieldPos_ = fieldAttrCountPos_ = levelAttrCountPos_ = levelAttrPos_ = rowPos_ = 0;
  // Every known field is declared again, sub-fields included, so the header agrees with the
  // columns the rows are written with. A version limit of 0 passes the check.
  return BeginPacketWithFields(0, static_cast<uint16_t>(fieldsAdded_), nullptr);
}

// ---- Metadata ------------------------------------------------------------------

DSResult PacketWriter::WriteFieldDesc(const PacketFieldDesc* desc) {
  if (xml_) {
    if (desc == nullptr) return ERR_INVALID_PARAMETER;
    return NoMemoryOnAllocationFailure([&] { return xml_->AddField(*desc); });
  }
  // Once the column lists are built, a further field would be missing from them, so it is refused
  // even if no row has been written yet.
  if (!haveBuffer_ || levels_.empty() || rowsStarted_ || columnsBuilt_) return ERR_NOT_APPLICABLE;
  if (desc == nullptr) return ERR_INVALID_PARAMETER;
  return NoMemoryOnAllocationFailure([&] { return AddFieldDesc(*desc); });
}

DSResult PacketWriter::AddFieldDesc(const PacketFieldDesc& desc) {
  // The header's field count covers all levels, so sub-fields use it up like any other field.
  if (fieldsAdded_ + 1 > headerFieldCount_) return ERR_NOT_APPLICABLE;
  if (std::strncmp(desc.FieldName, "RowState", kPacketFieldNameSize) == 0) return ERR_NOT_APPLICABLE;
  const size_t nameLength = NameLength(desc);
  // A packet must stay readable, and a reader refuses these.
  if (nameLength == 0) return ERR_EMPTY_FIELD_NAME;
  if (TypeCode(desc.TypeWord) > kLastPacketTypeCode) return ERR_NOT_APPLICABLE;
  if (IsArrayValue(desc.TypeWord)) return ERR_INVALID_FIELD_TYPE;

  // A full nested level hands over to its parent. With metadata that is the
  // attribute list's closing call; a field record here would overwrite the
  // level's attribute count.
  int levelIndex = current_;
  while (levels_[levelIndex].Full()) {
    if (levelIndex == 0 || !metadataNotWritten_) return ERR_NOT_APPLICABLE;
    levelIndex = levels_[levelIndex].parent;
  }
  Level& level = levels_[levelIndex];
  const bool nested = TypeCode(desc.TypeWord) == PT_NESTED;
  const uint32_t subFields = nested ? TypeSize(desc.TypeWord) : 0;
  // With 4 declared and none added, a nested field with 2 sub-fields leaves room, as 3
  // descriptions remain. The level's own share then drops to 2: the nested field and one more.
  if (nested) {
    if (subFields > level.declared - (level.added + 1)) return ERR_NOT_APPLICABLE;
    if (levels_.size() >= static_cast<size_t>(kMaxPacketLevels)) return ERR_NOT_APPLICABLE;
  }
  // The memory for both lists is obtained before any byte or counter changes. A failed allocation
  // then cannot leave a written record that no list knows about.
  level.fields.reserve(level.fields.size() + 1);
  descs_.reserve(descs_.size() + 1);

  if (!metadataNotWritten_) {
    // Take a record at offset 24 with a name of 2 characters. The type word goes to 27, the flags
    // to 31, the field's attribute count to 33 and the provisional level count to 35, with rows
    // possible from 37. Another field record would start at 35, on top of the provisional count.
    EnsureRoom(fieldPos_, kFieldRecordRoom);
    uint8_t* at = buffer_.data() + fieldPos_;
    at[0] = static_cast<uint8_t>(nameLength);
    std::memcpy(at + 1, desc.FieldName, nameLength);
    at += 1 + nameLength;
    StoreU32(at, desc.TypeWord);
    StoreU16(at + 4, desc.FieldFlags);
    StoreU16(at + 6, 0);  // attribute count
    StoreU16(at + 8, 0);  // the level's attribute count, unless another field follows
    fieldAttrCountPos_ = fieldPos_ + 1 + nameLength + 6;
    fieldPos_ = levelAttrCountPos_ = fieldAttrCountPos_ + 2;
    levelAttrPos_ = rowPos_ = fieldPos_ + 2;
    fieldAttributesOpen_ = true;
  }

  current_ = levelIndex;
  level.fields.push_back({desc.TypeWord, -1});
  ++level.added;
  // The header is already written when a field turns out to need version 2, so the version is
  // patched in place.
  if (NeedsVersion2(desc.TypeWord)) {
    anyVersion2Field_ = true;
    StoreU16(buffer_.data() + kVersionOffset, 2);
  }
  // The child's index is the size of the vector before the push. The child becomes current, so the
  // next description is taken as its first sub-field.
  if (nested) {
    level.declared -= subFields;
    Level child;
    child.declared = subFields;
    child.parent = levelIndex;
    child.parentOrdinal = level.added;
    level.fields.back().childLevel = static_cast<int>(levels_.size());
    current_ = static_cast<int>(levels_.size());
    levels_.push_back(std::move(child));  // capacity reserved: `level` stays valid
  }
  ++fieldsAdded_;
  descs_.push_back(desc);
  return DS_OK;
}

DSResult PacketWriter::WriteAttribute(uint32_t levelFlag, const char* name, uint32_t typeWord, uint32_t length,
                                      const void* value) {
  if (xml_) {
    return NoMemoryOnAllocationFailure([&] {
      // A null value is the signal to close the current level's list, whatever the other arguments
      // are.
      if (value == nullptr) return xml_->CloseLevelAttributes();
      return xml_->AddAttribute(levelFlag != 0, name, typeWord, length, value);
    });
  }
  if (!haveBuffer_ || levels_.empty()) return ERR_NOT_APPLICABLE;
  // Rows follow the metadata without a gap, so an attribute written after the first row would
  // overwrite it.
  if (RecordCount() > 0 || rowsStarted_ || metadataNotWritten_ || fieldsAdded_ == 0) return ERR_NOT_APPLICABLE;
  return NoMemoryOnAllocationFailure([&] {
    if (value == nullptr) return CloseLevelAttributes();
    return WriteAttributeRecord(levelFlag != 0, name, typeWord, length, value);
  });
}

DSResult PacketWriter::WriteAttributeRecord(bool levelAttribute, const char* name, uint32_t typeWord, uint32_t length,
                                            const void* value) {
  if (name == nullptr) return ERR_INVALID_PARAMETER;
  const size_t nameLength = std::strlen(name);
  // The record stores the name's length in one byte.
  if (nameLength > 255) return ERR_INVALID_PARAMETER;
  const ValueFormat format = ValueFormatFor(typeWord);
  if (format.kind == ValueKind::kNone) return ERR_INVALID_FIELD_TYPE;

  // The value's data and its length, as the format writes them.
  const uint8_t* data = static_cast<const uint8_t*>(value);
  int64_t dataLength = 0;
  switch (format.kind) {
    case ValueKind::kFixed:
      if (length < format.size) return ERR_INVALID_PARAMETER;
      break;
    // With a prefix of 2 bytes and a length of 10, the data is 8 bytes long and starts at the
    // third byte. The prefix in the packet is written from dataLength, not copied from the caller.
    case ValueKind::kPrefixed:
      // The caller's value starts with its own length prefix: skip it.
      if (length < format.size) return ERR_INVALID_PARAMETER;
      dataLength = length - format.size;
      if (dataLength > MaxPrefixedLength(format.size)) return ERR_INVALID_PARAMETER;
      data += format.size;
      break;
    // The first 4 bytes hold the number of elements: 3 elements of 2 bytes need 4 + 6 = 10 bytes,
    // which the given length must cover. The sum is 64 bits wide so that a huge count cannot wrap
    // round and pass.
    case ValueKind::kArray: {
      if (length < 4) return ERR_INVALID_PARAMETER;
      dataLength = 4 + int64_t{LoadU32(data)} * format.size;
      if (dataLength > length) return ERR_INVALID_PARAMETER;
      break;
    }
    case ValueKind::kNone:
      break;
  }

  Level& level = levels_[current_];
  // Level attributes need a level with all its fields. Field attributes are accepted until the
  // first level attribute or a closing call, because from then on the field's list is no longer at
  // the end.
  if (levelAttribute) {
    if (!level.Full() || (current_ == 0 && topAttributesClosed_)) return ERR_NOT_APPLICABLE;
  } else if (!fieldAttributesOpen_) {
    return ERR_NOT_APPLICABLE;
  }
  const size_t countPos = levelAttribute ? levelAttrCountPos_ : fieldAttrCountPos_;
  if (LoadU16(buffer_.data() + countPos) == 0xFFFF) return ERR_NOT_APPLICABLE;

  const size_t position = levelAttribute ? levelAttrPos_ : fieldPos_;
  const size_t recordSize = 1 + nameLength + 4 + EncodedValueSize(format, dataLength);
  // Two bytes more than the record, for the count that may follow it.
  EnsureRoom(position, recordSize + 2);
  uint8_t* at = buffer_.data() + position;
  at[0] = static_cast<uint8_t>(nameLength);
  std::memcpy(at + 1, name, nameLength);
  StoreU32(at + 1 + nameLength, typeWord);
  WriteValue(format, at + 1 + nameLength + 4, data, dataLength);
  const size_t end = position + recordSize;
  AddToU16(countPos);

  // The level's count stays in front of its list, so only the end moves. Field attributes are shut
  // off, as their place is now taken by level attributes.
  if (levelAttribute) {
    if (current_ == 0) ++topAttributes_;
    fieldPos_ = levelAttrPos_ = rowPos_ = end;
    fieldAttributesOpen_ = false;
  } else {
    // The record was written over the provisional level count, which is why a new zero is needed.
    // A record of 12 bytes at 35 ends at 47: the level count is now at 47, and level attributes or
    // rows would start at 49.
    StoreU16(buffer_.data() + end, 0);  // the level's attribute count moves behind the record
    fieldPos_ = levelAttrCountPos_ = end;
    levelAttrPos_ = rowPos_ = end + 2;
  }
  return DS_OK;
}

// The closing 0 is the attribute count of the enclosing level, or where its
// next field record goes. It is always put at the level attribute position:
// at the field position it would take the place of this level's own count.
DSResult PacketWriter::CloseLevelAttributes() {
  const Level& level = levels_[current_];
  // An incomplete level cannot be closed, and the top level only once.
  if (!level.Full() || (current_ == 0 && topAttributesClosed_)) return ERR_NOT_APPLICABLE;
  EnsureRoom(levelAttrPos_, 2);
  StoreU16(buffer_.data() + levelAttrPos_, 0);
  fieldPos_ = levelAttrCountPos_ = levelAttrPos_;
  fieldAttributesOpen_ = false;
  // The first row overwrites this zero, or GetPacket cuts it off when there are no rows.
  if (current_ == 0) {
    // The top level's 0 lies beyond the packet's end.
    rowPos_ = levelAttrPos_;
    topAttributesClosed_ = true;
  } else {
    // If the nested level's list ends at 60, the zero at 60 serves as the parent's attribute
    // count, and the parent's attributes or the rows start at 62. Should the parent have more
    // fields, the next record starts at 60 instead.
    levelAttrPos_ = rowPos_ = fieldPos_ + 2;
    current_ = level.parent;
  }
  return DS_OK;
}

// ---- Rows ----------------------------------------------------------------------

DSResult PacketWriter::BuildColumns() {
  // The limit holds for all levels together, so each level takes its columns out of what the
  // earlier ones left. Any failure other than lack of memory is reported as rows not being ready.
  size_t budget = kMaxPacketColumns;
  for (Level& level : levels_) {
    DSResult rc = BuildColumnList(level.fields, budget, &level.columns);
    if (rc == ERR_NO_MEMORY) return rc;
    if (rc != DS_OK) return ERR_ROWS_NOT_READY;
    budget -= level.columns.size();
    level.stateBytes = StateByteCount(level.columns.size());
  }
  columnsBuilt_ = true;
  return DS_OK;
}

DSResult PacketWriter::PrepareRows() {
  if (!haveBuffer_ || levels_.empty()) return ERR_NOT_APPLICABLE;
  // Fields kept from an earlier packet can outnumber those a restart with null descriptions
  // declares.
  if (fieldsAdded_ > headerFieldCount_) return ERR_NOT_APPLICABLE;
  // The lists are built once and last until Reset, so rows-only packets written one after another
  // share them.
  return columnsBuilt_ ? DS_OK : BuildColumns();
}

// Items come in a fixed order: the status byte, then one value for each column of the current
// level. A nested column's value is its row count, and its rows have to follow before the next
// column of the parent.
DSResult PacketWriter::PutValue(uint32_t kind, uint32_t length, const void* value) {
  if (xml_) return NoMemoryOnAllocationFailure([&] { return xml_->PutValue(kind, length, value); });
  return NoMemoryOnAllocationFailure([&] {
    if (DSResult rc = PrepareRows(); rc != DS_OK) return rc;
    Level& level = levels_[current_];
    const bool absent = kind != VS_VALUE || value == nullptr;
    if (level.itemsPut == 0) {
      // A row cannot do without its status, so neither a null pointer nor a blank is taken for it.
      if (absent) return ERR_INVALID_PARAMETER;
      return PutRowStatus(value);
    }

    const PacketColumn& column = level.columns[level.itemsPut - 1];
    if (DSResult rc = AppendValue(level, column, kind, length, value); rc != DS_OK) return rc;
    if (!absent && column.childLevel >= 0) {
      // For a nested column the value must point to at least 4 bytes, read here as a signed count.
      const int32_t count = static_cast<int32_t>(LoadU32(static_cast<const uint8_t*>(value)));
      Level& child = levels_[column.childLevel];
      // A count of -1 stands for a number of rows not yet known. It was just written as the last 4
      // bytes, so rowPos_ - 4 is where EndNestedRows puts the real number. For a known count the
      // flag is cleared, and EndNestedRows refuses.
      child.hasCountPos = count == -1;
      if (count == -1) child.countPos = rowPos_ - 4;
      if (count > 0 || count == -1) {  // other negative counts have no rows
        child.rowsExpected = count;
        child.itemsPut = 0;
        current_ = column.childLevel;
        return DS_OK;
      }
    }
    // Absent values, ordinary columns and nested lists without rows end here; any of them may have
    // been the last item of the row.
    CompleteRows();
    return DS_OK;
  });
}

DSResult PacketWriter::DataLength(const PacketColumn& column, uint32_t length, int64_t* dataLength) {
  *dataLength = column.format.size;
  // The caller's length matters only for values with a length prefix; for others the size comes
  // from the column's format.
  if (column.format.kind != ValueKind::kPrefixed) return DS_OK;
  *dataLength = static_cast<int32_t>(length);
  // The length is taken as signed. A negative one is let through only with a 4-byte prefix.
  if (*dataLength < 0 && column.format.size != 4) return ERR_INVALID_PARAMETER;
  if (*dataLength > MaxPrefixedLength(column.format.size)) return ERR_INVALID_PARAMETER;
  return DS_OK;
}

DSResult PacketWriter::AppendValue(Level& level, const PacketColumn& column, uint32_t kind, uint32_t length,
                                   const void* value) {
  if (kind > VS_UNCHANGED) return ERR_INVALID_PARAMETER;
  if (kind != VS_VALUE || value == nullptr) {
    // A null pointer passed as a value is written as blank.
    const uint8_t bit = kind == VS_UNCHANGED ? column.unchangedBit : column.blankBit;
    // The state bytes begin right behind the status byte. An absent item sets its bit there and
    // adds nothing to the row.
    buffer_[level.statusPos + 1 + column.stateByte] |= bit;
    ++level.itemsPut;
    return DS_OK;
  }
  int64_t dataLength = 0;
  if (DSResult rc = DataLength(column, length, &dataLength); rc != DS_OK) return rc;
  const size_t encoded = EncodedValueSize(column.format, dataLength);
  EnsureRoom(rowPos_, encoded + level.stateBytes);
  WriteValue(column.format, buffer_.data() + rowPos_, value, dataLength);
  rowPos_ += encoded;
  ++level.itemsPut;
  return DS_OK;
}

// Writes status and values in one call, with the same layout as the item-by-item calls. It serves
// any level whose columns are all plain, including a nested one whose rows are due.
DSResult PacketWriter::PutRow(uint8_t status, uint32_t count, const PacketValue* values) {
  if (count != 0 && values == nullptr) return ERR_INVALID_PARAMETER;
  if (xml_) {
    DSResult result = PutValue(VS_VALUE, 1, &status);
    for (uint32_t i = 0; i < count && result == DS_OK; ++i) {
      result = PutValue(values[i].kind, values[i].length, values[i].value);
    }
    return result;
  }
  return NoMemoryOnAllocationFailure([&] {
    if (DSResult rc = PrepareRows(); rc != DS_OK) return rc;
    Level& level = levels_[current_];
    if (level.itemsPut != 0 || count != level.columns.size()) return ERR_INVALID_PARAMETER;
    // The whole row is checked and its room made before a byte is written.
    size_t need = 1 + level.stateBytes;
    for (uint32_t i = 0; i < count; ++i) {
      const PacketColumn& column = level.columns[i];
      // The rows of a nested column would have to be written in the middle of this row, which one
      // call cannot do.
      if (column.childLevel >= 0) return ERR_NOT_APPLICABLE;
      if (values[i].kind > VS_UNCHANGED) return ERR_INVALID_PARAMETER;
      if (values[i].kind != VS_VALUE || values[i].value == nullptr) continue;
      int64_t dataLength = 0;
      if (DSResult rc = DataLength(column, values[i].length, &dataLength); rc != DS_OK) return rc;
      need += EncodedValueSize(column.format, dataLength);
    }
    if (!rowsStarted_) {
      // Rows begin at the top level. A nested level still being current here means that its
      // attribute list was not closed.
      if (current_ != 0) return ERR_ROWS_NOT_READY;
      rowsStarted_ = true;
      SetRowOffset();
    }
    // Room for the whole row is made at once, so the pointers taken below hold to its end.
    EnsureRoom(rowPos_, need);
    uint8_t* at = buffer_.data() + rowPos_;
    uint8_t* states = at + 1;
    at[0] = status;
    // The bits are only ever set afterwards, so leftovers such as the top level's closing zero
    // position must not show through.
    for (uint32_t i = 0; i < level.stateBytes; ++i) states[i] = 0;
    level.statusPos = rowPos_;
    at += 1 + level.stateBytes;
    for (uint32_t i = 0; i < count; ++i) {
      const PacketColumn& column = level.columns[i];
      const PacketValue& value = values[i];
      if (value.kind != VS_VALUE || value.value == nullptr) {
        states[column.stateByte] |= value.kind == VS_UNCHANGED ? column.unchangedBit : column.blankBit;
        continue;
      }
      int64_t dataLength = 0;
      // The result needs no check, as the first pass has refused every length that fails.
      DataLength(column, value.length, &dataLength);
      WriteValue(column.format, at, value.value, dataLength);
      at += EncodedValueSize(column.format, dataLength);
    }
    rowPos_ = static_cast<size_t>(at - buffer_.data());
    // Marks the row as full, so that CompleteRows counts it as it would a row put item by item.
    level.itemsPut = static_cast<uint32_t>(level.ItemsPerRow());
    CompleteRows();
    return DS_OK;
  });
}

DSResult PacketWriter::PutRowStatus(const void* value) {
  Level& level = levels_[current_];
  if (!rowsStarted_) {
    if (current_ != 0) return ERR_ROWS_NOT_READY;
    rowsStarted_ = true;
    // rowPos_ still points to the end of the metadata, so the offset has to be taken before the
    // first byte of the row is written.
    SetRowOffset();
  }
  EnsureRoom(rowPos_, 1 + level.stateBytes);
  uint8_t* at = buffer_.data() + rowPos_;
  at[0] = *static_cast<const uint8_t*>(value);
  // AppendValue only adds bits for absent items, so the state bytes must start at zero.
  std::memset(at + 1, 0, level.stateBytes);
  level.statusPos = rowPos_;
  rowPos_ += 1 + level.stateBytes;
  level.itemsPut = 1;
  CompleteRows();  // a nested level without fields has rows of the status alone
  return DS_OK;
}

void PacketWriter::CompleteRows() {
  for (;;) {
    Level& level = levels_[current_];
    if (level.itemsPut < level.ItemsPerRow()) return;
    level.itemsPut = 0;
    if (current_ == 0) {
      StoreU32(buffer_.data() + kRecordCountOffset, RecordCount() + 1);
      return;
    }
    // A known count of 2 goes 1, 0, and the level hands back to its parent. A count that started
    // at -1 moves away from zero, so only EndNestedRows can end that list.
    if (--level.rowsExpected != 0) return;  // a list of unknown length goes -2, -3, ...
    current_ = level.parent;
  }
}

DSResult PacketWriter::EndNestedRows() {
  if (xml_) return NoMemoryOnAllocationFailure([&] { return xml_->EndNestedRows(); });
  if (!haveBuffer_ || levels_.empty()) return ERR_NOT_APPLICABLE;
  Level& level = levels_[current_];
  // Allowed only between two rows, and only for a list that was begun with a count of -1.
  if (level.itemsPut != 0 || !level.hasCountPos) return ERR_NOT_APPLICABLE;
  // The expected count started at -1 and went down by one per row.
  StoreU32(buffer_.data() + level.countPos, static_cast<uint32_t>(~level.rowsExpected));
  level.hasCountPos = false;
  current_ = level.parent;
  // The parent counted the nested item when its count was written. If that was its last column,
  // the parent's row ends now.
  CompleteRows();
  return DS_OK;
}

// ---- Handing over --------------------------------------------------------------

DSResult PacketWriter::GetPacketSize(uint32_t* size) {
  if (size == nullptr) return ERR_INVALID_PARAMETER;
  if (xml_) {
    if (!xml_->started()) return ERR_NOT_APPLICABLE;
    *size = static_cast<uint32_t>(xml_->Size());
    return DS_OK;
  }
  if (!haveBuffer_) return ERR_NOT_APPLICABLE;
  // rowPos_ is the end of the packet even before the first row, since it already lies behind the
  // level's attribute count.
  const bool anythingWritten = fieldsAdded_ > 0 || topAttributes_ > 0 || RecordCount() > 0;
  *size = static_cast<uint32_t>(anythingWritten ? rowPos_ : fieldPos_);
  return DS_OK;
}

DSResult PacketWriter::GetPacket(ByteArray* packet) {
  if (packet == nullptr) return ERR_INVALID_PARAMETER;
  if (xml_) return NoMemoryOnAllocationFailure([&] { return xml_->Finish(packet); });
  if (!haveBuffer_) return ERR_NOT_APPLICABLE;
  // A packet is handed over whole: every declared description written and no
  // row left open.
  if (fieldsAdded_ < headerFieldCount_) return ERR_NOT_APPLICABLE;
  // A nested list still open or a row begun at the top would make the record count disagree with
  // the bytes.
  if (!levels_.empty() && (current_ != 0 || levels_[0].itemsPut != 0)) return ERR_NOT_APPLICABLE;
  // Without rows the offset was never set. It then points to the packet's end, which AttachRows
  // accepts.
  if (!rowsStarted_) SetRowOffset();
  uint32_t size = 0;
  GetPacketSize(&size);
  // The spare room behind the last row is cut off before the bytes change hands.
  buffer_.resize(size);
  *packet = std::move(buffer_);
  buffer_ = ByteArray();
  // The writer takes no more values until another packet is begun. The fields stay known, so
  // RestartRowsOnly can follow directly.
  haveBuffer_ = false;
  return DS_OK;
}

DSResult PacketWriter::GetFieldCount(uint32_t* count) {
  if (count == nullptr) return ERR_INVALID_PARAMETER;
  *count = xml_ ? xml_->fieldCount() : fieldsAdded_;
  return DS_OK;
}

DSResult PacketWriter::CopyWrittenFieldDescs(PacketFieldDesc* descs) {
  // The array must have room for as many descriptions as GetFieldCount reports. They come in the
  // order written, each nested field followed by its sub-fields.
  if (descs == nullptr) return ERR_INVALID_PARAMETER;
  if (xml_) {
    if (xml_->fieldCount() > 0) {
      std::memcpy(descs, xml_->descs().data(), xml_->fieldCount() * sizeof(PacketFieldDesc));
    }
    return DS_OK;
  }
  // The empty case is kept away from memcpy, whose pointers must be valid even for zero bytes.
  if (!descs_.empty()) std::memcpy(descs, descs_.data(), descs_.size() * sizeof(PacketFieldDesc));
  return DS_OK;
}

DSResult PacketWriter::GetErrorText(DSResult code, char* text) { return CopyErrorText(code, text); }

// Bit 0 or 1 asks for XML. A mode with other bits only (binary field records
// with values in the XML manner) is used by no caller and not written: it is
// kept, so that BeginPacket refuses too.
DSResult PacketWriter::SetModeFlags(uint32_t mode) {
  mode_ = mode;
  // An XML packet in progress is lost with its writer, so the mode belongs before the packet is
  // begun.
  xml_.reset();
  if ((mode & kModeXmlBits) == 0) return mode == kModeBinary ? DS_OK : ERR_NOT_SUPPORTED;
  return NoMemoryOnAllocationFailure([&] {
    // If this allocation fails, mode_ asks for XML while xml_ is null, and BeginPacket answers
    // ERR_NOT_SUPPORTED.
    xml_ = std::make_unique<XmlPacketWriter>(mode);
    return DS_OK;
  });
}

// Gives back the last mode asked for, even one that SetModeFlags refused.
uint32_t PacketWriter::GetModeFlags() { return mode_; }

}  // namespace ds
