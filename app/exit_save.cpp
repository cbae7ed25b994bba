/*
 * Sees a book through its last save when the program closes, asking the user again for as long as
 * saving fails. SaveAndClose() runs the loop and touches no widget: its questions are callbacks,
 * which ExitSaveDialogs() fills with real dialogs and another caller may fill differently. The
 * loop ends with a successful save, returning 0, or with the user's choice to discard, returning
 * 1. Either way the book's discard() is called before the return.
 */
#include "exit_save.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "phonebook.h"
#include "ui_texts.h"

namespace zorkan {

ExitSaveQuestions ExitSaveDialogs(QWidget* parent) {
  ExitSaveQuestions questions;
  // The callbacks keep the `parent` pointer, so that widget must outlive the returned questions.
  questions.afterFailure = [parent](const QString& message) {
    QMessageBox box(QMessageBox::Warning, texts::appTitle(), texts::exitSaveFailed().arg(message),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("ExitSaveQuestion"));
    box.setInformativeText(texts::exitSaveChoices());
    QPushButton* retry = box.addButton(texts::retryButton(), QMessageBox::AcceptRole);
    retry->setObjectName(QStringLiteral("Retry"));
    QPushButton* elsewhere = box.addButton(texts::saveElsewhereButton(), QMessageBox::ActionRole);
    elsewhere->setObjectName(QStringLiteral("SaveElsewhere"));
    QPushButton* discard = box.addButton(texts::discardButton(), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("Discard"));
    box.setDefaultButton(retry);
    // Escape and the close box ask again rather than throw the entries away.
    box.setEscapeButton(retry);
    box.exec();
    // Only the two explicit buttons lead away from a retry; any other way of closing the box
    // counts as one.
    if (box.clickedButton() == discard) return FailedSaveChoice::Discard;
    if (box.clickedButton() == elsewhere) return FailedSaveChoice::SaveElsewhere;
    return FailedSaveChoice::Retry;
  };
  questions.otherFile = [parent](const QString& currentPath) {
    return QFileDialog::getSaveFileName(parent, texts::saveElsewhereTitle(), currentPath, texts::phoneBookFileFilter());
  };
  questions.tellFailure = [parent](const QString& message) {
    QMessageBox::critical(parent, texts::appTitle(), message);
  };
  return questions;
}

int SaveAndClose(PhoneBook* book, const ExitSaveQuestions& questions) {
  Status status = book->saveIfNeeded();
  while (!status.ok()) {
    // Each `break` below leaves only the switch; the loop then tests `status` again.
    switch (questions.afterFailure(status.message())) {
      case FailedSaveChoice::Retry:
        status = book->saveIfNeeded();
        break;
      case FailedSaveChoice::SaveElsewhere: {
        const QString path = questions.otherFile(book->dataPath());
        if (path.isEmpty()) break;  // asked again with the same failure
        // Kept apart from `status`: if this save fails, its message is told once, and the next
        // question shows the earlier failure again.
        const Status saved = book->saveAs(path);
        if (saved.ok()) {
          status = saved;
        } else {
          questions.tellFailure(saved.message());
        }
        break;
      }
      case FailedSaveChoice::Discard:
        // The entries are given up here, and the result 1 lets the caller tell this from a
        // completed save.
        book->discard();
        return 1;
    }
  }
  book->discard();  // everything is on disk
  return 0;
}

}  // namespace zorkan
