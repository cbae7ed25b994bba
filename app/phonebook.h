// PhoneBook: the widget-free layer between the window and the engine. It
// owns the one dataset that holds the phone book and the one cursor through
// which everything reads and changes it, and it performs the engine calls of
// opening, editing, searching, sorting, saving and closing in a fixed order.
//
// Rows are numbered from 0 in the cursor's current order; a row is read only
// when asked for (ToOrdinal + ReadCurrent), so nothing here copies the table.
// A search with text is answered here, not by a filter on the cursor: the
// layer keeps the entries the search looks at (SearchCorpus, which makes
// their search forms from the stored values when asked), an index of the
// bytes and short pieces of those forms (SearchIndex) that names the
// entries a text may find, and the record numbers the search shows, in the
// cursor's order, and reads a row by its record. A longer text is looked for
// among what a text it holds found, and the results of the last few texts
// are kept for backspace; a change made through the layer retests the one
// entry it touches. The index is built on a thread of its own when the book
// is read (at open, after a reload or an import), so that the first rows
// show at once; a search or a change of the book waits for that build to
// finish first, since it reads the book's records while it runs.
// Every change that the engine accepts is merged into the dataset and the
// whole book is written to its file at once, through a temporary file renamed
// over it (ReplaceWholeFile in base/whole_file.h), so a failed save leaves
// the file as it was.
//
// Every failure comes back as a Status carrying the text to show: the
// engine's own message (GetErrorText) for an engine result, the file error
// for a failed save, or a Russian explanation for text the file cannot hold.
//
// Thread safety: one thread only (the window's); nothing here locks. An
// import reads its file on a thread of its own, which touches no engine
// object; the build of the search's data reads the records' stored values
// on a thread of its own, and every change to the dataset (a change, a save,
// a reload, a close) waits for it first.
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
#include "contacts/contact_files.h"
#include "cursor/ids_cursor.h"
#include "dataset/ids_base.h"
#include "search/next_letters.h"
#include "search/search_data.h"

namespace zorkan {

class Status {
 public:
  static Status Ok() { return Status(); }
  static Status Failure(QString message, uint16_t engineCode = 0) { return Status(std::move(message), engineCode); }

  bool ok() const { return message_.isEmpty(); }
  const QString& message() const { return message_; }
  // The engine's result code behind the failure, 0 when it did not come from
  // the engine.
  uint16_t engineCode() const { return engineCode_; }

 private:
  Status() = default;
  Status(QString message, uint16_t code) : message_(std::move(message)), engineCode_(code) {}
  QString message_;
  uint16_t engineCode_ = 0;
};

struct Entry {
  QString name;
  QString phone;
  friend bool operator==(const Entry&, const Entry&) = default;
};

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
enum class SearchMode { ByName, ByPhone };

// What became of a posted row or a deletion.
struct ChangeOutcome {
  bool applied = false;          // the engine took the change (it stays in memory)
  int row = -1;                  // where the changed entry now stands; -1 when gone or hidden
  bool hidden = false;           // stored, but the search in force does not show it
  Status status = Status::Ok();  // the refusal, or the save that failed after the change
  // The file had changed on disk since it was last read or written: the
  // book was read again from it with this change applied on top (`row` is
  // then -1 and every row may differ), and `notice` says so.
  bool reloaded = false;
  QString notice;
};

// One change of one entry, as the book makes it and as undo takes it back:
// an entry added, an entry's values replaced, or an entry deleted. `place`
// is where in the file's order (from 1) the entry went or stood, 0 when not
// known: it tells which of several equal entries was meant, and puts a
// deleted entry back where it was.
struct EntryChange {
  enum class Kind { Add, Update, Remove } kind;
  Entry before;  // Update, Remove: the entry as it was
  Entry after;   // Add, Update: the entry as it became
  uint32_t place = 0;
  friend bool operator==(const EntryChange&, const EntryChange&) = default;
};

// The changes that take `changes` back: each one reversed, the last first.
std::vector<EntryChange> Reversed(const std::vector<EntryChange>& changes);

// What identifies the content of a file without reading it: a file replaced
// or rewritten by another program differs in one of these.
struct FileIdentity {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
FileIdentity IdentityOf(const QString& path);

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

  const QString& dataPath() const { return dataPath_; }
  // The most characters a value of the column can take.
  int maxLength(Column column) const;

  int rowCount();
  // The entry at `row`; false when there is none.
  bool entryAt(int row, Entry* entry);

  // Checks that `entry` can be stored as it is: every character must have a
  // Windows-1251 byte and each value must fit its field.
  Status validate(const Entry& entry) const;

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
  const std::vector<EntryChange>& lastChange() const { return lastChange_; }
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

  // Orders the rows by the column's index (NameInd or PhoneInd), defining
  // the index the first time. Returns the row at which the entry that stood
  // at `keepRow` now stands (-1 when none was given).
  Status sortBy(Column column, int keepRow, int* newRow);

  // The search of the window, run on every change of the search text and on
  // every change of mode. An empty text (after trimming blanks and control
  // characters) switches filtering off: every entry shows. Otherwise the
  // entries whose name (or phone) contains the text, whatever its case, are
  // shown; % and _ in the text stand for any run of characters and any one
  // character, and a backslash takes the character after it literally. A
  // text with a character outside Windows-1251 shows no entry, since no
  // stored value can hold one.
  // `keepRow` is the row the grid stands on (-1 for none). *newRow gets the
  // row to stand on afterwards: that entry's new row when it is still shown,
  // else the first row, or -1 when nothing shows.
  // REQUIRES: no edit in progress (the model posts it first).
  Status setSearch(SearchMode mode, const QString& text, int keepRow, int* newRow);
  // The filter text of the search in force, or of the last one when
  // filtering is off; empty before the first search.
  const QString& filterText() const { return filterText_; }
  // True while the cursor filters: from open() until a search with an empty
  // text, and again from the next search with text.
  bool isFiltered() const { return filtered_; }
  // In a large book a search finds the rows of the first screen at once
  // and the rest a step at a time, so that a keystroke never waits for the
  // whole book. While searchUnfinished(), rowCount() counts the rows found
  // so far, which are those of the whole result's start: lookFurther()
  // looks through the next part of the book (a few milliseconds), keeping
  // aside the furtherRows() it finds until showFurtherRows() appends them
  // to the rows. finishSearch() looks through the rest and shows it.
  // Whatever changes the book or its order finishes the search first.
  bool searchUnfinished() const { return left_.next < left_.end; }
  void lookFurther();
  int furtherRows() const;
  void showFurtherRows();
  void finishSearch();
  // The rows a keystroke finds before it returns, and how many entries a
  // later step tests; a search with no more to test than a step is done at
  // once. Small values let a test see the steps.
  void setSearchSteps(size_t screenRows, size_t candidates) {
    screenRows_ = screenRows;
    searchStep_ = std::max<size_t>(candidates, 1);
  }
  // Once a search has found all its rows, their values are read ahead, a
  // step at a time while the window is idle, for what each holds after the
  // text: the next character typed then narrows the rows at once (see
  // NextLetters). readingAhead() tells whether there is such reading to do,
  // readAhead() does a step of it.
  bool readingAhead();
  void readAhead();
  // Forgets the results of earlier texts that the search keeps for
  // backspace and for texts that hold them, and what was read ahead; the
  // next text is looked for among all entries.
  void forgetEarlierSearches() {
    earlier_.clear();
    nextLetters_.Clear();
  }
  // Bytes the search takes beside the engine: the records it holds and the
  // index of their forms (once they are built), the record numbers of the
  // rows it shows, those of the earlier results it keeps, and what it read
  // ahead.
  size_t searchCorpusBytes() { return isOpen() ? corpus().bytes() : 0; }
  size_t searchIndexBytes() { return isOpen() ? index().bytes() : 0; }
  size_t searchRowBytes() const;
  size_t searchEarlierBytes() const;
  size_t searchAheadBytes() const { return nextLetters_.bytes(); }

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
  void setLockWaiting(ds::LockWaiting waiting) { lockWaiting_ = std::move(waiting); }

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
  // A change made in memory and not yet written to the file is kept in
  // unsaved_, so that it can be made again on the file as another program
  // left it.
  using UnsavedChange = EntryChange;

  Status engineFailure(ds::DSResult result) const;
  Status readAllEntries(std::vector<BookEntry>* entries);
  Status reloadAndReapply();
  Status reapply(const UnsavedChange& change);
  // The records a change took out of the book and brought in (0: none).
  struct TouchedRecords {
    uint32_t removed = 0;
    uint32_t added = 0;
  };
  Status makeChange(ds::IDSCursor* on, EntryChange* change, TouchedRecords* touched = nullptr);
  uint32_t versionAfterReplace(uint32_t old, uint32_t slot) const;
  Status rebuildShownOrder();
  Status openCursorOnAll(ds::Ref<ds::IDSCursor>* all);
  bool findEntry(ds::IDSCursor* on, const Entry& entry, uint32_t place);
  uint32_t placeOfCurrent(const Entry& entry);
  uint32_t recordCount(ds::IDSCursor* on);
  bool readCurrentEntry(Entry* entry) { return readCurrentEntry(cursor_.get(), entry); }
  bool readCurrentEntry(ds::IDSCursor* on, Entry* entry);
  Status addRecord(const Entry& entry) { return addRecord(cursor_.get(), entry, 0); }
  Status addRecord(ds::IDSCursor* on, const Entry& entry, uint32_t place);
  Status loadPacket(const ds::ByteArray& packet);
  Status openCursor();
  Status findFields();
  Status attachRecordFilter();
  // The search machinery (phonebook_search.cpp).
  void rebuildSearchData();
  SearchCorpus& corpus() { return searchData_.Data().corpus; }
  SearchIndex& index() { return searchData_.Data().index; }
  void settleSearchData();
  void findRows();
  void dropRows();
  void reorderRows();
  void refreshSearch();
  bool toRow(int row);
  int rowOfRecord(uint32_t record) const;
  void noteChange(uint32_t removed, uint32_t added, uint32_t oldPosition);
  std::string_view storedValue(uint32_t record, uint32_t field) const;
  bool shownBySearch(uint32_t record);
  uint32_t cursorRecord();
  Status detachFilter(uint32_t* id);
  Status switchFilteringOff();
  Status switchFilteringOn(const QString& filterText);
  int firstRow();
  Status encodeInto(const Entry& entry, std::vector<uint8_t>* record);
  ChangeOutcome afterChange(int row, bool shown = true);
  int currentRow();
  void forgetCachedRow() { cachedRow_ = -1; }

  QString dataPath_;
  ds::Ref<ds::IDSBase> dataset_;
  ds::Ref<ds::IDSCursor> cursor_;
  uint32_t recordSize_ = 0;
  uint32_t locale_ = 0;
  uint32_t nameField_ = 0;  // 1-based field numbers
  uint32_t phoneField_ = 0;
  uint32_t nameWidth_ = 0;
  uint32_t phoneWidth_ = 0;
  std::vector<ds::FieldDescriptor> fields_;
  std::vector<uint8_t> record_;
  // Filtering state as the last search left it: whether the book filters,
  // the text in force, and the id of the cursor's accept-all record filter
  // (0 when absent). The search itself is answered by the layer (found_).
  bool filtered_ = false;
  QString filterText_;
  SearchMode searchMode_ = SearchMode::ByName;
  QString searchText_;  // trimmed
  // The search with text in force and what it found.
  struct FoundRows {
    SearchField field = SearchField::Name;
    std::string text;               // Windows-1251
    std::vector<uint32_t> records;  // in the cursor's order
  };
  // Where an unfinished search goes on: the candidates not yet tested, in
  // the cursor's order: positions next..end-1 of that order (inOrder), or
  // records[next..end-1], taken from an earlier result that holds every
  // match. `further` holds the matches found and not yet shown.
  struct SearchLeft {
    bool inOrder = false;
    std::vector<uint32_t> records;
    size_t next = 0;
    size_t end = 0;
    std::vector<uint32_t> further;
  };
  // A screen's worth with room to scroll; a step of a few milliseconds.
  static constexpr size_t kScreenRows = 64;
  static constexpr size_t kSearchStep = 131072;
  void testCandidates(size_t count);
  void keepEarlierWithinBounds();
  SearchDataBuild searchData_;
  bool rowsInForce_ = false;  // found_ gives the rows
  FoundRows found_;
  // The text's queries, one for each thread of a search step.
  std::unique_ptr<SearchQuery> queries_[2];
  SearchLeft left_;
  size_t screenRows_ = kScreenRows;
  size_t searchStep_ = kSearchStep;
  std::vector<FoundRows> earlier_;  // most recent last
  NextLetters nextLetters_;         // of found_, once it is whole
  uint32_t recordFilterId_ = 0;
  int cachedRow_ = -1;
  Entry cachedEntry_;
  // The order chosen by a title click, if any: chosen again after a reload.
  int sortColumn_ = -1;
  // The file as the book last read or wrote it, and what changed since.
  FileIdentity identity_;
  std::vector<UnsavedChange> unsaved_;
  std::vector<EntryChange> lastChange_;
  QString notice_;
  ds::LockWaiting lockWaiting_;
};

// The filter text of a search: "name like '%t%'" or "phone like '%t%'"
// with t the text stripped of leading and trailing blanks and control
// characters and every single quote doubled; empty when t is empty.
QString SearchFilterText(SearchMode mode, const QString& text);

// The message for a character that the data file cannot hold.
QString UnstorableCharacterMessage(const QString& character);

}  // namespace zorkan
