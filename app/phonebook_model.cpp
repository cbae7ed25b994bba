#include "phonebook_model.h"

#include "ui_texts.h"

namespace zorkan {

namespace {

QString& FieldOf(Entry& entry, int column) { return column == 0 ? entry.name : entry.phone; }

}  // namespace

PhoneBookModel::PhoneBookModel(PhoneBook* book, QObject* parent) : QAbstractTableModel(parent), book_(book) {}

int PhoneBookModel::storedRows() const { return book_->rowCount(); }

int PhoneBookModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return storedRows() + (isInserting() ? 1 : 0);
}

int PhoneBookModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant PhoneBookModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !checkIndex(index)) return QVariant();
  if (role == MaxLengthRole) return book_->maxLength(index.column() == 0 ? Column::Name : Column::Phone);
  // The tool tip shows a value whole where a narrow column cuts it short.
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return QVariant();
  Entry entry;
  if (pending_ && pending_->row == index.row()) {
    entry = pending_->entry;
  } else if (!book_->entryAt(index.row(), &entry)) {
    return QVariant();
  }
  return FieldOf(entry, index.column());
}

QVariant PhoneBookModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  if (orientation == Qt::Horizontal) {
    if (section == 0) return texts::nameTitle();
    if (section == 1) return texts::phoneTitle();
    return QVariant();
  }
  // The row indicator: the current row, a row being inserted or edited.
  if (pending_ && pending_->row == section) {
    return pending_->inserting ? QStringLiteral("✱") : QStringLiteral("✎");
  }
  return section == currentRow_ ? QStringLiteral("▶") : QString();
}

Qt::ItemFlags PhoneBookModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || !checkIndex(index)) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool PhoneBookModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !checkIndex(index)) return false;
  const QString text = value.toString();
  if (pending_ && pending_->row != index.row() && !dropEmptyInsert()) {
    const bool editing = !pending_->inserting;
    if (!post()) return false;
    // An edited row that the search now hides took the rows after it along.
    if (editing && postedRow_ < 0) return false;
  }
  if (!pending_) {
    Entry stored;
    if (!book_->entryAt(index.row(), &stored)) return false;
    if (FieldOf(stored, index.column()) == text) return true;
    pending_ = Pending{index.row(), false, stored};
  }
  FieldOf(pending_->entry, index.column()) = text;
  emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
  emit headerDataChanged(Qt::Vertical, index.row(), index.row());
  return true;
}

bool PhoneBookModel::submit() {
  if (!pending_) return true;
  if (!post()) return false;
  emit rowSubmitted(postedRow_);
  return true;
}

void PhoneBookModel::revert() {
  // The grid asks for this while it closes an editor; the row goes away
  // once it is done.
  QMetaObject::invokeMethod(this, &PhoneBookModel::cancel, Qt::QueuedConnection);
}

int PhoneBookModel::appendRow() {
  if (isInserting()) return pending_->row;
  if (pending_ && !post()) return -1;
  const int row = storedRows();
  changingRows_ = true;
  beginInsertRows(QModelIndex(), row, row);
  pending_ = Pending{row, true, Entry{}};
  endInsertRows();
  changingRows_ = false;
  return row;
}

bool PhoneBookModel::post() {
  postedRow_ = -1;
  if (!pending_) return true;
  const Pending pending = *pending_;
  const ChangeOutcome outcome =
      pending.inserting ? book_->addEntry(pending.entry) : book_->updateEntry(pending.row, pending.entry);
  if (!outcome.applied && !outcome.status.ok()) {
    announce(outcome.status);
    return false;
  }
  if (outcome.hidden) {
    forgetHiddenRow(pending);
  } else {
    // The pending insert has become a stored row, so the count stays; rows
    // may have moved in a sorted order, so every row is read again.
    pending_.reset();
    postedRow_ = outcome.row >= 0 ? outcome.row : pending.row;
    followMovedRow(pending.row, postedRow_);
    refreshAllRows();
  }
  announce(outcome.status);  // a save that failed after the post
  return true;
}

void PhoneBookModel::cancel() {
  if (!pending_) return;
  const Pending pending = *pending_;
  if (pending.inserting) {
    changingRows_ = true;
    beginRemoveRows(QModelIndex(), pending.row, pending.row);
    pending_.reset();
    endRemoveRows();
    changingRows_ = false;
  } else {
    pending_.reset();
    emit dataChanged(index(pending.row, 0), index(pending.row, 1));
    emit headerDataChanged(Qt::Vertical, pending.row, pending.row);
  }
}

bool PhoneBookModel::dropEmptyInsert() {
  if (!isInserting() || !pending_->entry.name.isEmpty() || !pending_->entry.phone.isEmpty()) return false;
  cancel();
  return true;
}

int PhoneBookModel::removeRowAt(int row) {
  if (pending_ && pending_->row == row && pending_->inserting) {
    cancel();
    return row > 0 ? row - 1 : (storedRows() > 0 ? 0 : -1);
  }
  cancel();
  Entry stored;
  if (row < 0 || !book_->entryAt(row, &stored)) return -1;
  changingRows_ = true;
  beginRemoveRows(QModelIndex(), row, row);
  const ChangeOutcome outcome = book_->removeEntry(row);
  endRemoveRows();
  changingRows_ = false;
  if (!outcome.applied) {
    // The engine kept the row after all: read everything again.
    beginResetModel();
    endResetModel();
    return -1;
  }
  announce(outcome.status);
  return outcome.row;
}

int PhoneBookModel::sortByColumn(int column, int currentRow) {
  if (column != 0 && column != 1) return currentRow;
  if (!post()) return currentRow;
  if (postedRow_ >= 0) currentRow = postedRow_;
  int newRow = -1;
  changingRows_ = true;
  beginResetModel();
  const Status status = book_->sortBy(column == 0 ? Column::Name : Column::Phone, currentRow, &newRow);
  endResetModel();
  changingRows_ = false;
  announce(status);
  return newRow;
}

int PhoneBookModel::search(SearchMode mode, const QString& text, int currentRow) {
  if (!dropEmptyInsert() && !post()) return currentRow;
  if (postedRow_ >= 0) currentRow = postedRow_;
  int newRow = -1;
  changingRows_ = true;
  beginResetModel();
  const Status status = book_->setSearch(mode, text, currentRow, &newRow);
  endResetModel();
  changingRows_ = false;
  announce(status);
  return newRow;
}

ContactsImport PhoneBookModel::importContacts(const QString& path,
                                              const std::function<void(size_t done, size_t total)>& progress) {
  if (!dropEmptyInsert() && !post()) {
    ContactsImport refused;
    refused.status = Status::Failure(QStringLiteral("Сначала исправьте или отмените изменённую запись."));
    return refused;
  }
  // The rows are shown again once the import is over; while it runs (and
  // the window repaints) the grid reads only rows that were there before.
  ContactsImport outcome = book_->importContacts(path, progress);
  changingRows_ = true;
  beginResetModel();
  endResetModel();
  changingRows_ = false;
  return outcome;
}

// A post in a sorted order moves its row from `from` to `to` and shifts the
// rows between by one; the persistent indexes (the grid's current cell among
// them) move with their rows, so the grid stays on the entry it was on.
void PhoneBookModel::followMovedRow(int from, int to) {
  if (from == to || from < 0 || to < 0) return;
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  for (const QModelIndex& old : before) {
    int row = old.row();
    if (row == from) {
      row = to;
    } else if (from < to && row > from && row <= to) {
      --row;
    } else if (to < from && row >= to && row < from) {
      ++row;
    }
    after.append(index(row, old.column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

// The posted entry is stored but the search hides it. A pending insert was
// a row of the model alone, and goes as one; an edited row has already left
// the layer's rows, so the grid reads everything again.
void PhoneBookModel::forgetHiddenRow(const Pending& pending) {
  postedRow_ = -1;
  changingRows_ = true;
  if (pending.inserting) {
    beginRemoveRows(QModelIndex(), pending.row, pending.row);
    pending_.reset();
    endRemoveRows();
  } else {
    beginResetModel();
    pending_.reset();
    endResetModel();
  }
  changingRows_ = false;
}

void PhoneBookModel::setCurrentRow(int row) {
  if (row == currentRow_) return;
  const int old = currentRow_;
  currentRow_ = row;
  if (old >= 0 && old < rowCount()) emit headerDataChanged(Qt::Vertical, old, old);
  if (row >= 0 && row < rowCount()) emit headerDataChanged(Qt::Vertical, row, row);
}

void PhoneBookModel::refreshAllRows() {
  const int rows = rowCount();
  if (rows == 0) return;
  emit dataChanged(index(0, 0), index(rows - 1, 1));
  emit headerDataChanged(Qt::Vertical, 0, rows - 1);
}

void PhoneBookModel::announce(const Status& status) {
  if (!status.ok()) emit errorOccurred(status.message());
}

}  // namespace zorkan
