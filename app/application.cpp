#include "application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTranslator>

#include "main_window.h"
#include "phonebook.h"
#include "single_instance.h"
#include "ui_texts.h"

namespace zorkan {

namespace {

void ShowError(const QString& message) { QMessageBox::critical(nullptr, texts::appTitle(), message); }

}  // namespace

bool InstallRussianTranslations() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

QString DataPathFromArguments(const QStringList& arguments) {
  return arguments.size() > 1 ? arguments.at(1) : QStringLiteral("numera.cds");
}

int RunPhoneBook(const QString& dataPath) {
  SingleInstance instance(dataPath);
  switch (instance.claim()) {
    case SingleInstance::Claim::Forwarded:
      return 0;
    case SingleInstance::Claim::Failed:
      ShowError(texts::alreadyRunning().arg(dataPath));
      return 1;
    case SingleInstance::Claim::First:
      break;
  }

  PhoneBook book(dataPath);
  const Status opened = book.open();
  if (!opened.ok()) {
    ShowError(opened.message());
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
    window.start();
    status = QApplication::exec();
  }
  QApplication::setQuitOnLastWindowClosed(quitOnLastClosed);

  const Status closed = book.close();
  if (!closed.ok()) {
    ShowError(closed.message());
    return 1;
  }
  return status;
}

}  // namespace zorkan
