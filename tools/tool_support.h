// The calls cdstool's commands share: whole-file reading and writing, whose
// failures come back as a text that names the file and the system's reason,
// and the reporting of a failure on stderr.
#pragma once

#include <string>

#include "base/byte_array.h"
#include "base/result_codes.h"
#include "base/whole_file.h"
#include "base/write_lock.h"

namespace ds {

class IDSBase;

// Prints "cdstool: `text`" on stderr and gives the exit status of a failed
// command, 1.
int Fail(const std::string& text);

// The engine's message for `code`: the dataset's own when one is given, else
// the engine's, else "error 0x…" with the code's number.
std::string MessageFor(DSResult code, IDSBase* dataset);

// Reads the whole file at `path` into *bytes: a regular file whose first
// bytes may begin a data packet, else nothing is read past them.
bool ReadWholeFile(const std::string& path, ByteArray* bytes, std::string* error);

// Replaces the file at `path` with `bytes` so that `path` holds either its old
// content or the whole new one, never a part: the bytes go to a temporary file
// in the same directory, which is flushed to disk and then renamed over
// `path`. On any failure the temporary file is removed and `path` is left as
// it was. A new file gets the usual permissions (0666 less the umask), a
// replaced one keeps its own.
bool ReplaceFile(const std::string& path, const ByteArray& bytes, std::string* error,
                 AtLink atLink = AtLink::WriteTarget);

// Takes the write lock of the data file at `path` for a command that reads,
// changes and replaces it (see base/write_lock.h), which also clears away
// what killed saves of it left. A wait that goes on is told on stderr; one past
// the limit fails with a text naming it.
bool LockForWriting(const std::string& path, WriteLock* lock, std::string* error);

}  // namespace ds
