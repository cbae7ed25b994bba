// Whole-file reading and writing for cdstool. Failures come back as a text
// that names the file and the system's reason.
#pragma once

#include <string>

#include "base/byte_array.h"

namespace ds {

// Reads the whole file at `path` into *bytes: a regular file whose first
// bytes may begin a data packet, else nothing is read past them.
bool ReadWholeFile(const std::string& path, ByteArray* bytes, std::string* error);

// Replaces the file at `path` with `bytes` so that `path` holds either its old
// content or the whole new one, never a part: the bytes go to a temporary file
// in the same directory, which is flushed to disk and then renamed over
// `path`. On any failure the temporary file is removed and `path` is left as
// it was. A new file gets the usual permissions (0666 less the umask), a
// replaced one keeps its own.
bool ReplaceFile(const std::string& path, const ByteArray& bytes, std::string* error);

}  // namespace ds
