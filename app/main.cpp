// zorkan [FILE]: the phone book. FILE is the data file, numera.cds in the
// current directory when none is given.
#include <QApplication>

#include "application.h"
#include "ui_texts.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zorkan"));
  QApplication::setDesktopFileName(QStringLiteral("zorkan"));
  zorkan::InstallRussianTranslations();
  return zorkan::RunPhoneBook(zorkan::DataPathFromArguments(QApplication::arguments()));
}
