// The lock every program takes around writing a data file: reading it,
// merging its own changes into what it read, and replacing it. Two programs
// that hold it in turn never replace a file the other wrote without having
// read it, so no change of either is lost.
//
// The lock is a kernel file lock (flock) on a small file beside the data
// file, "." + name + ".lock", which the system releases when its process
// ends, however it ends: a writer killed half-way leaves no stale lock. The
// holder removes the file before it lets go, and a writer that got the lock
// of a file that is no longer there tries again on a new one, so the lock
// file shows only while somebody writes.
//
// A data file reached through a symbolic link is locked where the link
// points, as ReplaceWholeFile writes it there.
#pragma once

#include <functional>
#include <string>

#include "base/whole_file.h"

namespace ds {

// How long a writer waits for the lock, and what it says meanwhile.
struct LockWaiting {
  int patienceMs = 1000;  // quiet waiting, before `waiting` is called
  int limitMs = 30000;    // then the writer gives up with kLockTimedOut
  // Called once when the lock is still taken after `patienceMs`, so that
  // the writer can say that it waits and for what.
  std::function<void()> waiting;
};

class WriteLock {
 public:
  WriteLock() = default;
  // Releases the lock.
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  // Takes the lock of the data file at `path`, waiting for another holder
  // as `waiting` says, and then removes what saves of the file that were
  // killed half-way left beside it (RemoveStaleTemporaryFiles). False with *error set (an errno value, or
  // kLockTimedOut; see FileErrorText) when it cannot be had; nothing is held then.
  bool Lock(const std::string& path, const LockWaiting& waiting, int* error);
  void Unlock();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string lockPath_;
};

// The lock file of the data file at `path`.
std::string LockFilePath(const std::string& path);

}  // namespace ds
