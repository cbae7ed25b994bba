/*
 * Carries contacts between files and the book: menu items, file dialogs and drops all end in
 * importFile() or exportFile(). An import runs through the model, which reports progress back,
 * while an export goes straight to the book. FormatFromFileName() decides from the name alone
 * which dropped files are taken and whether an export name still needs an ending. Outcomes that
 * deserve a box pass through show(), which keeps the text for lastMessage(); a successful export
 * only stores its text.
 */
#include "contacts_transfer.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <limits>

#include "phonebook.h"
#include "phonebook_model.h"
#include "ui_texts.h"

namespace zorkan {

namespace {

// How long an import runs before its progress shows.
constexpr qint64 kProgressAfterMs = 500;

// How many refusals the summary lists by name.
constexpr size_t kListedRefusals = 15;

QString RefusalReasonText(const Refusal& refusal) {
  switch (refusal.reason) {
    case RefusalReason::Character: {
      const char32_t code = refusal.character;
      // Control characters are shown as nothing, because a line feed or tab would upset the
      // message; their code still appears.
      const QString shown = code < 32 ? QString() : QString::fromUcs4(&code, 1);
      // The code is in upper-case hex, padded to four digits: a tab (9) gives 0009, while 1F600
      // keeps its five.
      return texts::refusedCharacter().arg(
          shown, QString::number(static_cast<uint32_t>(code), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    case RefusalReason::LongName:
      return texts::refusedLongName().arg(refusal.limit);
    case RefusalReason::LongPhone:
      return texts::refusedLongPhone().arg(refusal.limit);
  }
  // Reached only by a value outside the enumerators handled above.
  return QString();
}

// A count with its thousands set apart, as the status line writes it.
QString Count(size_t n) { return texts::grouped(static_cast<qint64>(n)); }

QStringList DroppedPaths(const QMimeData* data) {
  QStringList paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    // URLs that are not local files are dropped, since the import takes a path.
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

}  // namespace

ContactsTransfer::ContactsTransfer(QWidget* window, QWidget* grid, PhoneBook* book, PhoneBookModel* model)
    : QObject(window), window_(window), book_(book), model_(model) {
  importAction_ = new QAction(texts::importItem(), grid);
  exportAction_ = new QAction(texts::exportItem(), grid);
  connect(importAction_, &QAction::triggered, this, &ContactsTransfer::chooseImportFile);
  connect(exportAction_, &QAction::triggered, this, &ContactsTransfer::chooseExportFile);
  grid->addAction(importAction_);
  grid->addAction(exportAction_);
  // With this policy the grid shows its own list of actions as the context menu, so actions that
  // other code adds to the grid appear there too.
  grid->setContextMenuPolicy(Qt::ActionsContextMenu);
  window->setAcceptDrops(true);
  // The filter sees the window's drag and drop events before the window does; they are sent only
  // because drops were accepted above.
  window->installEventFilter(this);
}

QStringList ContactsTransfer::ContactFiles(const QStringList& paths) {
  QStringList files;
  for (const QString& path : paths) {
    if (FormatFromFileName(QFileInfo(path).fileName().toStdString())) files << path;
  }
  return files;
}

QString ContactsTransfer::Summary(const ContactsImport& outcome) {
  const ImportPlan& plan = outcome.plan;
  // The four counts go in with one call, in a single pass over the text.
  QString text = texts::importSummary().arg(Count(plan.added.size()), Count(plan.duplicates),
                                            Count(outcome.withoutPhone), Count(plan.refusedCount));
  size_t listed = 0;
  for (const Refusal& refusal : plan.refused) {
    // The count is compared before it grows, so fifteen refusals are listed and the sixteenth ends
    // the loop.
    if (listed++ == kListedRefusals) break;
    QString value = QString::fromStdString(refusal.value);
    // Cut by UTF-16 units: a value of 40 stays whole, one of 41 becomes 40 and an ellipsis.
    if (value.size() > 40) value = value.left(40) + QStringLiteral("…");
    // The line number goes in first, and the value and the reason together in one call. A value
    // holding something like `%1` is thus not taken for a place to fill.
    text += QLatin1Char('\n') + texts::refusedEntry().arg(refusal.line).arg(value, RefusalReasonText(refusal));
  }
  // Based on the full count, not on the list: with 20 refusals this line speaks of 5 more.
  if (plan.refusedCount > kListedRefusals) {
    text += QLatin1Char('\n') + texts::moreRefusals().arg(Count(plan.refusedCount - kListedRefusals));
  }
  return text;
}

void ContactsTransfer::show(const QString& title, const QString& text, bool failure) {
  // Stored before the quiet check, so that the text can be read even when no box opens.
  lastMessage_ = text;
  if (quiet_) return;
  if (failure) {
    QMessageBox::warning(window_, title, text);
  } else {
    QMessageBox::information(window_, title, text);
  }
}

void ContactsTransfer::importFile(const QString& path) {
  // The null button text leaves the dialog without a cancel button, and the range 0 to 0 starts it
  // as a busy bar.
  QProgressDialog progress(texts::importProgress().arg(QFileInfo(path).fileName()), QString(), 0, 0, window_);
  progress.setWindowTitle(texts::importTitle());
  progress.setWindowModality(Qt::WindowModal);
  // Wide enough for its title and the file's name, up to a limit.
  progress.setMinimumWidth(std::min(progress.fontMetrics().horizontalAdvance(progress.labelText()) + 80, 640));
  // By default the dialog resets and hides itself when the value reaches the maximum; here it
  // stays until close() below.
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  // Shown once the import has taken half a second, from reading the file on.
  progress.setMinimumDuration(std::numeric_limits<int>::max());
  QElapsedTimer clock;
  clock.start();
  const ContactsImport outcome = model_->importContacts(path, [&](size_t done, size_t total) {
    if (total == 0) {
      progress.setRange(0, 0);  // still reading: a busy bar
    } else {
      progress.setRange(0, static_cast<int>(total));
      progress.setValue(static_cast<int>(done));
    }
    // The clock is looked at only when the model reports progress, so the dialog appears at the
    // first report after the limit, and not at all for a quick import.
    if (!progress.isVisible() && clock.elapsed() >= kProgressAfterMs) progress.show();
    // The import occupies the event loop's thread, so the dialog is painted only if events are
    // handled here.
    QApplication::processEvents();
  });
  progress.close();
  // A failure that added nothing shows its message alone. If entries were added before the
  // failure, the summary is still shown, followed by the reason, as a warning.
  if (!outcome.status.ok() && outcome.plan.added.empty()) {
    show(texts::importTitle(), outcome.status.message(), true);
    return;
  }
  QString text = Summary(outcome);
  if (!outcome.status.ok()) text += QStringLiteral("\n\n") + outcome.status.message();
  show(texts::importTitle(), text, !outcome.status.ok());
}

void ContactsTransfer::exportFile(const QString& path) {
  QString target = path;
  // Only the last part of the path is tested, so a dot in a folder's name does not count as an
  // ending.
  if (!FormatFromFileName(QFileInfo(target).fileName().toStdString())) target += QStringLiteral(".vcf");
  const Status status = book_->exportContacts(target);
  if (!status.ok()) {
    show(texts::exportTitle(), status.message(), true);
    return;
  }
  lastMessage_ = texts::contactsExported().arg(target);
}

void ContactsTransfer::chooseImportFile() {
  const QString path =
      QFileDialog::getOpenFileName(window_, texts::importTitle(), QString(), texts::contactFileFilter());
  if (!path.isEmpty()) importFile(path);
}

void ContactsTransfer::chooseExportFile() {
  QString selected;
  QString path = QFileDialog::getSaveFileName(window_, texts::exportTitle(), texts::exportFileName(),
                                              texts::contactFileFilter(), &selected);
  // An empty path means that the dialog was cancelled.
  if (path.isEmpty()) return;
  // The chosen filter matters only when the typed name has no known ending: `friends` under the
  // CSV filter becomes `friends.csv`, which exportFile() then leaves alone. The test relies on
  // that filter's text beginning with "CSV".
  if (!FormatFromFileName(QFileInfo(path).fileName().toStdString()) && selected.startsWith(QLatin1String("CSV"))) {
    path += QStringLiteral(".csv");
  }
  exportFile(path);
}

bool ContactsTransfer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
    // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
    auto* drag = static_cast<QDragMoveEvent*>(event);
    if (!ContactFiles(DroppedPaths(drag->mimeData())).isEmpty()) {
      drag->acceptProposedAction();
      return true;
    }
  } else if (watched == window_ && event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    const QStringList files = ContactFiles(DroppedPaths(drop->mimeData()));
    if (!files.isEmpty()) {
      drop->acceptProposedAction();
      // Files are imported one after another, each with its own summary; lastMessage() ends up
      // with the last one's.
      for (const QString& file : files) importFile(file);
      return true;
    }
  }
  // Drags and drops without a contact file fall through to here and get the usual handling.
  return QObject::eventFilter(watched, event);
}

}  // namespace zorkan
