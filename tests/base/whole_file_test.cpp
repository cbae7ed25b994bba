// Reading a data file whole: only regular files, judged by their first bytes
// before the rest is read, and held once.
#include "base/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "build_kind.h"

namespace ds {
namespace {

using testing::kSanitized;
using testing::kSlowdown;

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zk_whole_file_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Write(const char* name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return path;
  }

  std::string dir_;
};

bool StartsWithLessThan(const uint8_t* data, size_t size) { return size > 0 && data[0] == '<'; }

long PeakKilobytes() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A pipe without a writer once held the reader forever, and /dev/zero made it
// grow until memory ran out: what is not a regular file is refused at once.
TEST_F(WholeFile, RefusesWhatIsNotARegularFile) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir_}) {
    ByteArray bytes{1, 2, 3};
    int error = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadWholeFile(path, &bytes, &error)) << path;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0 * kSlowdown) << path;
    EXPECT_EQ(error, kNotARegularFile) << path;
    EXPECT_EQ(FileErrorText(error), "not a regular file");
    EXPECT_TRUE(bytes.empty()) << path;
  }
}

// A 2 GB sparse file took 2.1 GB and 10 s before the load refused it; its
// first bytes now decide, and nothing more is read.
TEST_F(WholeFile, FirstBytesDecideBeforeTheRestIsRead) {
  const std::string sparse = dir_ + "/sparse";
  const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
  ::close(fd);
  const long peakBefore = PeakKilobytes();
  const auto start = std::chrono::steady_clock::now();
  ByteArray bytes;
  int error = 0;
  EXPECT_FALSE(ReadWholeFile(sparse, &bytes, &error, StartsWithLessThan));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0 * kSlowdown);
  EXPECT_EQ(error, kNotADataPacket);
  if (!kSanitized) {
    EXPECT_LT(PeakKilobytes() - peakBefore, 64 * 1024);
  }

  // A file that passes is read whole, once: its bytes as they are.
  std::string text = "<";
  for (int i = 0; i < 5000; ++i) text += std::to_string(i);
  ASSERT_TRUE(ReadWholeFile(Write("text", text), &bytes, &error, StartsWithLessThan)) << error;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
  EXPECT_EQ(bytes.capacity(), bytes.size());
  ASSERT_TRUE(ReadWholeFile(Write("empty", ""), &bytes, &error, StartsWithLessThan)) << error;
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(ReadWholeFile(dir_ + "/missing", &bytes, &error));
  EXPECT_EQ(error, ENOENT);
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Root adding an entry to another user's 0600 book made it root's, and its
// owner could no longer read it. The new file takes the old one's owner,
// group and mode before the rename.
TEST_F(WholeFile, AReplacedFileKeepsOwnerGroupAndMode) {
  const std::string path = Write("book.cds", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const bool privileged = ::geteuid() == 0;
  if (privileged) {
    ASSERT_EQ(::chown(path.c_str(), 12345, 23456), 0);
  }
  const struct stat before = StatOf(path);
  int error = 0;
  ASSERT_TRUE(ReplaceWholeFile(path, ByteArray{'n', 'e', 'w'}, &error)) << FileErrorText(error);
  const struct stat after = StatOf(path);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written over
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// An unprivileged user who may write another user's file cannot give the
// new file to that user: the save is refused and the old file stays, and
// no temporary file is left.
TEST_F(WholeFile, AFileThatCannotKeepItsOwnerIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const std::string path = Write("shared.cds", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int error = 0;
    const bool replaced = ReplaceWholeFile(path, ByteArray{'n', 'e', 'w'}, &error);
    ::_exit(!replaced && error == kOwnerNotKept ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ByteArray bytes;
  int error = 0;
  ASSERT_TRUE(ReadWholeFile(path, &bytes, &error));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
  EXPECT_EQ(StatOf(path).st_uid, 0u);
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_ + "' | grep -v '^shared.cds$')\"").c_str()), 0);
}

// A save killed half-way (137 MB each in one test) left its temporary file
// for good. The next write removes such files: its own, named as the saves
// of this file name theirs, not a save's in progress (which holds its lock,
// or wrote a moment ago).
TEST_F(WholeFile, StaleTemporaryFilesOfASaveAreRemoved) {
  const std::string path = Write("numera.cds", "book");
  const std::string stale = Write(".numera.cds.a1B2c3", "half");
  const std::string fresh = Write(".numera.cds.Zz9yX8", "writing");
  const std::string held = Write(".numera.cds.HeLd00", "writing");
  const std::string other = Write(".other.cds.a1B2c3", "not ours");
  const std::string longer = Write(".numera.cds.a1B2c3d", "not ours");
  const struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const std::string& file : {stale, held, other, longer}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  }
  const int writing = ::open(held.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(writing, LOCK_EX), 0);
  ASSERT_EQ(::symlink(path.c_str(), (dir_ + "/.numera.cds.LiNk00").c_str()), 0);
  EXPECT_EQ(RemoveStaleTemporaryFiles(path), 1);
  EXPECT_NE(::access(stale.c_str(), F_OK), 0);
  for (const std::string& kept : {path, fresh, held, other, longer, dir_ + "/.numera.cds.LiNk00"}) {
    EXPECT_EQ(::access(kept.c_str(), F_OK), 0) << kept;
  }
  ::close(writing);
}

}  // namespace
}  // namespace ds
