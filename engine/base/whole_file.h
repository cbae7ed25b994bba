// Reading a file whole and replacing it whole, so that a crash or a full
// disk in the middle of a save never leaves it missing, empty or cut short.
// Used by the phone book for its data file and by cdstool for its output.
// Failures come back as the system's error number (errno).
#pragma once

#include <string>

#include "base/byte_array.h"

namespace ds {

// Reads every byte of the file at `path` into *bytes. A missing file gives
// false with ENOENT.
bool ReadWholeFile(const std::string& path, ByteArray* bytes, int* error);

// Makes `path` hold `bytes`: they go to a new temporary file in the same
// directory, which is flushed to disk and then renamed over `path`; the
// directory is flushed after the rename. On failure the temporary file is
// removed and `path` keeps its old content. A replaced file keeps its
// permissions; a new one gets 0666 less the umask.
bool ReplaceWholeFile(const std::string& path, const ByteArray& bytes, int* error);

}  // namespace ds
