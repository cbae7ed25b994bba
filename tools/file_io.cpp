/*
 * Wraps the base whole-file functions, which answer with an integer reason, so that callers get a
 * bool and one message naming the path.
 */
#include "tools/file_io.h"

#include "base/result_codes.h"
#include "base/whole_file.h"
#include "packet/packet_reader.h"

namespace ds {

namespace {

std::string Failure(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + FileErrorText(error);
}

}  // namespace

bool ReadWholeFile(const std::string& path, ByteArray* bytes, std::string* error) {
  int reason = 0;
  // The int reason picks the four-argument overload in base, so this is not a call to itself.
  if (ReadWholeFile(path, bytes, &reason, MayBeDataPacket)) return true;
  // What the engine would say of such a packet.
  if (reason == kNotADataPacket) {
    *error = path + ": " + MessageForCode(ResultCode(ERR_PACKET_MISMATCH));
    return false;
  }
  *error = Failure("cannot read", path, reason);
  return false;
}

bool ReplaceFile(const std::string& path, const ByteArray& bytes, std::string* error) {
  int reason = 0;
  // *error is written on failure alone; success leaves it untouched.
  if (ReplaceWholeFile(path, bytes, &reason)) return true;
  *error = Failure("cannot write", path, reason);
  return false;
}

}  // namespace ds
