// How a master dataset holds the detail datasets of its nested-table fields,
// and how a detail knows its master.
//
// A nested-table field of a master stands for a detail dataset of its own.
// Each detail has a hidden link field (LINK_FIELD, numbered after its own
// fields) whose value is the link number of the master record its row
// belongs to: the master's nested-table field holds that number, and the
// detail's orders begin with the link field, so the rows of one master
// record lie together. A detail may also be linked by ordinary fields
// (AttachDetail with link fields): then the master's values of
// `masterFields` equal the detail's values of `detailFields`, and an index
// of the engine's own (LINK_INDEX_...) finds the rows of one master.
//
// Every dataset has one DetailLinks. As a master it holds each detail
// through one DetailLink and hands out the link numbers of new master
// records; as a detail it points back to its master without a reference, so
// the two never keep each other alive, and keeps its link field. A master's
// lock is always taken before a detail's; DetailLinks itself takes none, and
// every call is made with its dataset's lock held.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/engine_object.h"
#include "dataset/ids_base.h"

namespace ds {

class DSBASE;

// Link flag bits (PROP_LINK_FLAGS).
enum LinkFlagBits : uint32_t {
  LINK_HAS_DETAILS = 1,
  LINK_IS_DETAIL = 2,
  LINK_NESTED_DETAIL = 0x10,
};

// One detail of a master: a plain record that the master's DetailLinks owns.
struct DetailLink {
  Ref<DSBASE> dataset;
  uint32_t fieldNumber = 0;  // the nested-table field in the master
  uint32_t linkCount = 0;    // linking fields; 0: linked by the link number alone
  uint32_t masterFields[kMaxLinkFields] = {};
  uint32_t detailFields[kMaxLinkFields] = {};
};

class DetailLinks {
 public:
  DetailLinks() = default;
  DetailLinks(const DetailLinks&) = delete;
  DetailLinks& operator=(const DetailLinks&) = delete;

  // The master's side: its details, in the order of their fields.
  bool empty() const { return details_.empty(); }
  size_t size() const { return details_.size(); }
  std::vector<DetailLink>::iterator begin() { return details_.begin(); }
  std::vector<DetailLink>::iterator end() { return details_.end(); }
  std::vector<DetailLink>::const_iterator begin() const { return details_.begin(); }
  std::vector<DetailLink>::const_iterator end() const { return details_.end(); }
  DetailLink& operator[](size_t position) { return details_[position]; }
  const DetailLink& operator[](size_t position) const { return details_[position]; }
  // The detail behind nested-table field `fieldNumber`; nullptr when none.
  const DetailLink* OfField(uint32_t fieldNumber) const {
    for (const DetailLink& detail : details_) {
      if (detail.fieldNumber == fieldNumber) return &detail;
    }
    return nullptr;
  }
  DetailLink* OfField(uint32_t fieldNumber) {
    return const_cast<DetailLink*>(std::as_const(*this).OfField(fieldNumber));
  }
  // The nested-table field through which `detail` hangs off the master, 0
  // when it is not one of its details.
  uint32_t FieldOf(const DSBASE* detail) const {
    for (const DetailLink& entry : details_) {
      if (entry.dataset.get() == detail) return entry.fieldNumber;
    }
    return 0;
  }
  // Adds a detail at the end. Throws std::bad_alloc and leaves the list as
  // it was when there is no room. LINK_HAS_DETAILS is the attachment's to set.
  void Add(DetailLink detail) { details_.push_back(std::move(detail)); }
  // Hands over every detail and leaves the list empty; the details still
  // point back to the master until they are told otherwise (Detach).
  std::vector<DetailLink> TakeAll() { return std::exchange(details_, {}); }

  // The link number the next master record with nested details gets.
  uint32_t nextLink() const { return nextLink_; }
  void setNextLink(uint32_t value) { nextLink_ = value; }
  uint32_t TakeLink() { return nextLink_++; }

  // The detail's side: its master (nullptr when it is none's detail) and
  // its link field (0 for a dataset that is no nested detail).
  DSBASE* master() const { return master_; }
  void AttachTo(DSBASE* master) {
    master_ = master;
    flags_ |= LINK_IS_DETAIL | LINK_NESTED_DETAIL;
  }
  void Detach() { master_ = nullptr; }
  uint32_t linkField() const { return linkField_; }
  void setLinkField(uint32_t field) { linkField_ = field; }

  // PROP_LINK_FLAGS: what the links set, and bits a caller or a packet adds.
  uint32_t flags() const { return flags_; }
  void AddFlags(uint32_t bits) { flags_ |= bits; }
  void ClearFlags() { flags_ = 0; }

  // Forgets the link field and restarts the link numbers; the details, the
  // master and the flags are dropped by their own calls.
  void ClearStructure() {
    nextLink_ = 1;
    linkField_ = 0;
  }

 private:
  std::vector<DetailLink> details_;
  uint32_t nextLink_ = 1;
  DSBASE* master_ = nullptr;
  uint32_t linkField_ = 0;
  uint32_t flags_ = 0;
};

}  // namespace ds
