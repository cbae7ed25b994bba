// Saving a dataset as one data packet: field descriptions with their
// attributes, the dataset's attributes, then the rows (with their change
// states when the change log is not empty), each detail level under the
// master rows it belongs to.
//
// Each dataset has one saver, which keeps what only saving needs: the plan
// of a save (the number each written record gets in the packet, and the log
// entries under those numbers), the row being written, and the size of the
// last packet loaded or saved whole, to tell the writer how large the next
// one will be. The saver of a master plans and writes its details through
// their own savers. Every call is made with the dataset's lock held.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/byte_array.h"
#include "base/result_codes.h"
#include "packet/packet_interfaces.h"
#include "storage/change_log.h"
#include "storage/field_descriptor.h"

namespace ds {

class DSBASE;
struct DetailLink;
struct IndexDescriptor;

class DatasetSaver {
 public:
  explicit DatasetSaver(const DSBASE& dataset) : dataset_(dataset) {}
  DatasetSaver(const DatasetSaver&) = delete;
  DatasetSaver& operator=(const DatasetSaver&) = delete;

  // Writes the whole dataset into *packet (cleared first, and left empty on
  // failure). ERR_PACKET_MISMATCH without fields, ERR_NOT_APPLICABLE when no
  // field would be described.
  [[nodiscard]] DSResult Save(ByteArray* packet);
  // A packet of `bytes` holding `records` was loaded or saved whole (0, 0:
  // none yet); the next save expects one of that many bytes per record.
  void NotePacketSize(uint64_t bytes, uint32_t records) {
    lastPacketBytes_ = bytes;
    lastPacketRecords_ = records;
  }

 private:
  void PlanSave();
  void PlanLevel(const std::vector<uint32_t>& links, bool linked, std::vector<uint32_t>* written);
  void ChooseLevelRows(const std::vector<uint32_t>& links, bool linked, std::vector<uint32_t>* written) const;
  void NumberWrittenRecords(const std::vector<uint32_t>& written);
  uint32_t SavedNumber(uint32_t record) const;
  void TranslateLog();
  void ForgetSavePlan();
  bool KeepsFieldNumber(uint32_t fieldNumber) const;
  bool KeysKeepTheirNumbers(const IndexDescriptor& order) const;
  bool LinksKeepTheirNumbers(const DetailLink& detail) const;
  std::vector<uint32_t> ChooseRows(uint32_t link, bool linked) const;
  uint32_t DescribedFieldCount() const;
  bool LinkFieldWritten() const;
  void HintPacketSize(IPacketWriter* writer) const;
  [[nodiscard]] DSResult WriteFieldDescriptions(IPacketWriter* writer);
  [[nodiscard]] DSResult WriteDatasetAttributes(IPacketWriter* writer, bool detailLevel);
  [[nodiscard]] DSResult WriteRows(IPacketWriter* writer, uint32_t link, bool linked);
  [[nodiscard]] DSResult WriteRow(IPacketWriter* writer, IPacketRowWriter* rowWriter, uint32_t record, bool withLog);
  [[nodiscard]] DSResult PutRowValues(IPacketWriter* writer, const uint8_t* status);
  [[nodiscard]] DSResult WriteNestedRows(IPacketWriter* writer, const FieldDescriptor& field, uint32_t record);
  [[nodiscard]] DSResult CheckXmlState(const FieldDescriptor& field, uint8_t rowStatus, uint32_t kind) const;
  [[nodiscard]] DSResult DescribeValue(const FieldDescriptor& field, uint32_t record, bool withLog, PacketValue* out);

  const DSBASE& dataset_;
  // While a save runs: whether this level goes out with its log, the number
  // each written record has in the packet (0: not written), and the log
  // entries under those numbers.
  bool saveWithLog_ = false;
  std::vector<uint32_t> saveNumbers_;
  std::vector<ChangeEntry> savedLog_;
  // The row a save is writing: its values, and room per field for a value
  // recoded on the way out (a BCD, a link number).
  static constexpr size_t kValueScratchBytes = 34;
  std::vector<PacketValue> rowValues_;
  std::vector<std::array<uint8_t, kValueScratchBytes>> rowScratch_;
  // The last packet loaded or saved whole.
  uint64_t lastPacketBytes_ = 0;
  uint32_t lastPacketRecords_ = 0;
};

}  // namespace ds
