// Maintained aggregates on the million-entry phone book: count(*),
// min(NAME) and max(PHONE) per group of equal names on NameInd, kept up to
// date through 10 000 random phone edits and then read for every group;
// beside it SQLite making the same edits and running the same GROUP BY over
// an index on the name. The names come from 1 000 surnames, so groups hold
// about a thousand entries each.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cursor/class_factory.h"
#include "cursor/dscursor.h"
#include "dataset/dsbase.h"
#include "expr/filter_text.h"
#include "phone_book_data.h"
#include "sqlite_book.h"

namespace ds::bench {
namespace {

constexpr size_t kRows = 1000000;
constexpr size_t kSurnames = 1000;
constexpr int kEdits = 10000;

// Entries whose names repeat: each one of kSurnames names.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = [] {
    const std::vector<Entry> names = MakeEntries(kSurnames, 5);
    std::vector<Entry> made = MakeEntries(kRows, 6);
    std::mt19937 random(7);
    for (Entry& entry : made) entry.name = names[random() % kSurnames].name;
    return made;
  }();
  return entries;
}

struct Book {
  Book() {
    dataset = MakePhoneBook(Entries());
    cursor = OpenNameOrder(dataset);
    ok = cursor->AttachAggregate(1, 0, nullptr, &level) == DS_OK && Attach("count(*)", &count) &&
         Attach("min(NAME)", &minName) && Attach("max(PHONE)", &maxPhone);
  }
  ~Book() {
    cursor->Release();
    dataset->Release();
  }
  bool Attach(const char* text, uint32_t* id) {
    std::vector<uint8_t> blob;
    FilterTextError error;
    return TranslateFilterText(text, 0, dataset->fields(), &blob, &error) &&
           cursor->AttachAggregate(1, uint32_t(blob.size()), blob.data(), id) == DS_OK;
  }
  DSBASE* dataset = nullptr;
  DSCursor* cursor = nullptr;
  uint32_t level = 0, count = 0, minName = 0, maxPhone = 0;
  bool ok = false;
};

Book& Engine() {
  static Book book;
  return book;
}

// Every group's three values, group by group; the number of groups.
size_t ReadEveryGroup(Book& book) {
  size_t groups = 0;
  int32_t count = 0;
  char name[128];
  char phone[32];
  uint8_t flag = 0;
  book.cursor->ToStart();
  while (book.cursor->SkipGroup(1) == DS_OK) {
    book.cursor->ReadAggregate(book.count, &count, &flag);
    book.cursor->ReadAggregate(book.minName, name, &flag);
    book.cursor->ReadAggregate(book.maxPhone, phone, &flag);
    benchmark::DoNotOptimize(count);
    ++groups;
  }
  return groups;
}

void BM_EditsThenEveryGroup(benchmark::State& state) {
  Book& book = Engine();
  if (!book.ok) {
    state.SkipWithError("aggregates refused");
    return;
  }
  std::vector<uint8_t> record(book.dataset->recordSize());
  std::mt19937 random(11);
  static uint32_t run = 0;  // every run writes new values, so no edit is a no-op
  size_t groups = 0;
  for (auto _ : state) {
    ++run;
    for (int i = 0; i < kEdits; ++i) {
      book.cursor->ToOrdinal(1 + random() % kRows);
      book.cursor->ReadCurrent(record.data());
      const std::string phone = "+7" + std::to_string(run) + "-" + std::to_string(random() % 1000000);
      book.cursor->WriteField(record.data(), 2, phone.c_str());
      if (book.cursor->ReplaceCurrent(record.data()) != DS_OK) state.SkipWithError("edit failed");
      book.dataset->MergeLog();
    }
    groups = ReadEveryGroup(book);
  }
  state.counters["groups"] = double(groups);
}
BENCHMARK(BM_EditsThenEveryGroup)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The reading alone, with nothing changed since the last read.
void BM_EveryGroup(benchmark::State& state) {
  Book& book = Engine();
  size_t groups = 0;
  for (auto _ : state) groups = ReadEveryGroup(book);
  state.counters["groups"] = double(groups);
}
BENCHMARK(BM_EveryGroup)->Unit(benchmark::kMillisecond);

// The peer: the same rows with an index on the name.
struct SqliteBook {
  SqliteBook() {
    sqlite3_open(":memory:", &db);
    FillSqliteBook(db, "book", Entries());
    sqlite3_exec(db, "CREATE INDEX by_name ON book(name)", nullptr, nullptr, nullptr);
  }
  ~SqliteBook() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

SqliteBook& Peer() {
  static SqliteBook peer;
  return peer;
}

size_t SqliteGroupBy(sqlite3* db) {
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, count(*), min(name), max(phone) FROM book GROUP BY name", -1, &select, nullptr);
  size_t groups = 0;
  while (sqlite3_step(select) == SQLITE_ROW) ++groups;
  sqlite3_finalize(select);
  return groups;
}

void BM_SqliteEditsThenGroupBy(benchmark::State& state) {
  sqlite3* db = Peer().db;
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE book SET phone = ? WHERE rowid = ?", -1, &update, nullptr);
  std::mt19937 random(11);
  static uint32_t run = 0;
  size_t groups = 0;
  for (auto _ : state) {
    ++run;
    for (int i = 0; i < kEdits; ++i) {
      const std::string phone = "+7" + std::to_string(run) + "-" + std::to_string(random() % 1000000);
      sqlite3_bind_text(update, 1, phone.data(), int(phone.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(update, 2, int(1 + random() % kRows));
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    groups = SqliteGroupBy(db);
  }
  sqlite3_finalize(update);
  state.counters["groups"] = double(groups);
}
BENCHMARK(BM_SqliteEditsThenGroupBy)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_SqliteGroupBy(benchmark::State& state) {
  size_t groups = 0;
  for (auto _ : state) groups = SqliteGroupBy(Peer().db);
  state.counters["groups"] = double(groups);
}
BENCHMARK(BM_SqliteGroupBy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ds::bench

BENCHMARK_MAIN();
