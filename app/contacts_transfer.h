// Contacts in and out of the window: the grid's context menu ("Импорт
// контактов…", "Экспорт контактов…"), .vcf and .csv files dropped onto the
// window, a progress dialog for an import that takes longer than half a
// second, and the summary afterwards. The work itself is the layer's
// (PhoneBook::importContacts and exportContacts).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QWidget;

namespace zorkan {

class PhoneBook;
class PhoneBookModel;
struct ContactsImport;

class ContactsTransfer : public QObject {
  Q_OBJECT

 public:
  // Adds the menu to `grid` and takes drops on `window`, which owns this.
  ContactsTransfer(QWidget* window, QWidget* grid, PhoneBook* book, PhoneBookModel* model);

  QAction* importAction() const { return importAction_; }
  QAction* exportAction() const { return exportAction_; }

  // Imports the file and shows the summary (or the refusal); the text shown
  // last is kept for lastMessage().
  void importFile(const QString& path);
  // Exports to the file; a name without .vcf or .csv gets `.vcf`.
  void exportFile(const QString& path);

  // The local .vcf, .vcard and .csv files among dropped URLs' paths.
  static QStringList ContactFiles(const QStringList& paths);
  // The summary of an import, in Russian, with the refusals listed.
  static QString Summary(const ContactsImport& outcome);

  const QString& lastMessage() const { return lastMessage_; }
  // Tests set this so that no dialog waits for a click.
  void setQuiet(bool quiet) { quiet_ = quiet; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void chooseImportFile();
  void chooseExportFile();
  void show(const QString& title, const QString& text, bool failure);

  QWidget* window_;
  PhoneBook* book_;
  PhoneBookModel* model_;
  QAction* importAction_;
  QAction* exportAction_;
  QString lastMessage_;
  bool quiet_ = false;
};

}  // namespace zorkan
