// Running cdstool as a program from a test: its exit code and what it wrote.
// CDSTOOL_PATH, the built program, comes from the test target.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/byte_array.h"

namespace ds::testing {

struct ToolRun {
  int exitCode = -1;  // -1: ended by a signal
  std::string out;
  std::string err;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// This test's own folder, made at the first use of TempPath in the test and
// removed with everything in it when the test ends, passed or failed: a
// listener that the first use installs sees to that.
class TestFolders : public ::testing::EmptyTestEventListener {
 public:
  static const std::string& Current() {
    static TestFolders* folders = [] {
      auto* listener = new TestFolders;
      ::testing::UnitTest::GetInstance()->listeners().Append(listener);  // the listeners own it
      return listener;
    }();
    if (folders->path_.empty()) {
      const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
      std::string pattern = ::testing::TempDir() + "cdstool_" + test->test_suite_name() + "_" + test->name() + "_XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      folders->path_ = pattern;
    }
    return folders->path_;
  }

 private:
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }
  std::string path_;
};

// The path of this test's file `name`, in the test's own folder.
inline std::string TempPath(const std::string& name) { return TestFolders::Current() + "/" + name; }

// Writes `bytes` to this test's file `name` and gives its path.
inline std::string WritePacketFile(const std::string& name, const ByteArray& bytes) {
  const std::string path = TempPath(name);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Runs cdstool with `arguments`, each already quoted for the shell.
inline ToolRun RunTool(const std::string& arguments) {
  const std::string out = TempPath("stdout"), err = TempPath("stderr");
  const std::string command = std::string(CDSTOOL_PATH) + " " + arguments + " >" + out + " 2>" + err;
  const int status = std::system(command.c_str());
  ToolRun run;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = ReadText(out);
  run.err = ReadText(err);
  return run;
}

}  // namespace ds::testing
