// Reading a file whole and replacing it whole, so that a crash or a full
// disk in the middle of a save never leaves it missing, empty or cut short.
// Used by the phone book for its data file and by cdstool for its output.
// Failures come back as the system's error number (errno).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/byte_array.h"

namespace ds {

// Errors of ReadWholeFile beyond the system's own (errno values are above 0).
inline constexpr int kNotARegularFile = -1;  // a directory, device, pipe or socket
inline constexpr int kNotADataPacket = -2;   // the first bytes failed the caller's check
inline constexpr int kChangedWhileRead = -3;
inline constexpr int kOwnerNotKept = -4;  // the new file could not keep the old one's owner or group
inline constexpr int kLockTimedOut = -5;  // another program held the file's WriteLock too long

// A text for an error of these functions: the system's reason or one of the
// above.
std::string FileErrorText(int error);

// Whether a file whose first `size` bytes are `data` (all of them when the
// file is shorter than kFirstBytes, never none) may hold what the caller
// wants; the rest is read only when it may.
inline constexpr size_t kFirstBytes = 4096;
using FirstBytesCheck = bool (*)(const uint8_t* data, size_t size);

// Reads every byte of the file at `path` into *bytes, holding them once: the
// array is made as large as the file is, and a file that grows or shrinks
// while it is read is refused (kChangedWhileRead). Only a regular file is
// read: anything else (kNotARegularFile) is refused before a byte is read,
// and neither a pipe without a writer nor a device can hold the reader up.
// With `check`, a file whose first bytes it refuses gives kNotADataPacket.
// A missing file gives false with ENOENT; an empty file gives no bytes.
bool ReadWholeFile(const std::string& path, ByteArray* bytes, int* error, FirstBytesCheck check = nullptr);

// What ReplaceWholeFile does with a symbolic link at `path`.
enum class AtLink {
  WriteTarget,  // a data file kept behind a link: the link stays, its file is replaced
  Replace,      // an output file: the link itself is replaced, its target untouched
};

// Makes `path` hold `bytes`: they go to a new temporary file in the same
// directory, which is flushed to disk and then renamed over `path`; the
// directory is flushed after the rename. On failure the temporary file is
// removed and `path` keeps its old content. Only a regular file (or a link,
// or nothing) is replaced: a directory at `path` gives EISDIR, a device,
// pipe or socket kNotARegularFile. A new file gets 0666 less the umask. A replaced
// file keeps its mode, owner and group: the temporary file takes them
// before the rename. Where the system does not let the caller give a file
// to another user (only a privileged user may), the rename is done only
// when it loses nothing: the caller owns the old file, and a group the
// caller cannot keep granted no more than everyone has. Otherwise the save
// is refused (kOwnerNotKept) and the old file stays as it was.
bool ReplaceWholeFile(const std::string& path, const ByteArray& bytes, int* error, AtLink atLink = AtLink::WriteTarget);

// The path a save of `path` writes: the file a symbolic link at `path`
// leads to, else `path` itself.
std::string ResolvedPath(const std::string& path);

// Removes what saves of `path` that were killed half-way left behind: the
// temporary files ReplaceWholeFile makes beside it (named "." + name + "."
// and six letters or digits), when they are regular files of the caller's
// own, no living save holds their lock, and they are older than
// kStaleAfterSeconds (a save of a program that takes no such lock finishes
// well within that). WriteLock::Lock calls it once it holds the lock. Gives the number
// of files removed.
inline constexpr int kStaleAfterSeconds = 5;
int RemoveStaleTemporaryFiles(const std::string& path);

}  // namespace ds
