/*
 * Writes the window's state as settings values and reads it back, starting from the defaults of
 * WindowMemory and replacing one only when the stored value passes its test; the geometry alone is
 * taken unchecked. Both functions must keep the same keys, words and numbers.
 */
#include "window_memory.h"

#include <QSettings>

namespace zorkan {

WindowMemory RecallWindow() {
  const QSettings store("zorkan", "zorkan");
  WindowMemory memory;
  memory.geometry = store.value("window/geometry").toByteArray();
  const double share = store.value("window/nameShare", 0.0).toDouble();
  // A missing or non-numeric share reads as 0 and fails this test, as 1 or 1.5 does, so nameShare
  // stays 0; 0.4 is taken.
  if (share > 0 && share < 1) memory.nameShare = share;
  const int column = store.value("window/sortColumn", 0).toInt();
  if (column == 1) memory.sortColumn = Column::Phone;
  const QString order = store.value("window/sortOrder").toString();
  if (order == QLatin1String("ascending")) memory.sortOrder = SortOrder::Ascending;
  if (order == QLatin1String("descending")) memory.sortOrder = SortOrder::Descending;
  if (store.value("window/searchMode").toString() == QLatin1String("phone")) memory.searchMode = SearchMode::ByPhone;
  return memory;
}

void RememberWindow(const WindowMemory& memory) {
  QSettings store("zorkan", "zorkan");
  store.setValue("window/geometry", memory.geometry);
  store.setValue("window/nameShare", memory.nameShare);
  store.setValue("window/sortColumn", memory.sortColumn == Column::Phone ? 1 : 0);
  // RecallWindow has no test for "file": like an unknown word, it leaves the default FileOrder.
  const char* order = memory.sortOrder == SortOrder::Ascending    ? "ascending"
                      : memory.sortOrder == SortOrder::Descending ? "descending"
                                                                  : "file";
  store.setValue("window/sortOrder", QLatin1String(order));
  store.setValue("window/searchMode", QLatin1String(memory.searchMode == SearchMode::ByPhone ? "phone" : "name"));
  store.sync();
}

}  // namespace zorkan
