#include "dataset/records_view.h"

#include "dataset/dsbase.h"

namespace ds {

// Every IDSBase the engine makes is a DSBASE, which is its RecordTable.
const RecordTable& RecordsOf(const IDSBase& dataset) { return static_cast<const DSBASE&>(dataset); }

}  // namespace ds
