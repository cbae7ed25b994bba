// PhoneBookModel: the grid's view of a PhoneBook. It keeps no rows of its
// own: every cell is read from the layer when the grid paints it. The one
// thing it holds is the row being edited or inserted (the pending row) until
// it is posted, which hands it to the layer and so to the data file, or
// cancelled.
//
// It speaks Qt's model language: insertRows() appends the pending row,
// setData() edits the pending row (and posts the one before when another
// row is edited), submit() posts, revert() cancels, removeRows() deletes and
// sort() orders. Rows that move keep their persistent indexes (the grid's
// current cell among them), so a view stays on its entry through a post or
// a sort.
//
// Every change it hands to the layer becomes a step of its undo stack (see
// undo_commands.h); undoing and redoing come back through applyChanges().
//
// Row numbers are the layer's, in the cursor's current order and under its
// search; a pending insert is an extra row after the last one.
#pragma once

#include <QAbstractTableModel>
#include <QPersistentModelIndex>

#include <optional>
#include <vector>

#include "phonebook.h"

class QTimer;
class QUndoStack;

namespace zorkan {

class PhoneBookModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The most characters an editor of the cell may take, as an int.
  static constexpr int MaxLengthRole = Qt::UserRole + 1;

  explicit PhoneBookModel(PhoneBook* book, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Changes a cell of the pending row; a cell of another row first posts
  // the pending one and then starts editing that row.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // Appends one empty pending row at `row`, which must be rowCount(); the
  // pending edit of another row is posted first. False when a row is being
  // inserted already or the pending edit could not be posted.
  bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  // Deletes one entry; a pending insert there is only cancelled. False when
  // nothing was deleted (the reason has been announced).
  bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  // Posts the pending row, then orders the entries by the column (always
  // ascending: the book's indexes have one direction). The grid's current
  // entry keeps its persistent index; other persistent indexes are dropped.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  // Orders the rows by the column either way, or in the file's order.
  void setOrder(int column, SortOrder order);

  // Posts the pending row (Enter in the grid). An empty pending insert is
  // dropped instead. False when the layer refused the row, which stays
  // pending; the refusal has been announced.
  bool submit() override;
  // Forgets the pending row: an insert disappears, an edit shows the stored
  // values again (Escape in the grid).
  void revert() override;

  // Drops a pending insert that holds nothing; true when it did.
  bool dropEmptyInsert();
  // Posts the pending row (an empty insert goes), then shows the entries
  // that the search text finds in the mode (all of them for an empty text);
  // returns the row to stand on: the current entry when it is still shown,
  // else the first row, -1 when none shows. A refused post leaves the
  // search as it was and returns the current row.
  int search(SearchMode mode, const QString& text);

  // True while a search with text is in force.
  bool isSearching() const { return book_->searching(); }
  // Posts the pending row, then imports the contacts file at `path` through
  // the layer (see PhoneBook::importContacts) and shows the rows again. A
  // refused post imports nothing and gives that refusal.
  ContactsImport importContacts(const QString& path,
                                const std::function<void(size_t done, size_t total)>& progress = {});

  PhoneBook* book() const { return book_; }
  // The steps the user can undo: one per posted row, deletion or import.
  QUndoStack* undoStack() const { return undoStack_; }
  // Makes an undo's or a redo's changes through the layer (a pending row is
  // cancelled first) and shows the rows again; a refusal or a failed save is
  // announced like a post's. True when the layer made the changes.
  // rowAfterStep() is then the row of the entry brought back or changed, -1
  // for one deleted or hidden by the search.
  bool applyChanges(const std::vector<EntryChange>& changes);
  int rowAfterStep() const { return rowAfterStep_; }
  // Shows the book as another program left its file, when one changed it
  // (see PhoneBook::reloadIfChanged), and says so with noticeOccurred. A row
  // being typed waits: its post merges the file then. True when the rows
  // were read again.
  bool followFile();
  // True while an import or an undo step runs (and the window repaints in
  // the middle of it): nothing else may change the book then.
  bool busy() const { return importing_ || stepping_; }
  // Called now and then while applyChanges runs (see PhoneBook::applyChanges),
  // so that the window can show a long step's progress; the grid's rows read
  // blank meanwhile.
  void setStepProgress(std::function<void(size_t done, size_t total)> progress) { stepProgress_ = std::move(progress); }

  bool hasPendingRow() const { return pending_.has_value(); }
  int pendingRow() const { return pending_ ? pending_->row : -1; }
  bool isInserting() const { return pending_ && pending_->inserting; }
  // Shows the rest of a search that a large book answers a step at a time
  // (see PhoneBook::lookFurther) at once; the steps otherwise run from the
  // event loop, each appending the rows it found.
  void finishSearch();
  // True between the begin and end signals of a change of rows.
  bool isChangingRows() const { return changingRows_; }

  // The row the grid stands on, for the row indicator; it follows its
  // entry when rows move.
  void setCurrentRow(int row);
  int currentRow() const { return current_.isValid() ? current_.row() : -1; }

 signals:
  // A post, deletion or save failed; the text is for the user.
  void errorOccurred(const QString& message);
  // Something the user should know that is no failure (the book was read
  // again from a file another program changed).
  void noticeOccurred(const QString& message);

 private:
  struct Pending {
    int row;
    bool inserting;
    Entry entry;
  };
  int storedRows() const;
  int layerRow(int row) const;
  bool post();
  void cancel();
  void refreshAllRows();
  void announce(const Status& status);
  void followMovedRow(int from, int to);
  void removeRowOf(const Pending& pending);
  void recordStep(int kind, const QString& source = QString());
  void lookFurther();
  void showFurtherRows();

  PhoneBook* book_;
  std::optional<Pending> pending_;
  // A pending row on its way out: a posted edit that the search hides has
  // left the layer's rows already, a cancelled or hidden insert was never
  // among them; while its removal is announced, the model counts it here.
  std::optional<Pending> leaving_;
  QPersistentModelIndex current_;
  bool changingRows_ = false;
  bool stepping_ = false;   // within applyChanges
  bool importing_ = false;  // within importContacts
  std::function<void(size_t done, size_t total)> stepProgress_;
  QUndoStack* undoStack_;
  QTimer* searchSteps_;
  int rowAfterStep_ = -1;
};

}  // namespace zorkan
