// The aggregate manager of an index: levels, group ids, group blocks and
// their upkeep as entries come and go.
#include "index/aggregate_manager.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocation_failure.h"
#include "base/unaligned.h"
#include "index/dsidx.h"
#include "index/filtered_index.h"
#include "storage/record_table.h"

namespace ds {

namespace {

// Group blocks an aggregate starts with, and entries or groups added beyond
// a shortfall when an array grows.
constexpr uint32_t kInitialGroups = 10;
constexpr uint32_t kGrowBy = 50;

}  // namespace

// One attached expression. The blob is kept because Compile needs it again when the record layout
// changes and when CopyFor makes a manager for another index; expression, description and
// blockSize are derived from it.
struct AggregateManager::Aggregate {
  std::vector<uint8_t> blob;
  ExpressionPtr expression;
  AggregateDescription description;
  size_t blockSize = 0;
  std::vector<uint8_t> blocks;  // blockSize bytes per group id, zeroed when made

  // A block size of 0 counts as no blocks, which avoids the division and makes callers that test
  // the group against this count skip the aggregate.
  uint32_t BlockCount() const { return blockSize == 0 ? 0 : static_cast<uint32_t>(blocks.size() / blockSize); }
  std::span<uint8_t> Block(uint32_t group) { return {blocks.data() + size_t{group} * blockSize, blockSize}; }
  // The state sits in the 32-bit word at byte 4 of the block. Read recomputes a group whose masked
  // state is not kGroupValid.
  int32_t State(uint32_t group) const {
    return Load<int32_t>(blocks.data() + size_t{group} * blockSize + 4) & kGroupStateMask;
  }
};

struct AggregateManager::Level {
  // Number of leading key fields on which neighbouring entries must agree to share a group; 0
  // takes the whole index as group 0 and keeps no ids.
  uint32_t g = 0;
  // One per successful Attach, those without a blob included; Detach drops the level when it
  // reaches 0.
  uint32_t refs = 0;
  // Slot n of an aggregate id is element n - 1. Detach empties an element but does not erase it,
  // so the ids of later slots stay valid.
  std::vector<std::unique_ptr<Aggregate>> slots;  // an empty slot: detached
  // Stays true after the aggregates are detached; Detach uses it to choose its error code.
  bool hadAggregate = false;
  // ids[p] for positions 1 … count; levels above 0 only.
  std::vector<uint32_t> ids;
  // Largest id given out since the last BuildIds or Reset. Removed does not lower it, and a group
  // opened in the middle takes the next number, so ids need not ascend: 0 0 1 with a new key
  // inserted at position 3 becomes 0 0 2 1.
  uint32_t highest = 0;
};

// A failed allocation leaves blobs_ null. The constructor cannot report that, so Compile and
// CopyFor test for it.
AggregateManager::AggregateManager(DSIDX* index, const RecordTable* table)
    : index_(index), table_(table), blobs_(new (std::nothrow) StoredBlobs(table)) {}

// Defined here because destroying the levels needs the complete Level and Aggregate types.
AggregateManager::~AggregateManager() = default;

// --- Levels and aggregates --------------------------------------------------

AggregateManager::Level* AggregateManager::LevelOf(uint32_t id) const {
  // The bits above the shift are the level. Null means either a level out of range or one that
  // nobody has attached.
  const uint32_t level = id >> kAggregateLevelShift;
  return level <= kMaxGroupLevel ? levels_[level].get() : nullptr;
}

// Slot 0 is the id of an attachment without an aggregate, so it gives null just as a detached or
// unknown slot does.
AggregateManager::Aggregate* AggregateManager::AggregateOf(uint32_t id) const {
  Level* level = LevelOf(id);
  const uint32_t slot = id & 0xFFFF;
  if (level == nullptr || slot == 0 || slot > level->slots.size()) return nullptr;
  return level->slots[slot - 1].get();
}

bool AggregateManager::HoldsAggregate(uint32_t id) const { return AggregateOf(id) != nullptr; }

// Works on locals until compilation has succeeded, so a failure leaves the aggregate as it was.
// The blocks are not touched: when blockSize changes, the caller must size them anew.
DSResult AggregateManager::Compile(Aggregate* aggregate) const {
  if (!blobs_) return ERR_NO_MEMORY;
  const ExpressionSchema schema{table_->fields(), table_->locale(), blobs_.get()};
  ExpressionPtr compiled;
  AggregateDescription description;
  DSResult result = CompileAggregate(aggregate->blob.data(), aggregate->blob.size(), schema, &compiled, &description);
  if (result != DS_OK) return result;
  aggregate->expression = std::move(compiled);
  aggregate->description = description;
  aggregate->blockSize = GroupBlockSize(aggregate->expression.get());
  return DS_OK;
}

DSResult AggregateManager::Attach(uint32_t levelNumber, const void* blob, uint32_t size, uint32_t* id) {
  if (levelNumber > kMaxGroupLevel) return ERR_OUT_OF_RANGE;
  // Brings the aggregates already attached to the current record size before a new one is compiled
  // beside them.
  DSResult result = FitLayout();
  if (result != DS_OK) return result;
  std::unique_ptr<Level>& held = levels_[levelNumber];
  // A new level stays in this local until nothing can fail any more; an error return then frees it
  // and levels_ never sees it.
  std::unique_ptr<Level> created;
  Level* level = held.get();
  if (level == nullptr) {
    created.reset(new (std::nothrow) Level());
    if (!created) return ERR_NO_MEMORY;
    created->g = levelNumber;
    // Numbers the entries already in the index, which also sets highest for the block count below.
    result = BuildIds(created.get());
    if (result != DS_OK) return result;
    level = created.get();
  }
  uint32_t slot = 0;
  if (blob != nullptr && size != 0) {
    std::unique_ptr<Aggregate> aggregate(new (std::nothrow) Aggregate());
    if (!aggregate) return ERR_NO_MEMORY;
    if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
          aggregate->blob.assign(static_cast<const uint8_t*>(blob), static_cast<const uint8_t*>(blob) + size);
          // Reserved while failure can still be reported, so that the push_back after compilation
          // does not allocate.
          level->slots.reserve(level->slots.size() + 1);
          return DS_OK;
        });
        failed != DS_OK) {
      return failed;
    }
    result = Compile(aggregate.get());
    if (result != DS_OK) return result;
    if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
          // Ids 0 to highest need highest + 1 blocks, and one more serves the next group to open:
          // with highest at 12 that is 14 blocks. They start zeroed, and the first Read of a group
          // computes its values.
          aggregate->blocks.assign(aggregate->blockSize * std::max(kInitialGroups, level->highest + 2), 0);
          return DS_OK;
        });
        failed != DS_OK) {
      return failed;
    }
    level->slots.push_back(std::move(aggregate));  // room reserved above
    level->hadAggregate = true;
    slot = static_cast<uint32_t>(level->slots.size());
  }
  ++level->refs;
  if (created) {
    held = std::move(created);
    ++levelCount_;
  }
  *id = (levelNumber << kAggregateLevelShift) + slot;
  return DS_OK;
}

DSResult AggregateManager::Detach(uint32_t id) {
  Level* level = LevelOf(id);
  if (level == nullptr) return ERR_INVALID_PARAMETER;
  const uint32_t slot = id & 0xFFFF;
  if (slot != 0) {
    // Tells a level that never had an aggregate from one whose slot is unknown or already empty.
    if (!level->hadAggregate) return ERR_NOT_APPLICABLE;
    if (slot > level->slots.size() || !level->slots[slot - 1]) return ERR_INVALID_PARAMETER;
    level->slots[slot - 1].reset();
  }
  if (level->refs > 0) --level->refs;
  if (level->refs == 0) {
    // The level goes with its ids and slots; a later Attach builds the ids again and numbers its
    // slots from 1.
    levels_[id >> kAggregateLevelShift].reset();
    --levelCount_;
  }
  return DS_OK;
}

DSResult AggregateManager::Describe(uint32_t id, FieldDescriptor* field) const {
  const Aggregate* aggregate = AggregateOf(id);
  if (aggregate == nullptr || field == nullptr) return ERR_INVALID_PARAMETER;
  // Filled in a local and zeroed first, so units that do not apply to the type read as 0 and an
  // error leaves the caller's descriptor alone.
  FieldDescriptor described{};
  const AggregateDescription& d = aggregate->description;
  described.FieldType = d.type;
  described.FieldLength = d.size;
  if (d.type == FT_BCD || d.type == FT_FMT_BCD) {
    described.Units1 = static_cast<uint32_t>(d.precision);
    described.Units2 = static_cast<uint32_t>(d.scale);
  } else if (d.type == FT_STRING && d.size > 0) {
    described.Units1 = d.size - 1;  // characters, without the NUL
  } else if (d.type == FT_WIDE_STRING) {
    described.Units1 = d.size >= 2 ? d.size - 2 : 0;  // bytes of text, without the length word
  }
  *field = described;
  return DS_OK;
}

// Level 0 answers false even when attached, since it has no ids.
bool AggregateManager::HasGroupIds(uint32_t level) const {
  return level >= 1 && level <= kMaxGroupLevel && levels_[level] != nullptr;
}

// Gives 0 for level 0, an unattached level or a position outside the array, and 0 is also a real
// group id, so the result cannot tell these apart. The bound is the array's size, spare room
// included, not the entry count.
uint32_t AggregateManager::GroupOf(uint32_t level, uint32_t position) const {
  const Level* held = level <= kMaxGroupLevel ? levels_[level].get() : nullptr;
  if (held == nullptr || held->g == 0 || position == 0 || position >= held->ids.size()) return 0;
  return held->ids[position];
}

// --- Storage of ids and blocks ---------------------------------------------

DSResult AggregateManager::MakeIdRoom(Level* level, uint32_t entries) const {
  if (level->g == 0) return DS_OK;
  // Positions start at 1, so element 0 is unused. The last element keeps &ids[position + 1] within
  // the array when Removed takes the last entry. For 100 entries this needs 102 elements, and
  // growing makes 152.
  const size_t needed = size_t{entries} + 2;
  if (level->ids.size() >= needed) return DS_OK;
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        level->ids.resize(needed + kGrowBy, 0);
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  return DS_OK;
}

DSResult AggregateManager::MakeBlockRoom(Level* level, uint32_t groups) const {
  for (const std::unique_ptr<Aggregate>& aggregate : level->slots) {
    // Detached slots have no blocks to grow. The others keep their contents, and added blocks are
    // zeroed: a shortfall against 12 groups grows the array to 62 blocks.
    if (!aggregate || aggregate->BlockCount() >= groups) continue;
    if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
          aggregate->blocks.resize(aggregate->blockSize * (size_t{groups} + kGrowBy), 0);
          return DS_OK;
        });
        failed != DS_OK) {
      return failed;
    }
  }
  return DS_OK;
}

// Group ids from the entries: each entry takes its predecessor's id when the
// two agree on the level's key fields, else the next one.
DSResult AggregateManager::BuildIds(Level* level) {
  level->highest = 0;
  if (level->g == 0) return DS_OK;
  const uint32_t n = index_->count();
  DSResult result = MakeIdRoom(level, n);
  if (result != DS_OK) return result;
  for (uint32_t p = 1; p <= n; ++p) {
    // Only neighbours are compared, so a group is a run of adjacent entries: keys A A B A get the
    // ids 0 0 1 2. The first entry has no predecessor and takes 0.
    if (p > 1 && !index_->SameLeadingKeys(level->g, index_->RecordAt(p - 1), index_->RecordAt(p))) {
      ++level->highest;
    }
    level->ids[p] = level->highest;
  }
  return MakeBlockRoom(level, level->highest + 2);
}

// The record size alone stands for the layout. record_ is empty until the first FitLayout, so a
// new manager does not fit yet.
bool AggregateManager::LayoutFits() const { return recordSize_ == table_->recordSize() && !record_.empty(); }

DSResult AggregateManager::FitLayout() {
  if (LayoutFits()) return DS_OK;
  const uint32_t size = table_->recordSize();
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        // At least one byte, because LayoutFits takes an empty buffer to mean that none was made.
        record_.assign(std::max<uint32_t>(size, 1), 0);
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  // Expressions read fields at the offsets they were compiled for: a new
  // layout compiles them again, and their groups are computed anew.
  const bool recompile = recordSize_ != 0 && recordSize_ != size;
  recordSize_ = size;
  if (!recompile) return DS_OK;
  for (std::unique_ptr<Level>& level : levels_) {
    if (!level) continue;
    for (std::unique_ptr<Aggregate>& aggregate : level->slots) {
      if (!aggregate) continue;
      const size_t oldBlockSize = aggregate->blockSize;
      DSResult result = Compile(aggregate.get());
      if (result != DS_OK) return result;
      // Blocks of another size are laid out again for the same number of groups: 60 blocks of 24
      // bytes become 60 of 32. Blocks of unchanged size are zeroed by InvalidateAll below.
      if (aggregate->blockSize != oldBlockSize) {
        const size_t groups = oldBlockSize == 0 ? kInitialGroups : aggregate->blocks.size() / oldBlockSize;
        if (!AllocationSucceeded([&] { aggregate->blocks.assign(groups * aggregate->blockSize, 0); })) {
          // The old bytes would otherwise be divided by the new block size; an empty array makes
          // BlockCount 0, and Read asks for room again.
          aggregate->blocks.clear();
          return ERR_NO_MEMORY;
        }
      }
    }
  }
  InvalidateAll();
  return DS_OK;
}

// Zeroing covers the state word too, so Read works a group out again from its records. Ids and
// highest are left alone.
void AggregateManager::InvalidateAll() {
  for (std::unique_ptr<Level>& level : levels_) {
    if (!level) continue;
    for (std::unique_ptr<Aggregate>& aggregate : level->slots) {
      if (aggregate) std::fill(aggregate->blocks.begin(), aggregate->blocks.end(), uint8_t{0});
    }
  }
}

// --- Calls of the index -----------------------------------------------------

DSResult AggregateManager::Prepare() {
  // To be called before the index inserts an entry: Added returns nothing and so cannot report a
  // failed allocation or compilation.
  DSResult result = FitLayout();
  if (result != DS_OK) return result;
  for (std::unique_ptr<Level>& level : levels_) {
    if (!level) continue;
    result = MakeIdRoom(level.get(), index_->count() + 1);
    // Leaves a block for the group the new entry may open: with highest at 4 there are at least 6
    // blocks, for ids 0 to 5.
    if (result == DS_OK) result = MakeBlockRoom(level.get(), level->highest + 2);
    if (result != DS_OK) return result;
  }
  return DS_OK;
}

// The result points into record_, which the next read overwrites. The buffer must already fit the
// record size, so callers check the layout first.
const uint8_t* AggregateManager::ReadEntry(uint32_t position) {
  table_->storage().ReadRecord(index_->RecordAt(position), record_.data());
  return record_.data();
}

void AggregateManager::Added(uint32_t position) {
  // The index already holds the new entry, so this count includes it.
  const uint32_t n = index_->count();
  const bool aggregatesFit = LayoutFits();
  // Expressions compiled for the old layout must not read the new record. The ids below are still
  // kept up, and the next FitLayout compiles again.
  if (!aggregatesFit) InvalidateAll();
  const uint8_t* record = nullptr;
  for (std::unique_ptr<Level>& held : levels_) {
    Level* level = held.get();
    if (level == nullptr) continue;
    uint32_t group = 0;
    bool newGroup = false;
    if (level->g > 0) {
      if (MakeIdRoom(level, n) != DS_OK) continue;  // Prepare made the room
      // Opens a gap at position: with 5 entries now and position 2, the three ids at 2 to 4 move
      // to 3 to 5.
      std::memmove(&level->ids[position + 1], &level->ids[position], size_t{n - position} * sizeof(uint32_t));
      const uint32_t entry = index_->RecordAt(position);
      if (position > 1 && index_->SameLeadingKeys(level->g, index_->RecordAt(position - 1), entry)) {
        group = level->ids[position - 1];
      } else if (position < n && index_->SameLeadingKeys(level->g, index_->RecordAt(position + 1), entry)) {
        // The shift has already moved the successor's id to position + 1, where the index now has
        // its entry.
        group = level->ids[position + 1];
      } else {
        // Taking the next unused number leaves the ids of the following groups, and so their
        // blocks, unchanged.
        group = ++level->highest;
        newGroup = true;
      }
      level->ids[position] = group;
    }
    if (!aggregatesFit) continue;
    for (std::unique_ptr<Aggregate>& aggregate : level->slots) {
      if (!aggregate || group >= aggregate->BlockCount()) continue;
      // Read at most once, and only when some aggregate needs it; the levels share the bytes.
      if (record == nullptr) record = ReadEntry(position);
      std::span<uint8_t> block = aggregate->Block(group);
      // A group that begins with this record is known exactly from it.
      if (newGroup) StartGroup(aggregate->expression.get(), block);
      AccumulateRecord(aggregate->expression.get(), block, record);
    }
  }
}

void AggregateManager::Removed(uint32_t position) {
  // To be called while the index still holds the entry: the count includes it, and ReadEntry below
  // fetches its record by position.
  const uint32_t n = index_->count();
  if (position == 0 || position > n) return;
  const bool aggregatesFit = LayoutFits();
  if (!aggregatesFit) InvalidateAll();
  const uint8_t* record = nullptr;
  for (std::unique_ptr<Level>& held : levels_) {
    Level* level = held.get();
    if (level == nullptr) continue;
    uint32_t group = 0;
    if (level->g > 0 && position < level->ids.size()) {
      group = level->ids[position];
      // Closes the gap: with 5 entries and position 2, the ids at 3 to 5 move to 2 to 4. For the
      // last entry nothing moves.
      std::memmove(&level->ids[position], &level->ids[position + 1], size_t{n - position} * sizeof(uint32_t));
    }
    if (!aggregatesFit) continue;
    for (std::unique_ptr<Aggregate>& aggregate : level->slots) {
      if (!aggregate || group >= aggregate->BlockCount()) continue;
      if (record == nullptr) record = ReadEntry(position);
      // The flag is not used here; Read decides by the state stored in the block.
      bool mustRecompute = false;
      RemoveRecord(aggregate->expression.get(), aggregate->Block(group), record, &mustRecompute);
    }
  }
}

void AggregateManager::Replaced(uint32_t position, uint32_t oldRecord) {
  if (!LayoutFits()) {
    InvalidateAll();
    return;
  }
  for (std::unique_ptr<Level>& level : levels_) {
    if (!level) continue;
    // The ids are not changed, so the new record must belong to the same group as the old one. At
    // level 0 this gives group 0, the whole index.
    const uint32_t group = GroupOf(level->g, position);
    for (std::unique_ptr<Aggregate>& aggregate : level->slots) {
      if (!aggregate || group >= aggregate->BlockCount()) continue;
      // Read again for every aggregate, because ReadEntry below puts the new record into the same
      // buffer. The removal must therefore come before that call.
      table_->storage().ReadRecord(oldRecord, record_.data());
      bool mustRecompute = false;
      RemoveRecord(aggregate->expression.get(), aggregate->Block(group), record_.data(), &mustRecompute);
      AccumulateRecord(aggregate->expression.get(), aggregate->Block(group), ReadEntry(position));
    }
  }
}

void AggregateManager::Reset() {
  // The id arrays keep their old contents, which mean nothing while the index is empty. The first
  // entry added afterwards opens group 1, whereas BuildIds starts at 0.
  InvalidateAll();
  for (std::unique_ptr<Level>& level : levels_) {
    if (level) level->highest = 0;
  }
}

DSResult AggregateManager::Rebuilt() {
  for (std::unique_ptr<Level>& level : levels_) {
    if (!level) continue;
    DSResult result = BuildIds(level.get());
    if (result != DS_OK) return result;
  }
  // The ids were numbered afresh, so a block may now stand for another group and its old values
  // cannot be kept.
  InvalidateAll();
  return DS_OK;
}

// --- Reading ------------------------------------------------------------------

// Starts the group's block again and accumulates every record of the group:
// the whole index at level 0, else the run of equal ids around `position`.
void AggregateManager::Recompute(Level* level, Aggregate* aggregate, uint32_t group, uint32_t position) {
  const uint32_t n = index_->count();
  uint32_t first = 1;
  uint32_t last = n;
  if (level->g > 0) {
    // Widens from position in both directions: with the ids 0 0 2 2 2 1 and position 4, the group
    // runs from 3 to 5. Position must be an entry of the group.
    first = position;
    while (first > 1 && level->ids[first - 1] == group) --first;
    last = position;
    while (last < n && level->ids[last + 1] == group) ++last;
  }
  std::span<uint8_t> block = aggregate->Block(group);
  // Discards what the block held, so that no record is counted twice. An empty index at level 0
  // ends with the block as just started.
  StartGroup(aggregate->expression.get(), block);
  for (uint32_t p = first; p <= last && n > 0; ++p) {
    AccumulateRecord(aggregate->expression.get(), block, ReadEntry(p));
  }
  ++recomputations_;
}

DSResult AggregateManager::Read(uint32_t id, uint32_t position, void* value, uint8_t* flag) {
  Level* level = LevelOf(id);
  Aggregate* aggregate = AggregateOf(id);
  // An aggregate found implies that its level exists, so level needs no test of its own.
  if (aggregate == nullptr) return ERR_INVALID_PARAMETER;
  // May compile the expression again, so it comes before the block, the state and the description
  // are used.
  DSResult result = FitLayout();
  if (result != DS_OK) return result;
  uint32_t group = 0;
  // Level 0 has a single group and ignores position.
  if (level->g > 0) {
    if (position == 0 || position > index_->count() || position >= level->ids.size()) {
      return ERR_INVALID_PARAMETER;
    }
    group = level->ids[position];
  }
  // A group can lie beyond the blocks when Added skipped it for want of room; the zeroed block
  // made here is then computed below.
  if (group >= aggregate->BlockCount()) {
    result = MakeBlockRoom(level, group + 1);
    if (result != DS_OK) return result;
  }
  if (aggregate->State(group) != kGroupValid) Recompute(level, aggregate, group, position);
  // The result is fetched into a buffer of its own, so the caller's value stays untouched when the
  // fetch fails.
  std::vector<uint8_t> bytes;
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        bytes.assign(std::max<uint32_t>(aggregate->description.size, 1), 0);
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  bool isNull = true;
  result = FetchAggregateResult(aggregate->expression.get(), aggregate->Block(group), bytes, &isNull);
  if (result != DS_OK) return result;
  // Either output may be null, for instance to ask only whether the result is blank. A non-null
  // value must have room for description.size bytes, which are copied for a blank result too.
  if (value != nullptr && aggregate->description.size != 0) {
    std::memcpy(value, bytes.data(), aggregate->description.size);
  }
  if (flag != nullptr) *flag = isNull ? NF_BLANK : NF_VALUE;
  return DS_OK;
}

// --- Hand-over ----------------------------------------------------------------

DSResult AggregateManager::CopyFor(DSIDX* index, std::unique_ptr<AggregateManager>* copy) const {
  // The copy takes over the attachments but not the groups: ids come from the other index's
  // entries, and blocks start zeroed. On an error the partly built manager is freed and *copy
  // stays as it was.
  std::unique_ptr<AggregateManager> made(new (std::nothrow) AggregateManager(index, table_));
  if (!made || !made->blobs_) return ERR_NO_MEMORY;
  DSResult result = made->FitLayout();
  if (result != DS_OK) return result;
  for (uint32_t g = 0; g <= kMaxGroupLevel; ++g) {
    const Level* from = levels_[g].get();
    if (from == nullptr) continue;
    std::unique_ptr<Level> level(new (std::nothrow) Level());
    if (!level) return ERR_NO_MEMORY;
    level->g = g;
    // Carried over so that the copy needs as many Detach calls as the source before it drops the
    // level.
    level->refs = from->refs;
    level->hadAggregate = from->hadAggregate;
    if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
          // Empty slots are kept as well, so an id given out by the source names the same
          // aggregate in the copy.
          level->slots.resize(from->slots.size());
          return DS_OK;
        });
        failed != DS_OK) {
      return failed;
    }
    for (size_t s = 0; s < from->slots.size(); ++s) {
      if (!from->slots[s]) continue;
      std::unique_ptr<Aggregate> aggregate(new (std::nothrow) Aggregate());
      if (!aggregate) return ERR_NO_MEMORY;
      if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
            aggregate->blob = from->slots[s]->blob;
            return DS_OK;
          });
          failed != DS_OK) {
        return failed;
      }
      // Compiled anew from the blob, against the copy's own StoredBlobs, so the two managers share
      // no expression.
      result = made->Compile(aggregate.get());
      if (result != DS_OK) return result;
      level->slots[s] = std::move(aggregate);
    }
    result = made->BuildIds(level.get());
    // BuildIds returns early at level 0 without making blocks, so that level gets them here.
    if (result == DS_OK) result = made->MakeBlockRoom(level.get(), std::max(kInitialGroups, level->highest + 2));
    if (result != DS_OK) return result;
    made->levels_[g] = std::move(level);
    ++made->levelCount_;
  }
  *copy = std::move(made);
  return DS_OK;
}

}  // namespace ds
