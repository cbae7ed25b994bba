// IDSCursor: a positioned view of one dataset. Operations come in a fixed
// order after the three of IEngineObject; each returns a 32-bit result whose
// low 16 bits are the code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/engine_object.h"
#include "dataset/ids_base.h"
#include "index/index_descriptor.h"

namespace ds {

// The id is spelled out as sixteen single bytes, so it does not depend on the machine's byte
// order.
inline constexpr Guid IID_IDSCursor = {
    {0x5a, 0x4b, 0x00, 0x02, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x7a, 0x6f, 0x72, 0x6b, 0x61, 0x6e}};

// Five words: position, state, record number at the position, the cursor's
// seen index version, index id.
struct CursorBookmark {
  // Place in the cursor's order, which DSIDX counts from 1. An insertion or removal ahead of it
  // shifts the entries, so it has to be read together with version and indexId.
  uint32_t position;
  uint32_t state;
  // A record number is not a place in the order: in an index holding records 7 and 3, position 2
  // gives record 3, and PositionOf(7) is 1.
  uint32_t record;
  uint32_t version;
  uint32_t indexId;
};
// Five 4-byte members give 5 * 4 = 20 with no padding. Adding or widening a member stops the build
// here, before code that relies on the layout can go wrong.
static_assert(sizeof(CursorBookmark) == 20);

// Options of GetCursorOption / SetCursorOption.
enum CursorOption : uint32_t {
  // Both calls share one range of numbers, so a new option needs an unused value. Reads go through
  // an untyped pointer whose target depends on the option; sets carry 32 bits.
  CURSOR_OPTION_DATASET = 1,          // get: the dataset object
  CURSOR_OPTION_LEAVE_RECORD = 2,     // set: leave the current record
  CURSOR_OPTION_EARLIEST = 3,         // get: the earliest version of the current record
  CURSOR_OPTION_FIELD_WRITABLE = 4,   // set: clear a field's read-only bit for this cursor
  CURSOR_OPTION_FIELD_READ_ONLY = 5,  // set: make a field read-only for this cursor
};

// Called after every change of the dataset, with the user value given.
using CursorChangeCallback = void (*)(void* user);
// A record filter: non-zero accepts the record.
using RecordFilterCallback = int32_t (*)(void* user, const uint8_t* record);

// The trailing numbers are places in the operation order, 0 to 2 belonging to IEngineObject.
// Inserting or moving an operation renumbers those behind it and breaks callers built against the
// old order, so a new one belongs after 56. OrderOf casts to DSCursor unchecked, so it must not be
// given another implementation.
class IDSCursor : public IEngineObject {
 public:
  [[nodiscard]] virtual DSResult Attach(IDSBase* dataset) = 0;                                     // 3
  [[nodiscard]] virtual DSResult CopyCursor(IDSCursor* other) = 0;                                 // 4
  [[nodiscard]] virtual DSResult DescribeCursor(DatasetInfo* info) = 0;                            // 5
  // The array comes without a capacity, so the call cannot tell how much room there is; the caller
  // must size it for the whole list beforehand.
  [[nodiscard]] virtual DSResult DescribeIndexes(bool currentOnly, IndexDescriptor* indexes) = 0;  // 6
  [[nodiscard]] virtual DSResult DescribeFields(FieldDescriptor* fields) = 0;                      // 7
  [[nodiscard]] virtual DSResult ReadCurrent(uint8_t* record) = 0;                                 // 8
  [[nodiscard]] virtual DSResult ReadBlock(uintptr_t a, uintptr_t b, uintptr_t c) = 0;             // 9
  [[nodiscard]] virtual DSResult TakeBookmark(CursorBookmark* bookmark) = 0;                       // 10
  [[nodiscard]] virtual DSResult GetOrdinal(uint32_t* ordinal) = 0;                                // 11
  [[nodiscard]] virtual DSResult GetRowStatus(uint8_t* status) = 0;                                // 12
  // OrderOf needs this call for more than the number: it counts first so that the cursor's order
  // is up to date before it reads index(). Answering from a stored count without that step would
  // leave it a stale order.
  [[nodiscard]] virtual DSResult CountRows(uint32_t* count) = 0;                                   // 13
  [[nodiscard]] virtual DSResult ToStart() = 0;                                                    // 14
  [[nodiscard]] virtual DSResult ToEnd() = 0;                                                      // 15
  [[nodiscard]] virtual DSResult Step(int32_t count) = 0;                                          // 16
  [[nodiscard]] virtual DSResult ToOrdinal(uint32_t ordinal) = 0;                                  // 17
  [[nodiscard]] virtual DSResult ToBookmark(const CursorBookmark* bookmark) = 0;                   // 18
  [[nodiscard]] virtual DSResult SeekKey(uint32_t mode, uint32_t keyFields, uint32_t partialLength,
                                         const uint8_t* key) = 0;  // 19
  // The ordering comes back in *order; the return value only says whether the comparison worked
  // and must not be tested as the order.
  [[nodiscard]] virtual DSResult CompareMarks(const CursorBookmark* a, const CursorBookmark* b,
                                              int32_t* order) = 0;                        // 20
  [[nodiscard]] virtual DSResult CopyKeyFields(const uint8_t* record, uint8_t* key) = 0;  // 21
  [[nodiscard]] virtual DSResult FindByKey(uint32_t keyFields, uint32_t partialLength, const uint8_t* key,
                                           uint8_t* record) = 0;  // 22
  [[nodiscard]] virtual DSResult ReadField(const uint8_t* record, uint32_t field, void* value,
                                           uint8_t* flag) = 0;                                           // 23
  [[nodiscard]] virtual DSResult WriteField(uint8_t* record, uint32_t field, const void* value) = 0;     // 24
  // A record holds just a 4-byte handle for a blob, as DatasetLoader::LoadValue stores it, so the
  // blob operations need the record as well as the field number.
  [[nodiscard]] virtual DSResult BlobSize(const uint8_t* record, uint32_t field, uint32_t* length) = 0;  // 25
  [[nodiscard]] virtual DSResult ReadBlob(const uint8_t* record, uint32_t field, uint32_t offset, uint32_t* count,
                                          void* destination) = 0;  // 26
  [[nodiscard]] virtual DSResult WriteBlob(uint8_t* record, uint32_t field, uint32_t offset, const void* data,
                                           uint32_t count) = 0;                                              // 27
  [[nodiscard]] virtual DSResult BlankRecord(uint8_t* record) = 0;                                           // 28
  [[nodiscard]] virtual DSResult RemoveCurrent() = 0;                                                        // 29
  [[nodiscard]] virtual DSResult ReplaceCurrent(const uint8_t* record) = 0;                                  // 30
  [[nodiscard]] virtual DSResult AddRecord(const uint8_t* record) = 0;                                       // 31
  [[nodiscard]] virtual DSResult UndoLatest(bool keepPosition) = 0;                                          // 32
  [[nodiscard]] virtual DSResult AttachExprFilter(const void* blob, uint32_t size, uint32_t* filterId) = 0;  // 33
  // The id does not say which kind of filter it names, so those from AttachExprFilter and
  // AttachCallbackFilter must differ within a cursor.
  [[nodiscard]] virtual DSResult DetachFilter(uint32_t filterId) = 0;                                        // 34
  [[nodiscard]] virtual DSResult LimitRange(uint32_t keyFields, const uint8_t* startKey, bool startInclusive,
                                            const uint8_t* endKey,
                                            bool endInclusive) = 0;  // 35
  [[nodiscard]] virtual DSResult ClearRange() = 0;                   // 36
  // descending and caseInsensitive point to 32-bit words, so an array of bool cannot stand in for
  // them. A view got from OrderOf must be fetched again after the order changes.
  [[nodiscard]] virtual DSResult OrderByFields(uint32_t count, const uint32_t* fields, const uint32_t* descending,
                                               const uint32_t* caseInsensitive) = 0;                // 37
  [[nodiscard]] virtual DSResult SelectIndex(const char* name) = 0;                                 // 38
  [[nodiscard]] virtual DSResult SetChangeCallback(void* user, CursorChangeCallback callback) = 0;  // 39
  [[nodiscard]] virtual DSResult AttachCallbackFilter(void* user, RecordFilterCallback callback,
                                                      uint32_t* filterId) = 0;            // 40
  [[nodiscard]] virtual DSResult CheckFieldValue(uint32_t field, const void* value) = 0;  // 41
  [[nodiscard]] virtual DSResult GetCursorOption(uint32_t option, void* value) = 0;       // 42
  [[nodiscard]] virtual DSResult RestoreCurrent() = 0;                                    // 43
  [[nodiscard]] virtual DSResult FindNextMatch(const void* blob, uint32_t size) = 0;      // 44
  // size comes before blob here, the reverse of AttachExprFilter and FindNextMatch. level and size
  // have the same type, so swapping them still compiles.
  [[nodiscard]] virtual DSResult AttachAggregate(uint32_t level, uint32_t size, const void* blob,
                                                 uint32_t* id) = 0;                           // 45
  [[nodiscard]] virtual DSResult DetachAggregate(uint32_t id) = 0;                            // 46
  [[nodiscard]] virtual DSResult ReadAggregate(uint32_t id, void* value, uint8_t* flag) = 0;  // 47
  [[nodiscard]] virtual DSResult DescribeAggregate(uint32_t id, FieldDescriptor* field) = 0;  // 48
  [[nodiscard]] virtual DSResult SkipGroup(uint32_t level) = 0;                               // 49
  [[nodiscard]] virtual DSResult GroupEdgeState(uint32_t level, uint32_t* bits) = 0;          // 50
  // The two arrays share count and pair up by place: with count 2, masterFields {1, 3} and
  // detailFields {2, 5} tie field 1 to 2 and 3 to 5.
  [[nodiscard]] virtual DSResult BindDetail(uint32_t count, const uint32_t* masterFields, const uint32_t* detailFields,
                                            IDSCursor* detail) = 0;                     // 51
  [[nodiscard]] virtual DSResult FollowMaster() = 0;                                    // 52
  [[nodiscard]] virtual DSResult SetCursorOption(uint32_t option, uint32_t value) = 0;  // 53
  [[nodiscard]] virtual DSResult GetRecordId(uint32_t* record) = 0;                     // 54
  [[nodiscard]] virtual DSResult BuildRowRequest(uintptr_t a, uintptr_t b) = 0;         // 55
  [[nodiscard]] virtual DSResult MergeFetchedRows(uintptr_t a, uintptr_t b) = 0;        // 56

 protected:
  // Protected and not virtual: deleting through an IDSCursor pointer does not compile, and no
  // destructor entry disturbs the operation order.
  ~IDSCursor() = default;
};

}  // namespace ds
