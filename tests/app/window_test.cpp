// The phone book window as a user meets it, offscreen: tray and window,
// typing rows into the grid, deleting, sorting, refusals, the About box,
// start-up failures and a second start on the same file.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstring>
#include <memory>

#include "about_dialog.h"
#include "application.h"
#include "autostart.h"
#include "column_widths.h"
#include "entry_actions.h"
#include "main_window.h"
#include "phone_grid.h"
#include "phonebook.h"
#include "phonebook_model.h"
#include "private_config.h"
#include "single_instance.h"
#include "ui_texts.h"

using namespace zorkan;

namespace {

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList NamesInFileOf(const QString& path) {
  PhoneBook book(path);
  QStringList names;
  if (!book.open().ok()) return {"<unreadable>"};
  Entry entry;
  for (int row = 0; book.entryAt(row, &entry); ++row) names << entry.name;
  return names;
}

QStringList NamesIn(PhoneBookModel* model) {
  QStringList names;
  for (int row = 0; row < model->rowCount(); ++row) names << model->index(row, 0).data().toString();
  return names;
}

// Types `text` into `widget` key by key, whatever its alphabet.
void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// Answers the next message box that opens with `button` and keeps its text.
class MessageBoxAnswer : public QObject {
 public:
  explicit MessageBoxAnswer(QMessageBox::StandardButton button) : button_(button) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      timer_.stop();
      title = box->windowTitle();
      text = box->text();
      for (QAbstractButton* shown : box->buttons()) buttons << shown->text();
      if (box->defaultButton() != nullptr) defaultButton = box->defaultButton()->text();
      if (box->escapeButton() != nullptr) escapeButton = box->escapeButton()->text();
      box->button(button_)->click();
    });
    timer_.start(5);
  }
  bool answered() const { return !timer_.isActive(); }
  QString title;
  QString text;
  QStringList buttons;
  QString defaultButton;
  QString escapeButton;

 private:
  QMessageBox::StandardButton button_;
  QTimer timer_;
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QTemporaryDir configHome_;
  QString path_;
  std::unique_ptr<PhoneBook> book_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<QAbstractItemModelTester> tester_;

  // Opens the book and a window on it, shown as after "Открыть".
  void openWindow(bool tray = true) {
    book_ = std::make_unique<PhoneBook>(path_);
    QVERIFY(book_->open().ok());
    window_ = std::make_unique<MainWindow>(book_.get(), tray);
    tester_ = std::make_unique<QAbstractItemModelTester>(window_->model(),
                                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    window_->start();
    window_->openFromTray();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void addEntries(std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) QVERIFY(book_->addEntry(entry).applied);
    window_->model()->revert();  // nothing pending; the model reads the new rows
  }
  PhoneGrid* grid() { return window_->grid(); }
  QWidget* focused() { return QApplication::focusWidget(); }
  // Insert, then a name, Tab, a phone, as a user types a new row.
  void typeRow(const QString& name, const QString& phone) {
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_Insert);
    TypeText(focused(), name);
    QTest::keyClick(focused(), Qt::Key_Tab);
    TypeText(focused(), phone);
  }

 private slots:
  void initTestCase() {
    QVERIFY(InstallRussianTranslations());
    // The autostart entry goes to a folder of the test's own.
    QVERIFY(configHome_.isValid());
    qputenv("XDG_CONFIG_HOME", configHome_.path().toUtf8());
  }
  void init() {
    ForgetWindowMemory();
    QVERIFY(dir_.isValid());
    path_ = dir_.filePath("numera.cds");
    QFile::remove(path_);
  }
  void cleanup() {
    tester_.reset();
    window_.reset();
    book_.reset();
  }

  void startShowsOnlyTheTrayUntilOpened() {
    book_ = std::make_unique<PhoneBook>(path_);
    QVERIFY(book_->open().ok());
    window_ = std::make_unique<MainWindow>(book_.get(), true);
    window_->start();
    QVERIFY(!window_->isVisible());
    QVERIFY(window_->trayIcon()->isVisible());
    QCOMPARE(window_->trayIcon()->toolTip(), QStringLiteral("Зоркань"));

    // The menu, and a double click running its default item.
    QMenu* menu = window_->trayIcon()->contextMenu();
    QStringList items;
    for (QAction* action : menu->actions()) items << (action->isSeparator() ? "-" : action->text());
    QCOMPARE(items, (QStringList{"Открыть", "О программе", "Запускать при входе в систему", "-", "Выход"}));
    QCOMPARE(menu->defaultAction(), menu->actions().first());
    QVERIFY(menu->defaultAction()->font().bold());
    emit window_->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(window_->isVisible());
    QVERIFY(!window_->trayIcon()->isVisible());
    QCOMPARE(window_->model()->rowCount(), 0);
    QCOMPARE(window_->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Имя"));
    QCOMPARE(window_->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Телефон"));

    window_->findChild<QPushButton*>("BitBtn3")->click();
    QVERIFY(!window_->isVisible());
    QVERIFY(window_->trayIcon()->isVisible());

    // Выход from the tray ends the program; the empty book is written.
    QSignalSpy quit(window_.get(), &MainWindow::quitRequested);
    menu->actions().last()->trigger();
    QCOMPARE(quit.count(), 1);
    QVERIFY(book_->close().ok());
    QCOMPARE(FileBytes(path_).size(), 77);
  }

  void withoutATrayTheWindowShowsAndMinimises() {
    book_ = std::make_unique<PhoneBook>(path_);
    QVERIFY(book_->open().ok());
    window_ = std::make_unique<MainWindow>(book_.get(), false);
    window_->start();
    QVERIFY(window_->isVisible());
    window_->findChild<QPushButton*>("BitBtn3")->click();
    QVERIFY(window_->windowState() & Qt::WindowMinimized);
    QVERIFY(!window_->trayIcon()->isVisible());
  }

  void controlsCarryTheirNamesAndHints() {
    openWindow();
    const struct {
      const char* name;
      QString hint;
    } controls[] = {
        {"sb1", "Поиск по имени"},
        {"sb2", "Поиск по телефону"},
        {"BitBtn1", "Добавить запись (Insert)"},
        {"BitBtn2", "Удалить запись (Ctrl+Delete)"},
        {"BitBtn3", "Свернуть"},
    };
    for (const auto& control : controls) {
      auto* widget = window_->findChild<QAbstractButton*>(control.name);
      QVERIFY2(widget != nullptr, control.name);
      QCOMPARE(widget->toolTip(), control.hint);
      QVERIFY2(!widget->icon().isNull(), control.name);
    }
    QVERIFY(window_->findChild<QToolButton*>("sb1")->isChecked());
    QVERIFY(!window_->findChild<QToolButton*>("sb2")->isChecked());
    QCOMPARE(window_->windowTitle(), QStringLiteral("Зоркань — ") + QFileInfo(path_).fileName());
    QVERIFY(window_->findChild<QLineEdit*>("Edit1") != nullptr);
    QCOMPARE(window_->findChild<PhoneGrid*>("DBGrid1"), grid());

    // Tab order: search box, grid, then the three picture buttons.
    QWidget* next = window_->findChild<QLineEdit*>("Edit1");
    for (const char* name : {"DBGrid1", "BitBtn1", "BitBtn2", "BitBtn3"}) {
      next = next->nextInFocusChain();
      while (next->focusPolicy() == Qt::NoFocus || !next->isVisible() || next->parentWidget() != window_.get()) {
        next = next->nextInFocusChain();
      }
      QCOMPARE(next->objectName(), QString(name));
    }
  }

  void aTypedRowIsPostedAndSaved() {
    openWindow();
    typeRow("Anna", "123");
    QCOMPARE(window_->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("✱"));
    QVERIFY(!QFile::exists(path_));
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_COMPARE(FileBytes(path_).size(), 88);
    QCOMPARE(NamesIn(window_->model()), QStringList{"Anna"});
    QTRY_COMPARE(window_->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("▶"));

    // Editing in place: a changed cell posts when the row is left.
    typeRow("Boris", "456");
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_COMPARE(grid()->currentIndex().row(), 1);
    grid()->setCurrentIndex(window_->model()->index(0, 1));
    QTest::keyClick(grid(), Qt::Key_F2);
    QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(focused(), "789");
    QTest::keyClick(focused(), Qt::Key_Down);  // leave the row
    QTRY_VERIFY(!window_->model()->hasPendingRow());
    PhoneBook reader(path_);
    QVERIFY(reader.open().ok());
    Entry first;
    QVERIFY(reader.entryAt(0, &first));
    QCOMPARE(first.phone, QString("789"));
  }

  void cancelledAndAbandonedRowsWriteNothing() {
    openWindow();
    // Escape in the editor, and Escape on the grid.
    for (bool inEditor : {true, false}) {
      grid()->setFocus();
      QTest::keyClick(grid(), Qt::Key_Insert);
      QTest::keyClicks(focused(), "Anna");
      if (!inEditor) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        QTest::keyClick(focused(), Qt::Key_Escape);  // closes the editor
        QTest::keyClick(grid(), Qt::Key_Escape);
      } else {
        QTest::keyClick(focused(), Qt::Key_Escape);
      }
      QTRY_COMPARE(window_->model()->rowCount(), 0);
      QVERIFY(!window_->model()->hasPendingRow());
    }
    // An empty appended row goes when the grid loses the focus.
    window_->findChild<QPushButton*>("BitBtn1")->click();
    QCOMPARE(window_->model()->rowCount(), 1);
    window_->findChild<QLineEdit*>("Edit1")->setFocus();
    QTRY_COMPARE(window_->model()->rowCount(), 0);
    QVERIFY(!QFile::exists(path_));
  }

  void deletingAsksFirst() {
    openWindow();
    {
      // An empty grid: no question, nothing written.
      window_->findChild<QPushButton*>("BitBtn2")->click();
      QVERIFY(!QFile::exists(path_));
    }
    addEntries({{"Anna", "1"}, {"Boris", "2"}});
    grid()->setCurrentIndex(window_->model()->index(0, 0));
    const QByteArray saved = FileBytes(path_);
    {
      MessageBoxAnswer answer(QMessageBox::No);
      grid()->setFocus();
      QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
      QVERIFY(answer.answered());
      // Qt's standard question, in Russian: Yes the default, Escape is No.
      QCOMPARE(answer.title, QStringLiteral("Подтверждение"));
      QCOMPARE(answer.text, QStringLiteral("Удалить «Anna, 1»?"));
      answer.buttons.sort();
      QCOMPARE(answer.buttons, (QStringList{QStringLiteral("&Да"), QStringLiteral("&Нет")}));
      QCOMPARE(answer.defaultButton, QStringLiteral("&Да"));
      QCOMPARE(answer.escapeButton, QStringLiteral("&Нет"));
    }
    QCOMPARE(FileBytes(path_), saved);
    QCOMPARE(window_->model()->rowCount(), 2);
    {
      MessageBoxAnswer answer(QMessageBox::Yes);
      window_->findChild<QPushButton*>("BitBtn2")->click();
      QVERIFY(answer.answered());
    }
    QCOMPARE(NamesIn(window_->model()), QStringList{"Boris"});
    QCOMPARE(grid()->currentIndex().row(), 0);
    PhoneBook reader(path_);
    QVERIFY(reader.open().ok());
    QCOMPARE(reader.rowCount(), 1);
  }

  // The grid's menu offers the current entry first: its phone or the whole
  // entry copied, a call through the desktop's tel: handler (off, saying
  // why, without one), add and delete; then the steps and the contacts.
  void theGridMenuOffersTheEntryFirst() {
    openWindow();
    addEntries({{QStringLiteral("Ёлкина Дарья"), "+7 912 345-67-89"}, {"Boris", ""}});
    const QString call = EntryActions::CanCall() ? QStringLiteral("Позвонить")
                                                 : QStringLiteral("Позвонить (нет программы для звонков)");
    // The desktop is asked beside the window's start.
    QTRY_COMPARE(window_->entryActions()->callAction()->text(), call);
    QStringList items;
    for (QAction* action : grid()->actions()) items << (action->isSeparator() ? "-" : action->text());
    QCOMPARE(items, (QStringList{"Копировать телефон", "Копировать запись", call, "Добавить", "Удалить…", "-",
                                 "Отменить", "Повторить", "-", "Импорт контактов…", "Экспорт контактов…"}));
    EntryActions* entry = window_->entryActions();
    grid()->setFocus();
    grid()->setCurrentIndex(window_->model()->index(0, 0));
    entry->copyPhoneAction()->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("+7 912 345-67-89"));
    QTest::keyClick(grid(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Ёлкина Дарья — +7 912 345-67-89"));
    grid()->setCurrentIndex(window_->model()->index(1, 0));
    QVERIFY2(!entry->copyPhoneAction()->isEnabled(), "no phone to copy");
    QVERIFY2(!entry->callAction()->isEnabled(), "no phone to call");

    const struct {
      QString phone;
      QString link;
    } links[] = {
        {"+7 912 345-67-89", "tel:+79123456789"},
        {"8 (812) 123-45-67", "tel:88121234567"},
        {QStringLiteral("+7 (495) 123-45-67 доб. 89"), "tel:+7495123456789"},
        {QStringLiteral("нет"), ""},
        {"", ""},
    };
    for (const auto& link : links) QCOMPARE(EntryActions::TelLink(link.phone), link.link);
  }

  // Ctrl+Z brings a deleted entry back and the grid stands on it; Ctrl+Y
  // and Ctrl+Shift+Z delete it again. The grid's menu names the step.
  void ctrlZBringsADeletedEntryBack() {
    openWindow();
    addEntries({{"Иванов Иван", "1"}, {"Boris", "2"}});
    auto menuItems = [this] {
      QStringList items;
      const QList<QAction*> actions = grid()->actions();
      for (QAction* action : actions.mid(actions.indexOf(window_->undoAction()))) {
        items << (action->isSeparator() ? "-" : action->text() + (action->isEnabled() ? "" : " (off)"));
      }
      return items;
    };
    QCOMPARE(menuItems(),
             (QStringList{"Отменить (off)", "Повторить (off)", "-", "Импорт контактов…", "Экспорт контактов…"}));
    grid()->setCurrentIndex(window_->model()->index(0, 1));
    {
      MessageBoxAnswer answer(QMessageBox::Yes);
      grid()->setFocus();
      QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
      QVERIFY(answer.answered());
    }
    QCOMPARE(NamesIn(window_->model()), QStringList{"Boris"});
    QCOMPARE(menuItems().mid(0, 2), (QStringList{"Отменить удаление «Иванов Иван»", "Повторить (off)"}));

    QTest::keyClick(grid(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(NamesIn(window_->model()), (QStringList{"Иванов Иван", "Boris"}));
    QCOMPARE(grid()->currentIndex(), window_->model()->index(0, 1));
    QCOMPARE(window_->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("▶"));
    QCOMPARE(NamesInFileOf(path_), (QStringList{"Иванов Иван", "Boris"}));
    QCOMPARE(menuItems().mid(0, 2), (QStringList{"Отменить (off)", "Повторить удаление «Иванов Иван»"}));

    for (const QKeyCombination redo : {Qt::CTRL | Qt::Key_Y, Qt::CTRL | Qt::SHIFT | Qt::Key_Z}) {
      QTest::keyClick(grid(), redo.key(), redo.keyboardModifiers());
      QCOMPARE(NamesIn(window_->model()), QStringList{"Boris"});
      QCOMPARE(NamesInFileOf(path_), QStringList{"Boris"});
      QTest::keyClick(grid(), Qt::Key_Z, Qt::ControlModifier);
      QCOMPARE(NamesIn(window_->model()), (QStringList{"Иванов Иван", "Boris"}));
    }

    // In the search box the keys are the box's own while it has typing to
    // take back, and the book's when it has none.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    auto* search = window_->findChild<QLineEdit*>("Edit1");
    search->setFocus();
    QTest::keyClick(search, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(NamesIn(window_->model()), QStringList{"Boris"});
    QTest::keyClicks(search, "B");
    QTest::keyClick(search, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(search->text(), QString());
    QCOMPARE(NamesIn(window_->model()), QStringList{"Boris"});
    QTest::keyClick(search, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(search->text(), QString());
    QCOMPARE(NamesIn(window_->model()), (QStringList{"Иванов Иван", "Boris"}));
    grid()->setFocus();

    // A row being typed when "Отменить" is chosen is posted first and is
    // then the step undone.
    QTest::keyClick(grid(), Qt::Key_Y, Qt::ControlModifier);
    typeRow("Vera", "3");
    QVERIFY(window_->model()->hasPendingRow());
    window_->undoAction()->trigger();
    QVERIFY(!window_->model()->hasPendingRow());
    QCOMPARE(NamesIn(window_->model()), QStringList{"Boris"});
    QCOMPARE(NamesInFileOf(path_), QStringList{"Boris"});
    QCOMPARE(menuItems().mid(0, 2), (QStringList{"Отменить удаление «Иванов Иван»", "Повторить добавление «Vera»"}));
  }

  // "Запускать при входе в систему" writes and removes the autostart entry;
  // its check mark shows whether the entry is there, whoever put it there.
  void theAutostartItemWritesAndRemovesItsFile() {
    openWindow();
    const QString entry = configHome_.filePath("autostart/zorkan.desktop");
    QAction* item = window_->autostartAction();
    QVERIFY(item->isCheckable());
    QVERIFY(!item->isChecked());
    item->trigger();
    QVERIFY(item->isChecked());
    const QByteArray written = FileBytes(entry);
    QVERIFY2(written.contains("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + " --user-book\n"),
             written);
    QVERIFY(written.startsWith("[Desktop Entry]\nType=Application\n"));
    item->trigger();
    QVERIFY(!item->isChecked());
    QVERIFY(!QFile::exists(entry));

    QVERIFY(QDir().mkpath(configHome_.filePath("autostart")));
    QFile other(entry);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    emit window_->trayIcon()->contextMenu()->aboutToShow();
    QVERIFY(item->isChecked());
    QFile::remove(entry);
  }

  // How an Exec line takes the program's path.
  void theExecLineQuotesWhatItMust() {
    const struct {
      QString path;
      QString exec;
    } cases[] = {
        {"/usr/bin/zorkan", "/usr/bin/zorkan"},
        {"/opt/My Apps/zorkan", "\"/opt/My Apps/zorkan\""},
        {"/opt/$x\"y`/zorkan", "\"/opt/\\\\$x\\\\\"y\\\\`/zorkan\""},
        {"/opt/a\\b/zorkan", "\"/opt/a\\\\\\\\b/zorkan\""},
        {"/opt/100%/zorkan", "\"/opt/100%%/zorkan\""},
        {"/home/иван/zorkan", "\"/home/иван/zorkan\""},
    };
    for (const auto& c : cases) {
      QVERIFY(DesktopExecCanCarry(c.path));
      QCOMPARE(DesktopExecArgument(c.path), c.exec);
    }
    // A control character cannot be carried: a line break would end the Exec
    // line and start keys of its own.
    for (const QString path : {"/opt/x\nExec=evil/zorkan", "/opt/a\rb/zorkan", "/opt/t\tab/zorkan"}) {
      QVERIFY2(!DesktopExecCanCarry(path), qPrintable(path));
    }
  }

  // Keys go where people expect: a letter on the grid starts a search
  // and leaves the cell as it was; F2 and Enter edit; Ctrl+F selects the
  // search text; Escape clears the search, then gives the keys back to the
  // grid. The status line counts the rows found and the entries.
  void typingOnTheGridSearchesAndTheKeysGoWherePeopleExpect() {
    openWindow();
    addEntries({{QStringLiteral("Ёлкина Дарья"), "+7 912 345-67-89"}, {"Boris", "2"}, {"Elka", "3"}});
    auto* box = window_->findChild<QLineEdit*>("Edit1");
    auto* status = window_->findChild<QLabel*>("statusLine");
    QVERIFY(box && status);
    PhoneBookModel* model = window_->model();

    struct Key {
      const char* what;
      bool onGrid;  // else on the widget that has the focus
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      QString text;
      // What follows: the box's text, whether the box has the focus,
      // whether a cell is being edited, the rows and the status line.
      QString boxText;
      bool focusInBox;
      bool editing;
      int rows;
      QString statusText;
    } keys[] = {
        {"a letter on the grid", true, Qt::Key_unknown, {}, QStringLiteral("е"), QStringLiteral("е"), true, false, 1,
         QStringLiteral("Найдено: 1 из 3")},
        {"the next letter in the box", false, Qt::Key_unknown, {}, QStringLiteral("л"), QStringLiteral("ел"), true,
         false, 1, QStringLiteral("Найдено: 1 из 3")},
        {"Escape clears the box", false, Qt::Key_Escape, {}, "", "", true, false, 3, QStringLiteral("Записей: 3")},
        {"Escape in an empty box", false, Qt::Key_Escape, {}, "", "", false, false, 3, QStringLiteral("Записей: 3")},
        {"F2 edits", true, Qt::Key_F2, {}, "", "", false, true, 3, QStringLiteral("Записей: 3")},
        {"Escape leaves the editor", false, Qt::Key_Escape, {}, "", "", false, false, 3, QStringLiteral("Записей: 3")},
        {"Enter edits", true, Qt::Key_Return, {}, "\r", "", false, true, 3, QStringLiteral("Записей: 3")},
        {"Escape leaves it again", false, Qt::Key_Escape, {}, "", "", false, false, 3, QStringLiteral("Записей: 3")},
        {"a digit on the grid", true, Qt::Key_2, {}, "2", "2", true, false, 0, QStringLiteral("Найдено: 0 из 3")},
        {"Ctrl+F from the grid", true, Qt::Key_F, Qt::ControlModifier, "", "2", true, false, 0,
         QStringLiteral("Найдено: 0 из 3")},
        {"a number in name mode finds phones", false, Qt::Key_unknown, {}, "345", "345", true, false, 1,
         QStringLiteral("Найдено: 1 из 3, в том числе по телефону")},
    };
    grid()->setFocus();
    grid()->setCurrentIndex(model->index(0, 0));
    for (const Key& key : keys) {
      if (key.onGrid) grid()->setFocus();
      QWidget* target = key.onGrid ? grid() : focused();
      QTest::sendKeyEvent(QTest::Click, target, key.key, key.text, key.modifiers);
      QVERIFY2(QTest::qWaitFor([&] { return box->text() == key.boxText; }), key.what);
      QVERIFY2(box->hasFocus() == key.focusInBox, key.what);
      const bool editing = focused() != nullptr && grid()->viewport()->isAncestorOf(focused());
      QVERIFY2(editing == key.editing, key.what);
      QVERIFY2(model->rowCount() == key.rows, key.what);
      QVERIFY2(status->text() == key.statusText, qPrintable(QLatin1String(key.what) + ": " + status->text()));
    }
    // No cell was changed.
    QCOMPARE(NamesInFileOf(path_), (QStringList{QStringLiteral("Ёлкина Дарья"), "Boris", "Elka"}));
    QCOMPARE(texts::grouped(0), QStringLiteral("0"));
    QCOMPARE(texts::grouped(999), QStringLiteral("999"));
    QCOMPARE(texts::grouped(200000), QStringLiteral("200\u2009000"));
    QCOMPARE(texts::grouped(1234567), QStringLiteral("1\u2009234\u2009567"));
  }

  // Another program's change to the open book shows by itself, and the
  // status line says so, without a dialog that would take the user's keys;
  // a row being typed is not disturbed, and its post keeps both.
  void anotherProgramsChangeShowsInTheStatusLine() {
    openWindow();
    addEntries({{"Anna", "1"}});
    auto* status = window_->findChild<QLabel*>("statusLine");
    QVERIFY(status != nullptr);
    {
      PhoneBook other(path_);
      QVERIFY(other.open().ok());
      QVERIFY(other.addEntry({"Boris", "2"}).applied);
    }
    QTRY_COMPARE(window_->model()->rowCount(), 2);
    QCOMPARE(status->text(), texts::fileReloaded());
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    typeRow("Clara", "3");
    {
      PhoneBook other(path_);
      QVERIFY(other.open().ok());
      QVERIFY(other.addEntry({"Dmitry", "4"}).applied);
    }
    QTest::qWait(600);  // the folder's change is seen, and the row stays
    QVERIFY(window_->model()->hasPendingRow());
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_COMPARE(window_->model()->rowCount(), 4);
    PhoneBook reader(path_);
    QVERIFY(reader.open().ok());
    QCOMPARE(reader.rowCount(), 4);
  }

  // While the delete question is up, another program's change waits: the
  // entry asked about is the one deleted, even when the rows would move.
  void theDeleteQuestionKeepsItsEntryWhileAnotherProgramWrites() {
    openWindow();
    addEntries({{"Anna", "1"}, {"Boris", "2"}, {"Clara", "3"}});
    grid()->setCurrentIndex(window_->model()->index(1, 0));
    grid()->setFocus();
    QTimer::singleShot(50, [this] {
      PhoneBook other(path_);
      QVERIFY(other.open().ok());
      QVERIFY(other.removeEntry(0).applied);  // Anna goes: every row would move up
    });
    QTimer::singleShot(1000, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        box->button(QMessageBox::Yes)->click();
      }
    });
    QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
    PhoneBook reader(path_);
    QVERIFY(reader.open().ok());
    Entry entry;
    QVERIFY(reader.entryAt(0, &entry));
    QCOMPARE(entry.name, QStringLiteral("Clara"));
    QCOMPARE(reader.rowCount(), 1);
  }

  // A signal to end (or the close box) while a long undo step repaints
  // the window waits for the step: the book is never closed half-changed.
  void anEndDuringALongStepComesAfterIt() {
    openWindow();
    QByteArray csv = "Name,Phone\n";
    for (int i = 0; i < 2500; ++i) csv += "N" + QByteArray::number(i) + "," + QByteArray::number(i) + "\n";
    QTemporaryDir sources;
    const QString file = sources.filePath("many.csv");
    {
      QFile out(file);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(csv);
    }
    QVERIFY(window_->model()->importContacts(file).status.ok());
    bool endedInTheStep = false;
    int ends = 0;
    connect(window_.get(), &MainWindow::quitRequested, [&] {
      endedInTheStep = endedInTheStep || window_->model()->busy();
      ++ends;
    });
    QTimer::singleShot(0, window_.get(), &MainWindow::quit);  // runs inside the step
    window_->undo();
    QVERIFY(!endedInTheStep);
    QTRY_COMPARE(ends, 1);
    PhoneBook reader(path_);
    QVERIFY(reader.open().ok());
    QCOMPARE(reader.rowCount(), 0);
  }

  void textTheFileCannotHoldIsRefusedAndStaysPending() {
    openWindow();
    typeRow(QStringLiteral("Ли 李"), "1");
    MessageBoxAnswer answer(QMessageBox::Ok);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY(answer.answered());
    QVERIFY2(answer.text.contains(QStringLiteral("«李»")), qPrintable(answer.text));
    QVERIFY(window_->model()->hasPendingRow());
    QCOMPARE(window_->model()->index(0, 0).data().toString(), QStringLiteral("Ли 李"));
    QVERIFY(!QFile::exists(path_));
  }

  // Clicking another row posts the pending one first; a refused row keeps
  // the grid on it, and only it is selected.
  void aRefusedRowKeepsTheGridWhenAnotherRowIsClicked() {
    openWindow();
    addEntries({{"Anna", "1"}});
    const QByteArray saved = FileBytes(path_);
    typeRow(QStringLiteral("Ли 李"), "1");
    MessageBoxAnswer answer(QMessageBox::Ok);
    const QModelIndex anna = window_->model()->index(0, 0);
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(anna).center());
    QTRY_VERIFY(answer.answered());
    QVERIFY(window_->model()->hasPendingRow());
    QCOMPARE(grid()->currentIndex().row(), 1);
    const QModelIndexList selected = grid()->selectionModel()->selectedIndexes();
    QVERIFY(!selected.isEmpty());
    for (const QModelIndex& index : selected) QCOMPARE(index.row(), 1);
    QCOMPARE(FileBytes(path_), saved);
  }

  void editorsTakeAtMostTheFieldWidth() {
    openWindow();
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_Insert);
    auto* nameEditor = qobject_cast<QLineEdit*>(focused());
    QVERIFY(nameEditor != nullptr);
    QTest::keyClicks(nameEditor, QString(120, QLatin1Char('n')));
    QCOMPARE(nameEditor->text().size(), 100);
    QTest::keyClick(nameEditor, Qt::Key_Tab);
    auto* phoneEditor = qobject_cast<QLineEdit*>(focused());
    QVERIFY(phoneEditor != nullptr);
    QCOMPARE(phoneEditor->maxLength(), 20);
  }

  // The window comes back as it was left: size, place, the name column's
  // share, the order and the search mode; a place no screen shows any more
  // is brought back onto one.
  void theWindowRemembersHowItWasLeft() {
    openWindow(false);
    addEntries({{"Anna", "1"}, {"Boris", "2"}});
    window_->start();
    window_->resize(700, 420);
    window_->move(40, 30);
    QHeaderView* titles = grid()->horizontalHeader();
    titles->resizeSection(0, titles->sectionSize(0) / 2);
    const int nameWidth = titles->sectionSize(0);
    for (int click = 0; click < 2; ++click) {
      QTest::mouseClick(titles->viewport(), Qt::LeftButton, {},
                        QPoint(titles->sectionViewportPosition(0) + 5, titles->height() / 2));
    }
    window_->findChild<QToolButton*>("sb2")->click();
    window_->quit();

    openWindow(false);
    window_->start();
    QCOMPARE(window_->size(), QSize(700, 420));
    QCOMPARE(window_->pos(), QPoint(40, 30));
    QVERIFY2(std::abs(grid()->horizontalHeader()->sectionSize(0) - nameWidth) <= 1, "the name column's width");
    QCOMPARE(NamesIn(window_->model()), (QStringList{"Boris", "Anna"}));
    QCOMPARE(grid()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QVERIFY(window_->findChild<QToolButton*>("sb2")->isChecked());
    QCOMPARE(window_->findChild<QLineEdit*>("Edit1")->placeholderText(), QStringLiteral("Поиск по телефону"));
    window_->move(-5000, -5000);
    window_->quit();

    openWindow(false);
    window_->start();
    QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().intersects(window_->frameGeometry()));
  }

  // A click on a title sorts by it, a second the other way, a third puts
  // back the file's order; the arrow shows which; the current entry stays
  // current throughout, and a search keeps the order.
  void titleClicksSortAndTheCurrentEntryStays() {
    openWindow();
    addEntries({{"Cyril", "3"}, {"Anna", "2"}, {"Boris", "1"}});
    grid()->setCurrentIndex(window_->model()->index(0, 0));  // Cyril
    QHeaderView* titles = grid()->horizontalHeader();
    const struct {
      int column;
      QStringList names;
      int arrowColumn;  // -1: none
      Qt::SortOrder arrow;
    } clicks[] = {
        {0, {"Anna", "Boris", "Cyril"}, 0, Qt::AscendingOrder},
        {0, {"Cyril", "Boris", "Anna"}, 0, Qt::DescendingOrder},
        {0, {"Cyril", "Anna", "Boris"}, -1, Qt::AscendingOrder},
        {1, {"Boris", "Anna", "Cyril"}, 1, Qt::AscendingOrder},
        {0, {"Anna", "Boris", "Cyril"}, 0, Qt::AscendingOrder},
        {1, {"Boris", "Anna", "Cyril"}, 1, Qt::AscendingOrder},
        {1, {"Cyril", "Anna", "Boris"}, 1, Qt::DescendingOrder},
    };
    for (const auto& click : clicks) {
      QTest::mouseClick(titles->viewport(), Qt::LeftButton, {},
                        QPoint(titles->sectionViewportPosition(click.column) + 5, titles->height() / 2));
      const QString what = QStringLiteral("column %1, then %2").arg(click.column).arg(click.names.join(' '));
      QVERIFY2(NamesIn(window_->model()) == click.names, qPrintable(what));
      QVERIFY2(window_->model()->index(grid()->currentIndex().row(), 0).data() == "Cyril", qPrintable(what));
      QVERIFY2(titles->sortIndicatorSection() == click.arrowColumn, qPrintable(what));
      if (click.arrowColumn >= 0) QVERIFY2(titles->sortIndicatorOrder() == click.arrow, qPrintable(what));
    }
    auto* box = window_->findChild<QLineEdit*>("Edit1");
    TypeText(box, "r");
    QCOMPARE(NamesIn(window_->model()), (QStringList{"Cyril", "Boris"}));
  }

  // The grid shows what the search box finds as the user types; the mode
  // buttons search again; a row typed while the search hides it is kept.
  void typingInTheSearchBoxNarrowsTheGrid() {
    openWindow();
    // Thirty rows ahead of the four that matter, none of which any search
    // below finds, so that the grid has to scroll to them.
    constexpr int kAhead = 30;
    for (int i = 0; i < kAhead; ++i) {
      QVERIFY(
          book_->addEntry({QStringLiteral("Zz %1%2").arg(QChar('a' + i / 6)).arg(QChar('a' + i % 6)), "0"}).applied);
    }
    addEntries({{QStringLiteral("Борис"), "333"},
                {QStringLiteral("Анна"), "120"},
                {QStringLiteral("Иван"), "412"},
                {QStringLiteral("ИВАНОВА"), "500"}});
    auto* box = window_->findChild<QLineEdit*>("Edit1");
    auto* byName = window_->findChild<QToolButton*>("sb1");
    auto* byPhone = window_->findChild<QToolButton*>("sb2");
    QVERIFY(box && byName && byPhone);
    PhoneBookModel* model = window_->model();
    auto currentName = [&] { return model->index(grid()->currentIndex().row(), 0).data().toString(); };
    auto clearBox = [&] {
      QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(box, Qt::Key_Backspace);
    };
    grid()->setCurrentIndex(model->index(kAhead + 2, 0));  // Иван

    box->setFocus();
    TypeText(box, QStringLiteral("а"));
    QCOMPARE(NamesIn(model), (QStringList{QStringLiteral("Анна"), QStringLiteral("Иван"), QStringLiteral("ИВАНОВА")}));
    QCOMPARE(currentName(), QStringLiteral("Иван"));
    QCOMPARE(model->headerData(1, Qt::Vertical).toString(), QStringLiteral("▶"));
    TypeText(box, QStringLiteral("Нов"));
    QCOMPARE(NamesIn(model), QStringList{QStringLiteral("ИВАНОВА")});
    QCOMPARE(currentName(), QStringLiteral("ИВАНОВА"));
    clearBox();
    QCOMPARE(model->rowCount(), kAhead + 4);
    QCOMPARE(currentName(), QStringLiteral("ИВАНОВА"));
    QVERIFY(grid()->viewport()->rect().contains(grid()->visualRect(grid()->currentIndex())));

    TypeText(box, "12");
    QCOMPARE(model->rowCount(), 0);
    QTest::mouseClick(byPhone, Qt::LeftButton);
    QCOMPARE(NamesIn(model), (QStringList{QStringLiteral("Анна"), QStringLiteral("Иван")}));
    QCOMPARE(currentName(), QStringLiteral("Анна"));

    // A row typed that the search does not find stays in sight, set apart,
    // and the status line says why.
    typeRow(QStringLiteral("Олег"), "999");
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY(!model->hasPendingRow());
    QCOMPARE(NamesIn(model), (QStringList{QStringLiteral("Анна"), QStringLiteral("Иван"), QStringLiteral("Олег")}));
    QVERIFY(model->index(2, 0).data(Qt::FontRole).value<QFont>().italic());
    QCOMPARE(model->index(2, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Не подходит под поиск"));
    QVERIFY(!model->index(1, 0).data(Qt::FontRole).isValid());
    QCOMPARE(window_->findChild<QLabel*>("statusLine")->toolTip(),
             QStringLiteral("Запись сохранена, хотя поиск её не находит."));
    // So does an edit that the search no longer finds; the grid stands on
    // the row the user moved to.
    grid()->setCurrentIndex(model->index(0, 1));
    QTest::keyClick(grid(), Qt::Key_F2);
    QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(focused(), "777");
    QTest::keyClick(focused(), Qt::Key_Down);
    QTRY_VERIFY(!model->hasPendingRow());
    QCOMPARE(NamesIn(model), (QStringList{QStringLiteral("Анна"), QStringLiteral("Иван"), QStringLiteral("Олег")}));
    QVERIFY(model->index(0, 0).data(Qt::FontRole).value<QFont>().italic());
    QTRY_COMPARE(currentName(), QStringLiteral("Иван"));
    PhoneBook reader(path_);
    QVERIFY(reader.open().ok());
    QCOMPARE(reader.rowCount(), kAhead + 5);
    QTest::mouseClick(byName, Qt::LeftButton);
    QCOMPARE(model->rowCount(), 0);
    box->setFocus();
    clearBox();
    QCOMPARE(NamesIn(model).mid(kAhead),
             (QStringList{QStringLiteral("Борис"), QStringLiteral("Анна"), QStringLiteral("Иван"),
                          QStringLiteral("ИВАНОВА"), QStringLiteral("Олег")}));
  }

  // A large book's search shows its first rows at once and the rest from
  // the event loop; the grid keeps its entry and a new row goes after them.
  // Small steps stand in for a large book, and ё for a text the index
  // leaves to them.
  void aSearchShowsItsFirstRowsAndTheRestFollows() {
    openWindow();
    constexpr int kEntries = 40;
    for (int i = 0; i < kEntries; ++i) QVERIFY(book_->addEntry({QStringLiteral("Сёмин %1").arg(i), "1"}).applied);
    window_->model()->revert();
    book_->setSearchSteps(5, 4);
    auto* box = window_->findChild<QLineEdit*>("Edit1");
    QVERIFY(box);
    PhoneBookModel* model = window_->model();
    auto currentName = [&] { return model->index(grid()->currentIndex().row(), 0).data().toString(); };
    grid()->setCurrentIndex(model->index(0, 0));
    box->setFocus();
    TypeText(box, QStringLiteral("ё"));
    QVERIFY(model->rowCount() < kEntries);
    QTRY_COMPARE(model->rowCount(), kEntries);
    QCOMPARE(currentName(), QStringLiteral("Сёмин 0"));
    // An entry far down stays current: its row is looked for at once.
    grid()->setCurrentIndex(model->index(kEntries - 3, 0));
    TypeText(box, QStringLiteral("м"));
    QCOMPARE(currentName(), QStringLiteral("Сёмин 37"));

    grid()->setCurrentIndex(model->index(0, 0));
    TypeText(box, QStringLiteral("ин"));
    QVERIFY(book_->searchUnfinished());
    typeRow(QStringLiteral("Сёмина"), "2");
    QCOMPARE(model->pendingRow(), kEntries);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY(!model->hasPendingRow());
    QCOMPARE(model->rowCount(), kEntries + 1);
    QCOMPARE(NamesIn(model).last(), QStringLiteral("Сёмина"));

    // An import runs the search again: its rows follow as a keystroke's do.
    QTemporaryDir cardsDir;
    const QString cards = cardsDir.filePath("new.vcf");
    QFile file(cards);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Сёмин Новый\r\nTEL:+7 900 000-00-00\r\nEND:VCARD\r\n")
                   .toUtf8());
    file.close();
    QVERIFY(model->importContacts(cards).status.ok());
    QVERIFY(model->rowCount() < kEntries + 2);
    QTRY_COMPARE(model->rowCount(), kEntries + 2);
    QCOMPARE(NamesIn(model).last(), QStringLiteral("Сёмин Новый"));
  }

  // A renamed entry moves to its place when the user clicks another row; the
  // grid stays on the entry that was clicked.
  void aRenamedEntryMovesAndTheClickedEntryStaysCurrent() {
    openWindow();
    addEntries({{"Anna", "1"}, {"Boris", "2"}, {"Dora", "3"}});
    QTest::mouseClick(grid()->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(grid()->horizontalHeader()->sectionViewportPosition(0) + 5, 5));
    grid()->setFocus();
    grid()->setCurrentIndex(window_->model()->index(0, 0));
    QTest::keyClick(grid(), Qt::Key_F2);
    QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
    TypeText(focused(), QStringLiteral("Zoe"));
    const QModelIndex dora = window_->model()->index(2, 0);
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(dora).center());
    QTRY_VERIFY(!window_->model()->hasPendingRow());
    QCOMPARE(NamesIn(window_->model()), (QStringList{"Boris", "Dora", "Zoe"}));
    QCOMPARE(grid()->currentIndex().data().toString(), QStringLiteral("Dora"));
  }

  void columnWidthsFollowTheGrid() {
    const struct { int width, name, phone; } cases[] = {{515, 326, 140}, {145, 66, 29}, {525, 332, 142}, {50, 0, 0}};
    for (const auto& c : cases) {
      QCOMPARE(ColumnWidthsFor(c.width), (ColumnWidths{c.name, c.phone}));
    }
    // The phone column is never narrower than a whole phone; the name
    // column gives way.
    const struct {
      ColumnWidths rule;
      int minPhone;
      ColumnWidths widths;
    } floors[] = {{{326, 140}, 100, {326, 140}}, {{326, 140}, 190, {276, 190}}, {{20, 10}, 40, {0, 40}}};
    for (const auto& floor : floors) QCOMPARE(WithPhoneAtLeast(floor.rule, floor.minPhone), floor.widths);
    openWindow();
    for (int width : {MainWindow::Scaled(548), 700, 901}) {
      window_->resize(width, window_->height());
      const ColumnWidths rule = ColumnWidthsFor(MainWindow::DesignPixels(grid()->width()));
      const ColumnWidths expected = WithPhoneAtLeast({MainWindow::Scaled(rule.name), MainWindow::Scaled(rule.phone)},
                                                     window_->phoneColumnMinimum());
      QCOMPARE(grid()->columnWidth(0), expected.name);
      QCOMPARE(grid()->columnWidth(1), expected.phone);
    }
    // At the window's first size the grid is 515 design pixels wide.
    window_->resize(MainWindow::Scaled(548), window_->height());
    QCOMPARE(MainWindow::DesignPixels(grid()->width()), 515);
    QCOMPARE(grid()->columnWidth(0) + grid()->columnWidth(1), MainWindow::Scaled(326) + MainWindow::Scaled(140));
  }

  // At the window's first size a phone as long as the field takes shows
  // whole in the grid, and its editor stays in the cell with the whole
  // number in view.
  void aWholePhoneShowsAndEditsAtTheDefaultSize() {
    openWindow();
    const QString widest = grid()->widestPhone(20);
    QCOMPARE(widest.size(), 20);
    QVERIFY(grid()->columnWidth(1) >= QFontMetrics(grid()->font()).horizontalAdvance(widest));
    QVERIFY(grid()->columnWidth(0) > grid()->columnWidth(1));  // the name column keeps the larger share
    addEntries({{"Anna", widest}});
    const QModelIndex phone = window_->model()->index(0, 1);
    grid()->setCurrentIndex(phone);
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(focused());
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->text(), widest);
    editor->end(false);
    QVERIFY(grid()->visualRect(phone).contains(editor->geometry()));
    QVERIFY(grid()->viewport()->rect().contains(editor->geometry()));
    // With the cursor at the end, the leading "+" is still in view.
    QCOMPARE(editor->cursorPositionAt(QPoint(3, editor->height() / 2)), 0);
    // A full editor says so, and only while it is full.
    QCOMPARE(editor->toolTip(), QStringLiteral("Не больше 20 символов"));
    QTest::keyClick(editor, Qt::Key_Backspace);
    QCOMPARE(editor->toolTip(), QString());
    QTest::keyClicks(editor, "12");
    QCOMPARE(editor->text().size(), 20);
    QCOMPARE(editor->toolTip(), QStringLiteral("Не больше 20 символов"));
    QTest::keyClick(editor, Qt::Key_Escape);
  }

  // The keyboard alone reaches everything: Insert adds from the search box,
  // Tab leaves the grid after its last cell (Ctrl+Tab from any cell) and
  // reaches the search-mode buttons, Space picks a mode, Ctrl+Q leaves.
  void theKeyboardReachesEveryControl() {
    openWindow();
    auto* box = window_->findChild<QLineEdit*>("Edit1");
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Insert);
    QCOMPARE(window_->model()->rowCount(), 1);
    QVERIFY(window_->model()->isInserting());
    QCOMPARE(box->text(), QString());
    TypeText(focused(), "Anna");
    QTest::keyClick(focused(), Qt::Key_Tab);
    TypeText(focused(), "123");
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY(!window_->model()->hasPendingRow());
    QCOMPARE(NamesIn(window_->model()), QStringList{"Anna"});

    grid()->setCurrentIndex(window_->model()->index(0, 0));
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_Tab);
    QCOMPARE(grid()->currentIndex().column(), 1);
    QCOMPARE(focused(), grid());
    QTest::keyClick(grid(), Qt::Key_Tab);  // the last cell: on to the add button
    QCOMPARE(focused()->objectName(), QStringLiteral("BitBtn1"));
    grid()->setFocus();
    grid()->setCurrentIndex(window_->model()->index(0, 0));
    QTest::keyClick(grid(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(focused()->objectName(), QStringLiteral("BitBtn1"));

    QTest::keyClick(focused(), Qt::Key_Tab);
    QTest::keyClick(focused(), Qt::Key_Tab);
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused()->objectName(), QStringLiteral("sb1"));
    // The two modes are one group: the arrow keys move between them.
    QTest::keyClick(focused(), Qt::Key_Right);
    QCOMPARE(focused()->objectName(), QStringLiteral("sb2"));
    QTest::keyClick(focused(), Qt::Key_Space);
    QVERIFY(window_->findChild<QToolButton*>("sb2")->isChecked());
    TypeText(box, "12");
    QCOMPARE(NamesIn(window_->model()), QStringList{"Anna"});  // found by its phone

    // Where the window is not the active one (an X server without a window
    // manager) the shortcut does not fire, but the key itself still adds.
    QKeyEvent insert(QEvent::KeyPress, Qt::Key_Insert, Qt::NoModifier);
    QApplication::sendEvent(box, &insert);
    QVERIFY(window_->model()->isInserting());
    // And Ctrl+Q still leaves.
    QSignalSpy quit(window_.get(), &MainWindow::quitRequested);
    QKeyEvent leave(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    QApplication::sendEvent(box, &leave);
    QCOMPARE(quit.count(), 1);
  }

  // A search that finds nothing says so in the grid; an empty book says how
  // to fill it.
  void anEmptySearchResultSaysNothingWasFound() {
    openWindow();
    QCOMPARE(grid()->emptyText(),
             QStringLiteral("Книга пуста. Добавьте запись клавишей Insert или импортируйте контакты."));
    addEntries({{"Anna", "1"}});
    auto* box = window_->findChild<QLineEdit*>("Edit1");
    TypeText(box, "Boris");
    QCOMPARE(window_->model()->rowCount(), 0);
    QCOMPARE(grid()->emptyText(), QStringLiteral("Ничего не найдено"));
    TypeText(box, QStringLiteral("   "));
    QCOMPARE(grid()->emptyText(), QStringLiteral("Ничего не найдено"));
    box->clear();
    QCOMPARE(window_->model()->rowCount(), 1);
    QCOMPARE(grid()->emptyText(), QString());
  }

  // The file dialog speaks Russian in its type column too, where Qt's own
  // translation has no words.
  void theFileDialogsTypesAreRussian() {
    const QFileIconProvider icons;
    QCOMPARE(icons.type(QFileInfo(dir_.path())), QStringLiteral("Папка"));
    QTemporaryDir files;
    const QString card = files.filePath("друзья.vcf");
    QFile file(card);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The system's own name of the type, in Russian.
    QVERIFY2(!icons.type(QFileInfo(card)).contains(QRegularExpression("[A-Za-z]{4}")),
             qPrintable(icons.type(QFileInfo(card))));
  }

  void aboutBoxFadesInAndOut() {
    AboutDialog about;
    QSignalSpy levels(&about, &AboutDialog::opacityChanged);
    QCOMPARE(about.opacityLevel(), 1);
    about.show();
    QTRY_COMPARE_WITH_TIMEOUT(about.opacityLevel(), 255, 10000);
    about.findChild<QPushButton*>("OKButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!about.isVisible(), 10000);
    QCOMPARE(about.opacityLevel(), 1);

    // OK during the fade-in fades out from the opacity reached.
    about.show();
    QTRY_VERIFY(about.opacityLevel() > 20);
    levels.clear();
    QTest::keyClick(&about, Qt::Key_Return);  // the default button
    const int reached = about.opacityLevel();
    QVERIFY(reached < 255);
    QTRY_VERIFY_WITH_TIMEOUT(!about.isVisible(), 10000);
    int previous = reached;
    for (const QList<QVariant>& level : levels) {
      QVERIFY(level.at(0).toInt() < previous);
      previous = level.at(0).toInt();
    }
    QCOMPARE(about.opacityLevel(), 1);

    // The close box hides at once and keeps the opacity for the next showing.
    about.show();
    QTRY_VERIFY(about.opacityLevel() > 10);
    about.close();
    QVERIFY(!about.isVisible());
    const int kept = about.opacityLevel();
    QTest::qWait(30);
    QCOMPARE(about.opacityLevel(), kept);
    levels.clear();
    about.show();
    QTRY_VERIFY(!levels.isEmpty());
    QCOMPARE(levels.first().at(0).toInt(), kept + 1);
    about.close();
  }

  // A freshly shown box fades in to opaque by itself, one step a tick,
  // with no input event to wake it.
  void theFadeInRunsByItself() {
    AboutDialog about;
    QSignalSpy levels(&about, &AboutDialog::opacityChanged);
    about.show();
    QElapsedTimer clock;
    clock.start();
    while (about.opacityLevel() < 255 && clock.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents, 50);
    }
    QCOMPARE(about.opacityLevel(), 255);
    QCOMPARE(levels.size(), 254);
    for (int i = 0; i < levels.size(); ++i) QCOMPARE(levels.at(i).at(0).toInt(), i + 2);
    QCOMPARE(about.windowOpacity(), 1.0);
    about.close();
  }

  void aboutBoxShowsTheProductAndLinks() {
    AboutDialog about;
    QCOMPARE(about.windowTitle(), QStringLiteral("О программе"));
    QCOMPARE(about.size(), QSize(312, 140));
    QCOMPARE(about.findChild<QLabel*>("ProductName")->text(), QStringLiteral("Зоркань"));
    QVERIFY(about.findChild<QLabel*>("Version")->text().contains("1.2"));
    QVERIFY(about.findChild<QLabel*>("Label1")->text().startsWith("e-mail: "));
    QVERIFY(about.findChild<QLabel*>("Label1")->property("url").toString().startsWith("mailto:"));
    QVERIFY(!about.findChild<QLabel*>("Label2")->text().isEmpty());
    QVERIFY(about.findChild<QPushButton*>("OKButton")->isDefault());
  }

  // A data file that is not a packet ends the start with a message naming
  // it and the engine's message, a non-zero status, and stays byte for byte
  // as it was.
  void aCorruptFileEndsTheProgramAndStaysAsItWas() {
    const QByteArray bytes("this is no phone book");
    {
      QFile file(path_);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(bytes);
    }
    MessageBoxAnswer answer(QMessageBox::Ok);
    QCOMPARE(RunPhoneBook(path_), 1);
    QVERIFY(answer.answered());
    // A Russian sentence naming the file, then the engine's own message.
    QCOMPARE(answer.text,
             "Файл «" + path_ + "» не является телефонной книгой или повреждён.\n\nMismatch in datapacket.");
    QCOMPARE(FileBytes(path_), bytes);
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"numera.cds"});
  }

  void aSecondStartShowsTheRunningCopy() {
    SingleInstance first(path_);
    QCOMPARE(first.claim(), SingleInstance::Claim::First);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    SingleInstance second(dir_.path() + "/./numera.cds");
    QCOMPARE(second.claim(), SingleInstance::Claim::Forwarded);
    QVERIFY(shown.wait(5000));

    SingleInstance elsewhere(dir_.filePath("other.cds"));
    QCOMPARE(elsewhere.claim(), SingleInstance::Claim::First);
  }

  // A copy that ends removes its lock file, and the next start claims the
  // book afresh.
  void theLockFileGoesAtTheEnd() {
    QString lockPath;
    {
      SingleInstance first(path_);
      QCOMPARE(first.claim(), SingleInstance::Claim::First);
      lockPath = first.lockPath();
      QVERIFY(QFile::exists(lockPath));
    }
    QVERIFY(!QFile::exists(lockPath));
    SingleInstance next(path_);
    QCOMPARE(next.claim(), SingleInstance::Claim::First);
    QVERIFY(QFile::exists(lockPath));
  }

  // A copy that crashed left its socket file behind but not its lock.
  void aCrashedCopyDoesNotBlockTheNextStart() {
    const QString name = SingleInstance::ServerNameFor(path_);
    QString problem;
    const QByteArray socketPath = QFile::encodeName(QDir(SingleInstance::PrivateDirectory(&problem)).filePath(name));
    ::unlink(socketPath.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the file stays, nobody listens
    SingleInstance next(path_);
    QCOMPARE(next.claim(), SingleInstance::Claim::First);
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
