// Loading and saving a large phone book through a data packet, against an
// in-memory SQLite table filled with the same rows as the peer figure.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <malloc.h>

#include <cstring>
#include <string>

#include "cursor/class_factory.h"
#include "dataset/dsbase.h"
#include "phone_book_data.h"

namespace ds::bench {
namespace {

constexpr size_t kRows = 1000000;

// Bytes the allocator has handed out and not yet taken back.
size_t AllocatedBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = MakeEntries(kRows);
  return entries;
}

// The phone book of kRows entries as one saved packet.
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

void BM_LoadPhoneBook(benchmark::State& state) {
  const ByteArray& packet = PhoneBookPacket();
  size_t bytesPerRecord = 0;
  for (auto _ : state) {
    const size_t before = AllocatedBytes();
    DSBASE* dataset = NewDataset();
    if (dataset->LoadPacket(&packet, true) != DS_OK) state.SkipWithError("load failed");
    bytesPerRecord = (AllocatedBytes() - before) / kRows;
    state.PauseTiming();
    dataset->Release();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
  state.counters["bytes_per_record"] = double(bytesPerRecord);
  state.counters["packet_MB"] = double(packet.size()) / 1e6;
}
BENCHMARK(BM_LoadPhoneBook)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SavePhoneBook(benchmark::State& state) {
  DSBASE* dataset = NewDataset();
  dataset->LoadPacket(&PhoneBookPacket(), true);
  for (auto _ : state) {
    ByteArray packet;
    if (dataset->SavePacket(&packet) != DS_OK) state.SkipWithError("save failed");
    benchmark::DoNotOptimize(packet.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
  dataset->Release();
}
BENCHMARK(BM_SavePhoneBook)->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: the same rows into an in-memory SQLite table, in one
// transaction through a prepared statement.
void BM_SqliteInsertPhoneBook(benchmark::State& state) {
  const std::vector<Entry>& entries = Entries();
  size_t bytesPerRecord = 0;
  for (auto _ : state) {
    const size_t before = AllocatedBytes();
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE phones(name TEXT, phone TEXT)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO phones VALUES(?, ?)", -1, &insert, nullptr);
    for (const Entry& entry : entries) {
      sqlite3_bind_text(insert, 1, entry.name.data(), int(entry.name.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, entry.phone.data(), int(entry.phone.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    bytesPerRecord = (AllocatedBytes() - before) / kRows;
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
  state.counters["bytes_per_record"] = double(bytesPerRecord);
}
BENCHMARK(BM_SqliteInsertPhoneBook)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace ds::bench

BENCHMARK_MAIN();
