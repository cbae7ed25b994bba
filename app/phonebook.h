// PhoneBook: the widget-free layer between the window and the engine, a
// thin front over the parts that own the book's state:
//
//   BookFile (book_file.h)        the file: reading it, the write lock,
//                                 replacing it whole, noticing another
//                                 program's change;
//   the dataset and BookSchema    the entries, loaded from the file's packet
//   (contacts/book_schema.h)      and read and written through one cursor;
//   BookChanges (book_changes.h)  adding, replacing and deleting entries,
//                                 a step of them as one change, what is
//                                 not saved yet;
//   IncrementalSearch             the rows the search text finds, kept
//   (search/incremental_search.h) beside the book as record numbers in the
//                                 cursor's order.
//
// Rows are numbered from 0: without a search, in the cursor's order (a row
// is read by ToOrdinal + ReadCurrent, so nothing copies the table); with
// one, the search's rows, each read by putting the cursor on its record.
//
// A posted row: the window's model (phonebook_model.h) keeps the edited
// values from setData until the row is left, then calls updateEntry (or
// addEntry). The search in force is finished and its data's build waited
// for; BookChanges checks the values against the schema, finds where the
// entry stands in the file's order (for undo), and replaces the record
// through the cursor; the search notes the record gone and its new version
// come (IncrementalSearch::NoteChange), and keeps the entry among the rows
// when the search in force no longer finds it (Keep), so that what the
// user typed stays in sight until the search changes. Then afterChange
// merges the change log and save() writes the book: it takes the write
// lock, and when another program changed the file since, reads it again
// and makes the unsaved changes on top (reloadAndReapply); then the packet
// replaces the file. The change stays in BookChanges::last() for the undo
// stack.
//
// A keystroke: the model calls setSearch with the box's text. The text is
// trimmed; an empty one drops the search's rows (every record shows);
// otherwise IncrementalSearch::Find answers from an earlier result, from
// what was read ahead, or from its index's candidates, and in a large book
// leaves the rest to lookFurther(), which the model calls from its timer.
// The grid stays on the entry it stood on when that one still shows.
//
// Every failure comes back as a Status carrying the text to show.
//
// Thread safety: one thread only (the window's). An import reads its file
// on a thread of its own, which touches no engine object; the build of the
// search's data reads the records' stored values on a thread of its own,
// and every change to the dataset (a change, a save, a reload, a close)
// waits for it first.
#pragma once

#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_array.h"
#include "base/engine_object.h"
#include "base/write_lock.h"
#include "book_changes.h"
#include "book_file.h"
#include "contacts/book_schema.h"
#include "contacts/contact_files.h"
#include "cursor/ids_cursor.h"
#include "dataset/ids_base.h"
#include "search/incremental_search.h"
#include "status.h"

namespace zorkan {

// What became of a contacts import: the entries added, the duplicates and
// the refusals (ImportPlan), the cards or rows without a phone, and the
// failure that left the book unchanged.
struct ContactsImport {
  ContactReadResult read;  // what the file held; the plan's entries point into it
  ImportPlan plan;
  size_t withoutPhone = 0;
  Status status = Status::Ok();
};

enum class Column { Name = 0, Phone = 1 };
// The order of the rows: the file's, or a column's either way.
enum class SortOrder { FileOrder, Ascending, Descending };
enum class SearchMode { ByName, ByPhone };

// What became of a posted row or a deletion.
struct ChangeOutcome {
  bool applied = false;          // the engine took the change (it stays in memory)
  int row = -1;                  // where the changed entry now stands; -1 when gone or hidden
  bool hidden = false;           // stored, but the search in force does not show it
  // Stored and shown, though the search in force does not find it: it stays
  // among the rows until the search changes (rowMatches is false).
  bool kept = false;
  Status status = Status::Ok();  // the refusal, or the save that failed after the change
  // The file had changed on disk since it was last read or written: the
  // book was read again from it with this change applied on top (`row` is
  // then -1 and every row may differ), and `notice` says so.
  bool reloaded = false;
  QString notice;
};

class PhoneBook {
 public:
  // `dataPath` names the data file; nothing is read before open().
  explicit PhoneBook(QString dataPath);
  // Closes without saving; call close() first to keep changes.
  ~PhoneBook();
  PhoneBook(const PhoneBook&) = delete;
  PhoneBook& operator=(const PhoneBook&) = delete;

  // Reads the data file (a missing or empty one gives the empty book) and
  // opens the dataset and its cursor on it. A file that cannot be read or is
  // not a phone book leaves the layer closed and the file untouched.
  Status open();
  // Saves when anything changed since open() or when the file is missing,
  // then releases the cursor and the dataset. The layer is closed afterwards
  // even when the save failed.
  Status close();
  // The save of close() alone: the book stays open, so that a failed save
  // can be tried again or made to another file. When every change is on
  // disk already and another program has changed the file since, nothing
  // is written over that program's change.
  Status saveIfNeeded();
  // Writes the book to `path`, which is the book's file from then on.
  Status saveAs(const QString& path);
  // Releases the cursor and the dataset without saving.
  void discard();
  bool isOpen() const { return static_cast<bool>(cursor_); }

  const QString& dataPath() const { return file_.path(); }
  // The most characters a value of the column can take.
  int maxLength(Column column) const;

  int rowCount();
  // Every entry of the book, whatever the search shows.
  int entryCount();
  // False for a row the search in force shows only because it was just
  // added or changed (see ChangeOutcome::kept).
  bool rowMatches(int row) const;
  // The entry at `row`; false when there is none.
  bool entryAt(int row, Entry* entry);

  // Checks that `entry` can be stored as it is: every character must have a
  // Windows-1251 byte and each value must fit its field.
  Status validate(const Entry& entry) const { return changes_.validate(entry); }

  // Adds an entry, merges and saves.
  ChangeOutcome addEntry(const Entry& entry);
  // Replaces the entry at `row`, merges and saves. Posting the values the row
  // already holds changes and writes nothing.
  ChangeOutcome updateEntry(int row, const Entry& entry);
  // Deletes the entry at `row`, merges and saves. Without such a row nothing
  // is deleted or written and the engine's refusal is returned.
  ChangeOutcome removeEntry(int row);

  // What the last accepted addEntry, updateEntry, removeEntry or
  // importContacts changed, in order (empty when it changed nothing); what
  // an undo takes back with applyChanges(Reversed(...)).
  const std::vector<EntryChange>& lastChange() const { return changes_.last(); }
  // Makes the changes in order, whatever the search shows, as one change:
  // one merge and one save, with the reload of a file another program
  // changed, as for a posted row. An entry to replace or delete is the one
  // at its place when that one holds the values, else the last that does;
  // one that is gone (another program deleted it) is not deleted again, and
  // one to replace that is gone is added with its new values, so nothing is
  // lost. `row` is where the entry of the last add or replace now stands
  // (`hidden` when the search does not show it); after a deletion it is -1.
  // lastChange() then holds the changes as made, with their places.
  // `progress`, when given, is called now and then with the changes made so
  // far and their number, so that a window can show it and repaint.
  ChangeOutcome applyChanges(const std::vector<EntryChange>& changes,
                             const std::function<void(size_t done, size_t total)>& progress = {});

  // Orders the rows by the column, either way (an index each, NameInd or
  // PhoneInd and their Desc twins, defined the first time), or back in the
  // file's order (the column then does not matter). Returns the row at which
  // the entry that stood at `keepRow` now stands (-1 when none was given).
  Status sortBy(Column column, int keepRow, int* newRow, SortOrder order = SortOrder::Ascending);
  // The order in force, and its column (meaningless in the file's order).
  SortOrder sortOrder() const { return sortOrder_; }
  Column sortColumn() const { return sortColumn_; }

  // The search of the window, run on every change of the search text and on
  // every change of mode. An empty text (after trimming blanks and control
  // characters) drops the search: every entry shows. Otherwise the entries
  // whose name (or phone) holds the text as the search rules read it
  // (search/search_rules.h) are the rows. A text with a character outside
  // Windows-1251 shows no entry, since no stored value can hold one.
  // `keepRow` is the row the grid stands on (-1 for none). *newRow gets the
  // row to stand on afterwards: that entry's new row when it is still shown,
  // else the first row, or -1 when nothing shows.
  // REQUIRES: no edit in progress (the model posts it first).
  Status setSearch(SearchMode mode, const QString& text, int keepRow, int* newRow);
  // The search text in force, trimmed; empty when every entry shows.
  const QString& searchText() const { return searchText_; }
  bool searching() const { return !searchText_.isEmpty(); }
  // In a large book a search finds the rows of the first screen at once
  // and the rest a step at a time, so that a keystroke never waits for the
  // whole book. While searchUnfinished(), rowCount() counts the rows found
  // so far, which are those of the whole result's start: lookFurther()
  // looks through the next part of the book (a few milliseconds), keeping
  // aside the furtherRows() it finds until showFurtherRows() appends them
  // to the rows. finishSearch() looks through the rest and shows it.
  // Whatever changes the book or its order finishes the search first.
  bool searchUnfinished() const { return search_.unfinished(); }
  // Whether a row shows by its phone alone: a number typed in name mode
  // (see IncrementalSearch::foundByPhone), for the status line to say so.
  bool searchFoundByPhone() { return isOpen() && search_.foundByPhone(); }
  void lookFurther() { search_.LookFurther(); }
  int furtherRows() const;
  void showFurtherRows() { search_.ShowFurther(); }
  void finishSearch();
  // The rows a keystroke finds before it returns, and how many entries a
  // later step tests; a search with no more to test than a step is done at
  // once. Small values let a test see the steps.
  void setSearchSteps(size_t screenRows, size_t candidates) { search_.SetSteps(screenRows, candidates); }
  // Once a search has found all its rows, their values are read ahead, a
  // step at a time while the window is idle, for what each holds after the
  // text: the next character typed then narrows the rows at once (see
  // search/next_letters.h). readingAhead() tells whether there is such
  // reading to do, readAhead() does a step of it.
  bool readingAhead() { return isOpen() && search_.readingAhead(); }
  void readAhead() {
    if (isOpen()) search_.ReadAhead();
  }
  // Forgets the results of earlier texts that the search keeps for
  // backspace and for texts that hold them, and what was read ahead; the
  // next text is looked for among all entries.
  void forgetEarlierSearches() { search_.ForgetEarlier(); }
  // Bytes the search takes beside the engine: the records it holds and the
  // index of their forms (once they are built), the record numbers of the
  // rows it shows, those of the earlier results it keeps, and what it read
  // ahead.
  size_t searchCorpusBytes() { return isOpen() ? search_.corpusBytes() : 0; }
  size_t searchIndexBytes() { return isOpen() ? search_.indexBytes() : 0; }
  size_t searchRowBytes() const { return search_.rowBytes(); }
  size_t searchEarlierBytes() const { return search_.earlierBytes(); }
  size_t searchAheadBytes() const { return search_.aheadBytes(); }

  // Merges the change log and writes the whole book to the data file. When
  // the file changed on disk since the book last read or wrote it (another
  // program saved it), the file is read again and the changes not yet on
  // disk are applied on top of it before it is written: neither side's
  // entries are lost. noticeOfLastSave() then says so.
  Status save();
  // What the last save() has to tell beyond success or failure; empty when
  // nothing.
  const QString& noticeOfLastSave() const { return notice_; }
  // When another program changed the file since the book last read or
  // wrote it, reads it again (holding the write lock, so that the file is
  // whole), with the changes not yet on disk made on top as a save would,
  // and sets *reloaded. Nothing is written. A file that cannot be read
  // leaves the book as it was and gives the failure.
  // REQUIRES: no edit in progress.
  Status reloadIfChanged(bool* reloaded);
  // Whether another program changed the file since the book last read or
  // wrote it (a look at the file's identity, nothing read).
  bool changedOnDisk() const;
  // How a save waits while another program writes the book (it holds the
  // book's WriteLock): `waiting` is called when the wait gets long enough
  // to be seen, and the save fails once the limit has passed.
  void setLockWaiting(ds::LockWaiting waiting) { file_.setLockWaiting(std::move(waiting)); }

  // Adds the contacts of the vCard or CSV file at `path` (see
  // contacts/contact_files.h for the format, the duplicates and the
  // refusals) as one change: one merge and one save. A file that cannot be
  // read as contacts leaves the book as it was. `progress`, when given, is
  // called now and then with the entries added so far and the number to add,
  // so that a window can show it and repaint; while the file is still being
  // read and weighed against the book (on a thread of its own), it is called
  // every 50 ms with both 0.
  // REQUIRES: no edit in progress.
  ContactsImport importContacts(const QString& path,
                                const std::function<void(size_t done, size_t total)>& progress = {});
  // Writes every entry (whatever the search shows) to `path` as vCard or
  // CSV, as its extension names; the file is replaced whole.
  Status exportContacts(const QString& path);

 private:
  Status engineFailure(ds::DSResult result) const { return EngineFailure(dataset_.get(), result); }
  Status loadPacket(const ds::ByteArray& packet);
  Status openCursor();
  Status reloadAndReapply();
  // The search's data, built afresh from the records of the cursor's order.
  void startSearchData();
  std::string_view storedValue(uint32_t record, uint32_t field) const;
  void runSearch();
  bool toRow(int row);
  int currentRow();
  int firstRow();
  uint32_t cursorRecord();
  ChangeOutcome afterChange(int row, bool shown = true);
  void forgetCachedRow() { cachedRow_ = -1; }

  BookFile file_;
  ds::Ref<ds::IDSBase> dataset_;
  ds::Ref<ds::IDSCursor> cursor_;
  BookSchema schema_;
  BookChanges changes_;
  IncrementalSearch search_;
  SearchMode searchMode_ = SearchMode::ByName;
  QString searchText_;  // trimmed
  int cachedRow_ = -1;
  Entry cachedEntry_;
  // The order chosen by a title click: chosen again after a reload.
  Column sortColumn_ = Column::Name;
  SortOrder sortOrder_ = SortOrder::FileOrder;
  QString notice_;
};

}  // namespace zorkan
