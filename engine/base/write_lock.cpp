#include "base/write_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace ds {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Opens (making it when missing) the lock file, never through a link and
// never anything but a regular file. A lock file another user made and
// kept to themselves is locked through a read-only descriptor: flock needs
// no more.
int OpenLockFile(const std::string& path, int* error) {
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0666);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | kFlags);
  if (fd < 0) {
    *error = errno == ELOOP ? kNotARegularFile : errno;
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = kNotARegularFile;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string LockFilePath(const std::string& givenPath) {
  const std::string path = ResolvedPath(givenPath);
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, nameStart) + "." + path.substr(nameStart) + ".lock";
}

WriteLock::~WriteLock() { Unlock(); }

void WriteLock::Unlock() {
  if (fd_ < 0) return;
  // Removed while still held: a writer that waits on this file then finds
  // it gone and locks a new one.
  ::unlink(lockPath_.c_str());
  ::close(fd_);  // releases the lock
  fd_ = -1;
}

bool WriteLock::Lock(const std::string& path, const LockWaiting& waiting, int* error) {
  Unlock();
  lockPath_ = LockFilePath(path);
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    const int fd = OpenLockFile(lockPath_, error);
    if (fd < 0) return false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        *error = errno;
        ::close(fd);
        return false;
      }
      const auto waited = std::chrono::steady_clock::now() - start;
      if (waited >= std::chrono::milliseconds(waiting.limitMs)) {
        *error = kLockTimedOut;
        ::close(fd);
        return false;
      }
      if (!told && waited >= std::chrono::milliseconds(waiting.patienceMs)) {
        told = true;
        if (waiting.waiting) waiting.waiting();
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    // The lock counts only on the file that is at the lock's path now: the
    // one locked may have been removed by the holder before.
    struct stat locked, atPath;
    if (::fstat(fd, &locked) == 0 && ::lstat(lockPath_.c_str(), &atPath) == 0 && locked.st_dev == atPath.st_dev &&
        locked.st_ino == atPath.st_ino) {
      fd_ = fd;
      // No other save of the file runs now: what killed ones left can go.
      RemoveStaleTemporaryFiles(path);
      return true;
    }
    ::close(fd);
  }
}

}  // namespace ds
