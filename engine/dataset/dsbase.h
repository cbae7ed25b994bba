// DSBASE: the engine's in-memory table behind IDSBase. It owns the field
// descriptors, the column-wise record storage, the blob values, the indexes
// (with the built-in default order and change index), the change log, the
// attributes, the check constraints and default values, the detail datasets
// of nested-table fields and a set of numbered properties.
//
// THE PARTS
//
// DSBASE keeps the records, the log, the indexes and the listeners itself,
// in dsbase.cpp (structure), dsbase_changes.cpp (the change path, undoing,
// merging), dsbase_indexes.cpp, dsbase_records.cpp, dsbase_attributes.cpp,
// dsbase_constraints.cpp and dsbase_properties.cpp. Four parts are
// classes of their own:
//   DatasetLoader (dataset_loader.h)  reads packets; owns the readers.
//   DatasetSaver  (dataset_saver.h)   writes a packet; owns the save plan.
//   DeltaBuilder  (delta_builder.h)   folds the log into net changes.
//   DetailLinks   (detail_links.h)    a master's details, a detail's master
//                                     and link field, the link numbers.
// The saver reads the dataset through its public const accessors alone.
// The loader and the delta builder are friends: the loader builds the
// storage, the log, the counters and the structure in place (through an
// interface it would need writers of every one of them, open to every
// caller, or a copy of each loaded value), and the delta builder fills a
// companion dataset the same way. What the caller set through the
// properties is one DatasetSettings value (dataset_settings.h).
//
// HOW ONE EDIT TRAVELS
//
// Record versions. A record lives in a numbered slot of the record storage
// (storage/record_storage.h); slot numbers start at 1 and only grow, and
// nextRecord_ is the slot the next stored version takes. With logging on, a
// change never overwrites a slot: a modification writes the new values into
// the next slot, marks the old version RS_SUPERSEDED and the new one
// RS_MODIFIED; a deletion marks the record RS_DELETED; an insertion stores
// an RS_INSERTED version. So every older version stays readable until the
// log is merged (MergeLog) or an undo gives its slot back (ReleaseSlot,
// DiscardSlot). With logging off (while a packet loads, or in a delta) a
// change is made in place.
//
// The log. Each logged change appends one ChangeEntry (storage/change_log.h)
// to log_: CHANGE_INSERT with the new record, CHANGE_MODIFY with the new
// version and the one it replaced, CHANGE_DELETE with the deleted record,
// and CHANGE_DETAIL when a nested detail of a master record changed. Room in
// the log is made before the storage is touched, so that appending cannot
// fail. Undoing walks the log backwards (RevertLastChange,
// UndoRecordChanges, RevertToSavepoint); the delta builder reads it forwards
// and folds the versions of one record into one net change.
//
// Indexes follow. Every index the dataset owns (indexes_, in the order they
// were registered, shared and cursors' own alike) is told of each change:
// AddToIndexes, RemoveFromIndexes and ReplaceInIndexes walk the list, and
// when one index refuses (a key not unique, no memory) the ones before it
// are put back in reverse order, the slot's state is restored and the change
// is refused as a whole (Refused rebuilds the change index, which may have
// followed part of it). An index is built once from the storage and then
// only follows; cursors read positions from it by its version number.
//
// Listeners hear of it last. After the storage, the log and every index
// agree, NotifyListeners calls each registered ChangeListener (cursors use
// them to find their record again), still under the dataset's lock, and only
// for logged changes and reverts.
//
// THE LOCK
//
// Every public operation holds the dataset's re-entrant lock (lock_, an
// OwnedMutex) for its whole run; functions documented "callers hold the
// lock" assert it in debug builds. A cursor takes its masters' locks before
// its own dataset's, outermost master first (DSCursor::Lock), and a master
// takes a detail's lock only while it holds its own (AttachDetail): locks
// are always taken from master towards detail, never the other way, so two
// threads cannot wait on each other. Listeners run under the lock and must
// not take the lock of a master of this dataset.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/owned_mutex.h"
#include "dataset/attribute_list.h"
#include "dataset/dataset_loader.h"
#include "dataset/dataset_saver.h"
#include "dataset/dataset_settings.h"
#include "dataset/detail_links.h"
#include "dataset/ids_base.h"
#include "expr/condition_list.h"
#include "packet/packet_interfaces.h"
#include "storage/blob_store.h"
#include "storage/change_log.h"
#include "storage/field_layout.h"
#include "storage/record_storage.h"
#include "storage/record_table.h"

namespace ds {

class DSIDX;
class DSIDXCHG;

inline constexpr uint32_t kBookmarkSize = 20;
inline constexpr uint32_t kMaxRecordSize = 1 << 20;
inline constexpr char kLinkFieldName[] = "LINK_FIELD";
// A nested field's link with this bit set has no detail rows behind it: the
// packet that brought the record did not deliver them (a negative row
// count), and a binary save writes that value back.
inline constexpr uint32_t kUndeliveredDetails = 0x80000000;

enum DatasetState : int32_t {
  STATE_EMPTY = -1,
  STATE_READY = 0,
  STATE_LOADING = 1,
};

class DSBASE final : public IDSBase, public RecordTable {
 public:
  DSBASE();
  ~DSBASE();
  // A new, empty dataset with one reference; empty when out of memory.
  static Ref<DSBASE> Create();
  DSBASE(const DSBASE&) = delete;
  DSBASE& operator=(const DSBASE&) = delete;

  // IEngineObject
  DSResult QueryInterface(const Guid& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IDSBase, in slot order
  DSResult DefineFields(uint32_t count, const FieldDescriptor* fields, const char* name) override;
  DSResult AppendFieldDescriptor(const FieldDescriptor* field) override;
  DSResult LoadPacket(const ByteArray* packet, bool final) override;
  DSResult FindAttribute(uint32_t position, uint32_t fieldNumber, char* name, uint32_t* typeWord, uint32_t* length,
                         const void** value) override;
  DSResult SetAttribute(uint32_t fieldNumber, const char* name, uint32_t typeWord, uint32_t length,
                        const void* value) override;
  DSResult GetDatasetInfo(DatasetInfo* info) override;
  DSResult CopyFieldDescriptors(FieldDescriptor* fields) override;
  DSResult CopyIndexDescriptors(IndexDescriptor* indexes) override;
  DSResult BuildDelta(IDSBase** delta) override;
  DSResult SavePacket(ByteArray* packet) override;
  DSResult MergeLog() override;
  DSResult SetNullFlag(uint8_t* record, uint32_t recordNumber, uint32_t fieldNumber, uint8_t flag) override;
  DSResult DefineIndex(const IndexDescriptor* index) override;
  DSResult DropIndex(const char* name) override;
  DSResult GetErrorText(DSResult code, char* text) override;
  DSResult CompareFieldValues(uint32_t fieldType, const void* a, const void* b, uint32_t units1,
                              uint32_t units2) override;
  DSResult GetProperty(uint32_t property, void* value) override;
  DSResult SetProperty(uint32_t property, uint32_t value) override;
  DSResult SetCalcCallback(void* context, CalcCallback callback) override;
  DSResult ReconcileWithErrors(const ByteArray* delta, const ByteArray* errors, void* context,
                               ReconcileCallback callback) override;
  DSResult Reserved23(uintptr_t argument) override;
  DSResult Reserved24(uintptr_t argument) override;
  DSResult Reserved25(uintptr_t argument) override;
  DSResult Reserved26(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  DSResult ClearRecords() override;
  DSResult RevertToSavepoint(uint32_t savepoint) override;
  DSResult GetDetailDataset(uint32_t fieldNumber, IDSBase** detail) override;
  DSResult AttachDetail(IDSBase* detail, uint32_t linkCount, const uint32_t* masterFields, const uint32_t* detailFields,
                        const char* tableFieldName, const char* linkFieldName) override;
  DSResult RefreshFromPacket(const ByteArray* packet, uint32_t record) override;
  DSResult FreeBlob(uint32_t handle) override;
  DSResult CreateCompanion(uint32_t kind, bool withDetails, bool copyAttributes, IDSBase** companion) override;
  DSResult ApplyResults(void* context, const ByteArray* delta, const ByteArray* results, uint32_t flag,
                        ReconcileCallback callback) override;
  DSResult DropAttribute(uint32_t fieldNumber, const char* name) override;

  // Record operations for cursors, each under the lock.
  // Assembles record `record` into `buffer`, or into the scratch record when
  // `buffer` is nullptr. ERR_OUT_OF_RANGE for 0 or a number not yet stored.
  [[nodiscard]] DSResult ReadRecord(uint32_t record, uint8_t* buffer);
  // Copies a stored value (FieldLength bytes into `value` when given) and its
  // null flag; field number 0 gives the record's state in *flag.
  [[nodiscard]] DSResult GetStoredValue(uint32_t record, uint32_t fieldNumber, void* value, uint8_t* flag);
  // Puts a value (nullptr: a blank) into the storage; field 0 sets the state
  // to the first byte of `value`.
  [[nodiscard]] DSResult PutStoredValue(uint32_t record, uint32_t fieldNumber, const void* value);
  // 0 when `record` is stored and current; ERR_OUT_OF_RANGE or ERR_NOT_APPLICABLE.
  [[nodiscard]] DSResult CheckRecord(uint32_t record);
  // Change operations. With logging on each is recorded in the change log and
  // keeps the older versions; every index follows each change.
  // Stores a record buffer (or the record already in the next slot, when
  // `buffer` is nullptr) under the next record number.
  [[nodiscard]] DSResult StoreNewRecord(const uint8_t* buffer, uint32_t* record);
  // Stores a changed version of `record`; *stored gets the number it lives
  // under now (a new one when logging).
  [[nodiscard]] DSResult StoreChangedRecord(uint32_t record, const uint8_t* buffer, uint32_t* stored);
  [[nodiscard]] DSResult MarkRecordDeleted(uint32_t record);
  // Undoes the newest logged change; *record gets the record it touched.
  [[nodiscard]] DSResult RevertLastChange(uint32_t* record);
  // Undoes every logged change of one record (earliest version `earliest`,
  // current version `record`, `kind` of its change); ERR_INVALID_PARAMETER
  // when `earliest` or `kind` does not fit the record's chain.
  [[nodiscard]] DSResult UndoRecordChanges(uint32_t earliest, uint32_t record, uint32_t kind, bool revertRecord);
  // The earliest version of `record` the log still holds (itself when none).
  uint32_t EarliestVersion(uint32_t record) const;
  // The version `record` replaced, by its modification entry; 0 when none.
  uint32_t PreviousVersion(uint32_t record) const;

  // Callbacks run after each change or revert, while the lock is held.
  using ChangeListener = void (*)(void* user);
  [[nodiscard]] DSResult AddChangeListener(ChangeListener listener, void* user);
  void RemoveChangeListener(ChangeListener listener, void* user);

  uint32_t autoIncField() const { return autoIncField_; }
  uint32_t nextAutoIncValue() const { return nextAutoInc_; }
  void setNextAutoIncValue(uint32_t value) { nextAutoInc_ = value; }
  bool keepBlanks() const { return settings_.keepBlanks; }
  // The link number the next master record with nested details gets.
  uint32_t nextLinkNumber() const { return links_.nextLink(); }
  void setNextLinkNumber(uint32_t value) { links_.setNextLink(value); }
  bool HasDetails() const { return !links_.empty(); }
  // The link field of a nested detail dataset, 0 for others.
  uint32_t linkField() const { return links_.linkField(); }
  // The nested-table field through which `detail` hangs off this dataset,
  // 0 when it is not one of its details.
  uint32_t NestedFieldOf(const DSBASE* detail) const { return links_.FieldOf(detail); }
  // The details of this dataset and its place as a detail.
  const DetailLinks& detailLinks() const { return links_; }

  // What the saver reads beside RecordTable (callers hold the lock).
  const DatasetSettings& settings() const { return settings_; }
  uint32_t packetMode() const { return packetMode_; }
  const AttributeList& attributes() const { return attributes_; }
  // Whether the default order was given a key by a definition under its
  // own name (a packet's DEFAULT_ORDER or DefineIndex).
  bool defaultOrderRedefined() const { return defaultOrderRedefined_; }
  // The saver of this dataset; a master's saver writes its details' rows
  // through theirs.
  DatasetSaver& saver() { return saver_; }

  // For cursors (callers hold the lock); RecordTable gives the rest.
  OwnedMutex& lock() { return lock_; }
  uint32_t DefinedFieldCount() const;
  int32_t state() const { return state_; }
  DSIDX* defaultOrder() const { return defaultOrder_; }
  DSIDXCHG* changeIndex() const { return changeIndex_; }
  bool SameName(const char* a, const char* b) const;
  // Takes an index out of the dataset's list, if it is there, and destroys it.
  void DestroyIndex(const DSIDX* index);
  // The shared index of that name (empty or nullptr: the default order).
  DSIDX* FindIndex(const char* name) const;
  // The first shared ordinary index whose key begins with `key`'s fields and
  // flags, to build another order of that key from; nullptr when none.
  DSIDX* FindBaseIndex(const IndexDescriptor& key) const;
  // Adds a built index to the list the dataset keeps current on every change
  // and gives it an id; the dataset owns it from then on. ERR_NO_MEMORY
  // destroys it. *added (when given) points to it after success.
  template <class Index>
  [[nodiscard]] DSResult RegisterIndex(std::unique_ptr<Index> index, Index** added = nullptr) {
    Index* held = index.get();
    const DSResult result = KeepIndex(std::unique_ptr<DSIDX>(std::move(index)));
    if (result == DS_OK && added != nullptr) *added = held;
    return result;
  }
  // Every index, shared or a cursor's own, in the order registered.
  const std::vector<std::unique_ptr<DSIDX>>& indexes() const { return indexes_; }

  // Check constraints and default values (dsbase_constraints.cpp); callers
  // hold the lock. Record buffers are in the dataset's layout.
  // True when field values are to be checked: the dataset has constraints
  // and PROP_NO_CONSTRAINTS is off.
  bool ChecksConstraints() const;
  // Evaluates the checks of field `field` on `record`, in which only that
  // field is meant to hold a value. ERR_CONSTRAINT_FAILED when one refuses;
  // its message is then pending for GetErrorText.
  [[nodiscard]] DSResult CheckFieldConstraints(uint32_t field, const uint8_t* record);
  // Evaluates every default-value expression on `record` and stores each
  // value in its field: flag NF_VALUE, or NF_BLANK for a null value. A value
  // that does not fit the field's type leaves the field as it was.
  void ApplyDefaultValues(uint8_t* record);

 private:
  friend class DatasetLoader;
  friend class DeltaBuilder;
  using Detail = DetailLink;

  [[nodiscard]] DSResult KeepIndex(std::unique_ptr<DSIDX> index);
  void Reset(const char* name);
  void ClearStructure();
  void FreeOwnedParts();
  [[nodiscard]] DSResult DefineFieldsLocked(uint32_t count, const FieldDescriptor* fields, const char* name);
  [[nodiscard]] DSResult SplitNestedTables(std::vector<FieldDescriptor>* fields);
  [[nodiscard]] DSResult BuildStructure();
  [[nodiscard]] DSResult AttachDetailLocked(DSBASE* detail, uint32_t fieldNumber, uint32_t linkCount,
                                            const uint32_t* masterFields, const uint32_t* detailFields,
                                            const char* linkFieldName);
  [[nodiscard]] DSResult AppendField(const FieldDescriptor& field);
  [[nodiscard]] DSResult DropTrailingCalculatedFields();
  void RemoveLastField();
  [[nodiscard]] DSResult RecomputeLayout();
  [[nodiscard]] DSResult ReallocateScratch();
  void FindAutoIncrementField();

  struct Listener {
    ChangeListener callback;
    void* user;
  };

  [[nodiscard]] DSResult EnsureLog();
  [[nodiscard]] DSResult Refused(DSResult code);
  void NotifyListeners();
  [[nodiscard]] DSResult CheckChangeable(uint32_t record);
  [[nodiscard]] DSResult RunCalcCallback(uint8_t* record);
  [[nodiscard]] DSResult RecalculateStored(uint32_t record);
  [[nodiscard]] DSResult StoreInPlace(uint32_t record, const uint8_t* buffer);
  void DiscardSlot(uint32_t record);
  // Frees the slot of a reverted version: the last slot is given back,
  // another is discarded.
  void ReleaseSlot(uint32_t record, bool giveBackAutoInc);
  [[nodiscard]] DSResult RevertEntry(const ChangeEntry& entry, uint32_t* record);
  void SettleCollected(const std::vector<uint32_t>& collected);

  // Attributes. Field attributes may also act on a descriptor that is not
  // laid out yet (while a packet is loaded).
  [[nodiscard]] DSResult ApplyFieldAttribute(FieldDescriptor* field, const char* name, uint32_t typeWord,
                                             uint32_t length, const uint8_t* value, bool* store, uint32_t* flags);
  [[nodiscard]] DSResult ApplyDatasetAttribute(const char* name, uint32_t typeWord, uint32_t length,
                                               const uint8_t* value, bool* store, uint32_t* flags);
  [[nodiscard]] DSResult StoreAttribute(uint32_t fieldNumber, const char* name, uint32_t typeWord, uint32_t length,
                                        const uint8_t* value, uint32_t flags);
  // Compiles a check (EXPR_CHECK) or default (EXPR_DEFAULT) given as frame
  // and blob and adds it to the constraints; a compile failure returns its
  // code and adds nothing. ERR_NOT_APPLICABLE before the fields exist.
  [[nodiscard]] DSResult AddConstraint(uint32_t kind, uint32_t length, const uint8_t* value);
  [[nodiscard]] DSResult DefineKeyFromAttribute(const char* name, bool primary, uint32_t typeWord, uint32_t length,
                                                const uint8_t* value);
  [[nodiscard]] DSResult SetDefaultOrderFromAttribute(uint32_t typeWord, uint32_t length, const uint8_t* value);
  [[nodiscard]] DSResult LoadChangeLogAttribute(uint32_t typeWord, uint32_t length, const uint8_t* value);
  [[nodiscard]] DSResult SetDetailLinks(uint32_t typeWord, uint32_t length, const uint8_t* value);
  uint32_t AttributeOwner(uint32_t fieldNumber) const;

  // Constraints. The schema is the present field list, locale and blobs.
  ExpressionSchema ConstraintSchema();
  // Compiles the constraints again after the fields or the locale changed.
  // It fails only for want of memory; a constraint it could not compile is
  // then dropped.
  [[nodiscard]] DSResult RecompileConstraints();
  // 0 when every constraint would compile if only the first `count` fields
  // were left, else the first failure's code.
  [[nodiscard]] DSResult ConstraintsCompileWithFirst(uint32_t count);
  // ERR_CONSTRAINT_FAILED when `record` fails a check (unless constraints
  // are off); the check's message is then pending.
  [[nodiscard]] DSResult CheckRecordConstraints(const uint8_t* record);
  // Copies the pending constraint message into `text` and clears it; false
  // when no message is pending.
  bool TakeConstraintMessage(char* text);
  void KeepLoadMessage(IPacketReader* reader, DSResult result);

  [[nodiscard]] DSResult RemoveFromIndexes(uint32_t record);
  [[nodiscard]] DSResult ReplaceInIndexes(uint32_t newRecord, uint32_t oldRecord);
  // `linkIndex`: one of the engine's own indexes of a detail by its link
  // fields, which keeps its key as given.
  [[nodiscard]] DSResult DefineIndexLocked(const IndexDescriptor& descriptor, bool linkIndex = false);
  [[nodiscard]] DSResult AddToIndexes(uint32_t record);
  [[nodiscard]] DSResult RecomputeCalculatedFields();

  [[nodiscard]] DSResult GetPropertyLocked(uint32_t property, void* value);
  [[nodiscard]] DSResult SetPropertyLocked(uint32_t property, uint32_t value);
  [[nodiscard]] DSResult FieldPath(uint32_t fieldNumber, char* text) const;
  void PassOn(uint32_t property, uint32_t value);

  ReferenceCount refs_;
  DatasetSettings settings_;  // what the caller set through the properties
  std::vector<uint8_t> scratch_;
  CalcCallback calcCallback_ = nullptr;
  void* calcContext_ = nullptr;
  bool hasName_ = false;
  std::string name_;
  std::vector<FieldDescriptor> definedFields_;   // the fields as defined, arrays unexpanded
  std::vector<std::unique_ptr<DSIDX>> indexes_;  // registration order
  uint32_t listedIndexCount_ = 0;
  uint32_t indexIdCounter_ = 0;
  DSIDXCHG* changeIndex_ = nullptr;
  DSIDX* defaultOrder_ = nullptr;
  OwnedMutex lock_;
  int32_t state_ = STATE_EMPTY;
  bool defaultOrderRedefined_ = false;
  uint32_t autoIncField_ = 0;
  uint32_t nextAutoInc_ = 1;
  DetailLinks links_;  // the details of this dataset, and its master
  uint32_t discardedSlots_ = 0;
  uint32_t packetMode_ = 0;
  std::vector<uint8_t> valueScratch_;
  uint32_t changesMade_ = 0;
  uint8_t changeView_ = 0;
  std::vector<Listener> listeners_;
  AttributeList attributes_;
  // Blob values for a blob LIKE in a constraint: read from blobs_ by the
  // handle in the record under test.
  class StoredBlobValues final : public BlobValueSource {
   public:
    explicit StoredBlobValues(DSBASE* dataset) : dataset_(dataset) {}
    bool ReadBlobValue(const uint8_t* record, uint32_t fieldNumber, const uint8_t** bytes, size_t* length) override;

   private:
    DSBASE* dataset_;
  };
  StoredBlobValues blobValues_{this};
  // Checks and default values, with the message of the last check that
  // refused a record; created with the first of them.
  std::unique_ptr<ConditionList> constraints_;
  // A refused packet's own text, until GetErrorText gives it.
  std::string loadMessage_;
  DSResult loadMessageCode_ = DS_OK;
  // Reads packets into the dataset and keeps what only loading needs.
  DatasetLoader loader_{*this};
  // Writes the dataset into packets and keeps what only saving needs.
  DatasetSaver saver_{*this};
};

}  // namespace ds
