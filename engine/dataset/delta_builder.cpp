// The delta of a dataset: its change log folded into one net change per
// record, written into a delta companion.
#include "dataset/delta_builder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocation_failure.h"
#include "base/unaligned.h"
#include "dataset/dsbase.h"

namespace ds {

namespace {

// The Units1 value comparisons of a field's values take: a BCD field of
// precision 0 holds 64 digits, and all of them count.
uint32_t ComparedUnits(const FieldDescriptor& field) {
  const bool bcd = field.FieldType == FT_BCD || field.FieldType == FT_FMT_BCD;
  return bcd ? BcdFieldPrecision(field) : field.Units1;
}

}  // namespace

bool DeltaBuilder::RecordsDiffer(uint32_t a, uint32_t b) const {
  const uint8_t* flagsA = source_.storage_.NullFlags(a);
  const uint8_t* flagsB = source_.storage_.NullFlags(b);
  for (const FieldDescriptor& field : source_.fields_) {
    if (field.Calculated != 0 || IsGroupOrArray(field)) continue;
    const uint32_t i = field.FieldNumber - 1;
    const bool blankA = flagsA[i] != NF_VALUE;
    const bool blankB = flagsB[i] != NF_VALUE;
    if (blankA != blankB) return true;
    if (blankA) continue;
    const uint8_t* valueA = source_.storage_.Value(a, field.FieldNumber);
    const uint8_t* valueB = source_.storage_.Value(b, field.FieldNumber);
    if (field.FieldType == FT_BLOB && source_.blobs_) {
      const uint32_t handleA = LoadU32(valueA);
      const uint32_t handleB = LoadU32(valueB);
      if (handleA == handleB) continue;
      const std::vector<uint8_t>* blobA = source_.blobs_->Get(handleA);
      const std::vector<uint8_t>* blobB = source_.blobs_->Get(handleB);
      if (blobA == nullptr || blobB == nullptr || *blobA != *blobB) return true;
      continue;
    }
    if (ds::CompareFieldValues(field.FieldType, valueA, valueB, ComparedUnits(field), field.Units2) != 0) return true;
  }
  return false;
}

bool DeltaBuilder::DetailHasNetChanges(uint32_t position) const {
  if (position == 0 || position > source_.links_.size()) return false;
  return DeltaBuilder(*source_.links_[position - 1].dataset.get()).NetChangeCount() != 0;
}

DSResult DeltaBuilder::NetChanges(std::vector<NetChange>* changes) const {
  changes->clear();
  if (!source_.log_) return DS_OK;
  const auto& entries = source_.log_->entries();
  return NoMemoryOnAllocationFailure([&] {
    std::vector<bool> used(entries.size(), false);
    std::vector<uint32_t> detailMasters;
    // Position in `changes` of the net entry of each record, for ordering marks.
    auto positionOf = [&](uint32_t record) -> size_t {
      for (size_t k = 0; k < changes->size(); ++k) {
        const NetChange& change = (*changes)[k];
        if (change.record == record || (change.kind == CHANGE_MODIFY && change.previous == record)) return k;
      }
      return changes->size();
    };
    for (size_t i = 0; i < entries.size(); ++i) {
      if (used[i]) continue;
      used[i] = true;
      const ChangeEntry& entry = entries[i];
      switch (entry.kind) {
        case CHANGE_DELETE:
          changes->push_back({CHANGE_DELETE, entry.record, 0});
          break;
        case CHANGE_INSERT:
        case CHANGE_MODIFY: {
          uint32_t newest = entry.record;
          bool deleted = false;
          for (size_t j = i + 1; j < entries.size() && !deleted; ++j) {
            if (used[j]) continue;
            const ChangeEntry& later = entries[j];
            if (later.kind == CHANGE_DELETE && later.record == newest) {
              used[j] = true;
              deleted = true;
            } else if (later.kind == CHANGE_MODIFY && later.previous == newest) {
              used[j] = true;
              newest = later.record;
            }
          }
          if (entry.kind == CHANGE_INSERT) {
            if (!deleted) changes->push_back({CHANGE_INSERT, newest, 0});
          } else if (deleted) {
            changes->push_back({CHANGE_DELETE, entry.previous, 0});
          } else if (RecordsDiffer(newest, entry.previous)) {
            changes->push_back({CHANGE_MODIFY, newest, entry.previous});
          }
          break;
        }
        case CHANGE_DETAIL:
          if (std::find(detailMasters.begin(), detailMasters.end(), entry.record) == detailMasters.end() &&
              DetailHasNetChanges(entry.previous)) {
            detailMasters.push_back(entry.record);
            changes->push_back({CHANGE_DETAIL, entry.record, entry.previous});
          }
          break;
        case CHANGE_ORDER: {
          const size_t a = positionOf(entry.record);
          const size_t b = positionOf(entry.previous);
          if (a < changes->size() && b < changes->size() && a > b) {
            const NetChange moved = (*changes)[a];
            changes->erase(changes->begin() + a);
            changes->insert(changes->begin() + b, moved);
          }
          break;
        }
        default:
          break;
      }
    }
    return DS_OK;
  });
}

uint32_t DeltaBuilder::NetChangeCount() const {
  if (source_.isDelta_) return source_.nextRecord_ - 1;
  if (!source_.log_ || source_.log_->empty()) return 0;
  std::vector<NetChange> changes;
  if (NetChanges(&changes) != DS_OK) return 0;
  return static_cast<uint32_t>(changes.size());
}

DSResult DeltaBuilder::Build(Ref<IDSBase>* delta) const {
  if (!source_.log_) return ERR_DELTA_EMPTY;
  std::vector<NetChange> changes;
  DSResult result = NetChanges(&changes);
  if (result != DS_OK) return result;
  if (changes.empty()) return ERR_DELTA_EMPTY;

  IDSBase* created = nullptr;
  result = source_.CreateCompanion(COMPANION_DELTA, false, true, &created);
  if (result != DS_OK) return result;
  Ref<IDSBase> companion(created);
  auto* target = static_cast<DSBASE*>(created);
  for (const NetChange& change : changes) {
    switch (change.kind) {
      case CHANGE_DELETE:
        result = AppendRow(target, change.record, RS_DELETED, 0);
        break;
      case CHANGE_INSERT:
        result = AppendRow(target, change.record, RS_INSERTED, 0);
        break;
      case CHANGE_MODIFY:
        result = AppendRow(target, change.previous, RS_SUPERSEDED, 0);
        if (result == DS_OK) result = AppendRow(target, change.record, RS_MODIFIED, change.previous);
        break;
      default:
        break;  // detail changes travel in the details' own deltas
    }
    if (result != DS_OK) break;
  }
  if (result == DS_OK && target->nextRecordNumber() == 1) result = ERR_DELTA_EMPTY;
  if (result != DS_OK) return result;
  *delta = std::move(companion);
  return DS_OK;
}

// Appends `record` to a delta with row state `state`. A modified row
// (`original` given) marks every field equal to the original as unchanged.
// Rows of old and deleted versions carry blobs only up to the blob limit.
DSResult DeltaBuilder::AppendRow(DSBASE* delta, uint32_t record, uint8_t state, uint32_t original) const {
  if (delta->recordSize() != source_.layout_.recordSize) return ERR_NOT_APPLICABLE;
  std::vector<uint8_t> buffer;
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        buffer.resize(source_.layout_.recordSize);
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  source_.storage_.ReadRecord(record, buffer.data());
  uint8_t* flags = buffer.data() + source_.layout_.nullFlagOffset;
  const bool oldVersion = state == RS_SUPERSEDED || state == RS_DELETED;
  for (const FieldDescriptor& field : source_.fields_) {
    const uint32_t i = field.FieldNumber - 1;
    if (original != 0 && !IsGroupOrArray(field)) {
      const uint8_t originalFlag = source_.storage_.NullFlags(original)[i];
      const bool same =
          flags[i] == originalFlag &&
          (flags[i] != NF_VALUE ||
           (field.FieldType == FT_BLOB ? std::memcmp(buffer.data() + field.FieldOffset,
                                                     source_.storage_.Value(original, field.FieldNumber), 4) == 0
                                       : ds::CompareFieldValues(field.FieldType, buffer.data() + field.FieldOffset,
                                                                source_.storage_.Value(original, field.FieldNumber),
                                                                ComparedUnits(field), field.Units2) == 0));
      if (same) {
        std::memset(buffer.data() + field.FieldOffset, 0, field.FieldLength);
        flags[i] = NF_UNCHANGED;
        continue;
      }
    }
    if (field.FieldType != FT_BLOB || flags[i] != NF_VALUE) continue;
    const uint32_t handle = LoadU32(buffer.data() + field.FieldOffset);
    const std::vector<uint8_t>* blob = source_.blobs_ ? source_.blobs_->Get(handle) : nullptr;
    const bool copy =
        blob != nullptr &&
        (!oldVersion || (source_.settings_.blobLimit != 0 && blob->size() <= source_.settings_.blobLimit));
    uint32_t copied = 0;
    if (copy && delta->blobs_ &&
        delta->blobs_->Add(blob->data(), static_cast<uint32_t>(blob->size()), &copied) == DS_OK) {
      StoreU32(buffer.data() + field.FieldOffset, copied);
    } else if ((handle & 0x80000000) == 0) {
      std::memset(buffer.data() + field.FieldOffset, 0, 4);
      flags[i] = NF_BLANK;
    }
  }
  uint32_t stored = 0;
  DSResult result = delta->StoreNewRecord(buffer.data(), &stored);
  if (result != DS_OK) return result;
  delta->storage_.State(stored) = state;
  return DS_OK;
}

}  // namespace ds
