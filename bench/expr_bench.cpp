// Filtering a million-entry phone book with the phone book's own searches,
// name like '%ив%' ignoring case (folding Cyrillic case) and phone like
// '%12%', each record read through a cursor and run through the compiled
// filter; against SQLite's count(*) with LIKE on the same rows in an
// in-memory table (which folds ASCII case only). The cursor walk alone is
// measured alone, and the filter alone on the records the walk hands over.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "cursor/class_factory.h"
#include "cursor/dscursor.h"
#include "dataset/dsbase.h"
#include "expr/expression.h"
#include "expr/expression_format.h"
#include "expr/filter_text.h"
#include "phone_book_data.h"
#include "sqlite_book.h"

namespace ds::bench {
namespace {

constexpr size_t kRows = 1000000;

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = MakeEntries(kRows);
  return entries;
}

struct PhoneBook {
  PhoneBook() {
    dataset = MakePhoneBook(Entries());
    void* object = nullptr;
    CreateEngineObject(CLSID_Cursor, IID_IDSCursor, &object);
    cursor = static_cast<DSCursor*>(static_cast<IDSCursor*>(object));
    cursor->Attach(dataset);
    fields.resize(2);
    cursor->DescribeFields(fields.data());
  }
  ~PhoneBook() {
    cursor->Release();
    dataset->Release();
  }
  DSBASE* dataset = nullptr;
  DSCursor* cursor = nullptr;
  std::vector<FieldDescriptor> fields;
};

PhoneBook& Book() {
  static PhoneBook book;
  return book;
}

struct SqliteBook {
  SqliteBook() {
    sqlite3_open(":memory:", &db);
    FillSqliteBook(db, "phones", Entries());
  }
  ~SqliteBook() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

SqliteBook& Peer() {
  static SqliteBook peer;
  return peer;
}

ExpressionPtr CompileFilter(const char* text, uint32_t options) {
  std::vector<uint8_t> blob;
  FilterTextError error;
  ExpressionPtr filter;
  if (!TranslateFilterText(text, options, Book().fields, &blob, &error)) return filter;
  CompileExpression(EXPR_FILTER, blob.data(), blob.size(), ExpressionSchema{Book().fields, 0, nullptr}, &filter);
  return filter;
}

// Every record as the cursor hands it over, back to back: the filter's own
// work is measured on these, without the walk.
const std::vector<uint8_t>& RecordBuffers() {
  static const std::vector<uint8_t> records = [] {
    PhoneBook& book = Book();
    const size_t size = book.dataset->recordSize();
    std::vector<uint8_t> all(size * kRows);
    book.cursor->ToStart();
    for (size_t i = 0; i < kRows && book.cursor->Step(1) == DS_OK; ++i) book.cursor->ReadCurrent(&all[i * size]);
    return all;
  }();
  return records;
}

void EvaluateOnly(benchmark::State& state, const char* text, uint32_t options) {
  const ExpressionPtr filter = CompileFilter(text, options);
  if (!filter) {
    state.SkipWithError("filter does not compile");
    return;
  }
  const std::vector<uint8_t>& records = RecordBuffers();
  const size_t size = Book().dataset->recordSize();
  size_t passed = 0;
  for (auto _ : state) {
    passed = 0;
    for (size_t at = 0; at < records.size(); at += size)
      passed += size_t(EvaluateExpression(filter.get(), &records[at]));
  }
  state.counters["passed"] = double(passed);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_EvaluateNameLikeIvIgnoringCase(benchmark::State& state) {
  EvaluateOnly(state, "name like '%\xE8\xE2%'", foCaseInsensitive);
}
BENCHMARK(BM_EvaluateNameLikeIvIgnoringCase)->Unit(benchmark::kMillisecond);

void BM_EvaluatePhoneLike12(benchmark::State& state) { EvaluateOnly(state, "phone like '%12%'", 0); }
BENCHMARK(BM_EvaluatePhoneLike12)->Unit(benchmark::kMillisecond);

// Reads every record through the cursor and counts those the filter (none:
// every record) accepts.
void WalkAndFilter(benchmark::State& state, const char* text, uint32_t options) {
  PhoneBook& book = Book();
  ExpressionPtr filter;
  if (text != nullptr && !(filter = CompileFilter(text, options))) {
    state.SkipWithError("filter does not compile");
    return;
  }
  std::vector<uint8_t> record(book.dataset->recordSize());
  size_t passed = 0;
  for (auto _ : state) {
    passed = 0;
    book.cursor->ToStart();
    while (book.cursor->Step(1) == DS_OK) {
      book.cursor->ReadCurrent(record.data());
      passed += filter == nullptr ? 1 : size_t(EvaluateExpression(filter.get(), record.data()));
    }
  }
  state.counters["passed"] = double(passed);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_CursorWalkAlone(benchmark::State& state) { WalkAndFilter(state, nullptr, 0); }
BENCHMARK(BM_CursorWalkAlone)->Unit(benchmark::kMillisecond);

void BM_WalkNameLikeIvIgnoringCase(benchmark::State& state) {
  WalkAndFilter(state, "name like '%\xE8\xE2%'", foCaseInsensitive);  // %ив%
}
BENCHMARK(BM_WalkNameLikeIvIgnoringCase)->Unit(benchmark::kMillisecond);

void BM_WalkPhoneLike12(benchmark::State& state) { WalkAndFilter(state, "phone like '%12%'", 0); }
BENCHMARK(BM_WalkPhoneLike12)->Unit(benchmark::kMillisecond);

// The engine's own filtering: the cursor's filtered order built by
// AttachExprFilter (every record tested once), then counted; detached again
// after each round, so that every round tests every record.
void AttachAndCount(benchmark::State& state, const char* text, uint32_t options) {
  PhoneBook& book = Book();
  std::vector<uint8_t> blob;
  FilterTextError error;
  if (!TranslateFilterText(text, options, book.fields, &blob, &error)) {
    state.SkipWithError("filter does not translate");
    return;
  }
  uint32_t passed = 0;
  for (auto _ : state) {
    uint32_t id = 0;
    if (book.cursor->AttachExprFilter(blob.data(), uint32_t(blob.size()), &id) != DS_OK) {
      state.SkipWithError("filter refused");
      return;
    }
    book.cursor->CountRows(&passed);
    state.PauseTiming();
    book.cursor->DetachFilter(id);
    state.ResumeTiming();
  }
  state.counters["passed"] = double(passed);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_AttachNameLikeIvIgnoringCase(benchmark::State& state) {
  AttachAndCount(state, "name like '%\xE8\xE2%'", foCaseInsensitive);  // %ив%
}
BENCHMARK(BM_AttachNameLikeIvIgnoringCase)->Unit(benchmark::kMillisecond);

void BM_AttachPhoneLike12(benchmark::State& state) { AttachAndCount(state, "phone like '%12%'", 0); }
BENCHMARK(BM_AttachPhoneLike12)->Unit(benchmark::kMillisecond);

void SqliteCount(benchmark::State& state, const char* query) {
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(Peer().db, query, -1, &count, nullptr);
  int64_t passed = 0;
  for (auto _ : state) {
    sqlite3_reset(count);
    if (sqlite3_step(count) == SQLITE_ROW) passed = sqlite3_column_int64(count, 0);
  }
  sqlite3_finalize(count);
  state.counters["passed"] = double(passed);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_SqliteNameLikeIv(benchmark::State& state) {
  SqliteCount(state, "SELECT count(*) FROM phones WHERE name LIKE '%iv%'");
}
BENCHMARK(BM_SqliteNameLikeIv)->Unit(benchmark::kMillisecond);

void BM_SqlitePhoneLike12(benchmark::State& state) {
  SqliteCount(state, "SELECT count(*) FROM phones WHERE phone LIKE '%12%'");
}
BENCHMARK(BM_SqlitePhoneLike12)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ds::bench

BENCHMARK_MAIN();
