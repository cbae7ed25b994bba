// zorkan [FILE]: the phone book. FILE is the data file, numera.cds in the
// current directory when none is given. zorkan --user-book opens the
// user's book in the user's data folder instead (the desktop's menu and the
// autostart entry start it so). zorkan --find TEXT [--phone] [FILE]
// runs the window's search with no window and prints what it finds.
// zorkan --help and zorkan --version answer on standard output and open
// nothing.
#include <QApplication>
#include <QMessageBox>
#include <QTextStream>

#include <cstdio>

#include "application.h"
#include "autostart.h"
#include "command_line.h"
#include "find_command.h"
#include "phonebook.h"
#include "ui_texts.h"

namespace {

int Print(std::FILE* stream, const QString& text, int status) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  return std::fflush(stream) == 0 ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is read before the application object exists, so that
  // --help works without a display and touches nothing.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  zorkan::CommandLine command = zorkan::ParseCommandLine(arguments);
  // The name names the user's data folder, so it is set before that is
  // looked for.
  QCoreApplication::setApplicationName(QStringLiteral("zorkan"));
  QString userBookProblem;
  if (command.userBook) command.dataPath = zorkan::UserBookPath(&userBookProblem);
  if (command.userBook && command.dataPath.isEmpty() && command.action == zorkan::CommandLine::Action::Find) {
    return Print(stderr, QStringLiteral("zorkan: ") + userBookProblem + QLatin1Char('\n'), zorkan::kFindFailed);
  }
  switch (command.action) {
    case zorkan::CommandLine::Action::ShowHelp:
    case zorkan::CommandLine::Action::ShowVersion:
      return Print(stdout, command.text, 0);
    case zorkan::CommandLine::Action::Refuse:
      return Print(stderr, command.text, 2);
    case zorkan::CommandLine::Action::Find: {
      QTextStream out(stdout);
      QTextStream err(stderr);
      const zorkan::SearchMode mode = command.findByPhone ? zorkan::SearchMode::ByPhone : zorkan::SearchMode::ByName;
      return zorkan::FindEntries(command.dataPath, mode, command.findText, out, err);
    }
    case zorkan::CommandLine::Action::Run:
      break;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zorkan"));
  QApplication::setDesktopFileName(QStringLiteral("zorkan"));
  zorkan::InstallRussianTranslations();
  if (command.dataPath.isEmpty()) {
    // Started from the desktop's menu there is no terminal to read this in.
    Print(stderr, QStringLiteral("zorkan: ") + userBookProblem + QLatin1Char('\n'), 1);
    QMessageBox::critical(nullptr, zorkan::texts::appTitle(), zorkan::texts::noUserBook().arg(userBookProblem));
    return 1;
  }
  return zorkan::RunPhoneBook(command.dataPath);
}
