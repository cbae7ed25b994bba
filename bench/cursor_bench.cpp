// Reading and editing a million-entry phone book through a cursor over its
// name index, against the same work on an indexed in-memory SQLite table.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cursor/class_factory.h"
#include "cursor/dscursor.h"
#include "dataset/dsbase.h"
#include "index/dsidx.h"
#include "phone_book_data.h"
#include "sqlite_book.h"

namespace ds::bench {
namespace {

constexpr size_t kRows = 1000000;
constexpr int kRandomReads = 10000;
constexpr int kEdits = 10000;

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = MakeEntries(kRows);
  return entries;
}

// A phone book of kRows entries with its NameInd order, and a cursor on it.
struct PhoneBook {
  PhoneBook() {
    dataset = MakePhoneBook(Entries());
    cursor = OpenNameOrder(dataset);
  }
  ~PhoneBook() {
    cursor->Release();
    dataset->Release();
  }
  DSBASE* dataset = nullptr;
  DSCursor* cursor = nullptr;
};

PhoneBook& Book() {
  static PhoneBook book;
  return book;
}

void BM_WalkAllRows(benchmark::State& state) {
  DSCursor* cursor = Book().cursor;
  std::vector<uint8_t> record(Book().dataset->recordSize());
  for (auto _ : state) {
    size_t rows = 0;
    cursor->ToStart();
    while (cursor->Step(1) == DS_OK) {
      cursor->ReadCurrent(record.data());
      ++rows;
    }
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}
BENCHMARK(BM_WalkAllRows)->Unit(benchmark::kMillisecond);

void BM_RandomOrdinals(benchmark::State& state) {
  DSCursor* cursor = Book().cursor;
  std::vector<uint8_t> record(Book().dataset->recordSize());
  std::mt19937 random(7);
  for (auto _ : state) {
    for (int i = 0; i < kRandomReads; ++i) {
      cursor->ToOrdinal(1 + random() % kRows);
      cursor->ReadCurrent(record.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRandomReads);
}
BENCHMARK(BM_RandomOrdinals)->Unit(benchmark::kMillisecond);

// Each edit changes a random row's phone through the cursor and merges the
// log, as the phone book does after every post.
void BM_EditAndMerge(benchmark::State& state) {
  DSCursor* cursor = Book().cursor;
  DSBASE* dataset = Book().dataset;
  std::vector<uint8_t> record(dataset->recordSize());
  std::mt19937 random(11);
  static uint32_t run = 0;  // every run writes new values, so no edit is a no-op
  ++run;
  for (auto _ : state) {
    for (int i = 0; i < kEdits; ++i) {
      cursor->ToOrdinal(1 + random() % kRows);
      cursor->ReadCurrent(record.data());
      const std::string phone = std::to_string(run) + "-" + std::to_string(random() % 1000000);
      cursor->WriteField(record.data(), 2, phone.c_str());
      if (cursor->ReplaceCurrent(record.data()) != DS_OK) state.SkipWithError("edit failed");
      dataset->MergeLog();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEdits);
}
BENCHMARK(BM_EditAndMerge)->Unit(benchmark::kMillisecond)->Iterations(1);

// The peer: the same rows in SQLite with an index on the name.
struct SqliteBook {
  SqliteBook() {
    sqlite3_open(":memory:", &db);
    FillSqliteBook(db, "phones", Entries());
    sqlite3_exec(db, "CREATE INDEX name_index ON phones(name)", nullptr, nullptr, nullptr);
  }
  ~SqliteBook() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

SqliteBook& Peer() {
  static SqliteBook book;
  return book;
}

void BM_SqliteWalkAllRows(benchmark::State& state) {
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(Peer().db, "SELECT name, phone FROM phones ORDER BY name", -1, &scan, nullptr);
  for (auto _ : state) {
    size_t rows = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
      ++rows;
    }
    sqlite3_reset(scan);
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  sqlite3_finalize(scan);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}
BENCHMARK(BM_SqliteWalkAllRows)->Unit(benchmark::kMillisecond);

// The n-th row in name order, as a cursor's ordinal gives it.
void BM_SqliteRandomOrdinals(benchmark::State& state) {
  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v2(Peer().db, "SELECT name, phone FROM phones ORDER BY name LIMIT 1 OFFSET ?", -1, &read, nullptr);
  std::mt19937 random(7);
  const int reads = kRandomReads / 100;  // each read walks the index to its offset
  for (auto _ : state) {
    for (int i = 0; i < reads; ++i) {
      sqlite3_bind_int(read, 1, int(random() % kRows));
      sqlite3_step(read);
      benchmark::DoNotOptimize(sqlite3_column_text(read, 0));
      sqlite3_reset(read);
    }
  }
  sqlite3_finalize(read);
  state.SetItemsProcessed(int64_t(state.iterations()) * reads);
}
BENCHMARK(BM_SqliteRandomOrdinals)->Unit(benchmark::kMillisecond);

// Random rows by row id: the cheapest random read SQLite offers.
void BM_SqliteRandomRowIds(benchmark::State& state) {
  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v2(Peer().db, "SELECT name, phone FROM phones WHERE rowid = ?", -1, &read, nullptr);
  std::mt19937 random(7);
  for (auto _ : state) {
    for (int i = 0; i < kRandomReads; ++i) {
      sqlite3_bind_int(read, 1, int(1 + random() % kRows));
      sqlite3_step(read);
      benchmark::DoNotOptimize(sqlite3_column_text(read, 0));
      sqlite3_reset(read);
    }
  }
  sqlite3_finalize(read);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRandomReads);
}
BENCHMARK(BM_SqliteRandomRowIds)->Unit(benchmark::kMillisecond);

void BM_SqliteEdits(benchmark::State& state) {
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(Peer().db, "UPDATE phones SET phone = ? WHERE rowid = ?", -1, &update, nullptr);
  std::mt19937 random(11);
  for (auto _ : state) {
    for (int i = 0; i < kEdits; ++i) {
      const std::string phone = std::to_string(random());
      sqlite3_bind_text(update, 1, phone.data(), int(phone.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(update, 2, int(1 + random() % kRows));
      sqlite3_step(update);
      sqlite3_reset(update);
    }
  }
  sqlite3_finalize(update);
  state.SetItemsProcessed(int64_t(state.iterations()) * kEdits);
}
BENCHMARK(BM_SqliteEdits)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace ds::bench

BENCHMARK_MAIN();
