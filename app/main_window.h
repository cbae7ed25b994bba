// The phone book's window. It lives in the notification area (the tray
// icon) until "Открыть" shows it; "Свернуть" puts it back. On a desktop
// without a notification area it is shown at start and "Свернуть" minimises
// it instead, so it can always be reached.
//
// The window only shows and asks: every change goes through the model to
// the PhoneBook layer, and the messages it shows are the layer's.
//
// Each control carries its design name as its Qt object name (tests find
// them by it):
//
//   design name   member            what it is
//   Form2         the window itself
//   Label1        searchLabel_      "Строка поиска"
//   Edit1         searchEdit_       the search box
//   sb1, sb2      byNameButton_,    the search modes: by name, by phone
//                 byPhoneButton_
//   BitBtn1       addButton_        adds an entry (its action addAction_:
//                                   Insert anywhere in the window)
//   BitBtn2       deleteButton_     deletes the current entry (also Ctrl+Delete)
//                 undoAction_,      the grid's menu items "Отменить …" (Ctrl+Z)
//                 redoAction_       and "Повторить …" (Ctrl+Shift+Z, Ctrl+Y)
//   BitBtn3       toTrayButton_     "Свернуть"
//   DBGrid1       grid_             the entries
//   rti1          trayIcon_         the notification area's icon
//   pm1           trayMenu_         its menu
//   N1, N2, N4    (trayMenu_ items) "Открыть", "О программе", "Выход"
//   autostart     (trayMenu_ item)  "Запускать при входе в систему", after N2
//   N3            (trayMenu_ item)  the separator
//   AboutBox      about_            the About box
#pragma once

#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>

class QLineEdit;
class QMenu;
class QToolButton;
class QPushButton;
class QAction;
class QLabel;
class QTimer;

namespace zorkan {

class AboutDialog;
class EntryActions;
class PhoneBook;
class PhoneBookModel;
class PhoneGrid;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Sizes of the layout are given at 120 pixels per inch; Qt's units are
  // 96 to the inch and Qt scales those to the screen.
  static int Scaled(int pixelsAt120);
  // The inverse of Scaled: screen pixels counted at 120 per inch.
  static int DesignPixels(int pixels);

  MainWindow(PhoneBook* book, bool trayAvailable, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Puts the tray icon up, or shows the window when there is no tray.
  void start();

  PhoneBookModel* model() const { return model_; }
  PhoneGrid* grid() const { return grid_; }
  QSystemTrayIcon* trayIcon() const { return trayIcon_; }
  AboutDialog* aboutDialog() const { return about_.get(); }
  QAction* undoAction() const { return undoAction_; }
  EntryActions* entryActions() const { return entryActions_; }
  QAction* redoAction() const { return redoAction_; }
  QAction* autostartAction() const { return autostartAction_; }
  // The narrowest the phone column gets: a phone as long as the field takes,
  // of the widest characters a phone has, shows whole in the grid's font.
  int phoneColumnMinimum() const;

 signals:
  // The window was closed: the program ends.
  void quitRequested();

 public slots:
  void openFromTray();
  void showAbout();
  void quit();
  void hideToTray();
  void addEntry();
  void deleteEntry();
  // Takes back the last step (posting the row being edited first), or
  // makes the last step taken back again; the grid goes to its entry.
  void undo();
  void redo();
  // Writes or removes ~/.config/autostart/zorkan.desktop.
  void setAutostart(bool on);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void createControls();
  void createGrid();
  void createTrayIcon();
  void createEntryActions();
  void createUndoActions();
  void updateUndoActions();
  // Undoes (`back`) or redoes one step of the model's stack.
  void takeStep(bool back);
  void goToStepRow(int rowBefore, int column);
  void layoutControls();
  void updateColumnWidths();
  void searchChanged();
  void titleClicked(int column);
  void columnResized(int column, int oldWidth, int newWidth);
  void recall();
  void remember();
  void showSortIndicator();
  void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
  void currentCellChanged(const QModelIndex& current);
  void goToRow(int row, int column = 0);
  void showError(const QString& message);
  void showNotice(const QString& message);
  void showStatusLine();  // the notice or the counts, cut to the line's width
  void showSearchMode();
  void findInBox();
  void searchTypedInGrid(const QString& text);
  void followFile();

  PhoneBook* book_;
  bool trayAvailable_;
  PhoneBookModel* model_ = nullptr;
  QLabel* searchLabel_ = nullptr;
  QLabel* statusLine_ = nullptr;  // notices that need no answer
  QTimer* noticeTimer_ = nullptr;
  QString notice_;
  QTimer* followTimer_ = nullptr;  // reads the book again after another program's change
  QLineEdit* searchEdit_ = nullptr;
  QToolButton* byNameButton_ = nullptr;
  QToolButton* byPhoneButton_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QAction* addAction_ = nullptr;
  QAction* findAction_ = nullptr;
  QAction* aboutAction_ = nullptr;
  QAction* deleteAction_ = nullptr;
  double nameShare_ = 0;  // the name column's share of the two, once dragged
  bool settingWidths_ = false;
  EntryActions* entryActions_ = nullptr;
  QAction* undoAction_ = nullptr;
  QAction* redoAction_ = nullptr;
  QAction* autostartAction_ = nullptr;
  QAction* quitAction_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
  QPushButton* toTrayButton_ = nullptr;
  PhoneGrid* grid_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  std::unique_ptr<AboutDialog> about_;
  bool quitting_ = false;
};

}  // namespace zorkan
