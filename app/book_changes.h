// BookChanges: the changes of a phone book's entries, made on its dataset
// through a cursor: an entry added, replaced or deleted (EntryChange), a
// list of them as one step (a posted row, an import, an undo or a redo),
// and the changes made in memory that the file does not hold yet, so that
// they can be made again on the file as another program left it.
//
// It knows entries as the window shows them (Unicode) and the book as the
// schema describes it (Windows-1251 fields NAME and PHONE); it knows
// nothing of rows, searches or files. An entry to replace or delete is
// found by its place in the file's order and its values, so that a change
// can be taken back whatever the window shows, and made again on a book
// read afresh.
//
// Thread safety: one thread; the owner keeps every other reader of the
// records (the search's build) from running while a change is made.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "contacts/book_schema.h"
#include "cursor/ids_cursor.h"
#include "dataset/ids_base.h"
#include "status.h"

namespace zorkan {

struct Entry {
  QString name;
  QString phone;
  friend bool operator==(const Entry&, const Entry&) = default;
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

// The records a change took out of the book and brought in (0: none).
struct TouchedRecords {
  uint32_t removed = 0;
  uint32_t added = 0;
};

// The message for a character that the data file cannot hold.
QString UnstorableCharacterMessage(const QString& character);

// The value as the engine stores it: without trailing blanks.
QString WithoutTrailingBlanks(QString value);

class BookChanges {
 public:
  // The dataset the changes are made on, and its schema; given again at
  // every open and reload. The changes not yet saved stay.
  void attach(ds::IDSBase* dataset, const BookSchema* schema);
  // Forgets the dataset and every change.
  void detach();

  // Checks that `entry` can be stored as it is: every character must have a
  // Windows-1251 byte and each value must fit its field.
  Status validate(const Entry& entry) const;
  // The entry of the current record of `on`; false when there is none.
  bool read(ds::IDSCursor* on, Entry* entry);
  // Adds a record holding `entry` through `on`: before the record at `place`
  // (from 1) of the order of `on`, or with no place (0) at the end of the
  // file's order (or its sorted place).
  Status add(ds::IDSCursor* on, const Entry& entry, uint32_t place);
  // Replaces the values of the current record of `on`.
  Status replaceCurrent(ds::IDSCursor* on, const Entry& entry);
  // Makes `change` through `on`, a cursor on every record in the file's
  // order, noting in it the place where it was made and in `touched` the
  // records it touched. An entry to replace or delete is the one at its
  // place when that one holds the values, else the first that does; one
  // that is gone is not deleted again, and one to replace that is gone is
  // added with its new values, so that nothing is lost.
  Status make(ds::IDSCursor* on, EntryChange* change, TouchedRecords* touched);
  // The place in the file's order of the current record of `on`, which must
  // hold `entry`; 0 when it cannot be told.
  uint32_t placeOf(ds::IDSCursor* on, const Entry& entry);
  // The record that will come next (a new record or a new version takes it).
  uint32_t nextRecord() const;
  // The record that holds an entry once `old` was replaced, `slot` being
  // nextRecord() before the replace.
  uint32_t versionAfterReplace(uint32_t old, uint32_t slot) const;

  // The changes of a step that the engine took: kept as unsaved and as the
  // last step.
  void record(std::vector<EntryChange> made);
  // What the last step changed, in order; empty when it changed nothing.
  const std::vector<EntryChange>& last() const { return last_; }
  void forgetLast() { last_.clear(); }
  bool anyUnsaved() const { return !unsaved_.empty(); }
  // The file holds every change now.
  void saved() { unsaved_.clear(); }
  // Makes the unsaved changes again through `on`, on a book read afresh
  // from the file, where their places mean nothing. An entry changed or
  // deleted on disk meanwhile is not found: a changed one is then added as
  // it is now, so that neither version is lost; a deleted one stays deleted.
  Status reapplyUnsaved(ds::IDSCursor* on);

  Status failure(ds::DSResult result) const { return EngineFailure(dataset_, result); }

 private:
  Status encode(ds::IDSCursor* on, const Entry& entry, std::vector<uint8_t>* record);
  bool find(ds::IDSCursor* on, const Entry& entry, uint32_t place);

  ds::IDSBase* dataset_ = nullptr;
  const BookSchema* schema_ = nullptr;
  // Scratch of read(): the record and its values as stored.
  std::vector<uint8_t> record_;
  std::string name_;
  std::string phone_;
  std::vector<EntryChange> unsaved_;
  std::vector<EntryChange> last_;
};

}  // namespace zorkan
