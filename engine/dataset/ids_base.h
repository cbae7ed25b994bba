// IDSBase: the dataset interface through which the client-dataset layer
// drives a dataset. Operations come in a fixed order after the three of
// IEngineObject; each returns a 32-bit result whose low 16 bits are the code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_array.h"
#include "base/engine_object.h"
#include "storage/field_descriptor.h"
#include "storage/record_state.h"

namespace ds {

struct IndexDescriptor;

inline constexpr Guid IID_IDSBase = {
    {0x5a, 0x4b, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x7a, 0x6f, 0x72, 0x6b, 0x61, 0x6e}};

// Dataset properties, by number.
enum DatasetProperty : uint32_t {
  PROP_LOG_CHANGES = 0,
  PROP_READ_ONLY = 1,
  PROP_CHANGE_COUNT = 2,
  PROP_NO_CONSTRAINTS = 3,
  PROP_PARTIAL = 4,
  PROP_RECORD_COUNT = 5,
  PROP_NO_AUTOINC = 6,
  PROP_IS_DELTA = 7,
  PROP_ROWS_ONLY = 8,
  PROP_BLOB_LIMIT = 9,
  PROP_SAVEPOINT = 10,
  PROP_DEFINED_FIELDS = 11,
  PROP_LINK_FLAGS = 12,
  PROP_FIELD_PATH = 13,
  PROP_UNUSED_14 = 14,
  PROP_PARENT_FIELD = 15,
  PROP_CHANGE_VIEW = 16,
  PROP_KEY_INDEX = 17,
  PROP_UPDATE_MODE = 18,
  PROP_PACKET_MODE = 19,
  PROP_NO_DELETES = 20,
  PROP_NO_INSERTS = 21,
  PROP_NO_EDITS = 22,
  PROP_KEEP_BLANKS = 23,
  PROP_CHANGES_MADE = 24,
  // The most record storage, in MiB, that one LoadPacket call may build; 0
  // (the start value) means the larger of 256 MiB and 64 bytes per byte of
  // the packet. A load that needs more stops with ERR_NO_MEMORY.
  PROP_LOAD_LIMIT_MB = 25,
};

// Size of the text place that GetProperty(PROP_FIELD_PATH) fills: the path
// is cut to 255 characters.
inline constexpr size_t kFieldPathSize = 256;

// Fields a master and its detail are linked by (AttachDetail), at most.
inline constexpr uint32_t kMaxLinkFields = 16;

#pragma pack(push, 1)
struct DatasetInfo {
  char Name[261];
  uint32_t FieldCount;
  uint32_t RecordSize;
  uint32_t BookmarkSize;
  uint32_t ReadOnly;
  uint32_t IndexCount;
  uint32_t AttributeCount;
  uint32_t IsDelta;
  uint32_t Locale;
  uint8_t Reserved[32];  // zero
};
#pragma pack(pop)
static_assert(sizeof(DatasetInfo) == 325);
static_assert(offsetof(DatasetInfo, FieldCount) == 261);
static_assert(offsetof(DatasetInfo, Locale) == 289);

// Recomputes the calculated fields of a record buffer; non-zero stops a store.
using CalcCallback = DSResult (*)(void* context, uint8_t* record);
// Called for each record of a reconcile; its answer decides what happens to it.
using ReconcileCallback = uint32_t (*)(void* context, uint32_t reason, uint32_t action, void* error, void* record);

// The kinds of companion dataset CreateCompanion makes.
enum CompanionKind : uint32_t {
  COMPANION_DELTA = 1,
  COMPANION_ERRORS = 2,
  COMPANION_PLAIN = 4,
};

class IDSBase : public IEngineObject {
 public:
  [[nodiscard]] virtual DSResult DefineFields(uint32_t count, const FieldDescriptor* fields, const char* name) = 0;
  [[nodiscard]] virtual DSResult AppendFieldDescriptor(const FieldDescriptor* field) = 0;
  [[nodiscard]] virtual DSResult LoadPacket(const ByteArray* packet, bool final) = 0;
  // `name` holds at least 256 bytes when `position` is not 0; *value points
  // at the value, which stays owned by the dataset.
  [[nodiscard]] virtual DSResult FindAttribute(uint32_t position, uint32_t fieldNumber, char* name, uint32_t* typeWord,
                                               uint32_t* length, const void** value) = 0;
  [[nodiscard]] virtual DSResult SetAttribute(uint32_t fieldNumber, const char* name, uint32_t typeWord,
                                              uint32_t length, const void* value) = 0;
  [[nodiscard]] virtual DSResult GetDatasetInfo(DatasetInfo* info) = 0;
  [[nodiscard]] virtual DSResult CopyFieldDescriptors(FieldDescriptor* fields) = 0;
  [[nodiscard]] virtual DSResult CopyIndexDescriptors(IndexDescriptor* indexes) = 0;
  [[nodiscard]] virtual DSResult BuildDelta(IDSBase** delta) = 0;
  [[nodiscard]] virtual DSResult SavePacket(ByteArray* packet) = 0;
  [[nodiscard]] virtual DSResult MergeLog() = 0;
  [[nodiscard]] virtual DSResult SetNullFlag(uint8_t* record, uint32_t recordNumber, uint32_t fieldNumber,
                                             uint8_t flag) = 0;
  [[nodiscard]] virtual DSResult DefineIndex(const IndexDescriptor* index) = 0;
  [[nodiscard]] virtual DSResult DropIndex(const char* name) = 0;
  [[nodiscard]] virtual DSResult GetErrorText(DSResult code, char* text) = 0;
  [[nodiscard]] virtual DSResult CompareFieldValues(uint32_t fieldType, const void* a, const void* b, uint32_t units1,
                                                    uint32_t units2) = 0;
  [[nodiscard]] virtual DSResult GetProperty(uint32_t property, void* value) = 0;
  [[nodiscard]] virtual DSResult SetProperty(uint32_t property, uint32_t value) = 0;
  [[nodiscard]] virtual DSResult SetCalcCallback(void* context, CalcCallback callback) = 0;
  [[nodiscard]] virtual DSResult ReconcileWithErrors(const ByteArray* delta, const ByteArray* errors, void* context,
                                                     ReconcileCallback callback) = 0;
  [[nodiscard]] virtual DSResult Reserved23(uintptr_t argument) = 0;
  [[nodiscard]] virtual DSResult Reserved24(uintptr_t argument) = 0;
  [[nodiscard]] virtual DSResult Reserved25(uintptr_t argument) = 0;
  [[nodiscard]] virtual DSResult Reserved26(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;
  [[nodiscard]] virtual DSResult ClearRecords() = 0;
  [[nodiscard]] virtual DSResult RevertToSavepoint(uint32_t savepoint) = 0;
  [[nodiscard]] virtual DSResult GetDetailDataset(uint32_t fieldNumber, IDSBase** detail) = 0;
  [[nodiscard]] virtual DSResult AttachDetail(IDSBase* detail, uint32_t linkCount, const uint32_t* masterFields,
                                              const uint32_t* detailFields, const char* tableFieldName,
                                              const char* linkFieldName) = 0;
  [[nodiscard]] virtual DSResult RefreshFromPacket(const ByteArray* packet, uint32_t record) = 0;
  [[nodiscard]] virtual DSResult FreeBlob(uint32_t handle) = 0;
  [[nodiscard]] virtual DSResult CreateCompanion(uint32_t kind, bool withDetails, bool copyAttributes,
                                                 IDSBase** companion) = 0;
  [[nodiscard]] virtual DSResult ApplyResults(void* context, const ByteArray* delta, const ByteArray* results,
                                              uint32_t flag, ReconcileCallback callback) = 0;
  [[nodiscard]] virtual DSResult DropAttribute(uint32_t fieldNumber, const char* name) = 0;

 protected:
  ~IDSBase() = default;
};

}  // namespace ds
