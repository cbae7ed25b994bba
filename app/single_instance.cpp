#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>

#include "status.h"
#include "ui_texts.h"

namespace zorkan {

namespace {

constexpr char kShowRequest[] = "show\n";

// The user id of the process at the other end of a connected local socket;
// -1 when it cannot be told.
long PeerUserId(qintptr descriptor) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (descriptor < 0 || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return -1;
  }
  return static_cast<long>(credentials.uid);
}

bool IsOwnUser(long userId) { return userId == static_cast<long>(::getuid()); }

// Empty when `path` is a directory (not a link) of this user that no one
// else may enter or write; else what is wrong with it.
QString ProblemWithDirectory(const QString& path) {
  struct stat info;
  if (::lstat(LocalPath(path).c_str(), &info) != 0) {
    return SystemReason(errno);
  }
  if (!S_ISDIR(info.st_mode)) return texts::notADirectory();
  if (info.st_uid != ::getuid()) return texts::ownedByAnotherUser();
  if ((info.st_mode & 077) != 0) return texts::openToOtherUsers();
  return QString();
}

}  // namespace

QString SingleInstance::CanonicalDataPath(const QString& dataPath) {
  QFileInfo info(dataPath);
  // A link whose target does not exist yet: follow it by hand (a few steps,
  // a loop of links ends there).
  for (int step = 0; step < 16 && info.isSymLink() && !info.exists(); ++step) {
    info = QFileInfo(info.symLinkTarget());
  }
  const QString canonical = info.canonicalFilePath();
  if (!canonical.isEmpty()) return canonical;
  const QString directory = QFileInfo(info.absolutePath()).canonicalFilePath();
  return QDir(directory.isEmpty() ? info.absolutePath() : directory).filePath(info.fileName());
}

QString SingleInstance::ServerNameFor(const QString& dataPath) {
  const QByteArray hash =
      QCryptographicHash::hash(CanonicalDataPath(dataPath).toUtf8(), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("zorkan-") + QString::fromLatin1(hash.left(24));
}

QString SingleInstance::PrivateDirectory(QString* problem) {
  const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && ProblemWithDirectory(runtime).isEmpty()) {
    return runtime;
  }
  // No runtime directory of the user's: one of our own in the shared
  // temporary directory, which another user may have taken first.
  const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("zorkan-%1").arg(::getuid()));
  if (::mkdir(LocalPath(own).c_str(), 0700) != 0 && errno != EEXIST) {
    *problem = texts::noPrivateDirectory().arg(own, SystemReason(errno));
    return QString();
  }
  const QString wrong = ProblemWithDirectory(own);
  if (!wrong.isEmpty()) {
    *problem = texts::noPrivateDirectory().arg(own, wrong);
    return QString();
  }
  return own;
}

SingleInstance::SingleInstance(const QString& dataPath, QObject* parent)
    : QObject(parent), serverName_(ServerNameFor(dataPath)) {}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();
  if (lockFd_ >= 0) {
    // Removed while still locked: a copy that opened the file before this
    // finds, once it has the lock, that the name is no longer its file and
    // tries again (tryLock).
    ::unlink(LocalPath(lockPath_).c_str());
    ::close(lockFd_);
  }
}

SingleInstance::Claim SingleInstance::claim() {
  directory_ = PrivateDirectory(&problem_);
  if (directory_.isEmpty()) return Claim::Refused;
  socketPath_ = QDir(directory_).filePath(serverName_);
  lockPath_ = socketPath_ + QStringLiteral(".lock");
  // A copy that holds the lock but is not listening yet is still starting;
  // give it a few seconds.
  for (int attempt = 0; attempt < 30; ++attempt) {
    if (askRunningCopy()) return Claim::Forwarded;
    if (!problem_.isEmpty()) return Claim::Refused;
    if (tryLock()) {
      listen();
      return Claim::First;
    }
    if (!problem_.isEmpty()) return Claim::Refused;
    QThread::msleep(100);
  }
  return Claim::Failed;
}

bool SingleInstance::tryLock() {
  const std::string path = LocalPath(lockPath_);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    problem_ = texts::cannotLock().arg(lockPath_, SystemReason(errno));
    return false;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    ::close(fd);
    problem_ = texts::cannotLock().arg(lockPath_, texts::ownedByAnotherUser());
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  // The lock counts only while the name still leads to the locked file: the
  // copy before may have removed it on its way out.
  struct stat locked {};
  struct stat named {};
  if (::fstat(fd, &locked) != 0 || ::lstat(path.c_str(), &named) != 0 || locked.st_dev != named.st_dev ||
      locked.st_ino != named.st_ino) {
    ::close(fd);
    return false;
  }
  lockFd_ = fd;
  return true;
}

bool SingleInstance::askRunningCopy() {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(500)) return false;
  // Only a copy run by this user may be told anything.
  if (!IsOwnUser(PeerUserId(socket.socketDescriptor()))) {
    socket.abort();
    problem_ = texts::socketOfAnotherUser().arg(socketPath_);
    return false;
  }
  socket.write(kShowRequest);
  const bool sent = socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return sent;
}

void SingleInstance::listen() {
  // Holding the lock, any socket file of that name is a crashed copy's.
  QLocalServer::removeServer(socketPath_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath_)) return;  // later starts then wait for the lock and give up
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
      // Another user's process is not listened to.
      if (!IsOwnUser(PeerUserId(client->socketDescriptor()))) {
        client->abort();
        client->deleteLater();
        continue;
      }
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
