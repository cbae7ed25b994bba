#include "phonebook_model.h"

#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QTimer>
#include <QUndoStack>

#include "ui_texts.h"
#include "undo_commands.h"

namespace zorkan {

namespace {

QString& FieldOf(Entry& entry, int column) { return column == 0 ? entry.name : entry.phone; }

}  // namespace

PhoneBookModel::PhoneBookModel(PhoneBook* book, QObject* parent)
    : QAbstractTableModel(parent), book_(book), undoStack_(new QUndoStack(this)), searchSteps_(new QTimer(this)) {
  searchSteps_->setSingleShot(true);
  searchSteps_->setInterval(0);
  connect(searchSteps_, &QTimer::timeout, this, &PhoneBookModel::lookFurther);
  // Whatever shows the rows afresh (a search, an import, an undo, a reload)
  // may leave the search of a large book to go on in steps, and then the
  // reading ahead of its rows' values.
  connect(this, &QAbstractItemModel::modelReset, this, [this] {
    if (book_->searchUnfinished() || book_->readingAhead()) searchSteps_->start();
  });
}

// One step of an unfinished search, or of reading ahead once it is whole,
// then the next from the event loop, so that keystrokes and painting come
// between steps.
void PhoneBookModel::lookFurther() {
  if (book_->searchUnfinished()) {
    book_->lookFurther();
    showFurtherRows();
  } else {
    book_->readAhead();
  }
  if (book_->searchUnfinished() || book_->readingAhead()) searchSteps_->start();
}

void PhoneBookModel::finishSearch() {
  searchSteps_->stop();
  while (book_->searchUnfinished()) book_->lookFurther();
  showFurtherRows();
  if (book_->readingAhead()) searchSteps_->start();
}

// The rows a search step found go after the rows shown (and before a
// pending insert, which an unfinished search never has: see insertRows).
void PhoneBookModel::showFurtherRows() {
  const int count = book_->furtherRows();
  if (count == 0) return;
  const int first = storedRows();
  beginInsertRows(QModelIndex(), first, first + count - 1);
  book_->showFurtherRows();
  endInsertRows();
}

// The change the layer has just made becomes a step to undo.
void PhoneBookModel::recordStep(int kind, const QString& source) {
  if (book_->lastChange().empty()) return;
  undoStack_->push(new BookStep(this, static_cast<StepKind>(kind), book_->lastChange(), source));
}

bool PhoneBookModel::applyChanges(const std::vector<EntryChange>& changes) {
  cancel();
  finishSearch();
  changingRows_ = true;
  beginResetModel();
  // A long step lets the window repaint; its rows show blank until the
  // step is over, and reading ahead waits (the reset starts it again).
  searchSteps_->stop();
  stepping_ = true;
  const ChangeOutcome outcome = book_->applyChanges(changes, stepProgress_);
  stepping_ = false;
  endResetModel();
  changingRows_ = false;
  rowAfterStep_ = outcome.reloaded || outcome.hidden ? -1 : outcome.row;
  if (outcome.reloaded) emit noticeOccurred(outcome.notice);
  announce(outcome.status);
  return outcome.applied;
}

int PhoneBookModel::storedRows() const { return book_->rowCount(); }

// The layer's row behind a row of the model: the same, except below a row
// that is being removed after the layer let it go.
int PhoneBookModel::layerRow(int row) const { return leaving_ && row > leaving_->row ? row - 1 : row; }

int PhoneBookModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return storedRows() + (isInserting() || leaving_ ? 1 : 0);
}

int PhoneBookModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant PhoneBookModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !checkIndex(index)) return QVariant();
  if (role == MaxLengthRole) return book_->maxLength(index.column() == 0 ? Column::Name : Column::Phone);
  // A row the search shows only because it was just typed looks set apart.
  const bool kept = !book_->rowMatches(layerRow(index.row())) && !(pending_ && pending_->row == index.row());
  if (role == Qt::FontRole && kept) {
    QFont font;
    font.setItalic(true);
    return font;
  }
  if (role == Qt::ForegroundRole && kept) return QGuiApplication::palette().color(QPalette::PlaceholderText);
  if (role == Qt::ToolTipRole && kept) return texts::keptRowHint();
  // The tool tip shows a value whole where a narrow column cuts it short.
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return QVariant();
  Entry entry;
  if (stepping_) return QVariant();
  if (pending_ && pending_->row == index.row()) {
    entry = pending_->entry;
  } else if (leaving_ && leaving_->row == index.row()) {
    entry = leaving_->entry;
  } else if (!book_->entryAt(layerRow(index.row()), &entry)) {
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
    return pending_->inserting ? texts::insertingRowMark() : texts::editingRowMark();
  }
  return section == currentRow() ? texts::currentRowMark() : QString();
}

Qt::ItemFlags PhoneBookModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || !checkIndex(index)) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool PhoneBookModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !checkIndex(index)) return false;
  const QString text = value.toString();
  QPersistentModelIndex target(index);
  if (pending_ && pending_->row != index.row() && !dropEmptyInsert() && !post()) return false;
  // A post may move the row (a sorted order) or hide it (the search).
  if (!target.isValid()) return false;
  const int row = target.row();
  if (!pending_) {
    Entry stored;
    if (!book_->entryAt(row, &stored)) return false;
    if (FieldOf(stored, index.column()) == text) return true;
    pending_ = Pending{row, false, stored};
  }
  FieldOf(pending_->entry, index.column()) = text;
  emit dataChanged(target, target, {Qt::DisplayRole, Qt::EditRole});
  emit headerDataChanged(Qt::Vertical, row, row);
  return true;
}

bool PhoneBookModel::submit() { return dropEmptyInsert() || post(); }

void PhoneBookModel::revert() { cancel(); }

bool PhoneBookModel::insertRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() || count != 1 || row != rowCount() || isInserting()) return false;
  if (pending_ && !post()) return false;
  // The new row goes after every row the search finds.
  finishSearch();
  const int end = storedRows();
  changingRows_ = true;
  beginInsertRows(QModelIndex(), end, end);
  pending_ = Pending{end, true, Entry{}};
  endInsertRows();
  changingRows_ = false;
  return true;
}

bool PhoneBookModel::removeRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() || count != 1) return false;
  if (pending_ && pending_->row == row && pending_->inserting) {
    cancel();
    return true;
  }
  QPersistentModelIndex target(index(row, 0));
  cancel();
  finishSearch();
  Entry stored;
  if (!target.isValid() || !book_->entryAt(target.row(), &stored)) return false;
  row = target.row();
  // A save that reads the file again (another program changed it) may move
  // every row: the grid hears of a reset then, not of one row's removal.
  const bool rereads = book_->changedOnDisk();
  changingRows_ = true;
  if (rereads) {
    beginResetModel();
  } else {
    beginRemoveRows(QModelIndex(), row, row);
  }
  const ChangeOutcome outcome = book_->removeEntry(row);
  if (rereads) {
    endResetModel();
  } else {
    endRemoveRows();
  }
  changingRows_ = false;
  if (!outcome.applied) {
    // The engine kept the row after all: read everything again.
    beginResetModel();
    endResetModel();
    announce(outcome.status);
    return false;
  }
  recordStep(static_cast<int>(StepKind::Delete));
  if (outcome.reloaded) {
    beginResetModel();
    endResetModel();
    emit noticeOccurred(outcome.notice);
    return true;
  }
  announce(outcome.status);  // a save that failed after the deletion
  return true;
}

void PhoneBookModel::sort(int column, Qt::SortOrder order) {
  setOrder(column, order == Qt::AscendingOrder ? SortOrder::Ascending : SortOrder::Descending);
}

void PhoneBookModel::setOrder(int column, SortOrder order) {
  if (column != 0 && column != 1) return;
  if (!dropEmptyInsert() && !post()) return;
  finishSearch();
  const int keep = currentRow();
  int newRow = -1;
  changingRows_ = true;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const Status status = book_->sortBy(column == 0 ? Column::Name : Column::Phone, keep, &newRow, order);
  // The layer follows one entry through the sort: the current one.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  for (const QModelIndex& old : before) {
    after.append(old.row() == keep && newRow >= 0 ? index(newRow, old.column()) : QModelIndex());
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  changingRows_ = false;
  announce(status);
}

bool PhoneBookModel::followFile() {
  if (pending_ || leaving_ || busy() || !book_->changedOnDisk()) return false;
  finishSearch();
  changingRows_ = true;
  beginResetModel();
  bool reloaded = false;
  const Status status = book_->reloadIfChanged(&reloaded);
  endResetModel();
  changingRows_ = false;
  // Said in the status line, failure too: the user did nothing, and a
  // dialog would take the keys they are typing.
  if (reloaded) emit noticeOccurred(texts::fileReloaded());
  if (!status.ok()) emit noticeOccurred(status.message());
  return reloaded;
}

int PhoneBookModel::search(SearchMode mode, const QString& text) {
  if (!dropEmptyInsert() && !post()) return currentRow();
  const int keep = currentRow();
  int newRow = -1;
  changingRows_ = true;
  beginResetModel();
  const Status status = book_->setSearch(mode, text, keep, &newRow);
  endResetModel();
  changingRows_ = false;
  announce(status);
  return newRow;
}

bool PhoneBookModel::post() {
  if (!pending_) return true;
  // The layer finishes the search before it changes the book; here, so that
  // the grid hears of the rows it adds.
  finishSearch();
  const Pending pending = *pending_;
  const ChangeOutcome outcome =
      pending.inserting ? book_->addEntry(pending.entry) : book_->updateEntry(pending.row, pending.entry);
  if (!outcome.applied && !outcome.status.ok()) {
    announce(outcome.status);
    return false;
  }
  if (outcome.applied) recordStep(static_cast<int>(pending.inserting ? StepKind::Add : StepKind::Edit));
  if (outcome.reloaded) {
    // Read again from a file another program changed: any row may differ.
    pending_.reset();
    beginResetModel();
    endResetModel();
    emit noticeOccurred(outcome.notice);
    return true;
  }
  if (outcome.hidden) {
    removeRowOf(pending);
  } else {
    // The pending insert has become a stored row, so the count stays; rows
    // may have moved in a sorted order, so every row is read again.
    pending_.reset();
    followMovedRow(pending.row, outcome.row >= 0 ? outcome.row : pending.row);
    refreshAllRows();
  }
  announce(outcome.status);  // a save that failed after the post
  if (outcome.kept && outcome.status.ok()) emit noticeOccurred(texts::keptOutOfSearch());
  return true;
}

void PhoneBookModel::cancel() {
  if (!pending_) return;
  const Pending pending = *pending_;
  if (pending.inserting) {
    removeRowOf(pending);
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

// A post in a sorted order moves its row from `from` to `to` and shifts the
// rows between by one; the persistent indexes (the grid's current cell among
// them) move with their rows, so the grid stays on the entry it was on.
ContactsImport PhoneBookModel::importContacts(const QString& path,
                                              const std::function<void(size_t done, size_t total)>& progress) {
  if (!dropEmptyInsert() && !post()) {
    ContactsImport refused;
    refused.status = Status::Failure(texts::postBeforeImport());
    return refused;
  }
  finishSearch();
  // The rows are shown again once the import is over; while it runs (and
  // the window repaints) the grid reads only rows that were there before.
  importing_ = true;
  ContactsImport outcome = book_->importContacts(path, progress);
  importing_ = false;
  changingRows_ = true;
  beginResetModel();
  endResetModel();
  changingRows_ = false;
  recordStep(static_cast<int>(StepKind::Import), QFileInfo(path).fileName());
  return outcome;
}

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

// The pending row goes: a cancelled insert, or a posted entry that the
// search hides. The rows after it move up, and a view standing on it moves
// to a neighbour. While the views hear of it, the row is no longer pending
// (so nothing tries to post it again) but still counted.
void PhoneBookModel::removeRowOf(const Pending& pending) {
  changingRows_ = true;
  leaving_ = pending;
  pending_.reset();
  beginRemoveRows(QModelIndex(), pending.row, pending.row);
  leaving_.reset();
  endRemoveRows();
  changingRows_ = false;
}

void PhoneBookModel::setCurrentRow(int row) {
  const int old = currentRow();
  current_ = QPersistentModelIndex(index(row, 0));
  if (row == old || changingRows_) return;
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
