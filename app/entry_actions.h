// What the grid's menu offers for the entry it stands on: copying its
// phone, or the whole entry as «Имя — телефон» (Ctrl+Shift+C; Ctrl+C copies
// the current cell, as in any table), and calling it: the `tel:` link goes
// to the desktop's handler for it, so that a phone paired through the
// desktop can dial. Without such a handler the item says so and is off.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QTableView;

namespace zorkan {

class PhoneBookModel;

class EntryActions : public QObject {
  Q_OBJECT

 public:
  // Adds the actions to `grid`'s menu (in this order); owned by `grid`.
  EntryActions(QTableView* grid, PhoneBookModel* model);

  QAction* copyPhoneAction() const { return copyPhone_; }
  QAction* copyEntryAction() const { return copyEntry_; }
  QAction* callAction() const { return call_; }

  // The `tel:` link of a phone as written: its digits, with the leading +
  // of an international number; empty when it has no digit.
  static QString TelLink(const QString& phone);
  // Whether the desktop has a program for `tel:` links (asked and waited
  // for; the menu asks without waiting).
  static bool CanCall();
  // Whether the call item is on for a row with a phone: once the desktop
  // has answered that it has a program for `tel:` links.
  bool canCall() const { return canCall_; }

  // Turns the items on or off for the current row.
  void update();

 private:
  static QStringList HandlerQuery();
  void askForCallHandler();
  void setCanCall(bool can);
  QString nameAt(int row) const;
  QString phoneAt(int row) const;
  int currentRow() const;

  QTableView* grid_;
  PhoneBookModel* model_;
  QAction* copyPhone_;
  QAction* copyEntry_;
  QAction* call_;
  bool canCall_ = false;
};

}  // namespace zorkan
