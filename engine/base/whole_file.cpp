#include "base/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "base/allocation_failure.h"

namespace ds {

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string FileErrorText(int error) {
  switch (error) {
    case kNotARegularFile:
      return "not a regular file";
    case kNotADataPacket:
      return "not a data packet";
    case kChangedWhileRead:
      return "the file changed while it was read";
    case kOwnerNotKept:
      return "the new file could not keep the owner and group of the old one";
    case kLockTimedOut:
      return "another program kept writing it";
    default:
      return std::strerror(error);
  }
}

namespace {

// Reads up to `size` bytes at `data`; fewer only at the end of the file.
bool ReadUpTo(int fd, uint8_t* data, size_t size, size_t* got, int* reason) {
  *got = 0;
  while (*got < size) {
    const ssize_t n = ::read(fd, data + *got, size - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = errno;
      return false;
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

int ReadOpenFile(int fd, ByteArray* bytes, FirstBytesCheck check) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return kNotARegularFile;
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) >= SIZE_MAX / 2) return EFBIG;
  const size_t size = static_cast<size_t>(info.st_size);
  bytes->clear();
  if (size == 0) {
    uint8_t probe;
    size_t got = 0;
    int reason = 0;
    if (!ReadUpTo(fd, &probe, 1, &got, &reason)) return reason;
    return got == 0 ? 0 : kChangedWhileRead;
  }
  // The first bytes decide whether the rest is worth reading.
  uint8_t first[kFirstBytes];
  const size_t head = std::min(size, kFirstBytes);
  size_t got = 0;
  int reason = 0;
  if (!ReadUpTo(fd, first, head, &got, &reason)) return reason;
  if (got < head) return kChangedWhileRead;
  if (check != nullptr && !check(first, head)) return kNotADataPacket;
  const DSResult allocated = NoMemoryOnAllocationFailure([&] {
    bytes->resize(size);
    return DS_OK;
  });
  if (allocated != DS_OK) return ENOMEM;
  std::memcpy(bytes->data(), first, head);
  if (!ReadUpTo(fd, bytes->data() + head, size - head, &got, &reason)) return reason;
  if (got < size - head) return kChangedWhileRead;
  uint8_t more;
  if (!ReadUpTo(fd, &more, 1, &got, &reason)) return reason;
  return got == 0 ? 0 : kChangedWhileRead;
}

}  // namespace

bool ReadWholeFile(const std::string& path, ByteArray* bytes, int* error, FirstBytesCheck check) {
  // Opened without waiting, so that a pipe without a writer cannot hold the
  // caller up; it is refused once it is seen not to be a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  const int reason = ReadOpenFile(fd, bytes, check);
  ::close(fd);
  if (reason != 0) {
    ByteArray().swap(*bytes);
    *error = reason;
    return false;
  }
  return true;
}

std::string ResolvedPath(const std::string& path) {
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char* target = ::realpath(path.c_str(), nullptr);
  if (target == nullptr) return path;
  std::string resolved = target;
  std::free(target);
  return resolved;
}

namespace {

// The name of the temporary files beside `path`: "." + name + "." and six
// characters.
std::string TemporaryPrefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return "." + base + ".";
}

// Gives the temporary file `fd` the owner and group of the file it replaces.
bool KeepOwnerAndGroup(int fd, const struct stat& old, int* reason) {
  struct stat created;
  if (::fstat(fd, &created) != 0) {
    *reason = errno;
    return false;
  }
  if (created.st_uid == old.st_uid && created.st_gid == old.st_gid) return true;
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return true;
  // Unprivileged: the owner cannot change, the group only to one of the
  // caller's own.
  if (created.st_uid != old.st_uid) {
    *reason = kOwnerNotKept;
    return false;
  }
  if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) return true;
  const mode_t groupBits = (old.st_mode >> 3) & 07, otherBits = old.st_mode & 07;
  if ((groupBits & ~otherBits) == 0) return true;  // the group had nothing of its own to lose
  *reason = kOwnerNotKept;
  return false;
}

}  // namespace

int RemoveStaleTemporaryFiles(const std::string& givenPath) {
  const std::string path = ResolvedPath(givenPath);
  const std::string directory = DirectoryOf(path);
  const std::string prefix = TemporaryPrefix(path);
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return 0;
  const time_t now = ::time(nullptr);
  int removed = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    const std::string_view suffix = name.substr(prefix.size());
    if (!std::all_of(suffix.begin(), suffix.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
      continue;
    }
    struct stat info;
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || now - info.st_mtime < kStaleAfterSeconds) continue;
    // A save in progress holds the lock of its temporary file.
    const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    const bool abandoned = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (abandoned && ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

bool ReplaceWholeFile(const std::string& givenPath, const ByteArray& bytes, int* error, AtLink atLink) {
  const std::string path = atLink == AtLink::WriteTarget ? ResolvedPath(givenPath) : givenPath;
  // What stands at `path` now: a regular file is replaced keeping its mode
  // and owner, a link (when not followed) or nothing by a new file; anything
  // else is no file of ours to replace.
  struct stat existing;
  bool replacing = ::lstat(path.c_str(), &existing) == 0;
  if (replacing && S_ISLNK(existing.st_mode)) {
    // Left unresolved by WriteTarget only when it leads nowhere: the link
    // is replaced then, as with AtLink::Replace.
    replacing = false;
  } else if (replacing && !S_ISREG(existing.st_mode)) {
    *error = S_ISDIR(existing.st_mode) ? EISDIR : kNotARegularFile;
    return false;
  }
  // A file the user may not write is not replaced behind their back, though
  // the directory would allow the rename.
  if (replacing && ::access(path.c_str(), W_OK) != 0) {
    *error = errno;
    return false;
  }
  // The temporary file sits beside `path` so that the rename stays within one
  // file system, where it is atomic.
  const std::string directory = DirectoryOf(path);
  const size_t slash = path.rfind('/');
  const std::string pattern =
      (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + TemporaryPrefix(path) + "XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');

  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  // Held while the file is written, so that RemoveStaleTemporaryFiles
  // leaves it alone; the system drops it when the process dies.
  ::flock(fd, LOCK_EX | LOCK_NB);
  const mode_t mode = replacing ? existing.st_mode & 07777 : NewFileMode();
  int reason = 0;
  // Owner and group first: a change of owner clears the set-id bits.
  bool ok = !replacing || KeepOwnerAndGroup(fd, existing, &reason);
  if (ok) {
    ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    reason = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  if (ok && ::rename(temp.data(), path.c_str()) != 0) {
    ok = false;
    reason = errno;
  }
  if (!ok) {
    ::unlink(temp.data());
    *error = reason;
    return false;
  }
  // The rename survives a power cut only once the directory is on disk too.
  // The new file is in place either way, so a failure here is not reported.
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace ds
