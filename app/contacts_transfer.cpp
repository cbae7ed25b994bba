#include "contacts_transfer.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QUrl>
#include <QWidget>

#include "phonebook.h"
#include "phonebook_model.h"

namespace zorkan {

namespace {

const QString kImportTitle = QStringLiteral("Импорт контактов");
const QString kExportTitle = QStringLiteral("Экспорт контактов");
const QString kFilter = QStringLiteral("Контакты (*.vcf *.vcard *.csv);;vCard (*.vcf *.vcard);;CSV (*.csv)");

// How many refusals the summary lists by name.
constexpr int kListedRefusals = 15;

QString RefusalReasonText(const Refusal& refusal) {
  switch (refusal.reason) {
    case RefusalReason::Character: {
      const char32_t code = refusal.character;
      const QString shown = code < 32 ? QString() : QString::fromUcs4(&code, 1);
      return QStringLiteral("символ «%1» (U+%2) нельзя сохранить в Windows-1251")
          .arg(shown, QString::number(static_cast<uint32_t>(code), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    case RefusalReason::LongName:
      return QStringLiteral("имя длиннее %1 символов").arg(refusal.limit);
    case RefusalReason::LongPhone:
      return QStringLiteral("телефон длиннее %1 символов").arg(refusal.limit);
  }
  return QString();
}

QStringList DroppedPaths(const QMimeData* data) {
  QStringList paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

}  // namespace

ContactsTransfer::ContactsTransfer(QWidget* window, QWidget* grid, PhoneBook* book, PhoneBookModel* model)
    : QObject(window), window_(window), book_(book), model_(model) {
  importAction_ = new QAction(QStringLiteral("Импорт контактов…"), grid);
  exportAction_ = new QAction(QStringLiteral("Экспорт контактов…"), grid);
  connect(importAction_, &QAction::triggered, this, &ContactsTransfer::chooseImportFile);
  connect(exportAction_, &QAction::triggered, this, &ContactsTransfer::chooseExportFile);
  grid->addAction(importAction_);
  grid->addAction(exportAction_);
  grid->setContextMenuPolicy(Qt::ActionsContextMenu);
  window->setAcceptDrops(true);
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
  QString text = QStringLiteral("Добавлено: %1. Повторы пропущены: %2. Без телефона: %3. Не сохранено: %4.")
                     .arg(plan.added.size())
                     .arg(plan.duplicates)
                     .arg(outcome.withoutPhone)
                     .arg(plan.refused.size());
  int listed = 0;
  for (const Refusal& refusal : plan.refused) {
    if (listed++ == kListedRefusals) {
      text += QStringLiteral("\n…и ещё %1.").arg(plan.refused.size() - kListedRefusals);
      break;
    }
    QString value = QString::fromStdString(refusal.value);
    if (value.size() > 40) value = value.left(40) + QStringLiteral("…");
    text += QStringLiteral("\nСтрока %1: «%2» — %3.").arg(refusal.line).arg(value, RefusalReasonText(refusal));
  }
  return text;
}

void ContactsTransfer::show(const QString& title, const QString& text, bool failure) {
  lastMessage_ = text;
  if (quiet_) return;
  if (failure) {
    QMessageBox::warning(window_, title, text);
  } else {
    QMessageBox::information(window_, title, text);
  }
}

void ContactsTransfer::importFile(const QString& path) {
  QProgressDialog progress(QStringLiteral("Импорт контактов из «%1»…").arg(QFileInfo(path).fileName()), QString(), 0, 0,
                           window_);
  progress.setWindowTitle(kImportTitle);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  const ContactsImport outcome = model_->importContacts(path, [&](size_t done, size_t total) {
    progress.setMaximum(static_cast<int>(total));
    progress.setValue(static_cast<int>(done));
    // The window repaints and the dialog appears once half a second is over.
    QApplication::processEvents();
  });
  progress.close();
  if (!outcome.status.ok() && outcome.plan.added.empty()) {
    show(kImportTitle, outcome.status.message(), true);
    return;
  }
  QString text = Summary(outcome);
  if (!outcome.status.ok()) text += QStringLiteral("\n\n") + outcome.status.message();
  show(kImportTitle, text, !outcome.status.ok());
}

void ContactsTransfer::exportFile(const QString& path) {
  QString target = path;
  if (!FormatFromFileName(QFileInfo(target).fileName().toStdString())) target += QStringLiteral(".vcf");
  const Status status = book_->exportContacts(target);
  if (!status.ok()) {
    show(kExportTitle, status.message(), true);
    return;
  }
  lastMessage_ = QStringLiteral("Контакты сохранены в «%1».").arg(target);
}

void ContactsTransfer::chooseImportFile() {
  const QString path = QFileDialog::getOpenFileName(window_, kImportTitle, QString(), kFilter);
  if (!path.isEmpty()) importFile(path);
}

void ContactsTransfer::chooseExportFile() {
  QString selected;
  QString path =
      QFileDialog::getSaveFileName(window_, kExportTitle, QStringLiteral("контакты.vcf"), kFilter, &selected);
  if (path.isEmpty()) return;
  if (!FormatFromFileName(QFileInfo(path).fileName().toStdString()) && selected.startsWith(QLatin1String("CSV"))) {
    path += QStringLiteral(".csv");
  }
  exportFile(path);
}

bool ContactsTransfer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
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
      for (const QString& file : files) importFile(file);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zorkan
