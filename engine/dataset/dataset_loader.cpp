// Loading a dataset from data packets (dataset_loader.h).
#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocation_failure.h"
#include "base/unaligned.h"
#include "dataset/dataset_loader.h"
#include "dataset/dsbase.h"
#include "dataset/type_mapping.h"
#include "index/dsidx.h"
#include "packet/packet_interfaces.h"

namespace ds {

namespace {

using Guard = std::lock_guard<OwnedMutex>;

constexpr size_t kMaxFixedValue = 65536;  // every value but a blob fits in this

// Row count of a binary packet's header; -1 when the bytes do not say. The
// count is only a claim: room for the rows is sized by what the bytes can hold.
int64_t PacketRowCount(const ByteArray& packet) {
  if (packet.size() < kHeaderSize) return -1;
  const uint32_t magic = LoadU32(packet.data());
  if (magic != kPacketMagic && magic != kOldPacketMagic) return -1;
  return LoadU32(packet.data() + kRecordCountOffset);
}

// Record storage one LoadPacket call may build: the dataset's own limit, or
// the larger of 256 MiB and 64 bytes per packet byte. Fixed-width records
// make a blank row cost a whole record; a real phone book needs at most
// about 62 bytes of storage per byte of its file.
constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kMinimumLoadLimit = 256 * kMiB;
constexpr uint64_t kLoadBytesPerPacketByte = 64;

uint64_t LoadLimit(uint32_t limitMiB, size_t packetSize) {
  if (limitMiB != 0) return limitMiB * kMiB;
  return std::max(kMinimumLoadLimit, kLoadBytesPerPacketByte * packetSize);
}

// Bytes of the packet the reader has not read yet; the most there could be
// when the reader cannot tell.
uint64_t BytesLeft(IPacketReader* reader) {
  void* object = nullptr;
  if (reader->QueryInterface(IID_IPacketReadProgress, &object) != DS_OK) return UINT64_MAX;
  auto* progress = static_cast<IPacketReadProgress*>(object);
  const uint64_t left = progress->BytesLeft();
  progress->Release();
  return left;
}

// What the reader holds beside the packet (a decoded copy of the document),
// and setting the most it may hold.
IPacketReadProgress* ReadProgress(IPacketReader* reader) {
  void* object = nullptr;
  if (reader->QueryInterface(IID_IPacketReadProgress, &object) != DS_OK) return nullptr;
  return static_cast<IPacketReadProgress*>(object);
}

uint64_t HeldBytes(IPacketReader* reader) {
  IPacketReadProgress* progress = ReadProgress(reader);
  if (progress == nullptr) return 0;
  const uint64_t held = progress->HeldBytes();
  progress->Release();
  return held;
}

void LimitHeldBytes(IPacketReader* reader, uint64_t bytes) {
  if (IPacketReadProgress* progress = ReadProgress(reader)) {
    progress->LimitHeldBytes(bytes);
    progress->Release();
  }
}

bool HasMetadata(const ByteArray& packet) {
  if (packet.size() < kHeaderSize) return true;  // not binary: the reader decides
  const uint32_t magic = LoadU32(packet.data());
  if (magic != kPacketMagic && magic != kOldPacketMagic) return true;
  return (LoadU32(packet.data() + kFlagsOffset) & kPacketHasMetadata) != 0;
}

// Numbers of the defined fields in the expanded list (the first element of
// an array stands for every element).
class DefinedToExpanded {
 public:
  explicit DefinedToExpanded(const std::vector<FieldDescriptor>& defined) : defined_(defined) {
    numbers_.assign(defined.size(), 0);
    while (position_ < defined_.size()) Walk(0);
  }
  uint32_t operator[](size_t definedIndex) const { return numbers_[definedIndex]; }

 private:
  // Numbers one descriptor with everything under it; returns the expanded
  // count it takes.
  uint32_t Walk(int depth) {
    if (position_ >= defined_.size() || depth > 64) return 0;
    const FieldDescriptor& field = defined_[position_];
    numbers_[position_++] = ++next_;
    if (field.FieldType == FT_GROUP) {
      uint32_t count = 1;
      for (uint32_t i = 0; i < field.Units1 && position_ < defined_.size(); ++i) count += Walk(depth + 1);
      return count;
    }
    if (field.FieldType == FT_ARRAY && field.Units1 > 0) {
      const uint32_t block = Walk(depth + 1);
      next_ += block * (field.Units1 - 1);
      return 1 + block * field.Units1;
    }
    return 1;
  }

  const std::vector<FieldDescriptor>& defined_;
  std::vector<uint32_t> numbers_;
  size_t position_ = 0;
  uint32_t next_ = 0;
};

}  // namespace

DSResult DSBASE::LoadPacket(const ByteArray* packet, bool final) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    Guard guard(lock_);
    return loader_.Load(packet, final);
  });
}

DSResult DatasetLoader::Load(const ByteArray* packet, bool final) {
  if (packet == nullptr) final = true;
  dataset_.loadMessage_.clear();

  if (dataset_.state_ == STATE_EMPTY) {
    if (packet == nullptr) return ERR_PACKET_MISMATCH;
    DSResult result = FirstLoad(*packet);
    if (result != DS_OK) return result;
    dataset_.saver_.NotePacketSize(packet->size(), dataset_.currentCount_);
    if (final) EndLoad();
    return DS_OK;
  }
  if (dataset_.state_ != STATE_LOADING || !activeReader_) return ERR_NOT_PARTIAL;

  if (packet != nullptr) {
    LimitHeldBytes(activeReader_.get(), LoadLimit(dataset_.settings_.loadLimitMiB, packet->size()));
    DSResult result = activeReader_->AttachRows(packet);
    if (result != DS_OK) {
      dataset_.KeepLoadMessage(activeReader_.get(), result);
      return result;
    }
    result = AppendRows(*packet);
    if (result != DS_OK) return result;
  }
  if (final) EndLoad();
  return DS_OK;
}

// Rows of a further packet. A packet that fails half-way is taken back
// whole; the rows of earlier packets stay.
DSResult DatasetLoader::AppendRows(const ByteArray& packet) {
  const RowMark mark = MarkRows();
  StorageBudget budget{LoadLimit(dataset_.settings_.loadLimitMiB, packet.size())};
  if (!budget.Take(HeldBytes(activeReader_.get()))) return ERR_NO_MEMORY;
  ChargeStorageTo(&budget);
  DSResult result = LoadRows(activeReader_.get(), PacketRowCount(packet), true, 0);
  ChargeStorageTo(nullptr);
  if (result != DS_OK) DropRowsAfter(mark);
  return result;
}

// A refusal of the reader's with a text of its own (which names what it
// refused) is kept for GetErrorText.
void DSBASE::KeepLoadMessage(IPacketReader* reader, DSResult result) {
  char text[kErrorTextSize] = {};
  const char* usual = MessageForCode(ResultCode(result));
  if (reader->GetErrorText(result, text) == DS_OK && text[0] != '\0' &&
      (usual == nullptr || std::strcmp(text, usual) != 0)) {
    loadMessage_ = text;
    loadMessageCode_ = result;
  }
}

// Ends a load: the dataset is ready and the reader is kept for later packets.
void DatasetLoader::EndLoad() {
  dataset_.state_ = STATE_READY;
  parkedReader_ = std::move(activeReader_);
}

DSResult DatasetLoader::FirstLoad(const ByteArray& packet) {
  dataset_.ClearStructure();
  Ref<IPacketReader> reader;
  DSResult result = CreatePacketReader(&reader);
  if (result != DS_OK) return result;
  dataset_.state_ = STATE_LOADING;

  const uint32_t packetMode = dataset_.packetMode_;
  const bool loggingOff = dataset_.loggingOff_;
  auto fail = [&](DSResult code) {
    dataset_.ClearStructure();
    dataset_.packetMode_ = packetMode;
    dataset_.loggingOff_ = loggingOff;
    return code;
  };
  // One budget pays for everything the load builds: the decoded copy of a
  // document, record storage, text, blobs and the indexes.
  StorageBudget budget{LoadLimit(dataset_.settings_.loadLimitMiB, packet.size())};
  LimitHeldBytes(reader.get(), budget.bytesLeft);
  result = reader->OpenPacket(&packet);
  if (result != DS_OK) {
    fail(result);
    dataset_.KeepLoadMessage(reader.get(), result);
    return result;
  }
  if (!budget.Take(HeldBytes(reader.get()))) return fail(ERR_NO_MEMORY);
  if (!HasMetadata(packet)) return fail(ERR_NO_METADATA);
  dataset_.packetMode_ = reader->GetModeFlags() != 0 ? kModeXml : kModeBinary;

  result = LoadLevelMetadata(reader.get(), 0);
  if (result != DS_OK) return fail(result);

  ChargeStorageTo(&budget);
  result = LoadRows(reader.get(), PacketRowCount(packet), false, 0);
  if (result == DS_OK) result = CheckLoadedLog();
  if (result == DS_OK) result = RebuildIndexesAfterLoad();
  ChargeStorageTo(nullptr);
  if (result != DS_OK) return fail(result);

  if (!dataset_.isDelta_ && !dataset_.log_) {
    dataset_.log_.reset(new (std::nothrow) ChangeLog());
    if (!dataset_.log_) return fail(ERR_NO_MEMORY);
  }
  activeReader_ = std::move(reader);
  return DS_OK;
}

// Reads the attribute list the reader is at, one attribute per call; *more is
// false at its end.
DSResult DatasetLoader::ReadAttributeList(IPacketReader* reader, std::string* name, uint32_t* typeWord,
                                          std::vector<uint8_t>* value, bool* more) {
  uint32_t length = 0;
  DSResult result = reader->GetAttributeLength(&length);
  if (result == ERR_AT_END) {
    *more = false;
    return DS_OK;
  }
  if (result != DS_OK) return result;
  *more = true;
  result = NoMemoryOnAllocationFailure([&] {
    value->resize(std::max<uint32_t>(length, 1));
    return DS_OK;
  });
  if (result != DS_OK) return result;
  char text[kAttributeNameSize] = {};
  uint32_t size = static_cast<uint32_t>(value->size());
  result = reader->GetNextAttribute(text, typeWord, &size, value->data());
  if (result != DS_OK) return result;
  value->resize(size);
  *name = text;
  return DS_OK;
}

// One level of metadata: its field descriptions with their attributes (and
// nested levels, each becoming a detail dataset), then its level attributes.
// Builds this dataset's structure from them.
DSResult DatasetLoader::LoadLevelMetadata(IPacketReader* reader, int depth) {
  if (depth >= kMaxPacketLevels) return ERR_NOT_APPLICABLE;
  DSResult result = NoMemoryOnAllocationFailure([&] {
    std::vector<FieldDescriptor> defined;
    DSResult rc = ReadFieldDescriptions(reader, depth, &defined);
    if (rc != DS_OK) return rc;
    if (defined.empty()) return ERR_PACKET_MISMATCH;
    rc = ExpandArrays(defined, &dataset_.fields_);
    if (rc != DS_OK) return rc;
    describedFieldCount_ = dataset_.fieldCount();
    rc = dataset_.BuildStructure();
    if (rc == DS_OK) rc = StorePendingFieldAttributes(defined);
    if (rc == DS_OK) rc = LoadLevelAttributes(reader);
    return rc;
  });
  if (result != DS_OK) return result;
  if (dataset_.isDelta_) {
    for (DetailLink& detail : dataset_.links_) {
      detail.dataset->isDelta_ = true;
      detail.dataset->loggingOff_ = true;
    }
  }
  return DS_OK;
}

// The field descriptions of one level, each with its attributes; a nested
// table's level is loaded into a detail dataset of its own. Attributes kept
// for storing wait in pendingAttributes_, by the field's place in *defined.
DSResult DatasetLoader::ReadFieldDescriptions(IPacketReader* reader, int depth, std::vector<FieldDescriptor>* defined) {
  std::string name;
  uint32_t typeWord = 0;
  std::vector<uint8_t> value;
  bool more = false;
  for (;;) {
    PacketFieldDesc desc{};
    DSResult result = reader->GetNextField(&desc);
    if (result == ERR_AT_END) return DS_OK;
    if (result != DS_OK) return result;

    FieldDescriptor field{};
    std::memcpy(field.FieldName, desc.FieldName, kFieldNameSize - 1);
    result = EngineFieldTypeFor(desc.TypeWord, &field.FieldType);
    if (result != DS_OK) return result;
    const uint32_t size = TypeSize(desc.TypeWord);
    if (field.FieldType == FT_GROUP || field.FieldType == FT_ARRAY) {
      field.Units1 = size;
    } else if (field.FieldType == FT_NESTED_TABLE) {
      field.Units1 = size;
      field.FieldLength = 4;
    } else {
      field.FieldLength = IsVariable(desc.TypeWord) ? 0 : size;
    }
    field.FieldAttributes = desc.FieldFlags;

    for (;;) {
      result = ReadAttributeList(reader, &name, &typeWord, &value, &more);
      if (result != DS_OK) return result;
      if (!more) break;
      if (value.empty()) continue;  // a value of length 0 is skipped
      bool store = false;
      uint32_t flags = 0;
      result = dataset_.ApplyFieldAttribute(&field, name.c_str(), typeWord, static_cast<uint32_t>(value.size()),
                                            value.data(), &store, &flags);
      if (result != DS_OK) return result;
      if (store) pendingAttributes_.push_back({static_cast<uint32_t>(defined->size()), name, typeWord, value, flags});
    }

    if (field.FieldType == FT_NESTED_TABLE) {
      Ref<DSBASE> detail = DSBASE::Create();
      if (!detail) return ERR_NO_MEMORY;
      detail->packetMode_ = dataset_.packetMode_;
      detail->state_ = STATE_LOADING;
      {
        // Built under its own lock, taken after the master's as always.
        Guard detailGuard(detail->lock_);
        result = detail->loader_.LoadLevelMetadata(reader, depth + 1);
      }
      if (result != DS_OK) return result;
      dataset_.links_.Add(DetailLink{std::move(detail)});
      field.Units1 = 1;
      field.Units2 = 0;
    }
    defined->push_back(field);
  }
}

// Field attributes kept while the fields were read, now stored under their
// numbers in the expanded list.
DSResult DatasetLoader::StorePendingFieldAttributes(const std::vector<FieldDescriptor>& defined) {
  DefinedToExpanded numbers(defined);
  for (const PendingAttribute& pending : pendingAttributes_) {
    DSResult result =
        dataset_.StoreAttribute(numbers[pending.definedIndex], pending.name.c_str(), pending.typeWord,
                                static_cast<uint32_t>(pending.value.size()), pending.value.data(), pending.flags);
    if (result != DS_OK) return result;
  }
  pendingAttributes_.clear();
  return DS_OK;
}

// The attributes of the level itself, after its field descriptions.
DSResult DatasetLoader::LoadLevelAttributes(IPacketReader* reader) {
  std::string name;
  uint32_t typeWord = 0;
  std::vector<uint8_t> value;
  bool more = false;
  for (;;) {
    DSResult result = ReadAttributeList(reader, &name, &typeWord, &value, &more);
    if (result != DS_OK) return result;
    if (!more) return DS_OK;
    if (value.empty()) continue;
    bool store = false;
    uint32_t flags = 0;
    result = dataset_.ApplyDatasetAttribute(name.c_str(), typeWord, static_cast<uint32_t>(value.size()), value.data(),
                                            &store, &flags);
    if (result != DS_OK) return result;
    if (store) {
      result =
          dataset_.StoreAttribute(0, name.c_str(), typeWord, static_cast<uint32_t>(value.size()), value.data(), flags);
      if (result != DS_OK) return result;
    }
  }
}

// First loads fill the slots directly; appended rows go through
// StoreNewRecord.
DSResult DatasetLoader::LoadRows(IPacketReader* reader, int64_t count, bool append, uint32_t link) {
  // Loaded rows are never logged, at any level; the setting comes back after.
  struct LoggingOff {
    explicit LoggingOff(bool* flag) : flag_(flag), was_(*flag) { *flag = true; }
    ~LoggingOff() { *flag_ = was_; }
    bool* flag_;
    bool was_;
  } loggingOff(&dataset_.loggingOff_);
  if (readBuffer_.size() < kMaxFixedValue) {
    if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
          readBuffer_.resize(kMaxFixedValue);
          return DS_OK;
        });
        failed != DS_OK) {
      return failed;
    }
  }
  // Room is taken up front for no more rows than the bytes left can hold,
  // whatever a count claims; past that the storage grows as rows arrive.
  int64_t reserve = count;
  if (count >= 0) reserve = static_cast<int64_t>(std::min<uint64_t>(count, BytesLeft(reader) / MinimumRowBytes()));
  DSResult result = dataset_.storage_.ReserveForLoad(dataset_.nextRecord_, reserve);
  if (result != DS_OK) return result;
  bool appended = false;
  for (int64_t row = 0; count < 0 || row < count; ++row) {
    int32_t length = 1;
    uint8_t status = 0;
    uint32_t state = 0;
    result = reader->GetNextValue(&length, &status, &state);
    if (result == ERR_AT_END) break;
    if (result != DS_OK) return result;

    const uint32_t slot = dataset_.nextRecord_;
    if (slot > dataset_.storage_.capacity()) return ERR_NO_MEMORY;  // the load's budget is spent
    // Status bits the format does not define are dropped, at every level.
    // The status is in place before the values, which look at it in XML.
    dataset_.storage_.State(slot) = status & kDefinedStateBits;
    result = LoadRowValues(reader, slot, link, append);
    if (result != DS_OK) {
      dataset_.storage_.State(slot) = 0;
      return result;
    }
    if (append && (dataset_.isDelta_ || IsCurrentState(status))) {
      uint32_t stored = 0;
      result = dataset_.StoreNewRecord(nullptr, &stored);
      if (result != DS_OK) return result;
      appended = true;
    } else {
      if (dataset_.isDelta_ || IsCurrentState(status)) ++dataset_.currentCount_;
      ++dataset_.nextRecord_;
    }
    result = dataset_.storage_.GrowAfterLoadedRow(dataset_.nextRecord_);
    if (result != DS_OK) return result;
  }
  if (dataset_.blobs_) dataset_.blobs_->Commit();
  if (appended) dataset_.NotifyListeners();
  return DS_OK;
}

uint64_t DatasetLoader::MinimumRowBytes() const {
  const uint32_t columns = std::min<uint32_t>(describedFieldCount_, dataset_.fieldCount());
  uint64_t bytes = 1 + (uint64_t(columns) + 3) / 4;
  for (uint32_t i = 0; i < columns; ++i) {
    const FieldDescriptor& field = dataset_.fields_[i];
    switch (field.FieldType) {
      case FT_GROUP:
      case FT_ARRAY:
        break;
      case FT_STRING:
      case FT_VARBYTES:
      case FT_WIDE_STRING:
        bytes += 1;  // the shortest length prefix
        break;
      case FT_BLOB:
      case FT_NESTED_TABLE:
        bytes += 4;
        break;
      case FT_BCD:
      case FT_FMT_BCD:
        bytes += kBcdValueSize;
        break;
      default:
        bytes += field.FieldLength;
        break;
    }
  }
  return bytes;
}

void DatasetLoader::ChargeStorageTo(StorageBudget* budget) {
  dataset_.storage_.setBudget(budget);
  for (DetailLink& detail : dataset_.links_) detail.dataset->loader_.ChargeStorageTo(budget);
}

DatasetLoader::RowMark DatasetLoader::MarkRows() const {
  RowMark mark{dataset_.nextRecord_, dataset_.currentCount_, dataset_.links_.nextLink(), dataset_.changesMade_, {}};
  for (const DetailLink& detail : dataset_.links_) mark.details.push_back(detail.dataset->loader_.MarkRows());
  return mark;
}

// The slots after the mark go back to their zero state and the indexes are
// built again from the rows that stay, which is cheaper than taking a large
// packet's rows out one by one.
void DatasetLoader::DropRowsAfter(const RowMark& mark) {
  for (uint32_t record = mark.nextRecord; record < dataset_.nextRecord_; ++record) {
    dataset_.storage_.State(record) = 0;
    std::memset(dataset_.storage_.NullFlags(record), 0, dataset_.fieldCount());
  }
  const bool dropped = dataset_.nextRecord_ != mark.nextRecord;
  dataset_.nextRecord_ = mark.nextRecord;
  dataset_.currentCount_ = mark.currentCount;
  dataset_.links_.setNextLink(mark.nextLink);
  dataset_.changesMade_ = mark.changesMade;
  for (size_t i = 0; i < dataset_.links_.size() && i < mark.details.size(); ++i) {
    dataset_.links_[i].dataset->loader_.DropRowsAfter(mark.details[i]);
  }
  if (dropped) {
    // An order that cannot be built is left empty: the load's own failure is
    // what the caller hears.
    for (const std::unique_ptr<DSIDX>& index : dataset_.indexes_) static_cast<void>(index->Build(nullptr, nullptr));
  }
}

DSResult DatasetLoader::LoadRowValues(IPacketReader* reader, uint32_t slot, uint32_t link, bool append) {
  std::memset(dataset_.storage_.NullFlags(slot), 0, dataset_.fieldCount());
  for (const FieldDescriptor& field : dataset_.fields_) {
    if (field.FieldNumber == dataset_.links_.linkField() && dataset_.links_.linkField() != 0) {
      // The master's link number replaces whatever the packet holds.
      if (field.FieldNumber <= describedFieldCount_) {
        int32_t length = static_cast<int32_t>(readBuffer_.size());
        uint32_t state = 0;
        DSResult result = reader->GetNextValue(&length, readBuffer_.data(), &state);
        if (result != DS_OK && result != ERR_FIELD_BLANK) return result;
      }
      StoreU32(dataset_.storage_.MutableValue(slot, field.FieldNumber), link);
      continue;
    }
    if (field.FieldNumber > describedFieldCount_) {
      // Calculated fields appended after the packet's: no value travels.
      dataset_.storage_.ClearValue(slot, field.FieldNumber);
      dataset_.storage_.NullFlags(slot)[field.FieldNumber - 1] = NF_BLANK;
      continue;
    }
    DSResult result = LoadValue(reader, field, slot, append);
    if (result != DS_OK) return result;
  }
  return DS_OK;
}

// For a blob or nested table marked unchanged, the record's earlier version
// (named by its modification entry in the log) lends its value.
void DatasetLoader::TakeEarlierVersion(uint32_t fieldNumber, uint32_t slot) {
  const FieldDescriptor& field = dataset_.fields_[fieldNumber - 1];
  if (dataset_.isDelta_ || !dataset_.log_ || (field.FieldType != FT_BLOB && field.FieldType != FT_NESTED_TABLE)) return;
  const uint32_t previous = dataset_.log_->EarlierVersion(slot);
  if (previous == 0) return;
  std::memcpy(dataset_.storage_.MutableValue(slot, fieldNumber), dataset_.storage_.Value(previous, fieldNumber),
              field.FieldLength);
  dataset_.storage_.NullFlags(slot)[fieldNumber - 1] = dataset_.storage_.NullFlags(previous)[fieldNumber - 1];
}

DSResult DatasetLoader::LoadValue(IPacketReader* reader, const FieldDescriptor& field, uint32_t slot, bool append) {
  uint8_t* flags = dataset_.storage_.NullFlags(slot);
  dataset_.storage_.ClearValue(slot, field.FieldNumber);
  // Strings go through the storage, which may keep them in a heap; every
  // other value is written into its slot.
  uint8_t* stored = dataset_.storage_.HoldsText(field.FieldNumber)
                        ? nullptr
                        : dataset_.storage_.MutableValue(slot, field.FieldNumber);

  if (field.FieldType == FT_NESTED_TABLE) return LoadNestedRows(reader, field, slot, append);

  int32_t length = static_cast<int32_t>(readBuffer_.size());
  if (field.FieldType == FT_BLOB) {
    DSResult result = reader->GetValueLength(&length);
    if (result != DS_OK) return result;
    if (length > 0 && static_cast<size_t>(length) > readBuffer_.size()) {
      const DSResult allocated = NoMemoryOnAllocationFailure([&] {
        readBuffer_.resize(static_cast<size_t>(length));
        return DS_OK;
      });
      if (allocated != DS_OK) return allocated;
    }
    length = static_cast<int32_t>(readBuffer_.size());
  }
  bool present = false;
  DSResult result = ReadItem(reader, field, slot, &length, &present);
  if (result != DS_OK || !present) return result;

  const uint8_t* data = readBuffer_.data();
  switch (field.FieldType) {
    case FT_GROUP:
    case FT_ARRAY:
      break;
    case FT_BLOB: {
      if (length == 0) {  // an empty blob is blank
        ApplyNullFlag(dataset_.fields_, flags, field.FieldNumber, NF_BLANK);
        return DS_OK;
      }
      // Text read from XML may bring the terminating zero of its string form.
      if (dataset_.packetMode_ != 0 && field.FieldSubType == SUBTYPE_TEXT && length > 1 && data[length - 1] == 0)
        --length;
      uint32_t handle = static_cast<uint32_t>(length);  // negative: not delivered
      if (length > 0) {
        if (!dataset_.blobs_) return ERR_BAD_BLOB_HANDLE;
        StorageBudget* budget = dataset_.storage_.budget();
        if (budget != nullptr && !budget->Take(BlobStore::AddBytes(static_cast<uint32_t>(length)))) {
          return ERR_NO_MEMORY;
        }
        result = dataset_.blobs_->Add(data, static_cast<uint32_t>(length), &handle);
        if (result != DS_OK) return result;
      }
      StoreU32(stored, handle);
      break;
    }
    case FT_STRING: {
      const size_t chars = std::min<size_t>({static_cast<size_t>(length), field.Units1, field.FieldLength - 1});
      result = dataset_.storage_.StoreString(slot, field.FieldNumber, data, chars);
      if (result != DS_OK) return result;
      break;
    }
    case FT_VARBYTES:
    case FT_WIDE_STRING: {
      uint16_t bytes = static_cast<uint16_t>(std::min<size_t>(static_cast<size_t>(length), field.Units1));
      // A wide string keeps whole UTF-16 units: half a unit is no character
      // and no text form can carry it.
      if (field.FieldType == FT_WIDE_STRING) {
        bytes &= static_cast<uint16_t>(~1u);
        // A wide string ends at its first zero unit: zero units after the
        // text are padding, which no text form carries, so they are dropped
        // and every form of the packet holds the same value.
        while (bytes >= 2 && data[bytes - 2] == 0 && data[bytes - 1] == 0) bytes -= 2;
      }
      StoreU16(stored, bytes);
      std::memcpy(stored + 2, data, bytes);
      break;
    }
    case FT_BCD:
    case FT_FMT_BCD: {
      uint8_t wide[34] = {};  // room for the longest value the normaliser reads
      std::memcpy(wide, data, std::min<size_t>(static_cast<size_t>(length), sizeof(wide)));
      result = EncodeFieldValue(field, wide, stored);
      if (result != DS_OK) return ERR_PACKET_MISMATCH;
      break;
    }
    default:
      std::memcpy(stored, data, std::min<size_t>(static_cast<size_t>(length), field.FieldLength));
      break;
  }
  ApplyNullFlag(dataset_.fields_, flags, field.FieldNumber, NF_VALUE);
  return DS_OK;
}

bool DatasetLoader::KeepsUnchangedInXml(uint32_t fieldType, uint8_t rowStatus, bool delta) {
  const bool modified = (rowStatus & RS_MODIFIED) != 0;
  if (fieldType == FT_BLOB) return modified;
  if (fieldType == FT_BYTES) return true;
  if (fieldType == FT_NESTED_TABLE) return false;
  return delta && modified;
}

// Reads the next value of `field` into the read buffer (*length: its size
// in, the value's length out). A blank or unchanged value is settled in slot
// `slot` at once and *present is false.
DSResult DatasetLoader::ReadItem(IPacketReader* reader, const FieldDescriptor& field, uint32_t slot, int32_t* length,
                                 bool* present) {
  uint32_t state = VS_VALUE;
  DSResult result = reader->GetNextValue(length, readBuffer_.data(), &state);
  uint8_t* flags = dataset_.storage_.NullFlags(slot);
  *present = false;
  if (result == ERR_FIELD_BLANK) {
    ApplyNullFlag(dataset_.fields_, flags, field.FieldNumber, NF_BLANK);
    return DS_OK;
  }
  if (result != DS_OK) return result;
  if (state == VS_UNCHANGED && dataset_.packetMode_ != 0 &&
      !KeepsUnchangedInXml(field.FieldType, dataset_.storage_.State(slot), dataset_.isDelta_)) {
    // XML has no unchanged state of its own: an absent attribute is a blank
    // value except where a modified row needs "unchanged" to mean it.
    ApplyNullFlag(dataset_.fields_, flags, field.FieldNumber, NF_BLANK);
    return DS_OK;
  }
  if (state == VS_UNCHANGED) {
    ApplyNullFlag(dataset_.fields_, flags, field.FieldNumber, NF_UNCHANGED);
    TakeEarlierVersion(field.FieldNumber, slot);
    return DS_OK;
  }
  *present = true;
  return DS_OK;
}

// A nested-table value: the number of detail rows, which follow at once and
// go into the detail dataset under a new link number. Under an appended row
// they are appended too, so that the detail's orders hold them; a first load
// builds the orders once at its end.
DSResult DatasetLoader::LoadNestedRows(IPacketReader* reader, const FieldDescriptor& field, uint32_t slot,
                                       bool append) {
  int32_t length = static_cast<int32_t>(readBuffer_.size());
  bool present = false;
  DSResult result = ReadItem(reader, field, slot, &length, &present);
  if (result != DS_OK || !present) return result;
  uint8_t* flags = dataset_.storage_.NullFlags(slot);
  if (length != 4) return ERR_PACKET_MISMATCH;
  int32_t rows = ds::Load<int32_t>(readBuffer_.data());
  uint32_t link = dataset_.links_.TakeLink();
  if (rows < 0) {
    link |= kUndeliveredDetails;
    rows = 0;
  }
  if (rows > 0) {
    DetailLink* detail = dataset_.links_.OfField(field.FieldNumber);
    if (detail == nullptr) return ERR_PACKET_MISMATCH;
    result = detail->dataset->loader_.LoadRows(reader, rows, append, link);
    if (result != DS_OK) return result;
  }
  StoreU32(dataset_.storage_.MutableValue(slot, field.FieldNumber), link);
  ApplyNullFlag(dataset_.fields_, flags, field.FieldNumber, NF_VALUE);
  return DS_OK;
}

// A change log read from a packet may only name records the packet held.
DSResult DatasetLoader::CheckLoadedLog() const {
  if (dataset_.log_) {
    for (const ChangeEntry& entry : dataset_.log_->entries()) {
      if (entry.kind == CHANGE_DETAIL || entry.kind == CHANGE_ORDER || entry.kind == CHANGE_NONE) continue;
      if (entry.record == 0 || entry.record >= dataset_.nextRecord_) return ERR_PACKET_MISMATCH;
      if (entry.kind == CHANGE_MODIFY && (entry.previous == 0 || entry.previous >= dataset_.nextRecord_)) {
        return ERR_PACKET_MISMATCH;
      }
    }
  }
  for (const DetailLink& detail : dataset_.links_) {
    DSResult result = detail.dataset->loader_.CheckLoadedLog();
    if (result != DS_OK) return result;
  }
  return DS_OK;
}

DSResult DatasetLoader::RebuildIndexesAfterLoad() {
  if (dataset_.isDelta_ && dataset_.defaultOrder_ != nullptr && dataset_.defaultOrder_->HasKey()) {
    // A delta keeps its rows in record order.
    IndexDescriptor order{};
    std::strcpy(order.Name, kDefaultOrderName);
    if (dataset_.links_.linkField() != 0) PutKeyFieldInFront(&order, dataset_.links_.linkField());
    DSResult result = BuildWithinBudget(dataset_.defaultOrder_, &order);
    if (result != DS_OK) return result;
  }
  for (const std::unique_ptr<DSIDX>& index : dataset_.indexes_) {
    DSResult result = BuildWithinBudget(index.get(), nullptr);
    if (result != DS_OK) return result;
  }
  for (DetailLink& detail : dataset_.links_) {
    DSResult result = detail.dataset->loader_.RebuildIndexesAfterLoad();
    if (result != DS_OK) return result;
    detail.dataset->state_ = STATE_READY;
  }
  return DS_OK;
}

// Builds an index within the load's budget: what the build keeps stays
// paid for, what it frees again is given back.
DSResult DatasetLoader::BuildWithinBudget(DSIDX* index, const IndexDescriptor* descriptor) {
  StorageBudget* budget = dataset_.storage_.budget();
  const DSIDX::BuildBytes bytes = index->EstimateBuild();
  if (budget != nullptr && !budget->Take(bytes.kept + bytes.transient)) return ERR_NO_MEMORY;
  const DSResult result = index->Build(descriptor, nullptr);
  if (budget != nullptr) budget->GiveBack(bytes.transient);
  return result;
}

}  // namespace ds
