// DSCursor: walks one index of a dataset with a position inside a window of
// it, keeps its place while the index changes, and edits rows through the
// dataset. Every operation that touches the dataset or an index holds the
// dataset's lock.
//
// Every call enters through Enter(), which applies the one allocation rule,
// refuses bad arguments and a detached cursor, and then takes as many of
// these steps as the call needs: the locks, following the master (a detail
// cursor), catching up with changes of the index, standing on a record.
//
// Thread safety: a cursor is used by one thread at a time; cursors on one
// dataset share it through its lock. A cursor's members are read and written
// under the locks that Lock takes (its masters' datasets', then its own
// dataset's). The exceptions read only what is fixed at Attach or changes
// under those locks by this cursor's own thread: ReadField and WriteField on
// a caller's buffer, DescribeCursor and DescribeFields.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/allocation_failure.h"
#include "base/owned_mutex.h"
#include "cursor/ids_cursor.h"

namespace ds {

class ConditionList;
class DSBASE;
class DSIDX;
class DSIDXFILT;
class StoredBlobs;

// Invariants, for an attached cursor, whenever no call is under way:
//
// (1) dataset_ and index_ are set (the cursor holds one reference on index_);
//     fields_ and recordSize_ lay out the cursor's record buffers. A cursor
//     is attached exactly when dataset_ is set.
// (2) The window is the positions first_..last_ of index_ (positions count
//     from 1): the whole index, or the stretch a key range leaves. It is
//     empty when last_ < first_; a detail whose master has no current record
//     (masterless_) has last_ == 0.
// (3) state_ says what position_ means:
//       DS_OK                  on the entry at position_, first_ <= position_ <= last_;
//       ERR_AT_BEGINNING       before the window, position_ == first_ - 1;
//       ERR_AT_END             after the window, position_ == last_ + 1;
//       ERR_NO_CURRENT_RECORD  between the entry at position_ and the next
//                              (position_ 0 in a detail without a master record);
//       ERR_RECORD_DELETED     the record stood on has left the order, and
//                              position_ names the entry that followed it.
//     CURSOR_OPTION_LEAVE_RECORD may store a caller's own code instead,
//     which steps as DS_OK does but reads no record.
// (4) position_ and state_ hold for index_ as of version seenVersion_. When
//     index_->version() differs, CatchUp finds the record again before
//     either is used; setting seenVersion_ to another version forces that.
// (5) rememberedRecord_ is the record the cursor's place is tied to: the
//     record at position_ when the cursor last moved (after a deletion the
//     deleted record, after an add the new one; 0 for none). CatchUp finds
//     the place again by it. rememberedPosition_ and rememberedState_ are
//     position_ and state_ as Remember() last saw them.
// (6) changeCounter_ grows whenever the cursor's record, position or state
//     may have changed; a detail whose masterCounterSeen_ equals its master's
//     changeCounter_ (and followedMaster_) is limited to that master's rows.
class DSCursor final : public IDSCursor {
 public:
  DSCursor();
  ~DSCursor();
  DSCursor(const DSCursor&) = delete;
  DSCursor& operator=(const DSCursor&) = delete;

  // IEngineObject
  DSResult QueryInterface(const Guid& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IDSCursor, in slot order
  DSResult Attach(IDSBase* dataset) override;
  DSResult CopyCursor(IDSCursor* other) override;
  DSResult DescribeCursor(DatasetInfo* info) override;
  DSResult DescribeIndexes(bool currentOnly, IndexDescriptor* indexes) override;
  DSResult DescribeFields(FieldDescriptor* fields) override;
  DSResult ReadCurrent(uint8_t* record) override;
  DSResult ReadBlock(uintptr_t a, uintptr_t b, uintptr_t c) override;
  DSResult TakeBookmark(CursorBookmark* bookmark) override;
  DSResult GetOrdinal(uint32_t* ordinal) override;
  DSResult GetRowStatus(uint8_t* status) override;
  DSResult CountRows(uint32_t* count) override;
  DSResult ToStart() override;
  DSResult ToEnd() override;
  DSResult Step(int32_t count) override;
  DSResult ToOrdinal(uint32_t ordinal) override;
  DSResult ToBookmark(const CursorBookmark* bookmark) override;
  DSResult SeekKey(uint32_t mode, uint32_t keyFields, uint32_t partialLength, const uint8_t* key) override;
  DSResult CompareMarks(const CursorBookmark* a, const CursorBookmark* b, int32_t* order) override;
  DSResult CopyKeyFields(const uint8_t* record, uint8_t* key) override;
  DSResult FindByKey(uint32_t keyFields, uint32_t partialLength, const uint8_t* key, uint8_t* record) override;
  DSResult ReadField(const uint8_t* record, uint32_t field, void* value, uint8_t* flag) override;
  DSResult WriteField(uint8_t* record, uint32_t field, const void* value) override;
  DSResult BlobSize(const uint8_t* record, uint32_t field, uint32_t* length) override;
  DSResult ReadBlob(const uint8_t* record, uint32_t field, uint32_t offset, uint32_t* count,
                    void* destination) override;
  DSResult WriteBlob(uint8_t* record, uint32_t field, uint32_t offset, const void* data, uint32_t count) override;
  DSResult BlankRecord(uint8_t* record) override;
  DSResult RemoveCurrent() override;
  DSResult ReplaceCurrent(const uint8_t* record) override;
  DSResult AddRecord(const uint8_t* record) override;
  DSResult UndoLatest(bool keepPosition) override;
  DSResult AttachExprFilter(const void* blob, uint32_t size, uint32_t* filterId) override;
  DSResult DetachFilter(uint32_t filterId) override;
  DSResult LimitRange(uint32_t keyFields, const uint8_t* startKey, bool startInclusive, const uint8_t* endKey,
                      bool endInclusive) override;
  DSResult ClearRange() override;
  DSResult OrderByFields(uint32_t count, const uint32_t* fields, const uint32_t* descending,
                         const uint32_t* caseInsensitive) override;
  DSResult SelectIndex(const char* name) override;
  DSResult SetChangeCallback(void* user, CursorChangeCallback callback) override;
  DSResult AttachCallbackFilter(void* user, RecordFilterCallback callback, uint32_t* filterId) override;
  DSResult CheckFieldValue(uint32_t field, const void* value) override;
  DSResult GetCursorOption(uint32_t option, void* value) override;
  DSResult RestoreCurrent() override;
  DSResult FindNextMatch(const void* blob, uint32_t size) override;
  DSResult AttachAggregate(uint32_t level, uint32_t size, const void* blob, uint32_t* id) override;
  DSResult DetachAggregate(uint32_t id) override;
  DSResult ReadAggregate(uint32_t id, void* value, uint8_t* flag) override;
  DSResult DescribeAggregate(uint32_t id, FieldDescriptor* field) override;
  DSResult SkipGroup(uint32_t level) override;
  DSResult GroupEdgeState(uint32_t level, uint32_t* bits) override;
  DSResult BindDetail(uint32_t count, const uint32_t* masterFields, const uint32_t* detailFields,
                      IDSCursor* detail) override;
  DSResult FollowMaster() override;
  DSResult SetCursorOption(uint32_t option, uint32_t value) override;
  DSResult GetRecordId(uint32_t* record) override;
  DSResult BuildRowRequest(uintptr_t a, uintptr_t b) override;
  DSResult MergeFetchedRows(uintptr_t a, uintptr_t b) override;

  // For tests and the layers above: where the cursor stands.
  uint32_t position() const { return position_; }
  uint32_t state() const { return state_; }
  DSIDX* index() const { return index_; }

 private:
  // Holds the locks a cursor operation needs: those of the datasets of its
  // masters, outermost first, then its own dataset's. Every thread so takes a
  // master's lock before a detail's, the order in which the dataset itself
  // takes them when it defines or attaches its details.
  class Lock {
   public:
    explicit Lock(const DSCursor& cursor);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    static constexpr size_t kMaxHeld = 16;
    std::array<OwnedMutex*, kMaxHeld> held_;  // the first count_ are held
    size_t count_ = 0;
  };

  // The steps a call takes before its own work, in order; each includes
  // those above it. A call names the last step it needs.
  enum class Entry {
    kAttached,   // the cursor is attached; the call locks what it reads itself
    kLocked,     // the locks of Lock are held
    kFollowing,  // a detail stands among its master's current rows (TrackMaster)
    kCaughtUp,   // the cursor has found its place after changes of the index (CatchUp)
    kOnRecord,   // the cursor stands on a record; otherwise the call answers state_
  };

  // Runs `body` (returning a DSResult) after the steps up to `entry`, under
  // NoMemoryOnAllocationFailure. Gives ERR_INVALID_PARAMETER when
  // `argumentsValid` is false, CheckAttached's code when detached, else the
  // first failing step's result or the body's.
  template <class F>
  [[nodiscard]] DSResult Enter(Entry entry, bool argumentsValid, F&& body);
  template <class F>
  [[nodiscard]] DSResult Enter(Entry entry, F&& body) {
    return Enter(entry, true, std::forward<F>(body));
  }

  bool Attached() const { return dataset_.get() != nullptr; }
  [[nodiscard]] DSResult CheckAttached() const { return Attached() ? DS_OK : ERR_NOT_APPLICABLE; }
  // Limits a detail cursor to the rows of its master's current record, once
  // each time the master has moved or changed; nothing for a cursor without
  // a master. A master without a current record leaves the detail with no
  // rows and state_ ERR_NO_CURRENT_RECORD, which is not a failure. A failure
  // (no memory, or a key range the detail's order cannot take) is returned
  // and leaves the master unfollowed, so the next call tries again.
  // REQUIRES: the caller holds the locks of Lock.
  [[nodiscard]] DSResult TrackMaster();
  bool MasterOnRecord() const { return master_ && master_->state_ == DS_OK; }
  void ComputeWindow();
  void CatchUp();
  void Remember();
  void GoToStart();
  void GoToEnd();
  uint32_t CurrentRecord() const;
  const FieldDescriptor* Field(uint32_t field) const;
  void ChangeIndex(DSIDX* index);
  bool IsFiltered() const;
  DSIDX* BaseOf(const DSIDX* filtered) const;
  // Rebuilds the filtered order when a filter was detached since.
  void RefreshFilteredOrder();
  // Adds a condition to the cursor's filtered order, making one from the
  // current order first, and rebuilds it. With `takeAggregates` a new
  // filtered order takes over the aggregates of the order it is made from.
  template <typename AddCondition>
  [[nodiscard]] DSResult AttachFilter(const AddCondition& add, uint32_t* filterId, bool takeAggregates);
  [[nodiscard]] DSResult ReturnTo(const CursorBookmark& mark, bool onRecord);
  static void OnDatasetChange(void* user);
  [[nodiscard]] DSResult CheckRequired(const FieldDescriptor& field, const uint8_t* record) const;
  // Follows the master and writes its current record's link values into
  // `record`: ERR_NO_MASTER_RECORD when the master stands on none.
  [[nodiscard]] DSResult CopyMasterLinks(uint8_t* record);
  // Writes the link values of the master's current record, as TrackMaster
  // last read them, into `record`. REQUIRES: the master stands on a record.
  [[nodiscard]] DSResult WriteMasterLinks(uint8_t* record);
  [[nodiscard]] DSResult FindBlob(const uint8_t* record, uint32_t field, uint32_t* handle, std::vector<uint8_t>** blob);
  // Key fields a range or seek of `keyFields` covers: 0 means all.
  [[nodiscard]] DSResult KeyFieldsFor(uint32_t keyFields, uint32_t* count) const;
  uint32_t RangeStart() const;
  uint32_t RangeEnd() const;
  // A grouping level as the caller counts it, as the current index counts
  // it: in a nested detail every key begins with the link field.
  uint32_t IndexLevel(uint32_t level) const;
  // Reads a level-0 (or nested level-1) aggregate from the current index,
  // else from the first shared index that holds it.
  [[nodiscard]] DSResult ReadAnyAggregate(uint32_t id, uint32_t position, void* value, uint8_t* flag);

  ReferenceCount refCount_;
  uint32_t position_ = 0;
  uint32_t state_ = ERR_AT_BEGINNING;
  uint32_t first_ = 1;
  uint32_t last_ = 0;
  int32_t seenVersion_ = 0;
  uint32_t rememberedPosition_ = 0;
  uint32_t rememberedState_ = ERR_AT_BEGINNING;
  uint32_t rememberedRecord_ = 0;
  std::vector<FieldDescriptor> fields_;  // the cursor's copy, laid out for its record buffer
  std::vector<uint8_t> scratch_;
  uint32_t valueAreaSize_ = 0;
  DSIDX* index_ = nullptr;  // one reference held
  CursorChangeCallback changeCallback_ = nullptr;
  void* changeUser_ = nullptr;
  Ref<DSBASE> dataset_;
  uint32_t recordSize_ = 0;
  uint32_t changeCounter_ = 0;

  // Key range: the window is the entries between the start and end keys.
  bool rangeActive_ = false;
  bool pointRange_ = false;
  bool hasStart_ = false;
  bool hasEnd_ = false;
  bool startInclusive_ = true;
  bool endInclusive_ = true;
  uint32_t startCount_ = 0;
  uint32_t endCount_ = 0;
  std::vector<uint8_t> startKey_;
  std::vector<uint8_t> endKey_;

  // A detail cursor stands on the rows of its master cursor's current record.
  Ref<DSCursor> master_;
  DSCursor* detail_ = nullptr;  // the detail bound to this cursor, not owned
  uint32_t masterCounterSeen_ = 0;
  int32_t linkValue_ = 0;  // of a nested detail's master record; negative: rows not fetched
  bool followedMaster_ = false;
  bool masterless_ = false;  // the master has no current record
  uint32_t linkCount_ = 0;
  uint32_t masterLinkFields_[kMaxLinkFields] = {};
  uint32_t detailLinkFields_[kMaxLinkFields] = {};

  uint32_t filterCount_ = 0;
  // A detached filter leaves the filtered order to be rebuilt by the next
  // operation that reads it: when that is the attaching of the next filter
  // (a search changing its text), the order is built once, not twice. Until
  // then the dataset keeps it current under the conditions left.
  bool filterRebuildPending_ = false;
  // The one condition of FindNextMatch, compiled for records of this size.
  std::unique_ptr<ConditionList> matchCondition_;
  std::unique_ptr<StoredBlobs> matchBlobs_;
  uint32_t matchConditionId_ = 0;
  uint32_t matchRecordSize_ = 0;
};

template <class F>
DSResult DSCursor::Enter(Entry entry, bool argumentsValid, F&& body) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (!argumentsValid) return ERR_INVALID_PARAMETER;
    DSResult result = CheckAttached();
    if (result != DS_OK) return result;
    if (entry == Entry::kAttached) return body();
    Lock guard(*this);
    if (entry >= Entry::kFollowing) {
      result = TrackMaster();
      if (result != DS_OK) return result;
    }
    if (entry >= Entry::kCaughtUp) CatchUp();
    if (entry >= Entry::kOnRecord && state_ != DS_OK) return state_;
    return body();
  });
}

}  // namespace ds
