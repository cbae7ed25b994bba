// The program from start to end: claim the data file, open the book, show
// the tray icon (or the window), run, save on the way out.
#pragma once

#include <QString>

namespace zorkan {

// Loads Qt's own Russian texts (standard buttons, the edit box's menu,
// dialogs) whatever the user's locale, since the whole program is Russian.
// False when they are not installed; Qt's English texts show then.
bool InstallRussianTranslations();

struct ExitSaveQuestions;

// Runs the phone book on `dataPath` inside the application object that
// exists already; returns the exit status. A data file that cannot be read
// or is not a phone book shows the message and gives 1 without touching it.
// The window's Выход, Ctrl+Q, its close box, SIGTERM and SIGINT all end it
// the same way: the pending edit is posted and the book saved when it
// changed; a save that fails then asks what to do (`questions`, the
// program's dialogs when null) before anything is lost.
int RunPhoneBook(const QString& dataPath, const ExitSaveQuestions* questions = nullptr);

// The message for a data file that could not be opened: the layer's
// message, in a Russian sentence naming the file when it came from the
// engine (whose own text follows it).
QString OpenFailureMessage(const QString& dataPath, const QString& message, bool fromEngine);

}  // namespace zorkan
