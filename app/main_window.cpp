#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QWindow>

#include <algorithm>
#include <limits>

#include "about_dialog.h"
#include "autostart.h"
#include "column_widths.h"
#include "contacts_transfer.h"
#include "entry_actions.h"
#include "phone_grid.h"
#include "phonebook.h"
#include "phonebook_model.h"
#include "ui_texts.h"
#include "window_memory.h"

namespace zorkan {

namespace {

// The form's client area and the grid's place in it, at 120 pixels per inch.
constexpr int kClientWidth = 548;
constexpr int kClientHeight = 231;
// The grid's cell font, at 120 pixels per inch.
constexpr int kCellFontSize = 16;
// How long a notice stays in the status line.
constexpr int kNoticeMs = 15000;
// How long the book's folder stays quiet before another program's change
// to the book is read.
constexpr int kFollowAfterMs = 300;
// How long a step runs before its progress shows.
constexpr qint64 kProgressAfterMs = 500;
// How long a window manager has to take a minimised window in.
constexpr int kMinimizeCheckMs = 500;
// How often an end that came during a step looks whether the step is over.
constexpr int kEndRetryMs = 100;

const QColor kBackground(240, 251, 255);
const QColor kFixedCells(0, 128, 128);

QIcon Picture(const char* name) { return QIcon(QStringLiteral(":/images/%1.svg").arg(QLatin1String(name))); }

SearchMode ModeOf(const QToolButton* byPhoneButton) {
  return byPhoneButton->isChecked() ? SearchMode::ByPhone : SearchMode::ByName;
}

}  // namespace

int MainWindow::Scaled(int pixelsAt120) { return qRound(pixelsAt120 * 96.0 / 120.0); }

int MainWindow::DesignPixels(int pixels) { return qRound(pixels * 120.0 / 96.0); }

namespace {

// The layout's own column widths for a grid this wide, on the screen.
ColumnWidths DesignWidths(int gridWidth) {
  const ColumnWidths design = ColumnWidthsFor(MainWindow::DesignPixels(gridWidth));
  return {MainWindow::Scaled(design.name), MainWindow::Scaled(design.phone)};
}

}  // namespace

MainWindow::MainWindow(PhoneBook* book, bool trayAvailable, QWidget* parent)
    : QWidget(parent), book_(book), trayAvailable_(trayAvailable) {
  setObjectName("Form2");
  setWindowTitle(texts::windowTitle().arg(QFileInfo(book_->dataPath()).fileName()));
  setWindowIcon(Picture("zorkan"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kBackground);
  setPalette(palette);
  QFont font = this->font();
  font.setPixelSize(Scaled(14));
  setFont(font);

  model_ = new PhoneBookModel(book_, this);
  connect(model_, &PhoneBookModel::errorOccurred, this, &MainWindow::showError);
  // Notices go to the status line: a dialog would take the keys the user
  // is typing.
  connect(model_, &PhoneBookModel::noticeOccurred, this, &MainWindow::showNotice);
  // A posted row that moved in a sorted order takes the grid's current cell
  // along (a persistent index); bring it into view.
  connect(model_, &QAbstractItemModel::layoutChanged, this, [this] { grid_->scrollTo(grid_->currentIndex()); });
  // The counts in the status line follow the rows.
  connect(model_, &QAbstractItemModel::modelReset, this, &MainWindow::showStatusLine);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &MainWindow::showStatusLine);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &MainWindow::showStatusLine);
  createControls();
  createGrid();
  createEntryActions();
  createUndoActions();
  new ContactsTransfer(this, grid_, book_, model_);  // the grid's menu and drops of contact files
  setTabOrder(searchEdit_, grid_);
  setTabOrder(grid_, addButton_);
  setTabOrder(addButton_, deleteButton_);
  setTabOrder(deleteButton_, toTrayButton_);
  setTabOrder(toTrayButton_, byNameButton_);
  setTabOrder(byNameButton_, byPhoneButton_);

  setMinimumSize(Scaled(kClientWidth), Scaled(kClientHeight));
  resize(Scaled(kClientWidth), Scaled(kClientHeight));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }

  // A save that waits for another program says so at once: it runs on this
  // thread, so the line is painted before the wait goes on.
  book_->setLockWaiting({.waiting = [this] {
    showNotice(texts::waitingForBook());
    statusLine_->repaint();
  }});

  // Another program's change to the book shows without a restart. The
  // folder is watched, since a save replaces the file (which a watch of the
  // file alone would lose); a moment after the last change the book is
  // read again, unless a row is being typed (its post merges the file).
  auto* watcher = new QFileSystemWatcher(this);
  watcher->addPath(QFileInfo(book_->dataPath()).absolutePath());
  followTimer_ = new QTimer(this);
  followTimer_->setSingleShot(true);
  followTimer_->setInterval(kFollowAfterMs);
  connect(watcher, &QFileSystemWatcher::directoryChanged, followTimer_, qOverload<>(&QTimer::start));
  connect(followTimer_, &QTimer::timeout, this, &MainWindow::followFile);

  about_ = std::make_unique<AboutDialog>();
  createTrayIcon();
  recall();
  if (model_->rowCount() > 0) goToRow(0);
}

// The window as the user left it last time. A place that no screen shows
// any more (a screen unplugged) is brought onto the primary one.
void MainWindow::recall() {
  const WindowMemory memory = RecallWindow();
  if (!memory.geometry.isEmpty() && restoreGeometry(memory.geometry)) {
    const QRect frame = frameGeometry();
    const QList<QScreen*> screens = QGuiApplication::screens();
    const bool seen = std::any_of(screens.begin(), screens.end(),
                                  [&](const QScreen* screen) { return screen->availableGeometry().intersects(frame); });
    if (!seen) {
      if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
      }
    }
  }
  nameShare_ = memory.nameShare;
  updateColumnWidths();
  if (memory.searchMode == SearchMode::ByPhone) {
    byPhoneButton_->setChecked(true);
    showSearchMode();
  }
  if (memory.sortOrder != SortOrder::FileOrder) {
    model_->setOrder(static_cast<int>(memory.sortColumn), memory.sortOrder);
    showSortIndicator();
  }
}

void MainWindow::remember() {
  WindowMemory memory;
  memory.geometry = saveGeometry();
  memory.nameShare = nameShare_;
  memory.sortColumn = book_->sortColumn();
  memory.sortOrder = book_->sortOrder();
  memory.searchMode = ModeOf(byPhoneButton_);
  RememberWindow(memory);
}

MainWindow::~MainWindow() {
  // Destroying the children moves the focus; nothing may call back into the
  // half-destroyed window then.
  grid_->disconnect(this);
  grid_->selectionModel()->disconnect(this);
  model_->disconnect(this);
  // The undo stack tells of its last change of index as it goes.
  model_->undoStack()->disconnect(this);
}

void MainWindow::createControls() {
  searchLabel_ = new QLabel(texts::searchLabel(), this);
  searchLabel_->setObjectName("Label1");

  statusLine_ = new QLabel(this);
  statusLine_->setObjectName("statusLine");
  statusLine_->setTextFormat(Qt::PlainText);
  noticeTimer_ = new QTimer(this);
  noticeTimer_->setSingleShot(true);
  connect(noticeTimer_, &QTimer::timeout, this, [this] {
    notice_.clear();
    statusLine_->setToolTip(QString());
    showStatusLine();
  });

  searchEdit_ = new QLineEdit(this);
  searchEdit_->setObjectName("Edit1");
  searchEdit_->setToolTip(texts::searchBoxHint());
  connect(searchEdit_, &QLineEdit::textChanged, this, &MainWindow::searchChanged);
  searchEdit_->installEventFilter(this);

  auto toggle = [this](const char* name, const char* picture, const QString& hint) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setIcon(Picture(picture));
    button->setIconSize(QSize(Scaled(32), Scaled(32)));
    button->setToolTip(hint);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);  // Tab reaches them, Space picks one
    connect(button, &QToolButton::clicked, this, &MainWindow::searchChanged);
    return button;
  };
  byNameButton_ = toggle("sb1", "search-name", texts::searchByNameHint());
  byPhoneButton_ = toggle("sb2", "search-phone", texts::searchByPhoneHint());
  auto* modes = new QButtonGroup(this);
  modes->setExclusive(true);
  modes->addButton(byNameButton_);
  modes->addButton(byPhoneButton_);
  byNameButton_->setChecked(true);
  showSearchMode();

  auto button = [this](const char* name, const char* picture, const QString& hint) {
    auto* pushButton = new QPushButton(this);
    pushButton->setObjectName(name);
    pushButton->setIcon(Picture(picture));
    pushButton->setIconSize(QSize(Scaled(30), Scaled(30)));
    pushButton->setToolTip(hint);
    return pushButton;
  };
  addButton_ = button("BitBtn1", "add", texts::addHint());
  deleteButton_ = button("BitBtn2", "delete", texts::deleteHint());
  toTrayButton_ = button("BitBtn3", "to-tray", texts::toTrayHint());
  // Insert adds an entry wherever the focus is in the window, the search
  // box included, as the add button does.
  addAction_ = new QAction(texts::addItem(), this);
  addAction_->setObjectName("addAction");
  addAction_->setShortcut(QKeySequence(Qt::Key_Insert));
  addAction_->setShortcutContext(Qt::WindowShortcut);
  addAction(addAction_);
  connect(addAction_, &QAction::triggered, this, &MainWindow::addEntry);
  connect(addButton_, &QPushButton::clicked, addAction_, &QAction::trigger);
  // Ctrl+F goes to the search box from anywhere in the window.
  findAction_ = new QAction(this);
  findAction_->setObjectName("findAction");
  findAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  findAction_->setShortcutContext(Qt::WindowShortcut);
  addAction(findAction_);
  connect(findAction_, &QAction::triggered, this, &MainWindow::findInBox);
  // F1 opens the About box from the window too.
  aboutAction_ = new QAction(texts::aboutHint(), this);
  aboutAction_->setObjectName("aboutAction");
  aboutAction_->setShortcut(QKeySequence(Qt::Key_F1));
  aboutAction_->setShortcutContext(Qt::WindowShortcut);
  addAction(aboutAction_);
  connect(aboutAction_, &QAction::triggered, this, &MainWindow::showAbout);
  connect(deleteButton_, &QPushButton::clicked, this, &MainWindow::deleteEntry);
  connect(toTrayButton_, &QPushButton::clicked, this, &MainWindow::hideToTray);
}

void MainWindow::createGrid() {
  grid_ = new PhoneGrid(this);
  grid_->setObjectName("DBGrid1");
  grid_->setModel(model_);
  grid_->setFrameShape(QFrame::NoFrame);
  // The design's sizes assume a narrower face than the common ones here: the
  // cells take a condensed face (where there is one), a little smaller, so
  // that a whole phone number fits in about the design's share of the width.
  QFont cells = font();
  cells.setPixelSize(Scaled(kCellFontSize));
  cells.setStretch(QFont::SemiCondensed);
  grid_->setFont(cells);

  QFont titles = font();
  titles.setBold(true);
  QHeaderView* header = grid_->horizontalHeader();
  header->setFont(titles);
  header->setHighlightSections(false);
  header->setSectionsClickable(true);
  header->setMinimumSectionSize(Scaled(10));
  header->setStretchLastSection(false);
  // The sorted column's title shows the order; nothing is sorted at first.
  header->setSortIndicatorShown(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);

  QHeaderView* indicator = grid_->verticalHeader();
  indicator->setSectionResizeMode(QHeaderView::Fixed);  // one height for all rows, however many
  indicator->setDefaultSectionSize(QFontMetrics(cells).height() + Scaled(4));
  indicator->setFixedWidth(Scaled(16));
  indicator->setDefaultAlignment(Qt::AlignCenter);
  QFont glyphs = font();
  glyphs.setPixelSize(Scaled(10));
  indicator->setFont(glyphs);
  indicator->setSectionsClickable(false);

  // Fixed cells are teal with white titles.
  const QString fixed = kFixedCells.name();
  // The header is teal past its last title too.
  grid_->setStyleSheet(QStringLiteral("QHeaderView { background-color: %1; }"
                                      "QHeaderView::section { background-color: %1; color: white;"
                                      " border: 0px; border-right: 1px solid %2; border-bottom: 1px solid %2;"
                                      " padding: 1px 3px; }"
                                      "QTableCornerButton::section { background-color: %1; border: 0px; }")
                           .arg(fixed, kFixedCells.darker(140).name()));
  grid_->setCornerButtonEnabled(false);

  connect(header, &QHeaderView::sectionClicked, this, &MainWindow::titleClicked);
  connect(header, &QHeaderView::sectionResized, this, &MainWindow::columnResized);
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this, &MainWindow::currentCellChanged);
  connect(grid_, &PhoneGrid::insertRequested, this, &MainWindow::addEntry);
  connect(grid_, &PhoneGrid::deleteRequested, this, &MainWindow::deleteEntry);
  // Escape on the grid: a cancelled insert goes and the grid stands on the
  // row above it, as the model's removal of the row moves the current cell.
  connect(grid_, &PhoneGrid::cancelRequested, model_, &PhoneBookModel::revert);
  connect(grid_, &PhoneGrid::focusLeft, this, [this] { model_->dropEmptyInsert(); });
  connect(grid_, &PhoneGrid::searchTyped, this, &MainWindow::searchTypedInGrid);
}

// The grid's menu starts with what it offers for the current entry: copy,
// call, then add and delete.
void MainWindow::createEntryActions() {
  entryActions_ = new EntryActions(grid_, model_);
  deleteAction_ = new QAction(texts::deleteItem(), this);
  deleteAction_->setObjectName("deleteAction");
  deleteAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
  deleteAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(deleteAction_, &QAction::triggered, this, &MainWindow::deleteEntry);
  grid_->addAction(addAction_);
  grid_->addAction(deleteAction_);
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  grid_->addAction(separator);
  auto update = [this] {
    entryActions_->update();
    deleteAction_->setEnabled(grid_->currentIndex().isValid());
  };
  connect(model_, &QAbstractItemModel::modelReset, this, update);
  connect(model_, &QAbstractItemModel::dataChanged, this, update);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, update);
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this, update);
  update();
}

// Then undo and redo; the keys work anywhere in the window but in a text
// box, which has its own undo.
void MainWindow::createUndoActions() {
  undoAction_ = new QAction(texts::undoItem(), this);
  undoAction_->setObjectName("undoAction");
  undoAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  redoAction_ = new QAction(texts::redoItem(), this);
  redoAction_->setObjectName("redoAction");
  redoAction_->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
  for (QAction* action : {undoAction_, redoAction_}) {
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    grid_->addAction(action);
  }
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  grid_->addAction(separator);
  connect(undoAction_, &QAction::triggered, this, &MainWindow::undo);
  connect(redoAction_, &QAction::triggered, this, &MainWindow::redo);
  QUndoStack* steps = model_->undoStack();
  connect(steps, &QUndoStack::indexChanged, this, &MainWindow::updateUndoActions);
  connect(steps, &QUndoStack::cleanChanged, this, &MainWindow::updateUndoActions);
  updateUndoActions();
}

void MainWindow::updateUndoActions() {
  const QUndoStack* steps = model_->undoStack();
  auto set = [](QAction* action, const QString& item, bool can, const QString& step) {
    action->setEnabled(can);
    action->setText(can ? item + QLatin1Char(' ') + step : item);
  };
  set(undoAction_, texts::undoItem(), steps->canUndo(), steps->undoText());
  set(redoAction_, texts::redoItem(), steps->canRedo(), steps->redoText());
}

void MainWindow::undo() { takeStep(true); }

void MainWindow::redo() { takeStep(false); }

// Posts the pending row first; a refused post takes no step.
void MainWindow::takeStep(bool back) {
  grid_->finishEditing();
  if (!model_->dropEmptyInsert() && model_->hasPendingRow() && !model_->submit()) return;
  QUndoStack* steps = model_->undoStack();
  if (back ? !steps->canUndo() : !steps->canRedo()) return;
  const QModelIndex current = grid_->currentIndex();
  // A long step (an import taken back or made again) shows its progress
  // once it has taken half a second, and the window goes on repainting.
  QProgressDialog progress(
      back ? texts::undoingStep().arg(steps->undoText()) : texts::redoingStep().arg(steps->redoText()), QString(), 0, 0,
      this);
  progress.setWindowTitle(texts::appTitle());
  progress.setWindowModality(Qt::WindowModal);
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.setMinimumDuration(std::numeric_limits<int>::max());
  QElapsedTimer clock;
  clock.start();
  model_->setStepProgress([&](size_t done, size_t total) {
    progress.setRange(0, static_cast<int>(std::min<size_t>(total, INT32_MAX)));
    progress.setValue(static_cast<int>(std::min<size_t>(done, INT32_MAX)));
    if (!progress.isVisible() && clock.elapsed() >= kProgressAfterMs) progress.show();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
  if (back) {
    steps->undo();
  } else {
    steps->redo();
  }
  model_->setStepProgress({});
  progress.close();
  goToStepRow(current.row(), current.isValid() ? current.column() : 0);
}

// After a step the grid stands on the entry it brought back or changed;
// when that one is gone or hidden, on the row it stood on (or the last).
void MainWindow::goToStepRow(int rowBefore, int column) {
  int row = model_->rowAfterStep();
  if (row < 0) row = std::min(std::max(rowBefore, 0), model_->rowCount() - 1);
  goToRow(row, column);
}

void MainWindow::createTrayIcon() {
  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName("pm1");
  QAction* open = trayMenu_->addAction(texts::openItem(), this, &MainWindow::openFromTray);
  open->setObjectName("N1");
  QFont bold = open->font();
  bold.setBold(true);
  open->setFont(bold);
  trayMenu_->setDefaultAction(open);
  trayMenu_->addAction(texts::aboutItem(), this, &MainWindow::showAbout)->setObjectName("N2");
  // The check mark shows whether the autostart entry is there, looked at
  // each time the menu opens (the user may have removed it meanwhile).
  autostartAction_ = trayMenu_->addAction(texts::autostartItem());
  autostartAction_->setObjectName("autostart");
  autostartAction_->setCheckable(true);
  autostartAction_->setChecked(IsAutostartOn());
  connect(trayMenu_, &QMenu::aboutToShow, this, [this] { autostartAction_->setChecked(IsAutostartOn()); });
  connect(autostartAction_, &QAction::triggered, this, &MainWindow::setAutostart);
  trayMenu_->addSeparator()->setObjectName("N3");
  quitAction_ = trayMenu_->addAction(texts::quitItem(), this, &MainWindow::quit);
  quitAction_->setObjectName("N4");
  // Ctrl+Q in the window is "Выход" too, with or without a tray, on every
  // platform theme (some bind no key to the standard Quit).
  quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  addAction(quitAction_);

  trayIcon_ = new QSystemTrayIcon(Picture("zorkan"), this);
  trayIcon_->setObjectName("rti1");
  trayIcon_->setToolTip(texts::appTitle());
  trayIcon_->setContextMenu(trayMenu_);
  connect(trayIcon_, &QSystemTrayIcon::activated, this, &MainWindow::trayIconActivated);
}

// A double click runs the menu's default item, when it is enabled.
void MainWindow::trayIconActivated(QSystemTrayIcon::ActivationReason reason) {
  QAction* item = trayMenu_->defaultAction();
  if (reason == QSystemTrayIcon::DoubleClick && item != nullptr && item->isEnabled()) item->trigger();
}

void MainWindow::start() {
  if (trayAvailable_) {
    trayIcon_->show();
  } else {
    show();
  }
}

void MainWindow::openFromTray() {
  show();
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
  trayIcon_->hide();
}

void MainWindow::hideToTray() {
  if (!trayAvailable_) {
    showMinimized();
    // On an X server without a window manager nobody takes the window in:
    // it stays on the screen. Hidden, it comes back when the program is
    // started again (the running copy shows it).
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      QTimer::singleShot(kMinimizeCheckMs, this, [this] {
        if (windowHandle() != nullptr && windowHandle()->isExposed()) hide();
      });
    }
    return;
  }
  remember();
  trayIcon_->show();
  hide();
}

void MainWindow::showAbout() {
  about_->show();
  about_->raise();
}

void MainWindow::quit() {
  if (!close() && !isVisible()) {
    // A hidden window may refuse the close event; the program ends anyway.
    closeEvent(nullptr);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // An import or an undo step is half made while it lets the window repaint
  // (a signal or the close box may come then): the program ends once it is
  // over.
  if (model_->busy()) {
    if (event != nullptr) event->ignore();
    QTimer::singleShot(kEndRetryMs, this, &MainWindow::quit);
    return;
  }
  if (quitting_) return;
  quitting_ = true;
  if (isVisible()) remember();
  grid_->finishEditing();
  // A row the user typed is kept if it can be; one that cannot has been
  // explained by now and goes.
  model_->submit();
  trayIcon_->hide();
  about_->hide();
  if (event != nullptr) event->accept();
  emit quitRequested();
}

// The Insert shortcut needs the window to be the active one, which on an X
// server without a window manager it never becomes (the keyboard follows
// the pointer); the key still arrives, and a control that has no use for
// it (the search box, the buttons) passes it up to here.
void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
    addAction_->trigger();
    return;
  }
  // The same holds for undo, redo, finding and leaving.
  const QKeySequence pressed(event->keyCombination());
  for (QAction* action : {undoAction_, redoAction_, findAction_, aboutAction_, quitAction_}) {
    if (action->shortcuts().contains(pressed)) {
      action->trigger();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

// The search box takes Ctrl+Z and the redo keys for its own text even when
// it has nothing of its own to undo or redo; then they undo or redo the
// book's steps, as anywhere else in the window.
// Escape in the search box clears the search; in an empty box it gives
// the keys back to the grid.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == searchEdit_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    if (searchEdit_->text().isEmpty()) {
      grid_->setFocus(Qt::OtherFocusReason);
    } else {
      searchEdit_->clear();
    }
    return true;
  }
  if (watched == searchEdit_ && event->type() == QEvent::ShortcutOverride) {
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    if ((undoAction_->shortcuts().contains(pressed) && !searchEdit_->isUndoAvailable()) ||
        (redoAction_->shortcuts().contains(pressed) && !searchEdit_->isRedoAvailable())) {
      event->ignore();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutControls();
}

// Controls keep their distances to the edges they are anchored to.
void MainWindow::layoutControls() {
  const int dx = width() - Scaled(kClientWidth);
  const int dy = height() - Scaled(kClientHeight);
  auto place = [](QWidget* widget, int x, int y, int w, int h) {
    widget->setGeometry(Scaled(x), Scaled(y), Scaled(w), Scaled(h));
  };
  auto placeRight = [dx](QWidget* widget, int x, int y, int w, int h) {
    widget->setGeometry(Scaled(x) + dx, Scaled(y), Scaled(w), Scaled(h));
  };
  place(searchLabel_, 26, 26, 96, 16);
  // The label is as wide as its text needs in the font at hand.
  searchLabel_->resize(std::max(searchLabel_->width(), searchLabel_->sizeHint().width()), searchLabel_->height());
  searchEdit_->setGeometry(Scaled(26), Scaled(46), Scaled(250) + dx, Scaled(24));
  placeRight(byNameButton_, 286, 26, 45, 44);
  placeRight(byPhoneButton_, 331, 26, 44, 44);
  placeRight(addButton_, 387, 26, 44, 44);
  placeRight(deleteButton_, 431, 26, 45, 44);
  placeRight(toTrayButton_, 488, 26, 44, 44);
  // The grid holds a whole number of rows below its titles: scrolled to the
  // end, its top row is then never cut in half.
  const int titles = grid_->horizontalHeader()->sizeHint().height();
  const int rowHeight = grid_->verticalHeader()->defaultSectionSize();
  const int rows = std::max(1, (Scaled(125) + dy - titles) / rowHeight);
  grid_->setGeometry(Scaled(16), Scaled(83), Scaled(515) + dx, titles + rows * rowHeight);
  statusLine_->setGeometry(Scaled(18), height() - Scaled(22), Scaled(511) + dx, Scaled(20));
  showStatusLine();
  updateColumnWidths();
}

// The rule counts pixels at 120 per inch, the size the window is drawn for;
// the grid's width is taken there and the columns brought back to the screen.
// The phone column never cuts a phone number: it is at least as wide as the
// widest phone the field holds in the grid's font, and the name column gives
// way.
// A name column the user dragged keeps its share of the two.
void MainWindow::updateColumnWidths() {
  ColumnWidths design = DesignWidths(grid_->width());
  if (nameShare_ > 0) {
    const int both = design.name + design.phone;
    design.name = qRound(both * nameShare_);
    design.phone = both - design.name;
  }
  const ColumnWidths widths = WithPhoneAtLeast(design, phoneColumnMinimum());
  settingWidths_ = true;
  grid_->setColumnWidth(0, widths.name);
  grid_->setColumnWidth(1, widths.phone);
  settingWidths_ = false;
}

void MainWindow::columnResized(int column, int, int) {
  if (settingWidths_ || column != 0) return;
  const ColumnWidths design = DesignWidths(grid_->width());
  const int both = design.name + design.phone;
  if (both <= 0) return;
  nameShare_ = std::clamp(double(grid_->columnWidth(0)) / both, 0.05, 0.95);
  updateColumnWidths();
}

int MainWindow::phoneColumnMinimum() const {
  return grid_->columnWidthFor(grid_->widestPhone(book_->maxLength(Column::Phone)));
}

// Every change of the text and every click on a mode button searches again;
// the grid stays on its entry while the search still shows it.
void MainWindow::searchChanged() {
  grid_->finishEditing();
  const QModelIndex current = grid_->currentIndex();
  const SearchMode mode = ModeOf(byPhoneButton_);
  showSearchMode();
  const int row = model_->search(mode, searchEdit_->text());
  goToRow(row, current.isValid() ? current.column() : 0);
}

// A click on a title sorts by its column, a second click the other way, a
// third puts the rows back in the file's order. The current entry keeps its
// persistent index through the sort; without one the grid stands on the
// first row.
void MainWindow::titleClicked(int column) {
  grid_->finishEditing();
  const bool same = book_->sortOrder() != SortOrder::FileOrder && static_cast<int>(book_->sortColumn()) == column;
  const SortOrder order = !same                                         ? SortOrder::Ascending
                          : book_->sortOrder() == SortOrder::Ascending ? SortOrder::Descending
                                                                        : SortOrder::FileOrder;
  model_->setOrder(column, order);
  showSortIndicator();
  const QModelIndex current = grid_->currentIndex();
  if (current.isValid()) {
    grid_->scrollTo(current);
  } else {
    goToRow(0);
  }
}

// The header shows the order in force (it flips its arrow on a click by
// itself); none in the file's order.
void MainWindow::showSortIndicator() {
  QHeaderView* header = grid_->horizontalHeader();
  switch (book_->sortOrder()) {
    case SortOrder::FileOrder:
      header->setSortIndicator(-1, Qt::AscendingOrder);
      break;
    case SortOrder::Ascending:
      header->setSortIndicator(static_cast<int>(book_->sortColumn()), Qt::AscendingOrder);
      break;
    case SortOrder::Descending:
      header->setSortIndicator(static_cast<int>(book_->sortColumn()), Qt::DescendingOrder);
      break;
  }
}

// A pending insert is where the new entry is typed; otherwise a row is
// appended (posting the pending edit first).
void MainWindow::addEntry() {
  grid_->finishEditing();
  if (!model_->isInserting() && !model_->insertRows(model_->rowCount(), 1)) return;
  const int row = model_->pendingRow();
  goToRow(row, 0);
  grid_->setFocus();
  grid_->edit(model_->index(row, 0));
}

void MainWindow::deleteEntry() {
  grid_->finishEditing();
  const QModelIndex current = grid_->currentIndex();
  if (!current.isValid()) return;
  // The question names the entry, so that nobody deletes another by mistake.
  const QString name = model_->index(current.row(), 0).data().toString();
  const QString phone = model_->index(current.row(), 1).data().toString();
  const QString entry = phone.isEmpty() ? name : name.isEmpty() ? phone : texts::entryInQuestion().arg(name, phone);
  QMessageBox confirm(QMessageBox::Question, texts::confirmTitle(),
                      entry.isEmpty() ? texts::confirmDelete() : texts::confirmDeleteEntry().arg(entry),
                      QMessageBox::Yes | QMessageBox::No, this);
  confirm.setDefaultButton(QMessageBox::Yes);
  confirm.setEscapeButton(QMessageBox::No);
  // The box is as wide as its question, which leaves a window manager too
  // little room for the title "Подтверждение" beside its buttons; keep room
  // for the title and about as much again.
  if (auto* layout = qobject_cast<QGridLayout*>(confirm.layout())) {
    const int room = 2 * QFontMetrics(confirm.font()).horizontalAdvance(texts::confirmTitle());
    layout->addItem(new QSpacerItem(room, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), layout->rowCount(), 0, 1,
                    layout->columnCount());
  }
  if (confirm.exec() != QMessageBox::Yes) return;
  // The grid stands on the entry that took the deleted one's place, or on
  // the last one.
  const int row = current.row();
  if (model_->removeRows(row, 1)) goToRow(std::min(row, model_->rowCount() - 1), current.column());
}

// The row indicator follows the grid's current cell. Leaving the pending
// row posts it: the grid's selection model asks the model first (PhoneGrid).
void MainWindow::currentCellChanged(const QModelIndex& current) { model_->setCurrentRow(current.row()); }

void MainWindow::goToRow(int row, int column) {
  const QModelIndex index = model_->index(row, column);  // invalid for no row
  grid_->setCurrentIndex(index);
  model_->setCurrentRow(index.row());
  // After a search the grid has just been reset and does not bring its new
  // current row into view by itself.
  if (index.isValid()) grid_->scrollTo(index);
}

// Writes or removes the autostart entry; a failure is told and the check
// mark shows what is really there.
void MainWindow::setAutostart(bool on) {
  const Status status = SetAutostart(on);
  autostartAction_->setChecked(IsAutostartOn());
  if (!status.ok()) showError(status.message());
}

void MainWindow::followFile() {
  // Not under an import or an undo step, nor under a question or a menu
  // that names a row (the delete confirmation): once they are over.
  if (model_->busy() || QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr) {
    followTimer_->start();
    return;
  }
  const QModelIndex current = grid_->currentIndex();
  if (model_->followFile() && model_->rowCount() > 0) {
    goToRow(std::clamp(current.row(), 0, model_->rowCount() - 1), current.isValid() ? current.column() : 0);
  }
}

// A notice stays long enough to be read, and the whole of it is in the
// line's tooltip when the window is too narrow for it.
void MainWindow::showNotice(const QString& message) {
  notice_ = message;
  statusLine_->setToolTip(message);
  showStatusLine();
  noticeTimer_->start(kNoticeMs);
}

void MainWindow::showStatusLine() {
  QString line = notice_;
  if (line.isEmpty() && book_->isOpen()) {
    const QString entries = texts::grouped(book_->entryCount());
    const QString found = texts::grouped(book_->rowCount());
    line = !book_->searching()           ? texts::entryCount().arg(entries)
           : book_->searchFoundByPhone() ? texts::foundCountWithPhones().arg(found, entries)
                                         : texts::foundCount().arg(found, entries);
  }
  statusLine_->setText(statusLine_->fontMetrics().elidedText(line, Qt::ElideRight, statusLine_->width()));
}

// The empty search box names what it searches.
void MainWindow::showSearchMode() {
  searchEdit_->setPlaceholderText(ModeOf(byPhoneButton_) == SearchMode::ByName ? texts::searchByNameHint()
                                                                               : texts::searchByPhoneHint());
}

void MainWindow::findInBox() {
  searchEdit_->setFocus(Qt::ShortcutFocusReason);
  searchEdit_->selectAll();
}

// A letter typed on the grid is the start (or the next letter) of a
// search, not a new value for the cell.
void MainWindow::searchTypedInGrid(const QString& text) {
  searchEdit_->setFocus(Qt::OtherFocusReason);
  searchEdit_->end(false);
  searchEdit_->insert(text);
}

void MainWindow::showError(const QString& message) {
  QMessageBox::critical(isVisible() ? this : nullptr, texts::appTitle(), message);
}

}  // namespace zorkan
