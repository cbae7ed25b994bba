// Loading a dataset from data packets: the first packet gives the structure
// (each nested level becoming a detail dataset), the attributes and the
// rows; further packets may append rows while the dataset is loading
// (PROP_PARTIAL). Rows loaded are never logged; a change log the packet
// carries is checked against the rows before the load is taken. A packet
// that fails half-way leaves the dataset empty (a first packet) or as it
// was before that packet (an appended one).
//
// Each dataset has one loader, which keeps what only loading needs: the
// packet reader of a load that may take further packets (active while it
// loads, parked after), the attributes read before their fields are laid
// out, and a buffer for one value. The loader of a master loads its details
// through their own loaders. Every call is made with the dataset's lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_array.h"
#include "base/engine_object.h"
#include "base/result_codes.h"
#include "packet/packet_interfaces.h"
#include "storage/field_descriptor.h"
#include "storage/record_storage.h"

namespace ds {

class DSBASE;
class DSIDX;
struct IndexDescriptor;

class DatasetLoader {
 public:
  explicit DatasetLoader(DSBASE& dataset) : dataset_(dataset) {}
  DatasetLoader(const DatasetLoader&) = delete;
  DatasetLoader& operator=(const DatasetLoader&) = delete;

  // Loads one packet: the first builds the dataset, later ones append rows
  // while it is loading. A null packet (or `final`) ends the load.
  [[nodiscard]] DSResult Load(const ByteArray* packet, bool final);
  // Lets a dataset loaded whole take further packets: the parked reader
  // becomes active again. False when there is none.
  bool Resume() {
    if (!parkedReader_) return false;
    activeReader_ = std::move(parkedReader_);
    return true;
  }
  // Drops the readers and the attributes waiting for their fields.
  void Forget() {
    activeReader_.reset();
    parkedReader_.reset();
    pendingAttributes_.clear();
  }
  // ERR_PACKET_MISMATCH when the loaded change log (or a detail's) names a
  // record the packet did not hold.
  [[nodiscard]] DSResult CheckLoadedLog() const;
  // Whether a value left out of an XML row loads as "unchanged" rather than
  // blank: a blob in a modified row, fixed bytes always, any other field
  // only in a modified row of a delta (a nested table left out is blank).
  // XML leaves blank and unchanged values out alike, so this is the one
  // state such a value can come back with.
  static bool KeepsUnchangedInXml(uint32_t fieldType, uint8_t rowStatus, bool delta);

 private:
  struct PendingAttribute {
    uint32_t definedIndex;  // position in the defined field list
    std::string name;
    uint32_t typeWord;
    std::vector<uint8_t> value;
    uint32_t flags;
  };
  [[nodiscard]] DSResult FirstLoad(const ByteArray& packet);
  [[nodiscard]] DSResult AppendRows(const ByteArray& packet);
  [[nodiscard]] DSResult LoadLevelMetadata(IPacketReader* reader, int depth);
  [[nodiscard]] DSResult ReadFieldDescriptions(IPacketReader* reader, int depth, std::vector<FieldDescriptor>* defined);
  [[nodiscard]] DSResult StorePendingFieldAttributes(const std::vector<FieldDescriptor>& defined);
  [[nodiscard]] DSResult LoadLevelAttributes(IPacketReader* reader);
  [[nodiscard]] DSResult ReadAttributeList(IPacketReader* reader, std::string* name, uint32_t* typeWord,
                                           std::vector<uint8_t>* value, bool* more);
  // Rows of one level: `count` of them (negative: until the packet ends).
  [[nodiscard]] DSResult LoadRows(IPacketReader* reader, int64_t count, bool append, uint32_t link);
  // The fewest packet bytes one row of this level takes when none of its
  // values is blank: the status, the state bits and each column's smallest value.
  uint64_t MinimumRowBytes() const;
  // Charges the record storage of this dataset and its details to `budget`
  // (nullptr: no charge).
  void ChargeStorageTo(StorageBudget* budget);
  // Where the rows of this dataset and its details stood before a packet
  // was appended, so that a packet that fails half-way can be taken back.
  struct RowMark {
    uint32_t nextRecord;
    uint32_t currentCount;
    uint32_t nextLink;
    uint32_t changesMade;
    std::vector<RowMark> details;
  };
  RowMark MarkRows() const;
  void DropRowsAfter(const RowMark& mark);
  [[nodiscard]] DSResult LoadRowValues(IPacketReader* reader, uint32_t slot, uint32_t link, bool append);
  [[nodiscard]] DSResult LoadValue(IPacketReader* reader, const FieldDescriptor& field, uint32_t slot, bool append);
  [[nodiscard]] DSResult ReadItem(IPacketReader* reader, const FieldDescriptor& field, uint32_t slot, int32_t* length,
                                  bool* present);
  [[nodiscard]] DSResult LoadNestedRows(IPacketReader* reader, const FieldDescriptor& field, uint32_t slot,
                                        bool append);
  void TakeEarlierVersion(uint32_t fieldNumber, uint32_t slot);
  [[nodiscard]] DSResult RebuildIndexesAfterLoad();
  [[nodiscard]] DSResult BuildWithinBudget(DSIDX* index, const IndexDescriptor* descriptor);
  void EndLoad();

  DSBASE& dataset_;
  Ref<IPacketReader> activeReader_;
  Ref<IPacketReader> parkedReader_;
  uint32_t describedFieldCount_ = 0;  // fields the loaded packet described
  std::vector<PendingAttribute> pendingAttributes_;
  std::vector<uint8_t> readBuffer_;
};

}  // namespace ds
