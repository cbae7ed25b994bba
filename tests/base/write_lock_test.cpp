// The lock writers of a data file take: one holder at a time, a waiter told
// and given up on as it asks, no lock file left, and no stale lock after a
// holder dies.
#include "base/write_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace ds {
namespace {

class WriteLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zk_write_lock_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/numera.cds";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  bool LockFileThere() const { return ::access(LockFilePath(path_).c_str(), F_OK) == 0; }

  std::string dir_;
  std::string path_;
};

TEST_F(WriteLockTest, OneHolderAtATimeAndAWaiterIsToldThenGivenUp) {
  EXPECT_EQ(LockFilePath(path_), dir_ + "/.numera.cds.lock");
  WriteLock first;
  int error = 0;
  ASSERT_TRUE(first.Lock(path_, {}, &error)) << FileErrorText(error);
  EXPECT_TRUE(LockFileThere());

  int told = 0;
  WriteLock second;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second.Lock(path_, {.patienceMs = 50, .limitMs = 300, .waiting = [&] { ++told; }}, &error));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(error, kLockTimedOut);
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(second.held());

  // Let go while the second waits: it gets the lock, on a file of its own.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first.Unlock();
  });
  EXPECT_TRUE(second.Lock(path_, {.patienceMs = 1000, .limitMs = 5000, .waiting = {}}, &error)) << FileErrorText(error);
  release.join();
  EXPECT_TRUE(LockFileThere());
  second.Unlock();
  EXPECT_FALSE(LockFileThere()) << "the lock file shows only while somebody writes";
}

// A holder killed with its lock leaves the file, but not the lock.
TEST_F(WriteLockTest, AHolderThatDiesLeavesNoLock) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    WriteLock lock;
    int error = 0;
    const char held = lock.Lock(path_, {}, &error) ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(LockFileThere());
  WriteLock lock;
  int error = 0;
  EXPECT_TRUE(lock.Lock(path_, {.patienceMs = 0, .limitMs = 0, .waiting = {}}, &error)) << FileErrorText(error);
  ::close(ready[0]);
  ::close(ready[1]);
}

// The lock file is never reached through a link, nor anything but a file.
TEST_F(WriteLockTest, RefusesALinkOrAFolderInPlaceOfTheLockFile) {
  ASSERT_EQ(::symlink((dir_ + "/elsewhere").c_str(), LockFilePath(path_).c_str()), 0);
  WriteLock lock;
  int error = 0;
  EXPECT_FALSE(lock.Lock(path_, {}, &error));
  EXPECT_EQ(error, kNotARegularFile);
  EXPECT_NE(::access((dir_ + "/elsewhere").c_str(), F_OK), 0) << "nothing made where the link leads";
  ASSERT_EQ(::unlink(LockFilePath(path_).c_str()), 0);
  ASSERT_EQ(::mkdir(LockFilePath(path_).c_str(), 0700), 0);
  EXPECT_FALSE(lock.Lock(path_, {}, &error));
}

}  // namespace
}  // namespace ds
