// PhoneBook: the widget-free layer between the window and the engine. It
// owns the one dataset that holds the phone book and the one cursor through
// which everything reads and changes it, and it performs the engine calls of
// opening, editing, sorting, saving and closing in a fixed order.
//
// Rows are numbered from 0 in the cursor's current order; a row is read only
// when asked for (ToOrdinal + ReadCurrent), so nothing here copies the table.
// Every change that the engine accepts is merged into the dataset and the
// whole book is written to its file at once; see data_file.h for how the file
// is replaced.
//
// Every failure comes back as a Status carrying the text to show: the
// engine's own message (GetErrorText) for an engine result, the file error
// for a failed save, or a Russian explanation for text the file cannot hold.
//
// Thread safety: one thread only (the window's); nothing here locks.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_array.h"
#include "cursor/ids_cursor.h"
#include "engine_ref.h"
#include "store/ids_base.h"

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

enum class Column { Name = 0, Phone = 1 };
enum class SearchMode { ByName, ByPhone };

// What became of a posted row or a deletion.
struct ChangeOutcome {
  bool applied = false;  // the engine took the change (it stays in memory)
  int row = -1;          // where the changed entry now stands; -1 when gone or hidden
  Status status = Status::Ok();  // the refusal, or the save that failed after the change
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

  // Orders the rows by the column's index (NameInd or PhoneInd), defining
  // the index the first time. Returns the row at which the entry that stood
  // at `keepRow` now stands (-1 when none was given).
  Status sortBy(Column column, int keepRow, int* newRow);

  // The search of the window. The filter text is built here; the cursor does
  // not take expression filters yet, so the text is only kept and every row
  // stays visible.
  Status setSearch(SearchMode mode, const QString& text);
  const QString& filterText() const { return filterText_; }
  // False when the cursor refused the record filter (the engine does not
  // filter yet); the book works unfiltered then.
  bool filteringAvailable() const { return filterId_ != 0; }

  // Merges the change log and writes the whole book to the data file.
  Status save();

 private:
  Status engineFailure(ds::DSResult result) const;
  Status loadPacket(const ds::ByteArray& packet);
  Status openCursor();
  Status findFields();
  Status encodeInto(const Entry& entry, std::vector<uint8_t>* record);
  ChangeOutcome afterChange(int row);
  int currentRow();
  void forgetCachedRow() { cachedRow_ = -1; }

  QString dataPath_;
  EngineRef<ds::IDSBase> dataset_;
  EngineRef<ds::IDSCursor> cursor_;
  uint32_t recordSize_ = 0;
  uint32_t nameField_ = 0;  // 1-based field numbers
  uint32_t phoneField_ = 0;
  uint32_t nameWidth_ = 0;
  uint32_t phoneWidth_ = 0;
  std::vector<ds::FieldDescriptor> fields_;
  std::vector<uint8_t> record_;
  uint32_t filterId_ = 0;
  QString filterText_;
  int cachedRow_ = -1;
  Entry cachedEntry_;
};

// The filter text of a search: "name like '%t%'" or "phone like '%t%'"
// with t the text stripped of leading and trailing blanks and control
// characters and every single quote doubled; empty when t is empty.
QString SearchFilterText(SearchMode mode, const QString& text);

// The message for a character that the data file cannot hold.
QString UnstorableCharacterMessage(const QString& character);

}  // namespace zorkan
