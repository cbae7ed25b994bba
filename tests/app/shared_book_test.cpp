// Several programs writing one book at once: cdstool imports in processes
// of their own and the window's layer posting rows between them, with
// random delays, and the same with writers killed at random moments. No
// entry may be lost, each change must be in the book whole or not at all,
// and what killed saves left beside the book goes at the next write.
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/whole_file.h"
#include "book_fixture.h"

extern char** environ;

namespace zorkan::testing {
namespace {

using SharedBookTest = BookTest;

constexpr int kWriters = 4;
constexpr int kImportsEach = 10;
constexpr int kCardsAnImport = 5;

// The cards of import `import` of writer `writer`: names and phones no other
// import has.
QString Contact(int writer, int import, int card) {
  return QStringLiteral("W%1 I%2 C%3").arg(writer).arg(import).arg(card);
}
QString Phone(int writer, int import, int card) {
  return QStringLiteral("+7 900 %1%2%3").arg(writer).arg(import, 2, 10, QLatin1Char('0')).arg(card);
}

QString WriteImportFile(const QString& folder, int writer, int import) {
  QString text;
  for (int card = 0; card < kCardsAnImport; ++card) {
    text += QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%1\r\nTEL:%2\r\nEND:VCARD\r\n")
                .arg(Contact(writer, import, card), Phone(writer, import, card));
  }
  const QString path = QStringLiteral("%1/w%2-%3.vcf").arg(folder).arg(writer).arg(import);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.toUtf8());
  return path;
}

pid_t Spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Exit status of the child, -1 when a signal ended it.
int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How many of each import's cards, and of the layer's rows, the book holds.
struct Census {
  std::map<std::pair<int, int>, int> imports;
  std::set<QString> rows;
  size_t entries = 0;
};

Census Count(const QString& path) {
  Census census;
  for (const Entry& entry : EntriesInFile(path)) {
    ++census.entries;
    int writer = 0, import = 0, card = 0;
    if (std::sscanf(entry.name.toLatin1().constData(), "W%d I%d C%d", &writer, &import, &card) == 3) {
      ++census.imports[{writer, import}];
    } else {
      census.rows.insert(entry.name);
    }
  }
  return census;
}

QStringList FilesBeside(const QString& path) {
  return QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

TEST_F(SharedBookTest, WritersAtOnceLoseNothing) {
  QTemporaryDir sources;
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    QFile::remove(path);
    std::vector<std::thread> writers;
    std::vector<int> failures(kWriters, 0);
    for (int writer = 0; writer < kWriters; ++writer) {
      writers.emplace_back([&, writer] {
        std::mt19937 random(seed * 100 + writer);
        for (int import = 0; import < kImportsEach; ++import) {
          const QString file = WriteImportFile(sources.path(), writer, import);
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
          const pid_t pid = Spawn({CDSTOOL_PATH, "import", path.toStdString(), file.toStdString()});
          if (pid < 0 || Wait(pid) != 0) ++failures[writer];
        }
      });
    }
    // The window's layer posts rows meanwhile, each saved at once.
    std::mt19937 random(seed);
    std::set<QString> posted;
    {
      PhoneBook book(path);
      ASSERT_TRUE(book.open().ok());
      for (int row = 0; row < 30; ++row) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 15));
        const QString name = QStringLiteral("Окно %1").arg(row);
        const ChangeOutcome outcome = book.addEntry({name, QString::number(1000 + row)});
        ASSERT_TRUE(outcome.applied && outcome.status.ok()) << outcome.status.message().toStdString();
        posted.insert(name);
      }
      ASSERT_TRUE(book.close().ok());
    }
    for (std::thread& writer : writers) writer.join();
    for (int writer = 0; writer < kWriters; ++writer) EXPECT_EQ(failures[writer], 0) << "writer " << writer;

    const Census census = Count(path);
    EXPECT_EQ(census.entries, size_t(kWriters * kImportsEach * kCardsAnImport) + posted.size());
    for (int writer = 0; writer < kWriters; ++writer) {
      for (int import = 0; import < kImportsEach; ++import) {
        EXPECT_EQ((census.imports.count({writer, import}) ? census.imports.at({writer, import}) : 0), kCardsAnImport)
            << "writer " << writer << ", import " << import;
      }
    }
    EXPECT_EQ(census.rows, posted);
    EXPECT_EQ(FilesBeside(path), QStringList{"numera.cds"});
  }
}

// A writer of the layer's kind in a process of its own: posts rows named
// "Окно <first + i>" and tells the parent, through `confirmed`, each one
// the book reported saved.
pid_t SpawnLayerWriter(const QString& path, int first, int rows, int confirmed) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  PhoneBook book(path);
  if (!book.open().ok()) ::_exit(3);
  for (int row = first; row < first + rows; ++row) {
    const ChangeOutcome outcome = book.addEntry({QStringLiteral("Окно %1").arg(row), QString::number(row)});
    if (!outcome.status.ok()) ::_exit(4);
    if (::write(confirmed, &row, sizeof row) != sizeof row) ::_exit(5);
  }
  ::_exit(0);
}

TEST_F(SharedBookTest, AWriterKilledAnywhereLeavesAllOrNoneOfItsChange) {
  QTemporaryDir sources;
  std::mt19937 random(7);
  int confirmedPipe[2];
  ASSERT_EQ(::pipe2(confirmedPipe, O_CLOEXEC), 0);
  std::set<std::pair<int, int>> importsDone;
  std::set<int> rowsSaved;
  int nextRow = 0;
  auto lastKill = std::chrono::steady_clock::now();
  for (int round = 0; round < 12; ++round) {
    // Four importers and a layer writer start together; each is killed
    // after a random moment, or finishes first.
    std::vector<std::pair<pid_t, std::pair<int, int>>> importers;
    for (int writer = 0; writer < kWriters; ++writer) {
      const QString file = WriteImportFile(sources.path(), writer, round);
      importers.push_back({Spawn({CDSTOOL_PATH, "import", path.toStdString(), file.toStdString()}), {writer, round}});
    }
    const pid_t layer = SpawnLayerWriter(path, nextRow, 5, confirmedPipe[1]);
    nextRow += 5;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    for (const auto& [pid, import] : importers) {
      if (random() % 2 == 0) ::kill(pid, SIGKILL);
      if (Wait(pid) == 0) importsDone.insert(import);
    }
    ::kill(layer, SIGKILL);
    Wait(layer);
    lastKill = std::chrono::steady_clock::now();
  }
  ::close(confirmedPipe[1]);
  for (int row; ::read(confirmedPipe[0], &row, sizeof row) == sizeof row;) rowsSaved.insert(row);
  ::close(confirmedPipe[0]);

  const Census census = Count(path);
  for (const auto& [import, cards] : census.imports) {
    EXPECT_EQ(cards, kCardsAnImport) << "writer " << import.first << ", import " << import.second;
  }
  for (const auto& import : importsDone) EXPECT_TRUE(census.imports.count(import)) << "a finished import is kept";
  for (const int row : rowsSaved) EXPECT_TRUE(census.rows.count(QStringLiteral("Окно %1").arg(row))) << row;

  // What the killed saves left is old enough to be taken for abandoned at
  // the next write, which clears it away.
  std::this_thread::sleep_for(std::chrono::seconds(ds::kStaleAfterSeconds) + std::chrono::milliseconds(500) -
                              (std::chrono::steady_clock::now() - lastKill));
  const QString last = WriteImportFile(sources.path(), 9, 99);
  ASSERT_EQ(Wait(Spawn({CDSTOOL_PATH, "import", path.toStdString(), last.toStdString()})), 0);
  EXPECT_EQ(FilesBeside(path), QStringList{"numera.cds"});
  EXPECT_EQ(Count(path).entries, census.entries + kCardsAnImport);
}

}  // namespace
}  // namespace zorkan::testing
