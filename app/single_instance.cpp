#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace zorkan {

namespace {

constexpr char kShowRequest[] = "show\n";

// The absolute path with symbolic links in the directory resolved; the
// file itself need not exist yet.
QString AbsoluteDataPath(const QString& dataPath) {
  const QFileInfo info(dataPath);
  const QString directory = QFileInfo(info.absolutePath()).canonicalFilePath();
  return QDir(directory.isEmpty() ? info.absolutePath() : directory).filePath(info.fileName());
}

// The user's own runtime directory (not shared with other users, unlike
// /tmp), where the lock file lives for as long as the session.
QString LockDirectory() {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

}  // namespace

QString SingleInstance::ServerNameFor(const QString& dataPath) {
  const QByteArray hash =
      QCryptographicHash::hash(AbsoluteDataPath(dataPath).toUtf8(), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("zorkan-") + QString::fromLatin1(hash.left(24));
}

SingleInstance::SingleInstance(const QString& dataPath, QObject* parent)
    : QObject(parent),
      serverName_(ServerNameFor(dataPath)),
      lockPath_(QDir(LockDirectory()).filePath(serverName_ + QStringLiteral(".lock"))) {}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();
  if (lockFd_ >= 0) {
    // Removed while still locked: a copy that opened the file before this
    // finds, once it has the lock, that the name is no longer its file and
    // tries again (tryLock).
    ::unlink(QFile::encodeName(lockPath_).constData());
    ::close(lockFd_);
  }
}

SingleInstance::Claim SingleInstance::claim() {
  // A copy that holds the lock but is not listening yet is still starting;
  // give it a few seconds.
  for (int attempt = 0; attempt < 30; ++attempt) {
    if (askRunningCopy()) return Claim::Forwarded;
    if (tryLock()) {
      listen();
      return Claim::First;
    }
    QThread::msleep(100);
  }
  return Claim::Failed;
}

bool SingleInstance::tryLock() {
  const QByteArray path = QFile::encodeName(lockPath_);
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  // The lock counts only while the name still leads to the locked file: the
  // copy before may have removed it on its way out.
  struct stat locked {};
  struct stat named {};
  if (::fstat(fd, &locked) != 0 || ::lstat(path.constData(), &named) != 0 || locked.st_dev != named.st_dev ||
      locked.st_ino != named.st_ino) {
    ::close(fd);
    return false;
  }
  lockFd_ = fd;
  return true;
}

bool SingleInstance::askRunningCopy() {
  QLocalSocket socket;
  socket.connectToServer(serverName_);
  if (!socket.waitForConnected(500)) return false;
  socket.write(kShowRequest);
  const bool sent = socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return sent;
}

void SingleInstance::listen() {
  // Holding the lock, any socket file of that name is a crashed copy's.
  QLocalServer::removeServer(serverName_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(serverName_)) return;  // later starts then wait for the lock and give up
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
      auto read = [this, client] {
        if (client->readAll().contains(kShowRequest)) emit showRequested();
      };
      connect(client, &QLocalSocket::readyRead, this, read);
      connect(client, &QLocalSocket::disconnected, this, [client, read] {
        read();
        client->deleteLater();
      });
    }
  });
}

}  // namespace zorkan
