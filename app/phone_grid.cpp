#include "phone_grid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include "phonebook_model.h"
#include "ui_texts.h"

namespace zorkan {

namespace {

// A frameless line edit has 2 pixels of margin on each side and a cursor one
// pixel wide; the border of one pixel each side shows when it is full.
constexpr int kEditorMargins = 2 * 2 + 1;
constexpr int kEditorBorder = 2 * 1;

const QString kEditorStyle = QStringLiteral("QLineEdit { border: 1px solid transparent; padding: 0px; }");
const QString kFullEditorStyle = QStringLiteral("QLineEdit { border: 1px solid #c00000; padding: 0px; }");

}  // namespace

int EntryDelegate::EditorChrome() { return kEditorMargins + kEditorBorder; }

QWidget* EntryDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
  auto* editor = new QLineEdit(parent);
  editor->setFrame(false);
  editor->setStyleSheet(kEditorStyle);
  const QVariant limit = index.data(PhoneBookModel::MaxLengthRole);
  if (limit.isValid()) {
    const int most = limit.toInt();
    editor->setMaxLength(most);
    connect(editor, &QLineEdit::textChanged, editor, [editor, most](const QString& text) {
      const bool full = text.size() >= most;
      if (full == !editor->toolTip().isEmpty()) return;
      editor->setStyleSheet(full ? kFullEditorStyle : kEditorStyle);
      editor->setToolTip(full ? texts::editorFull().arg(most) : QString());
      if (full) {
        QToolTip::showText(editor->mapToGlobal(QPoint(0, editor->height())), editor->toolTip(), editor);
      } else {
        QToolTip::hideText();
      }
    });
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
  // Whole rows scroll, so the top row is never cut in half.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  // Typing searches (see keyPressEvent); Enter edits too.
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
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

int PhoneGrid::columnWidthFor(const QString& text) const {
  // The cell's text keeps a margin on each side (the editor sits inside
  // it), and the grid line takes a pixel.
  const int cellMargin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  return QFontMetrics(font()).horizontalAdvance(text) + 2 * cellMargin + EntryDelegate::EditorChrome() + 1;
}

QString PhoneGrid::widestPhone(int length) const {
  if (length <= 0) return QString();
  const QFontMetrics metrics(font());
  QChar widest = QLatin1Char('0');
  for (const QChar c : QStringLiteral("0123456789 ()-")) {
    if (metrics.horizontalAdvance(c) > metrics.horizontalAdvance(widest)) widest = c;
  }
  return QLatin1Char('+') + QString(length - 1, widest);
}

bool PhoneGrid::focusNextPrevChild(bool next) {
  const QModelIndex current = currentIndex();
  const int rows = model() != nullptr ? model()->rowCount() : 0;
  const int columns = model() != nullptr ? model()->columnCount() : 0;
  const bool atEdge = !current.isValid() || (next ? current.row() == rows - 1 && current.column() == columns - 1
                                                  : current.row() == 0 && current.column() == 0);
  if (atEdge) return QWidget::focusNextPrevChild(next);
  return QTableView::focusNextPrevChild(next);
}

QString PhoneGrid::emptyText() const {
  const auto* book = qobject_cast<const PhoneBookModel*>(model());
  if (book == nullptr || book->rowCount() > 0) return QString();
  return book->isSearching() ? texts::nothingFound() : texts::emptyBook();
}

void PhoneGrid::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  const QString text = emptyText();
  if (text.isEmpty()) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  const int margin = fontMetrics().averageCharWidth();
  painter.drawText(viewport()->rect().adjusted(margin, 0, -margin, 0), Qt::AlignCenter | Qt::TextWordWrap, text);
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
  const bool editing = state() == QAbstractItemView::EditingState;
  const QString text = event->text();
  const bool printable = !text.isEmpty() && text.at(0).isPrint() &&
                         !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!editing && printable) {
    emit searchTyped(text);
  } else if (!editing && enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // Enter on a row being typed posts it; elsewhere it edits the cell.
    auto* book = qobject_cast<PhoneBookModel*>(model());
    if (book != nullptr && book->hasPendingRow()) {
      book->submit();
    } else if (currentIndex().isValid()) {
      edit(currentIndex());
    }
  } else if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
    emit insertRequested();
  } else if (event->key() == Qt::Key_Delete && ctrl) {
    emit deleteRequested();
  } else if (event->key() == Qt::Key_Escape && state() != QAbstractItemView::EditingState) {
    emit cancelRequested();
  } else if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && ctrl) {
    QWidget::focusNextPrevChild(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
  } else {
    QTableView::keyPressEvent(event);
  }
}

}  // namespace zorkan
