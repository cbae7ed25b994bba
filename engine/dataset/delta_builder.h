// The delta of a dataset: what its change log amounts to when every version
// of one record is folded into one net change. A record inserted and then
// deleted leaves nothing; one modified several times leaves its original and
// its newest version, and nothing when the two hold the same values. The
// delta itself is a companion dataset (IDSBase::BuildDelta) whose rows carry
// the row states RS_INSERTED, RS_DELETED, RS_SUPERSEDED (an original) and
// RS_MODIFIED (its newest version, with the fields equal to the original
// marked unchanged).
//
// A DeltaBuilder reads the dataset it is made for and changes nothing in
// it; the caller holds the dataset's lock for the builder's whole life.
#pragma once

#include <cstdint>
#include <vector>

#include "base/engine_object.h"
#include "base/result_codes.h"
#include "dataset/ids_base.h"

namespace ds {

class DSBASE;

class DeltaBuilder {
 public:
  explicit DeltaBuilder(DSBASE& source) : source_(source) {}
  DeltaBuilder(const DeltaBuilder&) = delete;
  DeltaBuilder& operator=(const DeltaBuilder&) = delete;

  struct NetChange {
    uint32_t kind;      // CHANGE_DELETE, CHANGE_INSERT, CHANGE_MODIFY or CHANGE_DETAIL
    uint32_t record;    // the newest version (the deleted record for a deletion)
    uint32_t previous;  // a modification's original version; a detail change's detail position
  };

  // The net changes of the log in the order the changes were first made,
  // as order marks in the log rearrange them. ERR_NO_MEMORY leaves
  // *changes in no useful state.
  [[nodiscard]] DSResult NetChanges(std::vector<NetChange>* changes) const;
  // How many net changes there are (the rows of a delta dataset); 0 when
  // they cannot be worked out.
  uint32_t NetChangeCount() const;
  // A new delta companion holding the net changes into *delta.
  // ERR_DELTA_EMPTY when there are none; on failure *delta is untouched.
  [[nodiscard]] DSResult Build(Ref<IDSBase>* delta) const;

 private:
  bool RecordsDiffer(uint32_t a, uint32_t b) const;
  bool DetailHasNetChanges(uint32_t position) const;
  [[nodiscard]] DSResult AppendRow(DSBASE* delta, uint32_t record, uint8_t state, uint32_t original) const;

  DSBASE& source_;
};

}  // namespace ds
