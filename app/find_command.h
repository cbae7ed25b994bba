// `zorkan --find`: the window's search without a window. It reads the book
// and takes no lock, so it may run beside the window on the same file.
#pragma once

#include <QString>

class QTextStream;

namespace zorkan {

enum class SearchMode;

// Exit statuses of a find.
inline constexpr int kFoundSome = 0;
inline constexpr int kFoundNone = 1;
inline constexpr int kFindFailed = 2;

// Prints each entry of the book at `path` that the search finds, as
// NAME<TAB>PHONE lines in the stored order, to `out`; a book that cannot be
// opened (a missing file included) gives its message on `err`. Returns one
// of the statuses above.
int FindEntries(const QString& path, SearchMode mode, const QString& text, QTextStream& out, QTextStream& err);

}  // namespace zorkan
