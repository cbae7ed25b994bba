// Saving a dataset as one data packet (dataset_saver.h).
#include <algorithm>
#include <cstring>

#include "base/allocation_failure.h"
#include "base/unaligned.h"
#include "dataset/dataset_saver.h"
#include "dataset/dsbase.h"
#include "dataset/type_mapping.h"
#include "index/dsidx.h"
#include "packet/packet_format.h"
#include "packet/packet_interfaces.h"

namespace ds {

namespace {

using Guard = std::lock_guard<OwnedMutex>;

constexpr uint32_t kVersionLimit = 3;

// An array attribute value: a u32 count, then the elements.
template <typename T>
std::vector<uint8_t> ArrayValue(const std::vector<T>& elements) {
  std::vector<uint8_t> bytes(4 + elements.size() * sizeof(T));
  StoreU32(bytes.data(), static_cast<uint32_t>(elements.size()));
  if (!elements.empty()) std::memcpy(bytes.data() + 4, elements.data(), elements.size() * sizeof(T));
  return bytes;
}

DSResult WriteU16(IPacketWriter* writer, const char* name, uint32_t number) {
  const uint16_t value = static_cast<uint16_t>(number);
  return writer->WriteAttribute(0, name, kU16TypeWord, 2, &value);
}

bool CarriesWidth(uint32_t type) {
  switch (type) {
    case FT_STRING:
    case FT_VARBYTES:
    case FT_WIDE_STRING:
    case FT_BLOB:
    case FT_BCD:
    case FT_FMT_BCD:
      return true;
    default:
      return false;
  }
}

uint32_t WidthOf(const FieldDescriptor& field) {
  if (field.FieldType == FT_BCD || field.FieldType == FT_FMT_BCD) return BcdFieldPrecision(field);
  return field.Units1;
}

// A stored attribute value as the writer takes it: a variable-size value
// gets its length prefix in front again.
DSResult WriteStoredAttribute(IPacketWriter* writer, uint32_t levelFlag, const StoredAttribute& attribute) {
  if (!IsVariable(attribute.typeWord)) {
    return writer->WriteAttribute(levelFlag, attribute.name.c_str(), attribute.typeWord,
                                  static_cast<uint32_t>(attribute.value.size()), attribute.value.data());
  }
  const uint32_t prefix = TypeSize(attribute.typeWord);
  if (prefix != 1 && prefix != 2 && prefix != 4) return ERR_INVALID_FIELD_TYPE;
  std::vector<uint8_t> prefixed;
  const DSResult allocated = NoMemoryOnAllocationFailure([&] {
    prefixed.resize(prefix + attribute.value.size());
    return DS_OK;
  });
  if (allocated != DS_OK) return allocated;
  const uint32_t length = static_cast<uint32_t>(attribute.value.size());
  std::memcpy(prefixed.data(), &length, prefix);
  if (length != 0) std::memcpy(prefixed.data() + prefix, attribute.value.data(), length);
  return writer->WriteAttribute(levelFlag, attribute.name.c_str(), attribute.typeWord,
                                static_cast<uint32_t>(prefixed.size()), prefixed.data());
}

}  // namespace

DSResult DSBASE::SavePacket(ByteArray* packet) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (packet == nullptr) return ERR_INVALID_PARAMETER;
    Guard guard(lock_);
    return saver_.Save(packet);
  });
}

// The link field travels only with a change log, which needs it to place
// detail rows under their numbers.
bool DatasetSaver::LinkFieldWritten() const {
  if (saveWithLog_) return true;
  // A level needs one field at least: a detail whose only field is its link
  // field writes it.
  for (const FieldDescriptor& field : dataset_.fields()) {
    if (field.FieldNumber == dataset_.linkField() || field.ParentNumber != 0) continue;
    if (field.Calculated == 2 && (field.FieldAttributes & FA_LINK) == 0) continue;
    return false;
  }
  return true;
}

// Field descriptions this level and its detail levels put into a packet.
uint32_t DatasetSaver::DescribedFieldCount() const {
  uint32_t count = 0;
  for (const FieldDescriptor& field : CollapseArrays(dataset_.fields())) {
    const bool link = (field.FieldAttributes & FA_LINK) != 0;
    if (field.Calculated == 2 && !link) continue;
    if (field.FieldNumber == dataset_.linkField() && dataset_.linkField() != 0 && !LinkFieldWritten()) continue;
    ++count;
  }
  for (const DetailLink& detail : dataset_.detailLinks()) count += detail.dataset->saver().DescribedFieldCount();
  return count;
}

DSResult DatasetSaver::Save(ByteArray* packet) {
  packet->clear();
  if (dataset_.fields().empty()) return ERR_PACKET_MISMATCH;
  struct PlanScope {
    explicit PlanScope(DatasetSaver* saver) : saver(saver) {}
    ~PlanScope() { saver->ForgetSavePlan(); }
    DatasetSaver* saver;
  } planScope(this);
  uint32_t count = 0;
  const DSResult allocated = NoMemoryOnAllocationFailure([&] {
    PlanSave();
    count = DescribedFieldCount();
    return DS_OK;
  });
  if (allocated != DS_OK) return allocated;
  if (count == 0) return ERR_NOT_APPLICABLE;
  if (count > 0xFFFF) return ERR_INVALID_PARAMETER;

  Ref<IPacketWriter> writer;
  DSResult result = CreatePacketWriter(&writer);
  if (result != DS_OK) return result;
  HintPacketSize(writer.get());
  result = NoMemoryOnAllocationFailure([&] {
    if (dataset_.settings().rowsOnly) {
      std::vector<PacketFieldDesc> descs;
      for (const FieldDescriptor& field : CollapseArrays(dataset_.fields())) {
        if (field.Calculated == 2 && (field.FieldAttributes & FA_LINK) == 0) continue;
        if (field.FieldNumber == dataset_.linkField() && dataset_.linkField() != 0 && !LinkFieldWritten()) continue;
        PacketFieldDesc desc{};
        std::memcpy(desc.FieldName, field.FieldName, kPacketFieldNameSize - 1);
        result = PacketTypeWordFor(field.FieldType, field.FieldLength, WidthOf(field), &desc.TypeWord);
        if (result != DS_OK) return result;
        desc.FieldFlags = static_cast<uint16_t>(field.FieldAttributes);
        descs.push_back(desc);
      }
      result = writer->BeginPacketWithFields(kVersionLimit, static_cast<uint16_t>(descs.size()), descs.data());
    } else {
      result = writer->SetModeFlags(dataset_.packetMode());
      if (result == DS_OK) result = writer->BeginPacket(kVersionLimit, static_cast<uint16_t>(count));
      if (result == DS_OK) result = WriteFieldDescriptions(writer.get());
      if (result == DS_OK) result = WriteDatasetAttributes(writer.get(), false);
    }
    if (result == DS_OK) result = WriteRows(writer.get(), 0, false);
    if (result == DS_OK) result = writer->GetPacket(packet);
    return result;
  });
  if (result != DS_OK) {
    packet->clear();
    return result;
  }
  lastPacketBytes_ = packet->size();
  lastPacketRecords_ = dataset_.currentRecordCount();
  return DS_OK;
}

// Tells the writer how large this packet will be, when a packet of this
// dataset was loaded or saved before: its bytes per record times the
// records now.
void DatasetSaver::HintPacketSize(IPacketWriter* writer) const {
  if (lastPacketBytes_ == 0) return;
  void* object = nullptr;
  if (writer->QueryInterface(IID_IPacketWriteSize, &object) != DS_OK) return;
  auto* size = static_cast<IPacketWriteSize*>(object);
  const uint64_t perRecord = lastPacketRecords_ != 0 ? lastPacketBytes_ / lastPacketRecords_ + 1 : 0;
  const uint64_t headroom = 4096;
  size->ExpectBytes(lastPacketRecords_ != 0 ? perRecord * (uint64_t{dataset_.currentRecordCount()} + 16) + headroom
                                            : lastPacketBytes_ + headroom);
  size->Release();
}

// --- What a save writes ------------------------------------------------------
//
// A saved packet must load again. A change log names records by number, and
// a load numbers the rows of each level in the order they arrive; detail
// rows arrive under their master rows, so their numbers can differ from the
// slots they have here, and detail rows under masters that are not written
// do not arrive at all. The plan numbers the rows each level writes, in
// packet order, and keeps of each log only the entries whose records are
// written, under their new numbers. A level whose log keeps nothing is saved
// as a level without a log.

void DatasetSaver::PlanSave() {
  std::vector<uint32_t> written;
  PlanLevel({0}, false, &written);
}

// `links`: the link values of the master rows written, in packet order (one
// 0 with `linked` false for the top level). *written receives this level's
// records in packet order.
void DatasetSaver::PlanLevel(const std::vector<uint32_t>& links, bool linked, std::vector<uint32_t>* written) {
  const bool hasLog =
      !dataset_.settings().rowsOnly && !dataset_.isDelta() && dataset_.changeLog() && !dataset_.changeLog()->empty();
  saveWithLog_ = hasLog;
  written->clear();
  // A top level without a log or details needs no numbers: nothing names
  // its rows, and the phone book's saves stay one walk over the records.
  if (!hasLog && !linked && dataset_.detailLinks().empty()) return;
  ChooseLevelRows(links, linked, written);
  if (hasLog) {
    NumberWrittenRecords(*written);
    TranslateLog();
    if (savedLog_.empty()) {
      // Nothing of the log survives: the level goes out as one without a
      // log, current records only.
      saveWithLog_ = false;
      ChooseLevelRows(links, linked, written);
    }
  }
  if (!saveWithLog_) NumberWrittenRecords(*written);

  for (const DetailLink& detail : dataset_.detailLinks()) {
    std::vector<uint32_t> detailLinks;
    for (uint32_t record : *written) {
      const uint32_t link = LoadU32(dataset_.storage().Value(record, detail.fieldNumber));
      if (dataset_.storage().NullFlags(record)[detail.fieldNumber - 1] != NF_VALUE) continue;
      if ((link & kUndeliveredDetails) == 0) detailLinks.push_back(link);
    }
    std::vector<uint32_t> detailWritten;
    detail.dataset->saver().PlanLevel(detailLinks, true, &detailWritten);
  }
}

void DatasetSaver::ChooseLevelRows(const std::vector<uint32_t>& links, bool linked,
                                   std::vector<uint32_t>* written) const {
  written->clear();
  for (uint32_t link : links) {
    std::vector<uint32_t> records = ChooseRows(link, linked);
    written->insert(written->end(), records.begin(), records.end());
  }
}

void DatasetSaver::NumberWrittenRecords(const std::vector<uint32_t>& written) {
  saveNumbers_.assign(dataset_.nextRecordNumber(), 0);
  uint32_t number = 0;
  for (uint32_t record : written) saveNumbers_[record] = ++number;
}

uint32_t DatasetSaver::SavedNumber(uint32_t record) const {
  return record < saveNumbers_.size() ? saveNumbers_[record] : 0;
}

void DatasetSaver::TranslateLog() {
  savedLog_.clear();
  for (const ChangeEntry& entry : dataset_.changeLog()->entries()) {
    ChangeEntry saved = entry;
    saved.record = SavedNumber(entry.record);
    if (saved.record == 0) continue;
    if (entry.kind == CHANGE_MODIFY) {
      saved.previous = SavedNumber(entry.previous);
      if (saved.previous == 0) continue;
    }
    savedLog_.push_back(saved);
  }
}

void DatasetSaver::ForgetSavePlan() {
  saveWithLog_ = false;
  saveNumbers_.clear();
  saveNumbers_.shrink_to_fit();
  savedLog_.clear();
  savedLog_.shrink_to_fit();
  for (const DetailLink& detail : dataset_.detailLinks()) detail.dataset->saver().ForgetSavePlan();
}

// True when field `fieldNumber` goes into the packet under the same number:
// it and every field before it are written.
bool DatasetSaver::KeepsFieldNumber(uint32_t fieldNumber) const {
  if (fieldNumber == 0 || fieldNumber > dataset_.fieldCount()) return false;
  for (uint32_t number = 1; number <= fieldNumber; ++number) {
    const FieldDescriptor& field = dataset_.fields()[number - 1];
    if (field.Calculated == 2 && (field.FieldAttributes & FA_LINK) == 0) return false;
    if (number == dataset_.linkField() && !LinkFieldWritten()) return false;
  }
  return true;
}

DSResult DatasetSaver::WriteFieldDescriptions(IPacketWriter* writer) {
  for (const FieldDescriptor& field : CollapseArrays(dataset_.fields())) {
    const bool link = (field.FieldAttributes & FA_LINK) != 0;
    if (field.Calculated == 2 && !link) continue;
    if (field.FieldNumber == dataset_.linkField() && dataset_.linkField() != 0 && !LinkFieldWritten()) continue;

    uint32_t units = WidthOf(field);
    const DetailLink* detail = nullptr;
    if (field.FieldType == FT_NESTED_TABLE) {
      for (const DetailLink& candidate : dataset_.detailLinks()) {
        if (candidate.fieldNumber == field.FieldNumber) detail = &candidate;
      }
      if (detail == nullptr) return ERR_NOT_APPLICABLE;
      units = detail->dataset->saver().DescribedFieldCount();
    }
    // XML names fixed and variable bytes alike and tells them apart by
    // subtype when they are read; a field that would come back as another
    // type is refused rather than saved as a file that loads differently.
    if (dataset_.packetMode() != 0 && (field.FieldType == FT_BYTES || field.FieldType == FT_VARBYTES)) {
      FieldDescriptor reloaded = field;
      reloaded.FieldType = FT_VARBYTES;
      RetypeVarBytes(reloaded, dataset_.packetMode());
      if (reloaded.FieldType != field.FieldType) return ERR_XML_FIELD_TYPE;
    }
    PacketFieldDesc desc{};
    std::memcpy(desc.FieldName, field.FieldName, kPacketFieldNameSize - 1);
    DSResult result = PacketTypeWordFor(field.FieldType, field.FieldLength, units, &desc.TypeWord);
    if (result != DS_OK) return result;
    desc.FieldFlags = static_cast<uint16_t>(field.FieldAttributes);
    result = writer->WriteFieldDesc(&desc);
    if (result != DS_OK) return result;

    if (const char* subtype = SubtypeName(field.FieldSubType)) {
      // The name with its terminating zero, behind a 2-byte length.
      const uint16_t length = static_cast<uint16_t>(std::strlen(subtype) + 1);
      std::vector<uint8_t> value(2 + length);
      StoreU16(value.data(), length);
      std::memcpy(value.data() + 2, subtype, length);
      result =
          writer->WriteAttribute(0, "SUBTYPE", kLongStringTypeWord, static_cast<uint32_t>(value.size()), value.data());
      if (result != DS_OK) return result;
    }
    if (field.Units2 != 0 && !IsGroupOrArray(field) && field.FieldType != FT_NESTED_TABLE) {
      result = WriteU16(writer, "DECIMALS", field.Units2);
      if (result != DS_OK) return result;
    }
    if (CarriesWidth(field.FieldType) && WidthOf(field) != 0) {
      result = WriteU16(writer, "WIDTH", WidthOf(field));
      if (result != DS_OK) return result;
    }
    if (field.Calculated != 0 && !link) {
      result = WriteU16(writer, "CALCULATED", 1);
      if (result != DS_OK) return result;
    }
    for (const StoredAttribute& attribute : dataset_.attributes().entries()) {
      if (attribute.fieldNumber != field.FieldNumber) continue;
      result = WriteStoredAttribute(writer, 0, attribute);
      if (result != DS_OK) return result;
    }
    if (detail != nullptr) {
      result = detail->dataset->saver().WriteFieldDescriptions(writer);
      if (result == DS_OK) result = detail->dataset->saver().WriteDatasetAttributes(writer, true);
      if (result != DS_OK) return result;
    }
  }
  return DS_OK;
}

DSResult DatasetSaver::WriteDatasetAttributes(IPacketWriter* writer, bool detailLevel) {
  DSResult result = DS_OK;
  if (!dataset_.isDelta() && dataset_.defaultOrder() != nullptr && dataset_.defaultOrderRedefined() &&
      dataset_.defaultOrder()->HasKey() && KeysKeepTheirNumbers(dataset_.defaultOrder()->descriptor())) {
    const IndexDescriptor& order = dataset_.defaultOrder()->descriptor();
    std::vector<uint16_t> marked, plain;
    for (uint32_t i = 0; i < order.KeyFieldCount && i < kMaxKeyFields; ++i) {
      const uint16_t number = static_cast<uint16_t>(order.KeyFields[i] & 0x3FFF);
      plain.push_back(number);
      marked.push_back(
          static_cast<uint16_t>(number | (order.Descending[i] ? 0x8000 : 0) | (order.CaseInsensitive[i] ? 0x4000 : 0)));
    }
    std::vector<uint8_t> value = ArrayValue(marked);
    result = writer->WriteAttribute(1, "DEFAULT_ORDER", kU16ArrayTypeWord, static_cast<uint32_t>(value.size()),
                                    value.data());
    if (result == DS_OK && order.Unique != 0) {
      value = ArrayValue(plain);
      result = writer->WriteAttribute(1, order.Unique == 2 ? "PRIMARY_KEY" : "UNIQUE_KEY", kU16ArrayTypeWord,
                                      static_cast<uint32_t>(value.size()), value.data());
    }
    if (result != DS_OK) return result;
  }
  if (saveWithLog_) {
    std::vector<uint32_t> numbers;
    for (const ChangeEntry& entry : savedLog_) {
      numbers.insert(numbers.end(), {entry.record, entry.previous, entry.kind});
    }
    std::vector<uint8_t> value = ArrayValue(numbers);
    result =
        writer->WriteAttribute(1, "CHANGE_LOG", kU32ArrayTypeWord, static_cast<uint32_t>(value.size()), value.data());
    if (result != DS_OK) return result;
  }
  if (!dataset_.isDelta() && dataset_.autoIncField() != 0) {
    const int32_t next = static_cast<int32_t>(dataset_.nextAutoIncValue());
    result = writer->WriteAttribute(1, "AUTOINCVALUE", kI32TypeWord, 4, &next);
    if (result != DS_OK) return result;
  }
  if (!dataset_.isDelta()) {
    for (const DetailLink& detail : dataset_.detailLinks()) {
      if (detail.linkCount == 0 || !LinksKeepTheirNumbers(detail)) continue;
      std::vector<int16_t> numbers{static_cast<int16_t>(detail.fieldNumber)};
      for (uint32_t i = 0; i < detail.linkCount; ++i) numbers.push_back(static_cast<int16_t>(detail.masterFields[i]));
      for (uint32_t i = 0; i < detail.linkCount; ++i) numbers.push_back(static_cast<int16_t>(detail.detailFields[i]));
      std::vector<uint8_t> value = ArrayValue(numbers);
      result = writer->WriteAttribute(1, "MD_FIELDLINKS", kI16ArrayTypeWord, static_cast<uint32_t>(value.size()),
                                      value.data());
      if (result != DS_OK) return result;
    }
  }
  bool wroteStored = false;
  for (const StoredAttribute& attribute : dataset_.attributes().entries()) {
    if (attribute.fieldNumber != 0) continue;
    result = WriteStoredAttribute(writer, 1, attribute);
    if (result != DS_OK) return result;
    wroteStored = true;
  }
  if (detailLevel || !wroteStored) return writer->WriteAttribute(1, nullptr, 0, 0, nullptr);
  return DS_OK;
}

// The records of this level a save writes, in packet order: with `linked`,
// only those whose link field holds `link` (the detail rows of one master).
// With a log every stored version goes, in storage order; without one the
// current records, in the default order.
std::vector<uint32_t> DatasetSaver::ChooseRows(uint32_t link, bool linked) const {
  // A delta's rows are its changes: they always go out with their states.
  const bool withStates = saveWithLog_ || dataset_.isDelta();
  std::vector<uint32_t> records;
  auto consider = [&](uint32_t record) {
    const uint8_t state = dataset_.storage().State(record);
    if (dataset_.isDelta() && (state & RS_DISCARDED) != 0) return;
    // Without states only current records go: a record deleted while
    // logging was off must not come back on the next load.
    if (!withStates && !IsCurrentState(state)) return;
    if (linked) {
      if (LoadU32(dataset_.storage().Value(record, dataset_.linkField())) != link) return;
    }
    records.push_back(record);
  };
  if (!withStates && dataset_.defaultOrder() != nullptr && dataset_.defaultOrder()->count() > 0) {
    for (uint32_t position = 1; position <= dataset_.defaultOrder()->count(); ++position) {
      consider(dataset_.defaultOrder()->RecordAt(position));
    }
  } else {
    for (uint32_t record = 1; record < dataset_.nextRecordNumber(); ++record) consider(record);
  }
  return records;
}

DSResult DatasetSaver::WriteRows(IPacketWriter* writer, uint32_t link, bool linked) {
  const std::vector<uint32_t> records = ChooseRows(link, linked);
  if (linked) {
    const uint32_t count = static_cast<uint32_t>(records.size());
    DSResult result = writer->PutValue(VS_VALUE, 4, &count);
    if (result != DS_OK) return result;
  }
  // A level without nested rows goes out a row per call where the writer
  // takes whole rows.
  Ref<IPacketRowWriter> rowWriter;
  const bool nested = std::any_of(dataset_.fields().begin(), dataset_.fields().end(),
                                  [](const FieldDescriptor& field) { return field.FieldType == FT_NESTED_TABLE; });
  if (!nested) {
    void* object = nullptr;
    if (writer->QueryInterface(IID_IPacketRowWriter, &object) == DS_OK) {
      rowWriter = Ref<IPacketRowWriter>(static_cast<IPacketRowWriter*>(object));
    }
  }
  for (uint32_t record : records) {
    DSResult result = WriteRow(writer, rowWriter.get(), record, saveWithLog_ || dataset_.isDelta());
    if (result != DS_OK) return result;
  }
  return DS_OK;
}

// The row's values are described first and put together: through
// `rowWriter` in one call when given, else value by value, a nested table's
// rows in their place.
DSResult DatasetSaver::WriteRow(IPacketWriter* writer, IPacketRowWriter* rowWriter, uint32_t record, bool withLog) {
  const uint8_t status = withLog ? dataset_.storage().State(record) : 0;
  bool statusPut = false;
  rowValues_.clear();
  rowScratch_.resize(dataset_.fields().size());
  DSResult result = DS_OK;
  for (const FieldDescriptor& field : dataset_.fields()) {
    if (field.FieldNumber == dataset_.linkField() && dataset_.linkField() != 0) {
      if (!LinkFieldWritten()) continue;
      // The number the record has in this packet, which its log entries use.
      const uint32_t number = SavedNumber(record);
      uint8_t* scratch = rowScratch_[field.FieldNumber - 1].data();
      StoreU32(scratch, number);
      rowValues_.push_back({VS_VALUE, 4, scratch});
    } else if (field.Calculated == 2 && (field.FieldAttributes & FA_LINK) == 0) {
      continue;
    } else if (field.FieldType == FT_NESTED_TABLE) {
      result = CheckXmlState(field, status, dataset_.storage().NullFlags(record)[field.FieldNumber - 1]);
      if (result != DS_OK) return result;
      // Everything before the nested rows goes first.
      result = PutRowValues(writer, statusPut ? nullptr : &status);
      statusPut = true;
      if (result == DS_OK) result = WriteNestedRows(writer, field, record);
      if (result != DS_OK) return result;
    } else {
      // Described in place: a copy of a value just written costs a stall.
      result = DescribeValue(field, record, withLog, &rowValues_.emplace_back());
      if (result == DS_OK) result = CheckXmlState(field, status, rowValues_.back().kind);
      if (result != DS_OK) return result;
    }
  }
  if (rowWriter != nullptr && !statusPut) {
    return rowWriter->PutRow(status, static_cast<uint32_t>(rowValues_.size()), rowValues_.data());
  }
  return PutRowValues(writer, statusPut ? nullptr : &status);
}

// XML leaves blank and unchanged values out alike, and a reader tells them
// apart only by the field's type and the row's status. A value that would
// come back in the other state is refused rather than saved as a file that
// loads differently.
DSResult DatasetSaver::CheckXmlState(const FieldDescriptor& field, uint8_t rowStatus, uint32_t kind) const {
  if (dataset_.packetMode() == 0 || kind == VS_VALUE) return DS_OK;
  const uint32_t loaded =
      DatasetLoader::KeepsUnchangedInXml(field.FieldType, rowStatus, dataset_.isDelta()) ? VS_UNCHANGED : VS_BLANK;
  return kind == loaded ? DS_OK : ERR_XML_NULL_STATE;
}

// Puts the values described so far, after the status when `status` is
// given, and forgets them.
DSResult DatasetSaver::PutRowValues(IPacketWriter* writer, const uint8_t* status) {
  DSResult result = status != nullptr ? writer->PutValue(VS_VALUE, 1, status) : DS_OK;
  for (const PacketValue& value : rowValues_) {
    if (result != DS_OK) break;
    result = writer->PutValue(value.kind, value.length, value.value);
  }
  rowValues_.clear();
  return result;
}

DSResult DatasetSaver::WriteNestedRows(IPacketWriter* writer, const FieldDescriptor& field, uint32_t record) {
  if (dataset_.storage().NullFlags(record)[field.FieldNumber - 1] != NF_VALUE) {
    return writer->PutValue(dataset_.storage().NullFlags(record)[field.FieldNumber - 1], 0, nullptr);
  }
  const uint32_t link = LoadU32(dataset_.storage().Value(record, field.FieldNumber));
  if ((link & kUndeliveredDetails) != 0) {
    if (dataset_.packetMode() != 0) return ERR_XML_DELAYED_FETCH;
    return writer->PutValue(VS_VALUE, 4, &kUndeliveredDetails);
  }
  for (const DetailLink& detail : dataset_.detailLinks()) {
    if (detail.fieldNumber == field.FieldNumber) return detail.dataset->saver().WriteRows(writer, link, true);
  }
  return ERR_NOT_APPLICABLE;
}

// One stored value as the writer takes it. The bytes stay where they are
// stored, or, for a value recoded on the way out, in the row's scratch.
DSResult DatasetSaver::DescribeValue(const FieldDescriptor& field, uint32_t record, bool withLog, PacketValue* out) {
  static const uint8_t kNoBytes = 0;
  const uint8_t flag = dataset_.storage().NullFlags(record)[field.FieldNumber - 1];
  if (flag != NF_VALUE) {
    *out = {flag, 0, nullptr};
    return DS_OK;
  }
  const uint8_t* value = dataset_.storage().Value(record, field.FieldNumber);
  const bool xml = dataset_.packetMode() != 0;

  switch (field.FieldType) {
    case FT_GROUP:
    case FT_ARRAY:
      *out = {VS_VALUE, 0, &kNoBytes};
      return DS_OK;
    case FT_STRING: {
      const size_t length = strnlen(reinterpret_cast<const char*>(value), field.FieldLength - 1);
      // An empty string that is not blank travels as its one zero byte.
      *out = {VS_VALUE, length == 0 ? 1 : static_cast<uint32_t>(length), value};
      return DS_OK;
    }
    case FT_VARBYTES:
    case FT_WIDE_STRING: {
      const uint16_t length = static_cast<uint16_t>(std::min<uint32_t>(LoadU16(value), field.Units1));
      *out = length == 0 ? PacketValue{VS_BLANK, 0, nullptr} : PacketValue{VS_VALUE, length, value + 2};
      return DS_OK;
    }
    case FT_BLOB: {
      const uint32_t handle = LoadU32(value);
      if ((handle & 0x80000000) != 0) {  // not delivered
        if (xml) return ERR_XML_DELAYED_FETCH;
        *out = dataset_.isDelta() ? PacketValue{VS_UNCHANGED, 0, nullptr} : PacketValue{VS_VALUE, handle, &kNoBytes};
        return DS_OK;
      }
      if (withLog && (dataset_.storage().State(record) & RS_MODIFIED) != 0) {
        const uint32_t earlier = dataset_.PreviousVersion(record);
        const uint32_t earlierHandle = earlier != 0 ? LoadU32(dataset_.storage().Value(earlier, field.FieldNumber)) : 0;
        if (earlier != 0 && earlierHandle == handle) {
          *out = {VS_UNCHANGED, 0, nullptr};
          return DS_OK;
        }
      }
      const std::vector<uint8_t>* blob = dataset_.blobs() ? dataset_.blobs()->Get(handle) : nullptr;
      if (blob == nullptr) return ERR_BAD_BLOB_HANDLE;
      *out = blob->empty() ? PacketValue{VS_BLANK, 0, nullptr}
                           : PacketValue{VS_VALUE, static_cast<uint32_t>(blob->size()), blob->data()};
      return DS_OK;
    }
    case FT_BCD:
    case FT_FMT_BCD: {
      // Packets carry 18 bytes: 32 digits at most.
      uint8_t* packed = rowScratch_[field.FieldNumber - 1].data();
      std::memset(packed, 0, kValueScratchBytes);
      const uint32_t digits = BcdFieldPrecision(field);
      if (digits > kBcdValueDigits) {
        const uint32_t scale = std::min<uint32_t>(BcdScale(value), kBcdValueDigits);
        DSResult result = NormaliseBcd(value, kBcdValueDigits, scale, packed);
        if (result != DS_OK) return result;
      } else {
        std::memcpy(packed, value, std::min<uint32_t>(field.FieldLength, kValueScratchBytes));
      }
      *out = {VS_VALUE, 18, packed};
      return DS_OK;
    }
    default:
      *out = {VS_VALUE, field.FieldLength, value};
      return DS_OK;
  }
}

bool DatasetSaver::KeysKeepTheirNumbers(const IndexDescriptor& order) const {
  for (uint32_t i = 0; i < order.KeyFieldCount && i < kMaxKeyFields; ++i) {
    if (!KeepsFieldNumber(order.KeyFields[i] & 0x3FFF)) return false;
  }
  return true;
}

bool DatasetSaver::LinksKeepTheirNumbers(const DetailLink& detail) const {
  if (!KeepsFieldNumber(detail.fieldNumber)) return false;
  for (uint32_t i = 0; i < detail.linkCount; ++i) {
    if (!KeepsFieldNumber(detail.masterFields[i]) ||
        !detail.dataset->saver().KeepsFieldNumber(detail.detailFields[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace ds
