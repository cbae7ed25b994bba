/*
 * Turns the argument list into one CommandLine value that says what to do, with ready text for
 * help, the version and errors. The parser learns the program's own options and Qt's, parses once,
 * and the outcome is judged in a fixed order: help, version, refusal, and last a search or a plain
 * run. Help and version therefore win over a combination that would be refused, but not over a
 * failed parse. Nothing is printed here; that is left to the caller.
 */
#include "command_line.h"

#include <QCommandLineParser>

#include "app_config.h"
#include "ui_texts.h"

namespace zorkan {

namespace {

// Options that the application object itself reads from the command line;
// they are no file name and no error here.
void AcceptToolkitOptions(QCommandLineParser* parser) {
  // These take a value, which the parser has to swallow with them: otherwise `-style fusion` would
  // leave `fusion` behind as a file name.
  for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "display", "geometry",
                           "qwindowgeometry", "qwindowicon", "qwindowtitle", "style", "stylesheet", "session"}) {
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser->addOption(option);
  }
  for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser->addOption(option);
  }
}

}  // namespace

QString VersionText() { return QStringLiteral("zorkan " ZORKAN_VERSION "\n"); }

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  // Without this `-platform` would be read as the short options p, l, a and so on. It also makes
  // `-find` work like `--find`.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
  const QCommandLineOption find(QStringLiteral("find"), QString(), QStringLiteral("text"));
  const QCommandLineOption phone(QStringLiteral("phone"));
  const QCommandLineOption userBook(QStringLiteral("user-book"));
  parser.addOption(help);
  parser.addOption(userBook);
  parser.addOption(version);
  parser.addOption(find);
  parser.addOption(phone);
  AcceptToolkitOptions(&parser);

  CommandLine result;
  // parse() only reports failure, whereas process() would print a message and end the program
  // itself.
  const bool parsed = parser.parse(arguments);
  if (parsed && parser.isSet(help)) {
    result.action = CommandLine::Action::ShowHelp;
    result.text = texts::commandLineHelp();
    return result;
  }
  if (parsed && parser.isSet(version)) {
    result.action = CommandLine::Action::ShowVersion;
    result.text = VersionText();
    return result;
  }
  const QStringList files = parser.positionalArguments();
  // Both combinations count only after a successful parse, so that a parse error keeps its own
  // message.
  const bool phoneAlone = parsed && parser.isSet(phone) && !parser.isSet(find);
  const bool userBookAndFile = parsed && parser.isSet(userBook) && !files.isEmpty();
  if (!parsed || files.size() > 1 || phoneAlone || userBookAndFile) {
    result.action = CommandLine::Action::Refuse;
    // The parser's own text is English; the program speaks Russian.
    QString error = phoneAlone        ? texts::phoneWithoutFind()
                    : userBookAndFile ? texts::userBookWithFile()
                                      : texts::tooManyFiles();
    // A failed parse overrides the message chosen above. The list of unknown names is empty when
    // the failure is of another kind, such as `--find` without its text.
    if (!parsed) {
      const QStringList unknown = parser.unknownOptionNames();
      error = unknown.isEmpty()
                  ? texts::badOption().arg(parser.errorText())
                  : texts::unknownOption().arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                                               unknown.first());
    }
    result.text = QStringLiteral("zorkan: ") + error + QLatin1Char('\n') + texts::commandLineHelp();
    return result;
  }
  result.userBook = parser.isSet(userBook);
  // With `userBook` the path stays empty. The default name is relative, so it is looked up in the
  // working directory.
  if (!result.userBook) result.dataPath = files.isEmpty() ? QStringLiteral("numera.cds") : files.first();
  if (parser.isSet(find)) {
    result.action = CommandLine::Action::Find;
    result.findText = parser.value(find);
    result.findByPhone = parser.isSet(phone);
  }
  return result;
}

}  // namespace zorkan
