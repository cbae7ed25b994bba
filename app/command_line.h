// The program's command line: `zorkan [FILE | --user-book]`, `zorkan --find
// TEXT [--phone] [FILE | --user-book]`, `zorkan --help`, `zorkan --version`. It is read before any window or file is
// touched, so that asking for help or the version opens nothing, and a wrong option ends the program before it could be
// taken for a file name.
#pragma once

#include <QString>
#include <QStringList>

namespace zorkan {

struct CommandLine {
  enum class Action {
    Run,          // run the phone book on `dataPath`
    Find,         // print what the search for `findText` finds in `dataPath`
    ShowHelp,     // `text` to standard output, status 0
    ShowVersion,  // `text` to standard output, status 0
    Refuse,       // `text` (the error and the usage) to standard error, status 2
  };
  Action action = Action::Run;
  // Run, Find: the data file; empty with `userBook`, whose path the
  // program finds once it knows its name (UserBookPath in autostart.h).
  QString dataPath;
  bool userBook = false;
  QString findText;
  bool findByPhone = false;
  QString text;
};

// Reads `arguments` as the program received them (the program's name
// first). Qt's own options (-platform, -display, -style and the like) are
// accepted and left to the application object.
CommandLine ParseCommandLine(const QStringList& arguments);

// The program's version, as --version prints it.
QString VersionText();

}  // namespace zorkan
