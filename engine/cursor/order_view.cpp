#include "cursor/order_view.h"

#include "cursor/dscursor.h"

namespace ds {

const DSIDX* OrderOf(IDSCursor* cursor) {
  // Counting the rows brings the cursor's order up to date.
  uint32_t count = 0;
  if (cursor->CountRows(&count) != DS_OK) return nullptr;
  // Every IDSCursor the engine makes is a DSCursor.
  const DSIDX* order = static_cast<DSCursor*>(cursor)->index();
  return order != nullptr && order->HasPositions() ? order : nullptr;
}

}  // namespace ds
