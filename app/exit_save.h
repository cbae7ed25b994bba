// The last save of a run. When it fails, nothing the user typed may go
// without their word: the user is asked to try again, to save the book to
// another file, or to quit without saving, and only the last loses the
// entries (and the question says so).
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace zorkan {

class PhoneBook;

enum class FailedSaveChoice { Retry, SaveElsewhere, Discard };

// How the user is asked; the window's dialogs, or a test's answers.
struct ExitSaveQuestions {
  // The save failed with `message`: what now?
  std::function<FailedSaveChoice(const QString& message)> afterFailure;
  // The file to save to instead; empty when the user changed their mind.
  std::function<QString(const QString& currentPath)> otherFile;
  // A save to the other file failed too, with `message`.
  std::function<void(const QString& message)> tellFailure;
};

// The dialogs in Russian, above `parent` (which may be null).
ExitSaveQuestions ExitSaveDialogs(QWidget* parent);

// Saves `book` when it needs saving, asking while the save fails; then
// closes it. Returns the exit status: 0 when everything is on disk, 1 when
// the user chose to quit without saving.
int SaveAndClose(PhoneBook* book, const ExitSaveQuestions& questions);

}  // namespace zorkan
