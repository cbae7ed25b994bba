// Helpers of the XML packet tests: documents as strings and the check that
// xmllint takes a document as well-formed.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/byte_array.h"

namespace ds::testing {

inline std::string AsText(const ByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline ByteArray AsBytes(const std::string& text) { return ByteArray(text.begin(), text.end()); }

// xmllint --noout accepts the document.
inline ::testing::AssertionResult WellFormed(const std::string& document) {
  // The array must be writable, because mkstemp replaces the six X's with the name it picks, and
  // that name then goes to xmllint and to unlink.
  char path[] = "/tmp/zk_xml_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return ::testing::AssertionFailure() << "no temporary file";
  // A short write is only remembered here, so the descriptor is still closed and the file still
  // removed; it turns the result into a failure after xmllint has run.
  const bool written = write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size());
  close(fd);
  // popen captures standard output alone, so the error stream is merged into it. Even a warning
  // with exit status zero then fails the check.
  const std::string command = std::string("xmllint --noout ") + path + " 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    unlink(path);
    if (written && status == 0 && output.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xmllint: " << output << "\n" << document.substr(0, 2000);
  }
  unlink(path);
  return ::testing::AssertionFailure() << "xmllint did not run";
}

}  // namespace ds::testing
