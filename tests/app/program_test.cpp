// The program around the window, offscreen: its command line, the ways it
// ends (Ctrl+Q, SIGTERM, SIGINT) with the book saved, the question when the
// last save fails, and the single-instance guard's private directory.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "application.h"
#include "exit_save.h"
#include "main_window.h"
#include "phonebook.h"
#include "phonebook_model.h"
#include "private_config.h"
#include "single_instance.h"

using namespace zorkan;

namespace {

// The entries a fresh start would find in the file.
QList<QString> NamesInFile(const QString& path) {
  PhoneBook book(path);
  QList<QString> names;
  if (!book.open().ok()) return {"<unreadable>"};
  Entry entry;
  for (int row = 0; book.entryAt(row, &entry); ++row) names << entry.name;
  return names;
}

// A book whose folder went away after it opened, so that every save fails;
// null when that could not be arranged.
std::unique_ptr<PhoneBook> BookThatCannotBeSaved(const QTemporaryDir& root) {
  const QString gone = root.filePath("gone");
  if (!QDir().mkdir(gone)) return nullptr;
  auto book = std::make_unique<PhoneBook>(gone + "/book.cds");
  if (!book->open().ok() || !QDir().rmdir(gone)) return nullptr;
  return book;
}

// An environment variable set for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
    old_ = qgetenv(name);
    if (value.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

struct Run {
  int exitCode = -1;
  QByteArray out, err;
};

Run RunProgram(const QString& program, const QStringList& arguments, const QString& directory) {
  QProcess process;
  process.setWorkingDirectory(directory);
  process.start(program, arguments);
  Run run;
  if (!process.waitForFinished(20000)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  if (process.exitStatus() == QProcess::NormalExit) run.exitCode = process.exitCode();
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}

// Starts the program on the book in `directory`, offscreen, with `runtime` as
// its runtime directory, and waits until it listens on its socket there and
// so has claimed the book. False when it did not get that far.
bool StartInTheBackground(QProcess& process, const QString& directory, const QString& runtime,
                          const QStringList& arguments = {}) {
  process.setWorkingDirectory(directory);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_RUNTIME_DIR", runtime);
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(environment);
  process.start(ZORKAN_PATH, arguments);
  return process.waitForStarted() &&
         QTest::qWaitFor([&] { return QDir(runtime).entryList(QDir::System).size() == 1; }, 10000);
}

// Runs `act` once the event loop runs the program's window.
void WhenTheWindowRuns(std::function<void(MainWindow*)> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<MainWindow*>(widget);
      if (window == nullptr || !window->isVisible()) continue;
      timer->stop();
      timer->deleteLater();
      act(window);
      return;
    }
  });
  timer->start(20);
}

}  // namespace

class ProgramTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

 private slots:
  void initTestCase() { UsePrivateConfigHome(); }
  void init() { ForgetWindowMemory(); }

  // --help and --version answer on standard output and touch nothing; a
  // wrong command line gives the usage on standard error and status 2.
  void theCommandLineAnswers() {
    struct Case {
      QStringList arguments;
      int exitCode;
      QByteArray out;  // a part of it; empty: nothing at all
      QByteArray err;
    } cases[] = {
        {{"--help"}, 0, "Использование: zorkan [ФАЙЛ]", ""},
        {{"--help"}, 0, "--find ТЕКСТ", ""},
        {{"-h"}, 0, "--version", ""},
        {{"--help"}, 0, "--user-book    открыть книгу пользователя", ""},
        {{"--user-book", "book.cds"}, 2, "", "«--user-book» и ФАЙЛ"},
        {{"--version"}, 0, "zorkan 1.2\n", ""},
        {{"-v"}, 0, "zorkan 1.2\n", ""},
        {{"--bogus"}, 2, "", "«--bogus»"},
        {{"--bogus", "book.cds"}, 2, "", "Использование: zorkan [ФАЙЛ]"},
        {{"one.cds", "two.cds"}, 2, "", "только один файл"},
    };
    for (const Case& c : cases) {
      QTemporaryDir cwd;
      const Run run = RunProgram(ZORKAN_PATH, c.arguments, cwd.path());
      const QByteArray what = c.arguments.join(' ').toUtf8();
      QVERIFY2(run.exitCode == c.exitCode, what + ": " + QByteArray::number(run.exitCode) + " " + run.err);
      if (c.out.isEmpty()) {
        QVERIFY2(run.out.isEmpty(), what);
      } else {
        QVERIFY2(run.out.contains(c.out), what + ": " + run.out);
      }
      if (c.err.isEmpty()) {
        QVERIFY2(run.err.isEmpty(), what + ": " + run.err);
      } else {
        QVERIFY2(run.err.contains(c.err), what + ": " + run.err);
      }
      QVERIFY2(QDir(cwd.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty(), what);
    }
    const Run help = RunProgram(CDSTOOL_PATH, {"--help"}, dir_.path());
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("usage: cdstool"));
  }

  // zorkan --find runs the window's search with no window: the entries it
  // finds as lines, its status telling found from none found from a book
  // that cannot be opened; it takes no lock, so it answers beside a running
  // window on the same book.
  void findRunsTheSearchWithoutAWindow() {
    QTemporaryDir cwd;
    {
      PhoneBook book(cwd.filePath("numera.cds"));
      QVERIFY(book.open().ok());
      for (const Entry& entry : {Entry{QStringLiteral("Ёлкина Ёлка"), "+7 (812) 123-45-67"},
                                 Entry{QStringLiteral("Иванов Иван"), "8 921 555-12-34"}}) {
        QVERIFY(book.addEntry(entry).applied);
      }
    }
    struct Case {
      QStringList arguments;
      int exitCode;
      QByteArray out;
      QByteArray err;  // a part of it
    } cases[] = {
        {{"--find", "елк"}, 0, "Ёлкина Ёлка\t+7 (812) 123-45-67\n", ""},
        {{"--find", "bdfyjd", "numera.cds"}, 0, "Иванов Иван\t8 921 555-12-34\n", ""},
        {{"--find", "8121234567", "--phone"}, 0, "Ёлкина Ёлка\t+7 (812) 123-45-67\n", ""},
        {{"--find", "щщщ"}, 1, "", ""},
        {{"--find", "ив", "missing.cds"}, 2, "", "missing.cds"},
        {{"--phone"}, 2, "", "--find"},
        {{"--find"}, 2, "", "Использование"},
    };
    auto check = [&](const Case& c) {
      const Run run = RunProgram(ZORKAN_PATH, c.arguments, cwd.path());
      const QByteArray what = c.arguments.join(' ').toUtf8();
      QVERIFY2(run.exitCode == c.exitCode, what + ": " + QByteArray::number(run.exitCode) + " " + run.err);
      QVERIFY2(run.out == c.out, what + ": " + run.out);
      QVERIFY2(c.err.isEmpty() ? run.err.isEmpty() : run.err.contains(c.err), what + ": " + run.err);
    };
    for (const Case& c : cases) check(c);
    QVERIFY(!QFile::exists(cwd.filePath("missing.cds")));

    QTemporaryDir runtime;
    QProcess window;
    QVERIFY(StartInTheBackground(window, cwd.path(), runtime.path()));
    check(cases[0]);
    ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
    QVERIFY(window.waitForFinished(10000));
  }

  // --user-book opens numera.cds in the user's data folder, made private
  // when missing, wherever the program is started; the desktop's menu
  // starts it so. A folder that cannot be made is said, and nothing opens.
  void theUserBookLivesInTheDataFolder() {
    QTemporaryDir cwd;
    QTemporaryDir home;
    const QString data = home.filePath("data");
    const QString folder = data + "/zorkan";
    const ScopedEnv dataHome("XDG_DATA_HOME", data.toUtf8());
    const Run none = RunProgram(ZORKAN_PATH, {"--find", "Anna", "--user-book"}, cwd.path());
    QVERIFY2(none.exitCode == 2 && none.err.contains(folder.toUtf8() + "/numera.cds"), none.err);
    for (const QString& made : {data, folder}) {
      struct stat info;
      QVERIFY(::stat(QFile::encodeName(made).constData(), &info) == 0);
      QCOMPARE(info.st_mode & 0777, 0700u);
    }
    {
      PhoneBook book(folder + "/numera.cds");
      QVERIFY(book.open().ok());
      QVERIFY(book.addEntry({"Anna", "1"}).applied);
    }
    const Run found = RunProgram(ZORKAN_PATH, {"--find", "Anna", "--user-book"}, cwd.path());
    QCOMPARE(found.out, QByteArray("Anna\t1\n"));
    QVERIFY(QDir(cwd.path()).isEmpty());

    // The window on it, as the menu starts it; the book in the current
    // folder stays untouched.
    QTemporaryDir runtime;
    QProcess window;
    QVERIFY(StartInTheBackground(window, cwd.path(), runtime.path(), {"--user-book"}));
    QTest::qWait(300);
    ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
    QVERIFY(window.waitForFinished(10000));
    QCOMPARE(window.exitCode(), 0);
    QVERIFY(!QFile::exists(cwd.filePath("numera.cds")));
    QCOMPARE(NamesInFile(folder + "/numera.cds"), QList<QString>{"Anna"});

    QFile blocker(home.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    const ScopedEnv blocked("XDG_DATA_HOME", blocker.fileName().toUtf8());
    const Run refused = RunProgram(ZORKAN_PATH, {"--find", "Anna", "--user-book"}, cwd.path());
    QCOMPARE(refused.exitCode, 2);  // a book that cannot be opened, not "nothing found"
    QVERIFY2(refused.err.contains("не удалось создать папку данных"), refused.err);
  }

  // --user-book keeps no book where another user can read or change it: a
  // data folder another user owns or may write into, or one reached through
  // another user's link, is refused, naming it, and nothing is created.
  void theUserBookIsKeptFromOtherUsers() {
    QTemporaryDir cwd;
    QTemporaryDir home;
    const QString data = home.filePath("data");
    const QString folder = data + "/zorkan";
    QVERIFY(QDir().mkpath(folder));
    const ScopedEnv dataHome("XDG_DATA_HOME", data.toUtf8());
    const QByteArray local = QFile::encodeName(folder);
    const bool root = ::geteuid() == 0;  // only root can give a file to another user
    struct Case {
      const char* what;
      std::function<void()> make;
      QString shown;
      bool needsRoot;
    } cases[] = {
        {"writable by others", [&] { ::chmod(local.constData(), 0777); }, folder, false},
        {"writable by its group", [&] { ::chmod(local.constData(), 0770); }, folder, false},
        {"another user's", [&] { QVERIFY(::chown(local.constData(), 4242, 4242) == 0); }, folder, true},
        {"a link to another user's folder",
         [&] {
           const QString foreign = home.filePath("foreign");
           QVERIFY(QDir().mkpath(foreign));
           QVERIFY(::chown(QFile::encodeName(foreign).constData(), 4242, 4242) == 0);
           QVERIFY(QDir(folder).removeRecursively());
           QVERIFY(QFile::link(foreign, folder));
         },
         folder, true},
        {"another user's link",
         [&] {
           QVERIFY(QFile::remove(folder));
           const QString own = home.filePath("own");
           QVERIFY(QDir().mkpath(own));
           ::chmod(QFile::encodeName(own).constData(), 0700);
           QVERIFY(QFile::link(own, folder));
           QVERIFY(::lchown(local.constData(), 4242, 4242) == 0);
         },
         folder, true},
    };
    for (const Case& c : cases) {
      if (c.needsRoot && !root) continue;
      ::chmod(local.constData(), 0700);
      c.make();
      const Run refused = RunProgram(ZORKAN_PATH, {"--find", "Anna", "--user-book"}, cwd.path());
      QVERIFY2(refused.exitCode == 2, c.what);
      QVERIFY2(refused.err.contains(("«" + c.shown + "»").toUtf8()), refused.err);
      QVERIFY2(!QFile::exists(folder + "/numera.cds"), c.what);
    }
  }

  // The installed desktop entry starts the user's book.
  void theDesktopEntryStartsTheUserBook() {
    QFile entry(ZORKAN_DESKTOP_FILE);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = entry.readAll().split('\n');
    QCOMPARE(lines.count("Exec=zorkan --user-book"), 1);
    QVERIFY(std::none_of(lines.begin(), lines.end(), [](const QByteArray& line) {
      return line.startsWith("Exec") && line != "Exec=zorkan --user-book";
    }));
  }

  // The program run as a user runs it ends on SIGTERM and SIGINT as on
  // Выход: the first run's book is written, the status is 0.
  void aSignalEndsTheProgramWithTheBookSaved() {
    for (const int signal : {SIGTERM, SIGINT}) {
      QTemporaryDir cwd;
      QTemporaryDir runtime;
      QProcess process;
      QVERIFY(StartInTheBackground(process, cwd.path(), runtime.path()));
      QTest::qWait(300);  // the window follows the claim
      ::kill(static_cast<pid_t>(process.processId()), signal);
      QVERIFY(process.waitForFinished(10000));
      QCOMPARE(process.exitStatus(), QProcess::NormalExit);
      QCOMPARE(process.exitCode(), 0);
      QVERIFY2(QFile::exists(cwd.filePath("numera.cds")), "signal " + QByteArray::number(signal));
    }
  }

  // A start that ends in an error box (a file that is no phone book) ends
  // at a signal too, the book left as it was.
  void aSignalEndsTheStartUpErrorBox() {
    for (const int signal : {SIGTERM, SIGINT}) {
      QTemporaryDir cwd;
      QTemporaryDir runtime;
      QFile broken(cwd.filePath("numera.cds"));
      QVERIFY(broken.open(QIODevice::WriteOnly));
      broken.write("no phone book");
      broken.close();
      QProcess process;
      QVERIFY(StartInTheBackground(process, cwd.path(), runtime.path()));
      QTest::qWait(500);  // the box is up
      QCOMPARE(process.state(), QProcess::Running);
      ::kill(static_cast<pid_t>(process.processId()), signal);
      QVERIFY2(process.waitForFinished(10000), "signal " + QByteArray::number(signal));
      QCOMPARE(process.exitCode(), 1);
      QFile again(cwd.filePath("numera.cds"));
      QVERIFY(again.open(QIODevice::ReadOnly));
      QCOMPARE(again.readAll(), QByteArray("no phone book"));
    }
  }

  // In the window, Ctrl+Q does what Выход does: the row being typed is
  // posted and the program ends, with or without a tray. So does SIGTERM,
  // whenever it comes.
  void ctrlQAndSigtermEndTheRunWithTheTypedRowSaved() {
    for (const bool useSignal : {false, true}) {
      const QString path = dir_.filePath(useSignal ? "signal.cds" : "ctrlq.cds");
      WhenTheWindowRuns([useSignal](MainWindow* window) {
        window->addEntry();
        PhoneBookModel* model = window->model();
        model->setData(model->index(model->pendingRow(), 0), QStringLiteral("Пётр"));
        if (useSignal) {
          ::kill(::getpid(), SIGTERM);
        } else {
          // Shortcuts go to the active window, as a user's keys do.
          window->activateWindow();
          if (!QTest::qWaitForWindowActive(window)) qWarning("the window did not become active");
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
        }
      });
      // A key or signal that ends nothing must fail here, not hang.
      QTimer watchdog;
      watchdog.setSingleShot(true);
      connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
      watchdog.start(10000);
      QCOMPARE(RunPhoneBook(path), 0);
      QCOMPARE(NamesInFile(path), QList<QString>{"Пётр"});
    }
  }

  // When the last save fails, the user chooses; only "quit without saving"
  // loses the entries, and only after being asked.
  void aFailedLastSaveAsksBeforeAnythingIsLost() {
    struct Case {
      const char* what;
      std::vector<FailedSaveChoice> answers;
      std::vector<QString> otherFiles;  // the file dialog's answers in turn
      int exitCode;
      bool savedElsewhere;
    } cases[] = {
        {"quit without saving", {FailedSaveChoice::Discard}, {}, 1, false},
        {"try again, then save elsewhere after a cancelled dialog and a bad file",
         {FailedSaveChoice::Retry, FailedSaveChoice::SaveElsewhere, FailedSaveChoice::SaveElsewhere,
          FailedSaveChoice::SaveElsewhere},
         {"", "/nonexistent-dir/book.cds", "elsewhere"},
         0,
         true},
    };
    for (const Case& c : cases) {
      QTemporaryDir root;
      const auto book = BookThatCannotBeSaved(root);
      QVERIFY(book);
      const ChangeOutcome outcome = book->addEntry({"Анна", "123"});
      QVERIFY(outcome.applied && !outcome.status.ok());

      const QString elsewhere = root.filePath("elsewhere.cds");
      size_t asked = 0, chosen = 0;
      int failuresTold = 0;
      ExitSaveQuestions questions;
      questions.afterFailure = [&](const QString& message) {
        if (!message.contains("Cannot create file")) qWarning() << message;
        return c.answers.at(asked++);
      };
      questions.otherFile = [&](const QString&) {
        const QString answer = c.otherFiles.at(chosen++);
        return answer == "elsewhere" ? elsewhere : answer;
      };
      questions.tellFailure = [&](const QString&) { ++failuresTold; };
      QCOMPARE(SaveAndClose(book.get(), questions), c.exitCode);
      QVERIFY2(asked == c.answers.size(), c.what);
      QVERIFY2(chosen == c.otherFiles.size(), c.what);
      QCOMPARE(failuresTold, c.savedElsewhere ? 1 : 0);
      QCOMPARE(QFile::exists(elsewhere), c.savedElsewhere);
      if (c.savedElsewhere) QCOMPARE(NamesInFile(elsewhere), QList<QString>{"Анна"});
      QVERIFY(!book->isOpen());
    }
  }

  // The question itself, in Russian: retry is the default and Escape, and
  // the button that quits says that the changes are lost.
  void theQuestionSpeaksRussianAndSaysWhatIsLost() {
    QTemporaryDir root;
    const auto book = BookThatCannotBeSaved(root);
    QVERIFY(book);
    QVERIFY(book->addEntry({"Анна", "123"}).applied);

    QStringList buttons;
    QString text;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box->objectName() != "ExitSaveQuestion") return;
      timer.stop();
      text = box->text() + "\n" + box->informativeText();
      for (QAbstractButton* button : box->buttons()) buttons << button->text();
      QCOMPARE(box->defaultButton(), box->findChild<QPushButton*>("Retry"));
      QCOMPARE(box->escapeButton(), box->findChild<QPushButton*>("Retry"));
      box->findChild<QPushButton*>("Discard")->click();
    });
    timer.start(10);
    QCOMPARE(SaveAndClose(book.get(), ExitSaveDialogs(nullptr)), 1);
    QVERIFY2(text.contains("Cannot create file") && text.contains("будут потеряны"), qPrintable(text));
    QCOMPARE(buttons.size(), 3);
    QVERIFY2(buttons.contains("Повторить") && buttons.contains("Сохранить в другой файл…"),
             qPrintable(buttons.join(", ")));
    QVERIFY2(buttons.filter("изменения будут потеряны").size() == 1, qPrintable(buttons.join(", ")));
  }

  // The socket and the lock lie in the user's runtime directory; without a
  // usable one, in a 0700 directory of the user's own; a place another user
  // has taken is refused with a message.
  void theGuardKeepsToAPrivateDirectory() {
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    {
      ScopedEnv xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
      SingleInstance instance(dir_.filePath("numera.cds"));
      QCOMPARE(instance.claim(), SingleInstance::Claim::First);
      const QString name = SingleInstance::ServerNameFor(dir_.filePath("numera.cds"));
      QCOMPARE(QDir(runtime.path()).entryList(QDir::Files | QDir::System), (QStringList{name, name + ".lock"}));
    }
    if (::geteuid() != 0) QSKIP("needs root to plant another user's files");
    constexpr uid_t kOther = 65534;
    QTemporaryDir temporary;
    const QString own = temporary.filePath(QStringLiteral("zorkan-%1").arg(::getuid()));
    const QByteArray ownPath = QFile::encodeName(own);
    struct Plant {
      const char* what;
      std::function<void()> plant;
    } plants[] = {{"another user's directory",
                   [&] {
                     QVERIFY(::mkdir(ownPath, 0700) == 0);
                     QVERIFY(::chown(ownPath, kOther, kOther) == 0);
                   }},
                  {"a link", [&] { QVERIFY(::symlink(QFile::encodeName(temporary.path()), ownPath) == 0); }},
                  {"a directory open to all", [&] {
                     QVERIFY(::mkdir(ownPath, 0700) == 0);
                     QVERIFY(::chmod(ownPath, 0777) == 0);
                   }}};
    ScopedEnv tmp("TMPDIR", QFile::encodeName(temporary.path()));
    // A runtime directory of another user is not used either.
    QTemporaryDir foreign;
    QVERIFY(::chown(QFile::encodeName(foreign.path()), kOther, kOther) == 0);
    ScopedEnv xdg("XDG_RUNTIME_DIR", QFile::encodeName(foreign.path()));
    for (const Plant& plant : plants) {
      QFile::remove(own);
      QDir(own).removeRecursively();
      plant.plant();
      SingleInstance instance(dir_.filePath("numera.cds"));
      QCOMPARE(instance.claim(), SingleInstance::Claim::Refused);
      QVERIFY2(instance.problem().contains(own), plant.what);
      QVERIFY2(QDir(foreign.path()).isEmpty(), plant.what);
    }
    QFile::remove(own);
    QDir(own).removeRecursively();
    SingleInstance instance(dir_.filePath("numera.cds"));
    QCOMPARE(instance.claim(), SingleInstance::Claim::First);
    struct stat info;
    QCOMPARE(::lstat(ownPath.constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    QVERIFY(QDir(foreign.path()).isEmpty());
  }

  // Every way of reaching the book names one instance: a second start
  // through a symbolic link (to the file, or to a file still to come)
  // brings up the first copy.
  void aLinkToTheBookFindsTheRunningCopy() {
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ScopedEnv xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString book = dir_.filePath("linked.cds");
    const QString link = dir_.filePath("link-to-linked.cds");
    QVERIFY(QFile::link(book, link));
    QCOMPARE(SingleInstance::ServerNameFor(link), SingleInstance::ServerNameFor(book));
    QFile file(book);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(SingleInstance::ServerNameFor(link), SingleInstance::ServerNameFor(book));

    SingleInstance first(book);
    QCOMPARE(first.claim(), SingleInstance::Claim::First);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    SingleInstance second(link);
    QCOMPARE(second.claim(), SingleInstance::Claim::Forwarded);
    QVERIFY(shown.wait(5000));
  }
};

QTEST_MAIN(ProgramTest)
#include "program_test.moc"
