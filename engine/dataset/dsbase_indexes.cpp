// The dataset's list of indexes: defining, dropping, listing and finding them.
#include <cassert>
#include <cstring>
#include <new>

#include "base/allocation_failure.h"
#include "base/collation.h"
#include "dataset/dsbase.h"
#include "index/dsidx.h"

namespace ds {

namespace {

using Guard = std::lock_guard<OwnedMutex>;

// Null, empty and kDefaultOrderName all stand for the default order. The comparison is byte for
// byte, while FindIndex compares through SameName and so follows the dataset's collation.
bool IsDefaultOrderName(const char* name) {
  return name == nullptr || name[0] == '\0' || std::strcmp(name, kDefaultOrderName) == 0;
}

}  // namespace

// Index and field names are matched with the dataset's collation, case
// included (names longer than 31 characters count by their first 31).
bool DSBASE::SameName(const char* a, const char* b) const {
  // Both buffers start zero-filled and at most kIndexNameSize - 1 bytes are copied, so the
  // terminator is there without being written. strnlen keeps the copy from reading beyond the
  // limit when a name has no terminator of its own.
  char left[kIndexNameSize] = {}, right[kIndexNameSize] = {};
  std::memcpy(left, a, strnlen(a, kIndexNameSize - 1));
  std::memcpy(right, b, strnlen(b, kIndexNameSize - 1));
  return CollateStrings(locale_, false, left, right) == 0;
}

// Null or empty finds the default order. Indexes that are not shared are skipped, so they can't be
// reached by name. The pointer stays owned by indexes_ and dies when DestroyIndex erases the
// entry.
DSIDX* DSBASE::FindIndex(const char* name) const {
  const char* wanted = (name == nullptr || name[0] == '\0') ? kDefaultOrderName : name;
  for (const std::unique_ptr<DSIDX>& index : indexes_) {
    if (index->IsShared() && SameName(index->name(), wanted)) return index.get();
  }
  return nullptr;
}

// Returns the first shared ordinary index, in list order, whose own key begins with the given one,
// or null. The caller must already hold lock_ and keep it while using the result.
DSIDX* DSBASE::FindBaseIndex(const IndexDescriptor& key) const {
  assert(lock_.HeldByThisThread());
  for (const std::unique_ptr<DSIDX>& index : indexes_) {
    if (index->IsShared() && index->kind() == INDEX_ORDINARY && KeyBeginsWith(index->descriptor(), key)) {
      return index.get();
    }
  }
  return nullptr;
}

// The raw pointer is taken first because the unique_ptr is empty after the move. If the list can't
// grow, the index is freed on return, and neither the id counter nor the listed count has moved.
DSResult DSBASE::KeepIndex(std::unique_ptr<DSIDX> index) {
  assert(lock_.HeldByThisThread());
  DSIDX* kept = index.get();
  const DSResult result = NoMemoryOnAllocationFailure([&] {
    indexes_.push_back(std::move(index));
    return DS_OK;
  });
  if (result != DS_OK) return result;
  kept->setId(++indexIdCounter_);
  if (kept->IsShared()) ++listedIndexCount_;
  return DS_OK;
}

// The guard lives inside the lambda, so an allocation exception releases lock_ before it is turned
// into a result.
DSResult DSBASE::DefineIndex(const IndexDescriptor* index) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (index == nullptr) return ERR_INVALID_PARAMETER;
    Guard guard(lock_);
    if (state_ == STATE_EMPTY) return ERR_NOT_APPLICABLE;
    return DefineIndexLocked(*index);
  });
}

// Works on a copy because the name and the key may be changed before the index is built. With
// linkIndex set, the key is taken as given, without the link field being put in front.
DSResult DSBASE::DefineIndexLocked(const IndexDescriptor& given, bool linkIndex) {
  IndexDescriptor descriptor = given;
  descriptor.Name[kIndexNameSize - 1] = '\0';
  if (descriptor.Name[0] == '\0') std::strcpy(descriptor.Name, kDefaultOrderName);
  // The count is checked before the loop uses it, which keeps the loop within kMaxKeyFields
  // entries. Field numbers start at 1, so 0 is refused like a number above fieldCount().
  if (descriptor.KeyFieldCount > kMaxKeyFields) return ERR_INVALID_PARAMETER;
  for (uint32_t k = 0; k < descriptor.KeyFieldCount; ++k) {
    if (descriptor.KeyFields[k] == 0 || descriptor.KeyFields[k] > fieldCount()) return ERR_INVALID_PARAMETER;
  }
  // A full key has no room for one more field, so it is accepted only if it already starts with
  // the link field.
  if (links_.linkField() != 0 && !linkIndex) {
    // Detail records are ordered by their master first.
    if (descriptor.KeyFieldCount == kMaxKeyFields && descriptor.KeyFields[0] != links_.linkField()) {
      return ERR_INVALID_PARAMETER;
    }
    PutKeyFieldInFront(&descriptor, links_.linkField());
  }

  DSIDX* existing = FindIndex(descriptor.Name);
  if (existing == nullptr) {
    // Built before it is registered, so a failed Build leaves the list as it was and the
    // unique_ptr frees the index.
    std::unique_ptr<DSIDX> index(new (std::nothrow) DSIDX(this));
    if (!index) return ERR_NO_MEMORY;
    DSResult result = index->Build(&descriptor, nullptr);
    if (result != DS_OK) return result;
    DSIDX* added = nullptr;
    result = RegisterIndex(std::move(index), &added);
    if (result != DS_OK) return result;
    if (IsDefaultOrderName(descriptor.Name) && defaultOrder_ == nullptr) defaultOrder_ = added;
    return DS_OK;
  }
  // The default order can be redefined once, and only while it has no key. It is rebuilt in place,
  // which keeps defaultOrder_ and other pointers to it valid. The flag is set after Build
  // succeeds, so a failed attempt doesn't use up the one chance.
  if (existing == defaultOrder_) {
    if (existing->HasKey() || defaultOrderRedefined_) return ERR_INDEX_IN_USE;
    DSResult result = existing->Build(&descriptor, nullptr);
    if (result != DS_OK) return result;
    defaultOrderRedefined_ = true;
    return DS_OK;
  }
  // Defining the same index twice succeeds and changes nothing; the same name with another
  // definition is refused.
  return SameIndexDefinition(existing->descriptor(), descriptor) ? DS_OK : ERR_NAME_NOT_UNIQUE;
}

// DropIndex calls this with lock_ held, so the mutex has to allow the same thread to lock it
// again. The two shortcuts are cleared before the erase frees the index, and IsShared() is read
// before it too. A pointer not in the list erases nothing.
void DSBASE::DestroyIndex(const DSIDX* index) {
  Guard guard(lock_);
  if (index == changeIndex_) changeIndex_ = nullptr;
  if (index == defaultOrder_) defaultOrder_ = nullptr;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (indexes_[i].get() != index) continue;
    if (index->IsShared()) --listedIndexCount_;
    indexes_.erase(indexes_.begin() + static_cast<ptrdiff_t>(i));
    break;
  }
}

DSResult DSBASE::DropIndex(const char* name) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    Guard guard(lock_);
    // An empty name means the default order, which can't be dropped, hence the same code as for an
    // index with cursors on it.
    if (name == nullptr || name[0] == '\0') return ERR_INDEX_IN_USE;
    DSIDX* index = FindIndex(name);
    if (index == nullptr) return ERR_NO_SUCH_INDEX;
    if (index == defaultOrder_ || index->cursorCount() > 0) return ERR_INDEX_IN_USE;
    DestroyIndex(index);
    return DS_OK;
  });
}

// The caller provides room for listedIndexCount_ descriptors. Only shared indexes are copied, in
// list order, so the entries are packed without gaps.
DSResult DSBASE::CopyIndexDescriptors(IndexDescriptor* indexes) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (indexes == nullptr) return ERR_INVALID_PARAMETER;
    Guard guard(lock_);
    uint32_t copied = 0;
    for (const std::unique_ptr<DSIDX>& index : indexes_) {
      if (copied == listedIndexCount_) break;
      if (index->IsShared()) indexes[copied++] = index->descriptor();
    }
    return DS_OK;
  });
}

}  // namespace ds
