/*
 * Reads, replaces and locks the one file behind a book, and judges by stat() alone whether another
 * program has touched it. The state shared by the methods is identity_: readToOpen() and write()
 * set it, changedOnDisk() compares it with a fresh look, and moveTo() and moveBack() switch it
 * together with the path. To take in another program's change the order is lock(), readChanged(),
 * then noteRead() with the identity that readChanged() handed out.
 */
#include "book_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/result_codes.h"
#include "base/whole_file.h"
#include "packet/packet_reader.h"
#include "contacts/book_schema.h"
#include "ui_texts.h"

namespace zorkan {

FileIdentity IdentityOf(const QString& path) {
  FileIdentity identity;
  struct stat info;
  // Any failure of stat(), not only a missing file, gives the default identity with `exists`
  // false.
  if (::stat(LocalPath(path).c_str(), &info) != 0) return identity;
  identity.exists = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  // The cast comes first so that the product is formed in 64 bits: 2 s and 5 ns give 2000000005.
  identity.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return identity;
}

bool BookFile::holdsXml() const { return NamesXmlFile(LocalPath(path_)); }

Status BookFile::readToOpen(ds::ByteArray* packet) {
  identity_ = IdentityOf(path_);
  int error = 0;
  if (ds::ReadWholeFile(LocalPath(path_), packet, &error, ds::MayBeDataPacket)) return Status::Ok();
  packet->clear();
  if (error == ds::kNotADataPacket) return EngineFailure(nullptr, ds::ERR_PACKET_MISMATCH);
  // Reading a directory fails too; asking here gives that case its own message.
  struct stat info;
  if (::stat(LocalPath(path_).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return Status::Failure(texts::isADirectory().arg(path_));
  }
  // Only ENOENT passes as an empty book, with the packet already cleared above.
  if (error != ENOENT) return Status::Failure(texts::cannotReadFile().arg(path_, SystemReason(error)));
  return Status::Ok();
}

Status BookFile::readChanged(ds::ByteArray* packet, FileIdentity* identity) {
  *identity = IdentityOf(path_);
  int error = 0;
  if (!ds::ReadWholeFile(LocalPath(path_), packet, &error)) {
    return Status::Failure(texts::cannotReadChangedFile().arg(path_, SystemReason(error)));
  }
  return Status::Ok();
}

bool BookFile::changedOnDisk() const {
  const FileIdentity onDisk = IdentityOf(path_);
  // A file that was missing at the last look and has appeared since counts as changed.
  return onDisk.exists && onDisk != identity_;
}

bool BookFile::hasData() const {
  const FileIdentity onDisk = IdentityOf(path_);
  return onDisk.exists && onDisk.size > 0;
}

Status BookFile::lock(ds::WriteLock* lock, bool forSave) const {
  int error = 0;
  if (lock->Lock(LocalPath(path_), lockWaiting_, &error)) return Status::Ok();
  if (!forSave) return Status::Failure(texts::cannotReadChangedFile().arg(path_, SystemReason(error)));
  if (error == ds::kLockTimedOut) {
    return Status::Failure(texts::bookKeptBusy().arg(path_).arg(lockWaiting_.limitMs / 1000));
  }
  return Status::Failure(texts::cannotCreateFile().arg(path_, SystemReason(error)));
}

Status BookFile::write(const ds::ByteArray& packet) {
  int error = 0;
  if (!ds::ReplaceWholeFile(LocalPath(path_), packet, &error)) {
    return Status::Failure(texts::cannotCreateFile().arg(path_, SystemReason(error)));
  }
  // Taken after the replacement, so that changedOnDisk() does not report the book's own write.
  identity_ = IdentityOf(path_);
  return Status::Ok();
}

void BookFile::moveTo(const QString& path) {
  previousPath_ = path_;
  previousIdentity_ = identity_;
  path_ = path;
  // What already stands at the new path is noted as known, so it does not show as a change.
  identity_ = IdentityOf(path);
}

void BookFile::moveBack() {
  path_ = previousPath_;
  identity_ = previousIdentity_;
}

}  // namespace zorkan
