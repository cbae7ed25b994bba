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
  // A view submits its model whenever the current row changes, which would
  // post a row the moment it is appended. Rows are posted when the grid
  // leaves them and on Enter instead (see MainWindow).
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
