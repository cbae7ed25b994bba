// Contacts in and out of a phone book of 100 000 entries, each way: a vCard
// or CSV file read, the import rules applied and the entries added and saved
// as one change; and a book's entries read and written as vCard or CSV. The
// "per_entry" counter is the time per entry.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/code_page.h"
#include "contacts/contact_book.h"
#include "contacts/contact_files.h"
#include "phone_book_data.h"

namespace {

constexpr size_t kEntries = 100000;

const std::vector<zorkan::BookEntry>& Entries() {
  static const std::vector<zorkan::BookEntry> entries = [] {
    std::vector<zorkan::BookEntry> out;
    for (const ds::bench::Entry& entry : ds::bench::MakeEntries(kEntries)) {
      out.push_back(
          {ds::Windows1251ToUtf8(reinterpret_cast<const uint8_t*>(entry.name.data()), entry.name.size()), entry.phone});
    }
    return out;
  }();
  return entries;
}

// A saved book holding every entry.
const ds::ByteArray& FullBook() {
  static const ds::ByteArray packet = [] {
    zorkan::ContactBook book;
    ds::ByteArray bytes;
    if (!book.Open({}).empty() || !book.Add(zorkan::AsContactEntries(Entries())).empty() || !book.Save(&bytes).empty()) {
      std::abort();
    }
    return bytes;
  }();
  return packet;
}

void SetPerEntry(benchmark::State& state) {
  state.counters["per_entry"] =
      benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The work of `cdstool import` between reading the file and writing the book.
void Import(benchmark::State& state, zorkan::ContactFormat format, bool intoFullBook) {
  const std::string file = zorkan::WriteContacts(Entries(), format);
  const ds::ByteArray start = intoFullBook ? FullBook() : ds::ByteArray();
  for (auto _ : state) {
    const zorkan::ContactReadResult read = zorkan::ReadContacts(file, format);
    zorkan::ContactBook book;
    std::vector<zorkan::BookEntry> existing;
    if (!book.Open(start).empty() || !book.ReadEntries(&existing).empty()) state.SkipWithError("open");
    const zorkan::ImportPlan plan = zorkan::PlanImport(existing, read.entries);
    if (plan.added.size() + plan.duplicates != kEntries || plan.refusedCount != 0) state.SkipWithError("entries lost");
    ds::ByteArray saved;
    if (!book.Add(plan.added).empty() || !book.Save(&saved).empty()) state.SkipWithError("save");
    benchmark::DoNotOptimize(saved.data());
  }
  SetPerEntry(state);
}

// The work of `cdstool export` between reading the book and writing the file.
void Export(benchmark::State& state, zorkan::ContactFormat format) {
  for (auto _ : state) {
    zorkan::ContactBook book;
    std::vector<zorkan::BookEntry> entries;
    if (!book.Open(FullBook()).empty() || !book.ReadEntries(&entries).empty()) state.SkipWithError("open");
    const std::string file = zorkan::WriteContacts(entries, format);
    benchmark::DoNotOptimize(file.data());
  }
  SetPerEntry(state);
}

// The reader alone, for the share of an import that is reading.
void Read(benchmark::State& state, zorkan::ContactFormat format) {
  const std::string file = zorkan::WriteContacts(Entries(), format);
  for (auto _ : state) {
    const zorkan::ContactReadResult read = zorkan::ReadContacts(file, format);
    if (read.entries.size() != kEntries) state.SkipWithError("entries lost");
  }
  SetPerEntry(state);
}

void BM_ReadVCard(benchmark::State& state) { Read(state, zorkan::ContactFormat::VCard); }
void BM_ReadCsv(benchmark::State& state) { Read(state, zorkan::ContactFormat::Csv); }
void BM_ImportVCard(benchmark::State& state) { Import(state, zorkan::ContactFormat::VCard, false); }
void BM_ImportCsv(benchmark::State& state) { Import(state, zorkan::ContactFormat::Csv, false); }
void BM_ImportVCardAllDuplicates(benchmark::State& state) { Import(state, zorkan::ContactFormat::VCard, true); }
void BM_ExportVCard(benchmark::State& state) { Export(state, zorkan::ContactFormat::VCard); }
void BM_ExportCsv(benchmark::State& state) { Export(state, zorkan::ContactFormat::Csv); }

BENCHMARK(BM_ReadVCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportVCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportVCardAllDuplicates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportVCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
