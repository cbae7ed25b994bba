// Index objects: an array of record numbers kept in an order. An index
// without key fields keeps arrival order; the change index keeps the records
// that have logged changes, in log order.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result_codes.h"
#include "cursor/index_descriptor.h"

namespace ds {

class DSBASE;

enum IndexKind : uint32_t {
  INDEX_ORDINARY = 1,
  INDEX_CHANGE = 2,
  INDEX_FILTERED = 3,
};

class DSIDX {
 public:
  DSIDX(DSBASE* dataset, uint32_t kind = INDEX_ORDINARY);
  DSIDX(const DSIDX&) = delete;
  DSIDX& operator=(const DSIDX&) = delete;

  // The five operations every index class answers, in this order: destroy,
  // build, add, remove, replace.
  virtual ~DSIDX();
  // Sets the descriptor when one is given, empties the index and fills it
  // again from `base` (or from every current record).
  virtual DSResult Build(const IndexDescriptor* descriptor, DSIDX* base);
  virtual DSResult Add(uint32_t record);
  virtual DSResult Remove(uint32_t record);
  virtual DSResult Replace(uint32_t newRecord, uint32_t oldRecord);

  const IndexDescriptor& descriptor() const { return descriptor_; }
  const char* name() const { return descriptor_.Name; }
  bool HasKey() const { return descriptor_.KeyFieldCount > 0; }
  // 0 not unique, 1 unique, 2 primary key.
  void SetUnique(uint32_t unique) { descriptor_.Unique = unique; }
  uint32_t kind() const { return kind_; }
  bool isPrivate() const { return private_; }
  void setPrivate(bool value) { private_ = value; }
  // Shared indexes of kinds 1 and 2 are the ones the dataset lists, counts
  // and finds by name.
  bool IsShared() const { return !private_ && (kind_ == INDEX_ORDINARY || kind_ == INDEX_CHANGE); }

  uint32_t id() const { return id_; }
  void setId(uint32_t id) { id_ = id; }
  int32_t version() const { return version_; }
  uint32_t count() const { return count_; }
  bool HasPositions() const { return !positions_.empty(); }
  // Record number at 1-based position `position` (1 … count()).
  uint32_t RecordAt(uint32_t position) const { return positions_[position]; }
  // 1-based position of `record`, 0 when the index does not hold it.
  uint32_t PositionOf(uint32_t record) const;

  uint32_t refCount() const { return refCount_; }
  void AddReference() { ++refCount_; }
  // Drops one reference; true when none is left.
  bool DropReference() { return refCount_ == 0 || --refCount_ == 0; }

  uint32_t insertHint() const { return insertHint_; }
  void setInsertHint(uint32_t position) { insertHint_ = position; }

  // Empties the index; the version goes on counting.
  void Clear();

  // Puts `fieldNumber` in front of the key fields (ascending, case-sensitive)
  // unless the key already begins with it.
  void PutKeyFieldInFront(uint32_t fieldNumber);

 protected:
  // Room for one more entry (and the sentinel after it).
  DSResult EnsureRoom();
  DSResult InsertAt(uint32_t position, uint32_t record);
  void RemoveAt(uint32_t position);

  DSBASE* dataset_;
  uint32_t kind_;
  bool private_ = false;
  uint32_t refCount_ = 1;
  int32_t version_ = 0;
  uint32_t count_ = 0;
  uint32_t id_ = 0;
  IndexDescriptor descriptor_{};
  // Entries 1 … count_ hold record numbers; entry 0 is kept free for sorting.
  std::vector<uint32_t> positions_;
  uint32_t insertHint_ = 0;
};

// The change index: the records that have logged changes, in log order.
class DSIDXCHG : public DSIDX {
 public:
  explicit DSIDXCHG(DSBASE* dataset);

  DSResult Build(const IndexDescriptor* descriptor, DSIDX* base) override;
  DSResult Add(uint32_t record) override;
  DSResult Remove(uint32_t record) override;
  DSResult Replace(uint32_t newRecord, uint32_t oldRecord) override;

  // While suspended the index ignores updates.
  void Suspend() { ++suspend_; }
  void Resume() { if (suspend_ > 0) --suspend_; }
  uint8_t view() const { return view_; }
  void setView(uint8_t view) { view_ = view; }

 private:
  bool Follows(uint8_t kind) const;
  void Show(uint32_t record, bool shown);

  uint32_t suspend_ = 0;
  uint8_t view_ = 0;
};

}  // namespace ds
