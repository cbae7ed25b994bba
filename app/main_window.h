// Form2: the phone book's window. It lives in the notification area (the
// tray icon rti1) until "Открыть" shows it; "Свернуть" puts it back. On a
// desktop without a notification area it is shown at start and "Свернуть"
// minimises it instead, so it can always be reached.
//
// The window only shows and asks: every change goes through the model to
// the PhoneBook layer, and the messages it shows are the layer's.
#pragma once

#include <QWidget>

#include <memory>

class QLineEdit;
class QMenu;
class QSystemTrayIcon;
class QToolButton;
class QPushButton;
class QLabel;

namespace zorkan {

class AboutDialog;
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

 signals:
  // The window was closed: the program ends.
  void quitRequested();

 public slots:
  void openFromTray();  // N1
  void showAbout();     // N2
  void quit();          // N4
  void hideToTray();    // BitBtn3
  void addEntry();      // BitBtn1 and Insert
  void deleteEntry();   // BitBtn2 and Ctrl+Delete

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void createControls();
  void createGrid();
  void createTrayIcon();
  void layoutControls();
  void updateColumnWidths();
  void searchChanged();
  void titleClicked(int column);
  void currentCellChanged(const QModelIndex& current, const QModelIndex& previous);
  void goToRow(int row, int column = 0);
  void showError(const QString& message);

  PhoneBook* book_;
  bool trayAvailable_;
  PhoneBookModel* model_ = nullptr;
  QLabel* searchLabel_ = nullptr;
  QLineEdit* searchEdit_ = nullptr;
  QToolButton* byNameButton_ = nullptr;
  QToolButton* byPhoneButton_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
  QPushButton* toTrayButton_ = nullptr;
  PhoneGrid* grid_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  std::unique_ptr<AboutDialog> about_;
  bool quitting_ = false;
};

}  // namespace zorkan
