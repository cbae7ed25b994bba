#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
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
  if (::mkdir(LocalPath(info.absoluteFilePath()).c_str(), 0700) == 0 || errno == EEXIST) {
    if (QFileInfo(path).isDir()) return true;
    errno = ENOTDIR;
  }
  *error = errno;
  return false;
}

bool IsControl(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; }

// `text` with its control characters written out (\n, \xHH), for a message.
QString ShownWithControls(const QString& text) {
  QString shown;
  for (const QChar c : text) {
    if (c == QLatin1Char('\n')) {
      shown += QStringLiteral("\\n");
    } else if (IsControl(c)) {
      shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else {
      shown += c;
    }
  }
  return shown;
}

// Checks every step of the way to the data folder `folder` (which exists):
// a link must be the user's own (or the system's), a folder on the way must
// be the user's or the system's and closed to other users' writing unless
// it is sticky (as /tmp), and the data folder itself must be the user's
// and closed to writing by anyone else. Otherwise another user could put
// the book where they read or change it. Empty when all is well, else what
// is wrong.
QString CheckDataFolderPath(const QString& folder) {
  const uid_t user = ::geteuid();
  const auto ours = [user](uid_t owner) { return owner == user || owner == 0; };
  const QStringList parts = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()).split(QLatin1Char('/'));
  QString path;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    path += QLatin1Char('/') + parts[i];
    const std::string local = LocalPath(path);
    struct stat link;
    if (::lstat(local.c_str(), &link) != 0) continue;
    if (S_ISLNK(link.st_mode) && !ours(link.st_uid)) return texts::linkOfAnotherUser().arg(path);
    struct stat info;
    if (::stat(local.c_str(), &info) != 0) continue;
    const bool last = i + 1 == parts.size();
    if (last) {
      if (info.st_uid != user) return texts::dataFolderOfAnotherUser().arg(path);
      if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return texts::dataFolderOpenToOthers().arg(path);
    } else if (!ours(info.st_uid)) {
      return texts::dataFolderOfAnotherUser().arg(path);
    } else if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) {
      return texts::folderOnPathOpenToOthers().arg(path);
    }
  }
  return QString();
}

}  // namespace

bool DesktopExecCanCarry(const QString& argument) { return std::none_of(argument.begin(), argument.end(), IsControl); }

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
  if (!DesktopExecCanCarry(program)) {
    return Status::Failure(texts::programPathNotCarried().arg(ShownWithControls(program)));
  }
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
  *problem = CheckDataFolderPath(folder);
  if (!problem->isEmpty()) return QString();
  return folder + QStringLiteral("/numera.cds");
}

}  // namespace zorkan
