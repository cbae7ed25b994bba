// PhoneBookModel: the grid's view of a PhoneBook. It keeps no rows of its
// own: every cell is read from the layer when the grid paints it. The one
// thing it holds is the row being edited or inserted (the pending row) until
// it is posted, which hands it to the layer and so to the data file, or
// cancelled.
//
// Row numbers are the layer's, in the cursor's current order and under its
// search; a pending insert is an extra row after the last one.
#pragma once

#include <QAbstractTableModel>

#include <optional>

#include "phonebook.h"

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

  // The grid's "done with the row" (Enter) and "undo the row" (Escape).
  bool submit() override;
  void revert() override;

  // Adds an empty pending row after the last one (or keeps the one there
  // is) and returns its number; -1 when the pending edit could not be posted.
  int appendRow();
  // Posts the pending row. On success the grid should stand on postedRow().
  bool post();
  // Forgets the pending row: an insert disappears, an edit shows the stored
  // values again.
  void cancel();
  // Drops a pending insert that holds nothing; true when it did.
  bool dropEmptyInsert();
  // Deletes the row; a pending insert there is only cancelled. Returns the
  // row to stand on afterwards, -1 when nothing was deleted.
  int removeRowAt(int row);
  // Posts the pending row, then orders by the column; returns the row the
  // entry at `currentRow` now stands on.
  int sortByColumn(int column, int currentRow);
  // Posts the pending row (an empty insert goes), then shows the entries
  // that the search text finds in the mode (all of them for an empty text);
  // returns the row to stand on: the entry at `currentRow` when it is still
  // shown, else the first row, -1 when none shows. A refused post leaves the
  // search as it was and returns `currentRow`.
  int search(SearchMode mode, const QString& text, int currentRow);
  // Posts the pending row, then imports the contacts file at `path` through
  // the layer (see PhoneBook::importContacts) and shows the rows again. A
  // refused post imports nothing and gives that refusal.
  ContactsImport importContacts(const QString& path,
                                const std::function<void(size_t done, size_t total)>& progress = {});

  bool hasPendingRow() const { return pending_.has_value(); }
  // True between the begin and end signals of a change of rows, while the
  // grid moves its current cell off rows that are going.
  bool isChangingRows() const { return changingRows_; }
  int pendingRow() const { return pending_ ? pending_->row : -1; }
  bool isInserting() const { return pending_ && pending_->inserting; }
  int postedRow() const { return postedRow_; }

  // The row the grid stands on, for the row indicator.
  void setCurrentRow(int row);

 signals:
  // A post, deletion or save failed; the text is for the user.
  void errorOccurred(const QString& message);
  // The grid's Enter posted the pending row, which now stands at `row`.
  void rowSubmitted(int row);

 private:
  struct Pending {
    int row;
    bool inserting;
    Entry entry;
  };
  int storedRows() const;
  void refreshAllRows();
  void announce(const Status& status);
  void followMovedRow(int from, int to);
  void forgetHiddenRow(const Pending& pending);

  PhoneBook* book_;
  std::optional<Pending> pending_;
  int currentRow_ = -1;
  int postedRow_ = -1;
  bool changingRows_ = false;
};

}  // namespace zorkan
