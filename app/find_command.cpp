/*
 * Opens the book, runs the search to its end and prints the rows it leaves; a failure on the way
 * gives one message and kFindFailed.
 */
#include "find_command.h"

#include <QFileInfo>
#include <QTextStream>

#include "phonebook.h"
#include "ui_texts.h"

namespace zorkan {

int FindEntries(const QString& path, SearchMode mode, const QString& text, QTextStream& out, QTextStream& err) {
  if (!QFileInfo::exists(path)) {
    err << texts::bookNotFound().arg(path) << Qt::endl;
    return kFindFailed;
  }
  PhoneBook book(path);
  Status status = book.open();
  int row = -1;
  // Searches only an opened book, so the one check below reports either failure.
  if (status.ok()) status = book.setSearch(mode, text, -1, &row);
  if (!status.ok()) {
    err << status.message() << Qt::endl;
    return kFindFailed;
  }
  // The window finds a large book's rows in steps; the command prints them
  // all.
  book.finishSearch();
  const int count = book.rowCount();
  Entry entry;
  for (row = 0; row < count; ++row) {
    // Rows already written stay in `out` when a later one fails; row 0 is reported as 1.
    if (!book.entryAt(row, &entry)) {
      err << texts::cannotReadEntry().arg(row + 1).arg(path) << Qt::endl;
      return kFindFailed;
    }
    out << entry.name << '\t' << entry.phone << '\n';
  }
  out.flush();
  return count > 0 ? kFoundSome : kFoundNone;
}

}  // namespace zorkan
