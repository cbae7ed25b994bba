// The phone book layer and its data file: first run, files it refuses,
// failed saves, and saves cut short by a killed process.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "book_fixture.h"
#include "contacts/initial_packet.h"
#include "cursor/class_factory.h"
#include "dataset/ids_base.h"

namespace zorkan::testing {
namespace {

QByteArray InitialBytes() {
  return QByteArray(reinterpret_cast<const char*>(kInitialPacket.data()), kInitialPacket.size());
}

using FileTest = BookTest;

TEST_F(FileTest, AMissingOrEmptyFileStartsAnEmptyBookAndCloseWritesTheEmptyPacket) {
  for (const bool emptyFileFirst : {false, true}) {
    QFile::remove(path);
    if (emptyFileFirst) WriteBytes(path, QByteArray());
    auto book = Open();
    EXPECT_EQ(book->rowCount(), 0);
    EXPECT_TRUE(book->close().ok());
    EXPECT_EQ(FileBytes(path), InitialBytes()) << "empty file first: " << emptyFileFirst;
    EXPECT_FALSE(book->isOpen());
  }
}

TEST_F(FileTest, CloseWritesOnlyWhenSomethingChanged) {
  {
    auto book = Open();
    Add(*book, {{"Anna", "1"}});
    ASSERT_TRUE(book->close().ok());
  }
  const QByteArray saved = FileBytes(path);
  WriteBytes(path + ".marker", "x");
  // A start that only reads leaves the very file in place: no rename.
  const auto before = QFileInfo(path).lastModified();
  auto book = Open();
  EXPECT_TRUE(book->close().ok());
  EXPECT_EQ(FileBytes(path), saved);
  EXPECT_EQ(QFileInfo(path).lastModified(), before);
}

// A file that is not a phone book packet ends the start with a message, and
// nothing is ever written to it, neither by close() nor by the destructor.
TEST_F(FileTest, AFileThatIsNotAPhoneBookIsRefusedAndLeftAsItWas) {
  QByteArray truncated = InitialBytes();
  truncated.chop(10);
  QByteArray noMetadata = InitialBytes();
  noMetadata[8] = 0;  // header flags say: no metadata
  struct Case {
    const char* what;
    QByteArray bytes;
    QString message;  // empty: any engine message
  } cases[] = {
      {"text", "Hello, this is not a packet at all.", "Mismatch in datapacket."},
      {"cut short", truncated, ""},
      {"no metadata", noMetadata, ""},
      {"one byte", QByteArray(1, '\x96'), ""},
  };
  for (const Case& c : cases) {
    WriteBytes(path, c.bytes);
    {
      PhoneBook book(path);
      const Status status = book.open();
      EXPECT_FALSE(status.ok()) << c.what;
      EXPECT_FALSE(status.message().isEmpty()) << c.what;
      if (!c.message.isEmpty()) {
        EXPECT_EQ(status.message(), c.message) << c.what;
      }
      EXPECT_FALSE(book.isOpen());
      EXPECT_TRUE(book.close().ok());
      EXPECT_EQ(book.rowCount(), 0);
    }
    EXPECT_EQ(FileBytes(path), c.bytes) << c.what;
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << c.what;
  }
}

TEST_F(FileTest, AValidPacketOfAnotherTableIsRefused) {
  ds::Ref<ds::IDSBase> dataset;
  ASSERT_EQ(ds::CreateEngineObject(ds::CLSID_Dataset, ds::IID_IDSBase, &dataset), ds::DS_OK);
  ds::FieldDescriptor field{};
  std::strcpy(field.FieldName, "NAME");
  field.FieldType = ds::FT_INT32;
  ASSERT_EQ(dataset->DefineFields(1, &field, nullptr), ds::DS_OK);
  ds::ByteArray packet;
  ASSERT_EQ(dataset->SavePacket(&packet), ds::DS_OK);
  dataset.reset();
  const QByteArray bytes(reinterpret_cast<const char*>(packet.data()), static_cast<qsizetype>(packet.size()));
  WriteBytes(path, bytes);

  PhoneBook book(path);
  const Status status = book.open();
  EXPECT_TRUE(status.message().contains("NAME")) << status.message().toStdString();
  EXPECT_TRUE(book.close().ok());
  EXPECT_EQ(FileBytes(path), bytes);
}

TEST_F(FileTest, AnUnreadableFileIsRefusedWithTheSystemsReason) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("numera.cds"));
  {
    PhoneBook book(path);
    const Status status = book.open();
    EXPECT_EQ(status.message(), "«" + path + "» — это папка, а не файл телефонной книги.");
    EXPECT_TRUE(book.close().ok());
    EXPECT_TRUE(QFileInfo(path).isDir());
  }
  // A file the process may not read (root reads every file: then it is an
  // empty book's file and opens).
  ASSERT_TRUE(QDir(dir.path()).rmdir("numera.cds"));
  WriteBytes(path, "");
  ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
  if (::geteuid() != 0) {
    PhoneBook book(path);
    const Status status = book.open();
    EXPECT_EQ(status.message(), "Не удалось прочитать файл «" + path + "»: Permission denied.");
    EXPECT_TRUE(book.close().ok());
    EXPECT_EQ(FileBytes(path), QByteArray());
  }
}

// A save that cannot finish (here: the process may not write a file that
// large, as on a full disk) reports the file error, keeps the change in
// memory and leaves the old file whole.
TEST_F(FileTest, AFailedSaveKeepsTheOldFileAndTheChangeInMemory) {
  auto book = Open();
  Add(*book, {{"Anna", "1"}});
  const QByteArray saved = FileBytes(path);

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = static_cast<rlim_t>(saved.size());
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ChangeOutcome outcome = book->addEntry({"Boris", "2"});
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_TRUE(outcome.applied);
  EXPECT_TRUE(outcome.status.message().startsWith("Cannot create file \"" + path + "\". "))
      << outcome.status.message().toStdString();
  EXPECT_EQ(FileBytes(path), saved);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "the temporary file is gone";
  EXPECT_EQ(Entries(*book), (std::vector<Entry>{{"Anna", "1"}, {"Boris", "2"}}));

  ASSERT_TRUE(book->close().ok()) << "the next save succeeds and brings the file up to date";
  EXPECT_EQ(EntriesInFile(path), (std::vector<Entry>{{"Anna", "1"}, {"Boris", "2"}}));
}

TEST_F(FileTest, ASaveIntoAVanishedDirectoryReportsTheFileError) {
  QDir(dir.path()).mkdir("sub");
  path = dir.filePath("sub/numera.cds");
  auto book = Open();
  ASSERT_TRUE(QDir(dir.filePath("sub")).removeRecursively());
  const ChangeOutcome outcome = book->addEntry({"Anna", "1"});
  EXPECT_TRUE(outcome.applied);
  EXPECT_EQ(outcome.status.message(), "Cannot create file \"" + path + "\". No such file or directory");
  EXPECT_EQ(book->rowCount(), 1);
}

// A data file whose name ends in ".xml" (in any case) is read and written
// as an XML data packet; the first run starts it from the empty book.
TEST_F(FileTest, AnXmlFileStaysXml) {
  path = dir.filePath("book.XML");
  {
    auto book = Open();
    Add(*book, {{"Anna", "123"}, {"Борис", "456"}});
  }
  EXPECT_TRUE(FileBytes(path).startsWith("<?xml ")) << FileBytes(path).left(40).toStdString();
  EXPECT_EQ(EntriesInFile(path), (std::vector<Entry>{{"Anna", "123"}, {"Борис", "456"}}));
  {
    auto book = Open();
    ASSERT_TRUE(book->removeEntry(0).status.ok());
  }
  EXPECT_TRUE(FileBytes(path).startsWith("<?xml "));
  EXPECT_EQ(EntriesInFile(path), (std::vector<Entry>{{"Борис", "456"}}));
}

// Kills a process that saves over and over at random moments; what it
// leaves must always load and hold either the old or the new entries.
TEST_F(FileTest, AKilledSaveLeavesTheOldOrTheNewBook) {
  {
    auto book = Open();
    for (int i = 0; i < 200; ++i) Add(*book, {{QString("Name %1").arg(i), QString::number(i)}});
  }
  const QByteArray base = FileBytes(path);
  std::mt19937 random(42);
  int sawOld = 0;
  int sawNew = 0;
  for (int round = 0; round < 300; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      PhoneBook book(path);
      if (!book.open().ok()) _exit(3);
      book.addEntry({"Extra", "0"});
      // The first save is done: from here on every moment is inside or
      // between saves.
      if (write(ready[1], "s", 1) != 1) _exit(4);
      for (;;) {
        book.removeEntry(book.rowCount() - 1);
        book.addEntry({"Extra", "0"});
      }
    }
    close(ready[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1) << "round " << round << ": the saving process did not start";
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended by itself, status " << status;

    PhoneBook reader(path);
    const Status opened = reader.open();
    ASSERT_TRUE(opened.ok()) << "round " << round << ": " << opened.message().toStdString();
    const int rows = reader.rowCount();
    ASSERT_TRUE(rows == 200 || rows == 201) << "round " << round << ": " << rows << " rows";
    Entry last;
    ASSERT_TRUE(reader.entryAt(199, &last));
    EXPECT_EQ(last, (Entry{"Name 199", "199"}));
    if (rows == 200) {
      ++sawOld;
    } else {
      ++sawNew;
      WriteBytes(path, base);  // the next round starts from the old book again
    }
  }
  // Kills landed on both sides of the saves, so some landed inside them.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

// A data file the user may not write is not replaced, though its directory
// would allow it; one reached through a symbolic link is replaced where the
// link points, and the link stays.
TEST_F(FileTest, ASaveRespectsAReadOnlyFileAndFollowsALink) {
  {
    auto book = Open();
    Add(*book, {{"Anna", "1"}});
  }
  const QString target = dir.filePath("real.cds");
  ASSERT_TRUE(QFile::rename(path, target));
  ASSERT_TRUE(QFile::link(target, path));
  {
    auto book = Open();
    Add(*book, {{"Boris", "2"}});
  }
  EXPECT_TRUE(QFileInfo(path).isSymLink());
  EXPECT_EQ(EntriesInFile(target), (std::vector<Entry>{{"Anna", "1"}, {"Boris", "2"}}));

  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner));
  auto book = Open();
  const QByteArray before = FileBytes(target);
  const ChangeOutcome outcome = book->addEntry({"Vera", "3"});
  EXPECT_EQ(outcome.status.message(), "Cannot create file \"" + path + "\". Permission denied");
  EXPECT_EQ(FileBytes(target), before);
  EXPECT_EQ(book->rowCount(), 3);
  QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
}

}  // namespace
}  // namespace zorkan::testing
