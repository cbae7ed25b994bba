// PhoneGrid: the table of entries with the keyboard of a file manager's
// list: a printable key starts a search rather than overwriting the cell
// (F2, Enter or a double click edit it); Insert appends a row, Ctrl+Delete
// asks to delete the current one, Escape cancels the pending row, Tab moves
// between cells and out after the last one. It reports these as requests;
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

// Cell editor that takes no more characters than the cell's field can hold
// and stays inside its cell (Qt's own editor for text grows past it). A
// full editor says so: a red border and the tool tip "Не больше N символов".
class EntryDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The editor's width beyond its text: its margins, border and cursor.
  static int EditorChrome();
};

class PhoneGrid : public QTableView {
  Q_OBJECT

 public:
  explicit PhoneGrid(QWidget* parent = nullptr);

  // True while the grid or one of its cell editors has the focus.
  bool holdsFocus() const;
  // Hands an open cell editor's text to the model and closes the editor.
  void finishEditing();

  // The narrowest column that shows, and edits, `text` whole in the grid's
  // font.
  int columnWidthFor(const QString& text) const;
  // The widest phone of `length` characters in the grid's font: a leading
  // "+" and then the widest of the digits, blanks, brackets and dashes.
  QString widestPhone(int length) const;

  void setModel(QAbstractItemModel* model) override;

  // What the grid shows in its empty area: "Ничего не найдено" when a search
  // finds nothing, how to fill an empty book, else nothing.
  QString emptyText() const;

 signals:
  void insertRequested();
  void deleteRequested();
  void cancelRequested();
  // A printable key was pressed while no cell was being edited.
  void searchTyped(const QString& text);
  // The focus went to a widget outside the grid and its editors.
  void focusLeft();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Tab moves from cell to cell and leaves the grid after its last cell
  // (Shift+Tab before its first); Ctrl+Tab leaves it from any cell.
  bool focusNextPrevChild(bool next) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void focusMoved(QWidget* old, QWidget* now);
};

}  // namespace zorkan
