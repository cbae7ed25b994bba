#include "base/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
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

bool ReadWholeFile(const std::string& path, ByteArray* bytes, int* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  // Read straight into an array of the file's size; a file that grows
  // meanwhile is read on to its end.
  struct stat info;
  size_t size = 0;
  int reason = 0;
  if (!AllocationSucceeded([&] {
        bytes->clear();
        if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes->resize(static_cast<size_t>(info.st_size) + 1);
        for (;;) {
          if (size == bytes->size()) bytes->resize(size + (size_t{1} << 16));
          const ssize_t got = ::read(fd, bytes->data() + size, bytes->size() - size);
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) {
            reason = errno;
            break;
          }
          if (got == 0) break;
          size += static_cast<size_t>(got);
        }
      })) {
    reason = ENOMEM;
  }
  ::close(fd);
  if (reason != 0) {
    bytes->clear();
    *error = reason;
    return false;
  }
  bytes->resize(size);
  return true;
}

namespace {

// A data file reached through a symbolic link is replaced where the link
// points, so that the link stays a link.
std::string ResolvedPath(const std::string& path) {
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char* target = ::realpath(path.c_str(), nullptr);
  if (target == nullptr) return path;
  std::string resolved = target;
  std::free(target);
  return resolved;
}

}  // namespace

bool ReplaceWholeFile(const std::string& givenPath, const ByteArray& bytes, int* error) {
  const std::string path = ResolvedPath(givenPath);
  // A file the user may not write is not replaced behind their back, though
  // the directory would allow the rename.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
    *error = errno;
    return false;
  }
  // The temporary file sits beside `path` so that the rename stays within one
  // file system, where it is atomic.
  const std::string directory = DirectoryOf(path);
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string pattern = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." + base + ".XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');

  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  struct stat existing;
  const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : NewFileMode();
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  int reason = errno;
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
