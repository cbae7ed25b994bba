// SingleInstance: one running copy per data file. The first copy holds a
// lock named after the file's canonical path (symbolic links resolved, so
// every way of reaching the file gives one name) and listens on a local
// socket beside it; a second start on the same file finds the socket, asks
// the first copy to show its window and ends, so that two copies never
// overwrite each other's saves. The lock is a kernel file lock, which goes
// with its process, so a copy that crashed (leaving its socket file behind)
// does not keep the next one from starting. A copy that ends removes its
// lock file, so that they do not pile up.
//
// Lock and socket live in a directory of the user's own: the runtime
// directory (XDG_RUNTIME_DIR) when it is there and the user's, else a
// directory zorkan-<uid> in the temporary directory, made 0700. Either is
// checked to be a real directory owned by the user and closed to others;
// the lock file to be the user's regular file; and both ends of a
// connection check that the other end runs as the same user. Nothing
// another user leaves behind can then take the show request or keep the
// program from starting: at worst the start ends with a message saying
// what is in the way.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace zorkan {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    First,      // this copy owns the data file
    Forwarded,  // another copy owns it and was asked to show itself
    Failed,     // another copy holds the lock but does not answer
    Refused,    // no safe place for the lock; problem() says why
  };

  explicit SingleInstance(const QString& dataPath, QObject* parent = nullptr);
  ~SingleInstance() override;

  Claim claim();
  // Why the claim was refused, for the user.
  const QString& problem() const { return problem_; }

  // The lock file; the copy that holds it removes it when it ends.
  const QString& lockPath() const { return lockPath_; }

  // The socket's name for a data file: the same for every spelling of the
  // file's path, symbolic links included.
  static QString ServerNameFor(const QString& dataPath);
  // The data file's path with every symbolic link resolved; the file itself
  // need not exist yet.
  static QString CanonicalDataPath(const QString& dataPath);
  // The directory of the lock and the socket, made and checked; empty (with
  // `problem` set) when there is no safe one.
  static QString PrivateDirectory(QString* problem);

 signals:
  // A later start on the same file wants the window shown.
  void showRequested();

 private:
  bool tryLock();
  bool askRunningCopy();
  void listen();

  QString serverName_;
  QString directory_;
  QString socketPath_;
  QString lockPath_;
  QString problem_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace zorkan
