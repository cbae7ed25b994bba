#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ui_texts.h"

namespace zorkan {

namespace {

// Makes `path` and every missing folder above it with mode 0700, as the XDG
// rule asks of folders it creates; folders that exist keep their modes.
bool MakePrivateFolders(const QString& path, int* error) {
  const QFileInfo info(path);
  if (info.isDir()) return true;
  const QString parent = info.absolutePath();
  if (parent != info.absoluteFilePath() && !MakePrivateFolders(parent, error)) return false;
  if (::mkdir(QFile::encodeName(info.absoluteFilePath()).constData(), 0700) == 0 || errno == EEXIST) {
    if (QFileInfo(path).isDir()) return true;
    errno = ENOTDIR;
  }
  *error = errno;
  return false;
}

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

QString AutostartPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // The rule ignores a relative path.
  if (config.isEmpty() || QDir::isRelativePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/autostart/zorkan.desktop");
}

bool IsAutostartOn() { return QFileInfo::exists(AutostartPath()); }

QString DesktopExecArgument(const QString& argument) {
  bool plain = !argument.isEmpty();
  for (const QChar c : argument) {
    plain = plain && (c.isLetterOrNumber() || QStringLiteral("/._+-").contains(c)) && c.unicode() < 128;
  }
  if (plain) return argument;
  // Inside quotes ", `, $ and \ are escaped with a backslash; then, as in any
  // string value of the entry, every backslash is doubled. % is doubled for
  // the field codes.
  QString quoted;
  for (const QChar c : argument) {
    if (QStringLiteral("\"`$\\").contains(c)) quoted += QLatin1Char('\\');
    quoted += c;
  }
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString AutostartEntry(const QString& program) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Zorkan\n"
             "Name[ru]=Зоркань\n"
             "Comment=A personal phone book that lives in the notification area\n"
             "Comment[ru]=Личная телефонная книга в области уведомлений\n"
             "Exec=%1 --user-book\n"
             "Icon=zorkan\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(DesktopExecArgument(program));
}

Status SetAutostart(bool on) {
  const QString path = AutostartPath();
  if (!on) {
    QFile file(path);
    if (!file.exists() || file.remove()) return Status::Ok();
    return Status::Failure(texts::cannotRemoveAutostart().arg(path, file.errorString()));
  }
  int error = 0;
  if (!MakePrivateFolders(QFileInfo(path).absolutePath(), &error)) {
    return Status::Failure(texts::cannotWriteAutostart().arg(path, SystemReason(error)));
  }
  // The program as it runs now, so that the entry works wherever it was
  // installed; "zorkan" from the PATH when that is not known.
  QString program = QCoreApplication::applicationFilePath();
  if (program.isEmpty()) program = QStringLiteral("zorkan");
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(AutostartEntry(program).toUtf8()) < 0 || !file.commit()) {
    return Status::Failure(texts::cannotWriteAutostart().arg(path, file.errorString()));
  }
  return Status::Ok();
}

QString UserBookPath(QString* problem) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  int error = 0;
  if (folder.isEmpty()) {
    *problem = texts::noUserDataFolder();
    return QString();
  }
  if (!MakePrivateFolders(folder, &error)) {
    *problem = texts::cannotMakeUserDataFolder().arg(folder, SystemReason(error));
    return QString();
  }
  return folder + QStringLiteral("/numera.cds");
}

}  // namespace zorkan
