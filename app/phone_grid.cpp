#include "phone_grid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "phonebook_model.h"

namespace zorkan {

QWidget* EntryDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    const QVariant limit = index.data(PhoneBookModel::MaxLengthRole);
    if (limit.isValid()) line->setMaxLength(limit.toInt());
  }
  return editor;
}

namespace {

// Posts the pending row when the current cell is about to leave it.
class PostingSelectionModel : public QItemSelectionModel {
 public:
  PostingSelectionModel(PhoneBookModel* model, QObject* parent) : QItemSelectionModel(model, parent), model_(model) {}

  void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
    holding_ = false;
    if (index.isValid() && model_->hasPendingRow() && index.row() != model_->pendingRow() &&
        !model_->isChangingRows()) {
      const QPersistentModelIndex target(index);
      if (!model_->submit()) {
        // Refused: the grid stays on the row, and the selection that a
        // mouse press makes after this stays with it too.
        holding_ = true;
        return;
      }
      if (!target.isValid()) return;
      QItemSelectionModel::setCurrentIndex(target, command);
      return;
    }
    QItemSelectionModel::setCurrentIndex(index, command);
  }

  void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override {
    if (holding_) {
      const QModelIndex current = currentIndex();
      QItemSelectionModel::select(QItemSelection(current, current), QItemSelectionModel::ClearAndSelect);
      return;
    }
    QItemSelectionModel::select(selection, command);
  }

 private:
  PhoneBookModel* model_;
  bool holding_ = false;
};

}  // namespace

PhoneGrid::PhoneGrid(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new EntryDelegate(this));
  setTabKeyNavigation(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  connect(qApp, &QApplication::focusChanged, this, &PhoneGrid::focusMoved);
}

bool PhoneGrid::holdsFocus() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus != nullptr && (focus == this || isAncestorOf(focus));
}

void PhoneGrid::setModel(QAbstractItemModel* model) {
  QTableView::setModel(model);
  // A view submits its model whenever the current row has changed, which
  // would post a row the moment it is appended. Rows are posted before the
  // grid leaves them and on Enter instead.
  if (auto* book = qobject_cast<PhoneBookModel*>(model)) {
    QItemSelectionModel* old = selectionModel();
    setSelectionModel(new PostingSelectionModel(book, this));
    delete old;
  }
  disconnect(selectionModel(), SIGNAL(currentRowChanged(QModelIndex, QModelIndex)), model, SLOT(submit()));
}

void PhoneGrid::finishEditing() {
  if (state() != QAbstractItemView::EditingState) return;
  QWidget* editor = QApplication::focusWidget();
  if (editor == nullptr || !viewport()->isAncestorOf(editor)) return;
  commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void PhoneGrid::focusMoved(QWidget* old, QWidget* now) {
  const bool wasInside = old != nullptr && (old == this || isAncestorOf(old));
  const bool isInside = now != nullptr && (now == this || isAncestorOf(now));
  if (wasInside && !isInside) emit focusLeft();
}

void PhoneGrid::keyPressEvent(QKeyEvent* event) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
    emit insertRequested();
  } else if (event->key() == Qt::Key_Delete && ctrl) {
    emit deleteRequested();
  } else if (event->key() == Qt::Key_Escape && state() != QAbstractItemView::EditingState) {
    emit cancelRequested();
  } else {
    QTableView::keyPressEvent(event);
  }
}

}  // namespace zorkan
