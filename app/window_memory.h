// What the window remembers between runs, per user: its size, place and
// maximised state, the name column's share of the grid, the order and the
// search mode. Kept with QSettings in $XDG_CONFIG_HOME/zorkan/zorkan.conf
// (~/.config/zorkan/zorkan.conf by default).
#pragma once

#include <QByteArray>

#include "phonebook.h"

namespace zorkan {

struct WindowMemory {
  QByteArray geometry;  // QWidget::saveGeometry; empty: the first run's place
  double nameShare = 0;  // of the two columns' width; 0: the layout's own
  Column sortColumn = Column::Name;
  SortOrder sortOrder = SortOrder::FileOrder;
  SearchMode searchMode = SearchMode::ByName;
};

// What the last run left; a value that cannot be read is the first run's.
WindowMemory RecallWindow();
void RememberWindow(const WindowMemory& memory);

}  // namespace zorkan
