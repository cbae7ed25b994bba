// The order a cursor walks, read-only, for code beside the engine that keeps
// lists of records in that order (the phone book's search): the records at
// positions 1 … count(), and the position of a record (DSIDX::RecordAt,
// DSIDX::Locate). Nothing can be changed through it.
#pragma once

#include "cursor/ids_cursor.h"
#include "index/dsidx.h"

namespace ds {

// The cursor's order, brought up to date with the dataset's changes first;
// nullptr when the cursor has none that keeps positions (or is not
// attached). The view lives until the cursor changes its order.
// REQUIRES: `cursor` was made by the engine's class factory.
const DSIDX* OrderOf(IDSCursor* cursor);

}  // namespace ds
