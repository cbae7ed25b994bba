/*
 * Puts the results of the file, lock and error-text calls into words for the commands. The file
 * and lock wrappers take a numeric reason from the call beneath them and, only on failure, turn it
 * into a text in *error, which a command can pass to Fail. A command that changes a file takes the
 * lock before it reads, so that its replacement rests on current content.
 */
#include "tools/tool_support.h"

#include <cstdio>
#include <cstring>

#include "base/result_codes.h"
#include "dataset/ids_base.h"
#include "packet/packet_reader.h"

namespace ds {

int Fail(const std::string& text) {
  std::fprintf(stderr, "cdstool: %s\n", text.c_str());
  return 1;
}

std::string MessageFor(DSResult code, IDSBase* dataset) {
  char text[kErrorTextSize] = {};
  const DSResult found = dataset != nullptr ? dataset->GetErrorText(code, text) : CopyErrorText(code, text);
  // A lookup that fails or leaves the zeroed buffer empty falls back to the number, padded to four
  // hex digits: 0x2A prints as 0x002A.
  if (found != DS_OK || text[0] == '\0') std::snprintf(text, sizeof text, "error 0x%04X", ResultCode(code));
  return text;
}

namespace {

std::string Failure(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + FileErrorText(error);
}

}  // namespace

bool ReadWholeFile(const std::string& path, ByteArray* bytes, std::string* error) {
  int reason = 0;
  if (ReadWholeFile(path, bytes, &reason, MayBeDataPacket)) return true;
  // What the engine would say of such a packet.
  if (reason == kNotADataPacket) {
    *error = path + ": " + MessageForCode(ResultCode(ERR_PACKET_MISMATCH));
    return false;
  }
  *error = Failure("cannot read", path, reason);
  return false;
}

bool ReplaceFile(const std::string& path, const ByteArray& bytes, std::string* error, AtLink atLink) {
  int reason = 0;
  if (ReplaceWholeFile(path, bytes, &reason, atLink)) return true;
  *error = Failure("cannot write", path, reason);
  return false;
}

bool LockForWriting(const std::string& path, WriteLock* lock, std::string* error) {
  LockWaiting waiting;
  // The callback captures waiting by reference, so it reads limitMs when called, and waiting must
  // outlive the Lock call. The division drops part seconds: 2500 ms shows as 2.
  waiting.waiting = [&] {
    std::fprintf(stderr, "cdstool: waiting while another program writes %s (at most %d s)\n", path.c_str(),
                 waiting.limitMs / 1000);
  };
  int reason = 0;
  if (!lock->Lock(path, waiting, &reason)) {
    *error = reason == kLockTimedOut ? path + ": another program kept writing it; gave up after " +
                                           std::to_string(waiting.limitMs / 1000) + " s"
                                     : Failure("cannot write", path, reason);
    return false;
  }
  return true;
}

}  // namespace ds
