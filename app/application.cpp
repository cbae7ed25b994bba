#include "application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTranslator>

#include "exit_save.h"
#include "main_window.h"
#include "phonebook.h"
#include "single_instance.h"
#include "termination_signals.h"
#include "ui_texts.h"

namespace zorkan {

namespace {

// A signal to end closes the box, and the start ends as after its button.
void ShowError(const QString& message, TerminationSignals* termination) {
  QMessageBox box(QMessageBox::Critical, texts::appTitle(), message, QMessageBox::Ok);
  QObject::connect(termination, &TerminationSignals::terminationRequested, &box, &QMessageBox::reject);
  box.exec();
}

}  // namespace

namespace {

// The texts Qt's Russian translation lacks that the window shows: the type
// column of the file dialog ("Folder", "%1 File"), whose context the
// translation does not have.
class MissingQtTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return QString();
    static const struct {
      const char* source;
      const char* russian;
    } kTexts[] = {
        {"Drive", "Диск"},     {"Folder", "Папка"}, {"File Folder", "Папка"}, {"Alias", "Ярлык"},
        {"Shortcut", "Ярлык"}, {"File", "Файл"},    {"%1 File", "Файл %1"},
    };
    for (const auto& text : kTexts) {
      if (qstrcmp(source, text.source) == 0) return QString::fromUtf8(text.russian);
    }
    return QString();
  }
};

}  // namespace

bool InstallRussianTranslations() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  QCoreApplication::installTranslator(new MissingQtTexts(QCoreApplication::instance()));
  // Texts Qt takes from the system by the locale (the file types' names)
  // come in Russian too.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  return true;
}

QString OpenFailureMessage(const QString& dataPath, const QString& message, bool fromEngine) {
  return fromEngine ? texts::notAPhoneBookOrDamaged().arg(dataPath, message) : message;
}

int RunPhoneBook(const QString& dataPath, const ExitSaveQuestions* questions) {
  // From here on a signal to end is kept until the window can act on it.
  TerminationSignals termination;

  SingleInstance instance(dataPath);
  switch (instance.claim()) {
    case SingleInstance::Claim::Forwarded:
      return 0;
    case SingleInstance::Claim::Failed:
      ShowError(texts::alreadyRunning().arg(dataPath), &termination);
      return 1;
    case SingleInstance::Claim::Refused:
      ShowError(instance.problem(), &termination);
      return 1;
    case SingleInstance::Claim::First:
      break;
  }

  PhoneBook book(dataPath);
  const Status opened = book.open();
  if (!opened.ok()) {
    ShowError(OpenFailureMessage(dataPath, opened.message(), opened.engineCode() != 0), &termination);
    return 1;
  }

  // Closing the About box while the window is in the tray must not end the
  // program; only closing the window does.
  const bool quitOnLastClosed = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(false);
  int status = 0;
  {
    MainWindow window(&book, QSystemTrayIcon::isSystemTrayAvailable());
    QObject::connect(&window, &MainWindow::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&instance, &SingleInstance::showRequested, &window, &MainWindow::openFromTray);
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &window, &MainWindow::quit);
    window.start();
    status = QApplication::exec();
    // The window goes before the save: the model it holds reads the book.
  }
  QApplication::setQuitOnLastWindowClosed(quitOnLastClosed);

  const int saved = SaveAndClose(&book, questions != nullptr ? *questions : ExitSaveDialogs(nullptr));
  return saved != 0 ? saved : status;
}

}  // namespace zorkan
