/*
 * Puts three actions for the grid's current row into its menu: copy the phone, copy the entry, and
 * call. Each reads the row when it is triggered, taking column 0 of the model as the name and
 * column 1 as the phone, so no entry is stored here. The call item needs both a phone that yields
 * a link and a handler on the desktop; update() joins the two. The desktop's answer arrives later
 * from an xdg-mime process and comes in through setCanCall(). Nothing here follows the current
 * row, so update() has to be called when it changes.
 */
#include "entry_actions.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTableView>
#include <QUrl>

#include "phonebook_model.h"
#include "ui_texts.h"

namespace zorkan {

EntryActions::EntryActions(QTableView* grid, PhoneBookModel* model)
    : QObject(grid), grid_(grid), model_(model) {
  copyPhone_ = new QAction(texts::copyPhoneItem(), grid);
  copyPhone_->setObjectName("copyPhoneAction");
  copyEntry_ = new QAction(texts::copyEntryItem(), grid);
  copyEntry_->setObjectName("copyEntryAction");
  copyEntry_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  // Limits the shortcut to times when the grid or a child of it has the focus.
  copyEntry_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  call_ = new QAction(texts::callItemNoHandler(), grid);
  call_->setObjectName("callAction");
  for (QAction* action : {copyPhone_, copyEntry_, call_}) grid->addAction(action);

  connect(copyPhone_, &QAction::triggered, this, [this] {
    // The row is looked up and tested again here, since it may have changed after the last
    // update().
    const int row = currentRow();
    if (row >= 0) QGuiApplication::clipboard()->setText(phoneAt(row));
  });
  connect(copyEntry_, &QAction::triggered, this, [this] {
    const int row = currentRow();
    if (row >= 0) QGuiApplication::clipboard()->setText(texts::entryAsText().arg(nameAt(row), phoneAt(row)));
  });
  connect(call_, &QAction::triggered, this, [this] {
    const int row = currentRow();
    const QString link = row >= 0 ? TelLink(phoneAt(row)) : QString();
    if (!link.isEmpty()) QDesktopServices::openUrl(QUrl(link));
  });
  askForCallHandler();
  update();
}

// The desktop is asked beside the window's start, not in its way: the item
// stays off until the answer comes.
void EntryActions::askForCallHandler() {
  const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  // Without xdg-mime no answer ever comes, and the call item keeps its "no handler" text.
  if (query.isEmpty()) return;
  auto* process = new QProcess(this);
  connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
    // A clean exit alone is not enough: empty output means that no handler is set for `tel:`.
    setCanCall(status == QProcess::NormalExit && exitCode == 0 &&
               !process->readAllStandardOutput().trimmed().isEmpty());
    process->deleteLater();
  });
  // A process that fails to start emits no finished(), so it has to be freed from here.
  connect(process, &QProcess::errorOccurred, process, &QObject::deleteLater);
  process->start(query, HandlerQuery());
}

void EntryActions::setCanCall(bool can) {
  canCall_ = can;
  call_->setText(can ? texts::callItem() : texts::callItemNoHandler());
  update();
}

QStringList EntryActions::HandlerQuery() {
  return {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/tel")};
}

QString EntryActions::TelLink(const QString& phone) {
  QString digits;
  for (const QChar c : phone) {
    // isDigit() also accepts digits of other scripts; digitValue() turns them into ASCII, so an
    // Arabic-Indic three becomes '3'.
    if (c.isDigit()) digits += QChar('0' + c.digitValue());
  }
  if (digits.isEmpty()) return QString();
  // Only a plus at the very start counts, after spaces: " +1 (23) 45" gives `tel:+12345`, and
  // "1+23" gives `tel:123`.
  const bool international = phone.trimmed().startsWith(QLatin1Char('+'));
  return QLatin1String("tel:") + (international ? QLatin1String("+") : QLatin1String()) + digits;
}

bool EntryActions::CanCall() {
  // The desktop's own answer, as xdg-open will find it; waited for.
  const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (query.isEmpty()) return false;
  QProcess process;
  process.start(query, HandlerQuery());
  // False here means a timeout or a process that did not start. With the second wait after kill()
  // the caller can be held up for about 2.5 seconds.
  if (!process.waitForFinished(2000)) {
    process.kill();
    process.waitForFinished(500);
    return false;
  }
  return process.exitCode() == 0 && !process.readAllStandardOutput().trimmed().isEmpty();
}

void EntryActions::update() {
  const int row = currentRow();
  // An entry without a phone can still be copied whole, so only this item and the call look at the
  // phone.
  copyPhone_->setEnabled(row >= 0 && !phoneAt(row).isEmpty());
  copyEntry_->setEnabled(row >= 0);
  call_->setEnabled(canCall_ && row >= 0 && !TelLink(phoneAt(row)).isEmpty());
}

int EntryActions::currentRow() const {
  const QModelIndex current = grid_->currentIndex();
  return current.isValid() ? current.row() : -1;
}

QString EntryActions::nameAt(int row) const { return model_->index(row, 0).data().toString(); }

QString EntryActions::phoneAt(int row) const { return model_->index(row, 1).data().toString(); }

}  // namespace zorkan
