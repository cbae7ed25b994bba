// PhoneGrid: the table of entries with the keyboard of a data grid: Insert
// appends a row, Ctrl+Delete asks to delete the current one, Escape cancels
// the pending row, Tab moves between cells. It reports these as requests;
// the window decides what happens.
//
// Leaving the pending row posts it before the current cell moves (the
// grid's selection model asks the model's submit()); a row the layer
// refuses keeps the grid on it. The cell moved to is held by a persistent
// index, so it is the same entry after the post moved rows.
#pragma once

#include <QStyledItemDelegate>
#include <QTableView>

namespace zorkan {

// Cell editor that takes no more characters than the cell's field can hold.
class EntryDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class PhoneGrid : public QTableView {
  Q_OBJECT

 public:
  explicit PhoneGrid(QWidget* parent = nullptr);

  // True while the grid or one of its cell editors has the focus.
  bool holdsFocus() const;
  // Hands an open cell editor's text to the model and closes the editor.
  void finishEditing();

  void setModel(QAbstractItemModel* model) override;

 signals:
  void insertRequested();
  void deleteRequested();
  void cancelRequested();
  // The focus went to a widget outside the grid and its editors.
  void focusLeft();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void focusMoved(QWidget* old, QWidget* now);
};

}  // namespace zorkan
