// BookFile: the file a phone book lives in. It knows where the file is, what
// the file was when the book last read or wrote it (so that another
// program's change shows without reading it), and how every writer of a
// book takes the one write lock (base/write_lock.h) and replaces the file
// whole (base/whole_file.h), so that a failed write leaves it as it was.
// It reads and writes bytes only; what they hold is the book's concern.
//
// Thread safety: one thread.
#pragma once

#include <QString>

#include <cstdint>

#include "base/byte_array.h"
#include "base/write_lock.h"
#include "status.h"

namespace zorkan {

// What identifies the content of a file without reading it: a file replaced
// or rewritten by another program differs in one of these.
struct FileIdentity {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
FileIdentity IdentityOf(const QString& path);

class BookFile {
 public:
  explicit BookFile(QString path) : path_(std::move(path)) {}

  const QString& path() const { return path_; }
  // Whether the book is written as an XML packet (the name ends in ".xml").
  bool holdsXml() const;

  // Reads the whole file to open the book: a missing or empty file gives no
  // bytes (the empty book). What the file was is noted before the read, so
  // that a change slipping in between makes the next save read it again.
  Status readToOpen(ds::ByteArray* packet);
  // Reads the file another program changed, while the caller holds the
  // lock; what it was is noted once the caller has taken what it holds
  // (noteRead).
  Status readChanged(ds::ByteArray* packet, FileIdentity* identity);
  void noteRead(const FileIdentity& identity) { identity_ = identity; }

  // Whether another program changed the file since the book last read or
  // wrote it (a look at its identity, nothing read). A file that went away
  // holds nothing to keep, so that is no change.
  bool changedOnDisk() const;
  // Whether the file holds at least one byte.
  bool hasData() const;

  // Takes the book's write lock, waiting as setLockWaiting() says; the
  // failure is worded for a save (`forSave`) or for reading a changed file.
  Status lock(ds::WriteLock* lock, bool forSave) const;
  void setLockWaiting(ds::LockWaiting waiting) { lockWaiting_ = std::move(waiting); }
  // Replaces the file whole with `packet` and notes what it is now.
  // REQUIRES: the caller holds the lock.
  Status write(const ds::ByteArray& packet);

  // The book is written to `path` from now on; the other file's content is
  // no concern of the book (it is replaced at the next write). moveBack()
  // undoes the last moveTo() when that write failed.
  void moveTo(const QString& path);
  void moveBack();

 private:
  QString path_;
  FileIdentity identity_;  // as the book last read or wrote the file
  QString previousPath_;
  FileIdentity previousIdentity_;
  ds::LockWaiting lockWaiting_;
};

}  // namespace zorkan
