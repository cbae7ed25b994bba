// The program from start to end: claim the data file, open the book, show
// the tray icon (or the window), run, save on the way out.
#pragma once

#include <QString>

namespace zorkan {

// Loads Qt's own Russian texts (standard buttons, the edit box's menu,
// dialogs) whatever the user's locale, since the whole program is Russian.
// False when they are not installed; Qt's English texts show then.
bool InstallRussianTranslations();

// The data file of a start: the first argument, else numera.cds in the
// current directory.
QString DataPathFromArguments(const QStringList& arguments);

// Runs the phone book on `dataPath` inside the application object that
// exists already; returns the exit status. A data file that cannot be read
// or is not a phone book shows the message and gives 1 without touching it.
int RunPhoneBook(const QString& dataPath);

}  // namespace zorkan
