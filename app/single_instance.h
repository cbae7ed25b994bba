// SingleInstance: one running copy per data file. The first copy holds a
// lock named after the file's absolute path and listens on a local socket
// of the same name; a second start on the same file finds the socket, asks
// the first copy to show its window and ends, so that two copies never
// overwrite each other's saves. The lock is a kernel file lock, which goes
// with its process, so a copy that crashed (leaving its socket file behind)
// does not keep the next one from starting. A copy that ends removes its
// lock file, so that they do not pile up in the runtime directory.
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
  };

  explicit SingleInstance(const QString& dataPath, QObject* parent = nullptr);
  ~SingleInstance() override;

  Claim claim();

  // The lock file; the copy that holds it removes it when it ends.
  const QString& lockPath() const { return lockPath_; }

  // The socket's name for a data file: the same for every spelling of the
  // file's path.
  static QString ServerNameFor(const QString& dataPath);

 signals:
  // A later start on the same file wants the window shown.
  void showRequested();

 private:
  bool tryLock();
  bool askRunningCopy();
  void listen();

  QString serverName_;
  QString lockPath_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace zorkan
