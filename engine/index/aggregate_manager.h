// AggregateManager: the maintained aggregates and grouping levels of one
// index. An index gets one when a cursor attaches the first aggregate (or
// grouping level) to it, and calls it from its add, remove, replace, clear
// and build operations, so that every aggregate stays current as records
// enter and leave the index and reading one costs no scan of the index.
//
// A grouping level g (0 … kMaxGroupLevel) splits the index into groups of
// consecutive entries whose first g key fields are equal; level 0 is the
// whole index as one group (group 0). A level above 0 keeps a group id per
// index position: ids are equal within a group and differ between groups,
// and are never reused until the next reset. Each aggregate of a level keeps
// one GroupBlock (expr/aggregate.h) per group id.
//
// Ids handed to callers: level × 0x10000 + the aggregate's 1-based slot in
// its level; slot 0 names the level alone (grouping without an aggregate).
// A detached aggregate leaves its slot empty; slots are not reused. A level
// lives while any id of it is attached.
//
// A group's block is brought up to date step by step as records come and
// go. A block that cannot be (never computed, reset, or a min or max whose
// value left) is recomputed from the group's records when it is next read.
//
// Thread safety: none of its own; the index's owner (the dataset, under its
// lock) serialises every call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/result_codes.h"
#include "expr/aggregate.h"
#include "storage/field_descriptor.h"

namespace ds {

class DSIDX;
class RecordTable;
class StoredBlobs;

inline constexpr uint32_t kMaxGroupLevel = 16;
inline constexpr uint32_t kAggregateLevelShift = 16;

// Group edge bits of GroupEdgeState.
inline constexpr uint32_t kFirstOfGroup = 1;
inline constexpr uint32_t kLastOfGroup = 2;

class AggregateManager {
 public:
  // `index` owns the manager and outlives it.
  AggregateManager(DSIDX* index, const RecordTable* table);
  ~AggregateManager();
  AggregateManager(const AggregateManager&) = delete;
  AggregateManager& operator=(const AggregateManager&) = delete;

  // Attaches an aggregate (a blob of `size` bytes) or, without a blob, the
  // level alone, creating the level on first use. *id receives the new id.
  // ERR_OUT_OF_RANGE for a level above kMaxGroupLevel, ERR_NO_MEMORY, or the
  // compile code of CompileAggregate; a level created by a failed call is
  // removed again.
  DSResult Attach(uint32_t level, const void* blob, uint32_t size, uint32_t* id);
  // ERR_INVALID_PARAMETER for an id whose level or slot is not there,
  // ERR_NOT_APPLICABLE for a slot on a level that never had an aggregate.
  DSResult Detach(uint32_t id);
  // Whether `id` names an aggregate (not a level alone) of this manager.
  bool HoldsAggregate(uint32_t id) const;
  // The value of aggregate `id` for the group of index position `position`
  // (any position for level 0): `value` (the result's FieldLength bytes, or
  // nullptr) and *flag (NF_VALUE or NF_BLANK for null). Recomputes the group
  // when its block is not valid. ERR_INVALID_PARAMETER when `id` names no
  // aggregate or the position is outside the index.
  DSResult Read(uint32_t id, uint32_t position, void* value, uint8_t* flag);
  // The result's field descriptor (type, Units1, Units2, FieldLength).
  DSResult Describe(uint32_t id, FieldDescriptor* field) const;

  // Whether level `level` exists and keeps group ids (levels above 0).
  bool HasGroupIds(uint32_t level) const;
  // Group id of position 1 … count at a level with ids.
  uint32_t GroupOf(uint32_t level, uint32_t position) const;

  // A manager for `index` (a new order of the same key holding some of this
  // one's records) with the same levels and ids: every aggregate compiled
  // again from its blob, its groups computed when first read.
  DSResult CopyFor(DSIDX* index, std::unique_ptr<AggregateManager>* copy) const;

  // --- Calls of the index ---
  // Before the entries change: room for one more entry and one more group
  // per level, and aggregates compiled for the dataset's current layout, so
  // that the hooks after it cannot fail. Changes nothing on failure.
  DSResult Prepare();
  // After an entry was inserted at `position`.
  void Added(uint32_t position);
  // Before the entry at `position` is taken out.
  void Removed(uint32_t position);
  // After the entry at `position` became a new version of `oldRecord` with
  // the same key.
  void Replaced(uint32_t position, uint32_t oldRecord);
  // The index was emptied: every group is forgotten.
  void Reset();
  // The index was filled anew: group ids are made from its entries; every
  // group is computed when first read. ERR_NO_MEMORY leaves the index to be
  // emptied by the caller.
  DSResult Rebuilt();

  // Groups recomputed from their records so far, for tests.
  uint32_t recomputations() const { return recomputations_; }

 private:
  struct Aggregate;
  struct Level;

  Level* LevelOf(uint32_t id) const;
  Aggregate* AggregateOf(uint32_t id) const;
  DSResult Compile(Aggregate* aggregate) const;
  // Compiles every aggregate again when the dataset's record layout changed.
  DSResult FitLayout();
  bool LayoutFits() const;
  DSResult MakeIdRoom(Level* level, uint32_t entries) const;
  DSResult MakeBlockRoom(Level* level, uint32_t groups) const;
  DSResult BuildIds(Level* level);
  void InvalidateAll();
  void Recompute(Level* level, Aggregate* aggregate, uint32_t group, uint32_t position);
  const uint8_t* ReadEntry(uint32_t position);

  DSIDX* index_;
  const RecordTable* table_;
  std::unique_ptr<StoredBlobs> blobs_;
  std::array<std::unique_ptr<Level>, kMaxGroupLevel + 1> levels_;
  uint32_t levelCount_ = 0;
  std::vector<uint8_t> record_;  // the record entering or leaving
  uint32_t recordSize_ = 0;      // the layout the aggregates were compiled for
  uint32_t recomputations_ = 0;
};

}  // namespace ds
