// The phone book window's layer on a book of a million entries: start-up to
// the first rows in the grid's model, the first and second click on the Имя
// title, a jump to the last row, one posted edit and one deleted entry with
// their merge and full save (also with the grid attached, as in the window),
// and the undo of each.
// Beside them: the engine's plain LoadPacket of the same packet, which
// opening should cost no more than 1.2 times, and SQLite doing the nearest
// same work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "phone_book_data.h"
#include "phone_grid.h"
#include "phonebook.h"
#include "phonebook_model.h"
#include "sqlite_book.h"
#include "windows1251_text.h"

namespace ds::bench {
namespace {

constexpr size_t kRows = 1000000;
constexpr int kVisibleRows = 20;

// The most memory the process has held so far, in MB.
double PeakRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

size_t AllocatedBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = MakeEntries(kRows);
  return entries;
}

const ByteArray& PhoneBookPacket() {
  static const ByteArray packet = [] {
    DSBASE* dataset = MakePhoneBook(Entries());
    ByteArray bytes;
    dataset->SavePacket(&bytes);
    dataset->Release();
    return bytes;
  }();
  return packet;
}

// numera.cds of kRows entries in a directory of its own.
const QString& DataFile() {
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString file = dir.filePath("numera.cds");
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    const ByteArray& packet = PhoneBookPacket();
    out.write(reinterpret_cast<const char*>(packet.data()), static_cast<qint64>(packet.size()));
    return file;
  }();
  return path;
}

// What the grid does to show its first screen: count the rows, read the
// visible ones.
void ShowFirstRows(zorkan::PhoneBookModel& model) {
  benchmark::DoNotOptimize(model.rowCount());
  for (int row = 0; row < kVisibleRows; ++row) {
    for (int column = 0; column < 2; ++column) benchmark::DoNotOptimize(model.index(row, column).data());
  }
}

// The book open and its search's data built (they are built beside the
// first rows after the open), so that what follows is timed alone.
struct OpenBook {
  OpenBook() : book(DataFile()), model(&book) {
    if (!book.open().ok() || book.searchCorpusBytes() == 0) std::abort();
  }
  zorkan::PhoneBook book;
  zorkan::PhoneBookModel model;
};

void BM_EngineLoadPacket(benchmark::State& state) {
  const ByteArray& packet = PhoneBookPacket();
  for (auto _ : state) {
    DSBASE* dataset = NewDataset();
    if (dataset->LoadPacket(&packet, true) != DS_OK) state.SkipWithError("load failed");
    state.PauseTiming();
    dataset->Release();
    state.ResumeTiming();
  }
  state.counters["packet_MB"] = double(packet.size()) / 1e6;
}
BENCHMARK(BM_EngineLoadPacket)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// From nothing to the first screen of rows: read the file, load it, open the
// cursor, count and read the visible rows (the search's data is built
// beside them). Also what the book costs in memory per entry once that
// data is built, and what the model adds once the rows were shown
// (measured apart, on a book open and settled).
void BM_OpenToFirstRows(benchmark::State& state) {
  DataFile();
  size_t bookBytes = 0;
  for (auto _ : state) {
    const size_t before = AllocatedBytes();
    auto book = std::make_unique<zorkan::PhoneBook>(DataFile());
    if (!book->open().ok()) state.SkipWithError("open failed");
    zorkan::PhoneBookModel model(book.get());
    ShowFirstRows(model);
    for (int row = 0; row < 1000; ++row) benchmark::DoNotOptimize(model.index(row * 997, 0).data());
    state.PauseTiming();
    book->searchCorpusBytes();  // waits for the search's data
    bookBytes = AllocatedBytes() - before;
    book.reset();
    state.ResumeTiming();
  }
  size_t modelBytes = 0;
  {
    zorkan::PhoneBook book(DataFile());
    if (!book.open().ok()) state.SkipWithError("open failed");
    book.searchCorpusBytes();
    const size_t opened = AllocatedBytes();
    zorkan::PhoneBookModel model(&book);
    ShowFirstRows(model);
    for (int row = 0; row < 1000; ++row) benchmark::DoNotOptimize(model.index(row * 997, 0).data());
    modelBytes = AllocatedBytes() - opened;
  }
  state.counters["book_bytes_per_entry"] = (double(bookBytes) - double(modelBytes)) / kRows;
  state.counters["model_bytes"] = double(modelBytes);
  state.counters["peak_rss_MB"] = PeakRssMB();
}
BENCHMARK(BM_OpenToFirstRows)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// The first click on Имя in a run defines NameInd; the second finds it.
void BM_NameTitleClick(benchmark::State& state) {
  const bool second = state.range(0) == 2;
  for (auto _ : state) {
    state.PauseTiming();
    auto open = std::make_unique<OpenBook>();
    if (second) open->model.sort(0);
    state.ResumeTiming();
    open->model.sort(0);
    ShowFirstRows(open->model);
    state.PauseTiming();
    open.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NameTitleClick)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

void BM_JumpToLastRow(benchmark::State& state) {
  OpenBook open;
  const int last = open.model.rowCount() - 1;
  for (auto _ : state) {
    for (int row = last - kVisibleRows + 1; row <= last; ++row) {
      benchmark::DoNotOptimize(open.model.index(row, 0).data());
      benchmark::DoNotOptimize(open.model.index(row, 1).data());
    }
    benchmark::DoNotOptimize(open.model.index(0, 0).data());  // and back, so the next jump is a jump
  }
}
BENCHMARK(BM_JumpToLastRow)->Unit(benchmark::kMicrosecond);

// One edited phone posted from the grid: replace, merge the log, write the
// whole book to a temporary file, flush it and rename it over numera.cds.
void BM_PostedEdit(benchmark::State& state) {
  OpenBook open;
  int round = 0;
  const size_t before = AllocatedBytes();
  for (auto _ : state) {
    const QModelIndex phone = open.model.index(500000, 1);
    open.model.setData(phone, QString::number(1000000 + round++));
    if (!open.model.submit()) state.SkipWithError("post failed");
  }
  // Each save builds the whole packet in memory for a moment (packet_MB of
  // the load benchmark) and keeps nothing of it.
  state.counters["bytes_kept"] = double(AllocatedBytes()) - double(before);
  state.counters["peak_rss_MB"] = PeakRssMB();
}
BENCHMARK(BM_PostedEdit)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// One entry deleted from the grid, as the confirmed question does: remove
// it, merge the log and write the whole book, as a posted edit does. It
// should cost no more than BM_PostedEdit.
void BM_DeletedEntry(benchmark::State& state) {
  OpenBook open;
  for (auto _ : state) {
    if (!open.model.removeRows(500000, 1)) state.SkipWithError("delete failed");
  }
}
BENCHMARK(BM_DeletedEntry)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// Ctrl+Z after a posted edit (0) or a deleted entry (1): the entry is found
// by its place in the file's order, changed back (a deleted one is put back
// in its place), the order the cursor shows is built again, and the whole
// book is merged and written as after a posted edit. It should cost no more
// than BM_PostedEdit. The change undone is made outside the timing.
void BM_UndoneStep(benchmark::State& state) {
  OpenBook open;
  const bool deletion = state.range(0) == 1;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bool made = false;
    if (deletion) {
      made = open.model.removeRows(500000, 1);
    } else {
      open.model.setData(open.model.index(500000, 1), QString::number(1000000 + round++));
      made = open.model.submit();
    }
    if (!made) state.SkipWithError("change failed");
    state.ResumeTiming();
    open.model.undoStack()->undo();
  }
}
BENCHMARK(BM_UndoneStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// The same edit and deletion with the grid on the model, as in the window:
// the grid hears of every change and its row header counts the rows.
QApplication& Gui() {
  static int argc = 1;
  static char name[] = "phonebook_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

struct OpenGrid : OpenBook {
  OpenGrid() {
    grid.setModel(&model);
    grid.resize(400, 200);
    grid.show();
    QCoreApplication::processEvents();
  }
  zorkan::PhoneGrid grid;
};

void BM_PostedEditInTheGrid(benchmark::State& state) {
  Gui();
  OpenGrid open;
  int round = 0;
  for (auto _ : state) {
    const QModelIndex phone = open.model.index(500000, 1);
    open.model.setData(phone, QString::number(1000000 + round++));
    if (!open.model.submit()) state.SkipWithError("post failed");
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_PostedEditInTheGrid)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

void BM_DeletedEntryInTheGrid(benchmark::State& state) {
  Gui();
  OpenGrid open;
  for (auto _ : state) {
    if (!open.model.removeRows(500000, 1)) state.SkipWithError("delete failed");
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_DeletedEntryInTheGrid)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
// numera.cds of the first `rows` entries, in a directory of its own.
QString DataFileOf(size_t rows) {
  if (rows == kRows) return DataFile();
  static QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("numera-%1.cds").arg(rows));
  if (!QFile::exists(file)) {
    DSBASE* dataset = MakePhoneBook(std::vector<Entry>(Entries().begin(), Entries().begin() + rows));
    ByteArray bytes;
    dataset->SavePacket(&bytes);
    dataset->Release();
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  return file;
}

// From the window's close to the end of the program, after one posted edit:
// the model goes with the window, the book is saved when it needs it, and
// the dataset and cursor are released. The second argument 0: the posted
// edit is on disk already and nothing is written; 1: the close writes the
// whole book (its file was removed, as after a save that failed). For a
// book of 100 000 and of 1 000 000 entries.
void BM_CloseToExit(benchmark::State& state) {
  const size_t rows = static_cast<size_t>(state.range(0));
  const bool mustSave = state.range(1) == 1;
  const QString path = DataFileOf(rows);
  const QString copy = path + QStringLiteral(".close.cds");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QFile::remove(copy);
    QFile::copy(path, copy);
    auto book = std::make_unique<zorkan::PhoneBook>(copy);
    if (!book->open().ok()) state.SkipWithError("open failed");
    auto model = std::make_unique<zorkan::PhoneBookModel>(book.get());
    ShowFirstRows(*model);
    model->setData(model->index(int(rows / 2), 1), QStringLiteral("+7 812 000-00-%1").arg(round++));
    if (!model->submit()) state.SkipWithError("post failed");
    if (mustSave) QFile::remove(copy);
    state.ResumeTiming();
    model.reset();
    if (!book->close().ok()) state.SkipWithError("close failed");
    book.reset();
  }
  QFile::remove(copy);
}
BENCHMARK(BM_CloseToExit)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);

// The floor under a posted edit: the book's bytes written with plain write
// calls to a temporary file, flushed with fsync and renamed over a copy of
// the file, the way a save replaces it.
void BM_PlainWriteAndFsync(benchmark::State& state) {
  OpenBook open;  // the book is written once before the timing
  QFile file(DataFile());
  if (!file.open(QIODevice::ReadOnly)) state.SkipWithError("no data file");
  const QByteArray bytes = file.readAll();
  const std::string target = DataFile().toStdString() + ".plain";
  const std::string temporary = target + ".tmp";
  for (auto _ : state) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t written = 0;
    while (fd >= 0 && written < size_t(bytes.size())) {
      const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size()) - written);
      if (n <= 0) break;
      written += size_t(n);
    }
    if (fd < 0 || written != size_t(bytes.size()) || ::fsync(fd) != 0 || ::close(fd) != 0 ||
        std::rename(temporary.c_str(), target.c_str()) != 0) {
      state.SkipWithError("plain write failed");
    }
  }
  std::remove(target.c_str());
  state.counters["file_MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_PlainWriteAndFsync)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// Peers: SQLite with the same rows in a file-backed database. Opening it and
// reading the first screen; building an index on name and reading the first
// screen in its order; one update committed with a full sync.
// SQLite is given the names in UTF-8.
std::string Utf8Name(const std::string& cp1251) { return zorkan::FromWindows1251(cp1251).toStdString(); }

struct SqliteBook {
  SqliteBook() {
    path = DataFile().toStdString() + ".sqlite";
    std::remove(path.c_str());
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    FillSqliteBook(db, "book", Entries(), &Utf8Name);
  }
  ~SqliteBook() {
    sqlite3_close(db);
    std::remove(path.c_str());
  }
  void ReadFirstRows(const char* sql) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
    for (int row = 0; row < kVisibleRows && sqlite3_step(select) == SQLITE_ROW; ++row) {
      benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
    }
    sqlite3_finalize(select);
  }
  std::string path;
  sqlite3* db = nullptr;
};

void BM_SqliteOpenToFirstRows(benchmark::State& state) {
  SqliteBook book;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(book.path.c_str(), &db);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM book", -1, &count, nullptr);
    sqlite3_step(count);
    sqlite3_finalize(count);
    std::swap(db, book.db);
    book.ReadFirstRows("SELECT name, phone FROM book");
    std::swap(db, book.db);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_SqliteOpenToFirstRows)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

void BM_SqliteIndexByName(benchmark::State& state) {
  SqliteBook book;
  for (auto _ : state) {
    sqlite3_exec(book.db, "CREATE INDEX by_name ON book(name)", nullptr, nullptr, nullptr);
    book.ReadFirstRows("SELECT name, phone FROM book ORDER BY name");
    state.PauseTiming();
    sqlite3_exec(book.db, "DROP INDEX by_name", nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SqliteIndexByName)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

void BM_SqliteUpdateOne(benchmark::State& state) {
  SqliteBook book;
  int round = 0;
  for (auto _ : state) {
    const std::string sql = "UPDATE book SET phone = '" + std::to_string(1000000 + round++) + "' WHERE rowid = 500001";
    sqlite3_exec(book.db, sql.c_str(), nullptr, nullptr, nullptr);
  }
}
BENCHMARK(BM_SqliteUpdateOne)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// Undo and redo of an import of n entries into an empty book (Ctrl+Z and
// Ctrl+Shift+Z after "Импорт контактов…"): each is one change of n entries,
// one merge and one save, and should grow with n as the import does.
// Beside them, SQLite deleting the imported rows and inserting them again,
// each in one transaction.
QString ImportFileOf(size_t count) {
  static QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("import-%1.csv").arg(count));
  if (!QFile::exists(file)) {
    QByteArray text = "Name,Phone\n";
    for (const Entry& entry : MakeEntries(count, 7)) {
      text += zorkan::FromWindows1251(entry.name.data(), entry.name.size()).toUtf8() + ',' +
              QByteArray::fromStdString(entry.phone) + '\n';
    }
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(text);
  }
  return file;
}

// A book into which `count` entries were imported; its last change is the
// import.
struct ImportedBook {
  explicit ImportedBook(size_t count) : book(dir.filePath("numera.cds")) {
    if (!book.open().ok() || !book.importContacts(ImportFileOf(count)).status.ok()) std::abort();
    imported = book.lastChange();
  }
  QTemporaryDir dir;
  zorkan::PhoneBook book;
  std::vector<zorkan::EntryChange> imported;
};

// Times the undo of the import (or, with `redo`, its redo after an undo
// made outside the timing).
void TimeImportStep(benchmark::State& state, bool redo) {
  std::unique_ptr<ImportedBook> imported;
  for (auto _ : state) {
    state.PauseTiming();
    imported.reset();
    imported = std::make_unique<ImportedBook>(size_t(state.range(0)));
    std::vector<zorkan::EntryChange> step = zorkan::Reversed(imported->imported);
    if (redo) {
      if (!imported->book.applyChanges(step).status.ok()) state.SkipWithError("undo");
      step = zorkan::Reversed(imported->book.lastChange());
    }
    state.ResumeTiming();
    if (!imported->book.applyChanges(step).status.ok()) state.SkipWithError(redo ? "redo" : "undo");
  }
  state.counters["per_entry"] = benchmark::Counter(
      double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ImportUndone(benchmark::State& state) { TimeImportStep(state, false); }
BENCHMARK(BM_ImportUndone)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ImportRedone(benchmark::State& state) { TimeImportStep(state, true); }
BENCHMARK(BM_ImportRedone)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SqliteImportUndoneAndRedone(benchmark::State& state) {
  const std::vector<Entry> entries = MakeEntries(size_t(state.range(0)), 7);
  std::unique_ptr<QTemporaryDir> dir;
  sqlite3* db = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_close(db);
    dir = std::make_unique<QTemporaryDir>();
    sqlite3_open(dir->filePath("book.db").toLocal8Bit().constData(), &db);
    FillSqliteBook(db, "book", entries);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN; DELETE FROM book; COMMIT", nullptr, nullptr, nullptr);
    FillSqliteBook(db, "again", entries);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteImportUndoneAndRedone)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
}  // namespace ds::bench

BENCHMARK_MAIN();
