// Building the phone book's name index (case-sensitive, locale collation) on
// a million names, against SQLite's CREATE INDEX on the same rows in an
// in-memory table (binary collation) as the peer figure. Two sets of names:
// the random names of the other benchmarks, and names built from common
// surnames and first names, which share long beginnings and repeat. Prints
// the median of each and their ratio after the runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/code_page.h"
#include "cursor/class_factory.h"
#include "dataset/dsbase.h"
#include "index/index_descriptor.h"
#include "phone_book_data.h"

namespace ds::bench {
namespace {

// LoadedPhoneBook indexes its rows up to this count, so both name sets must be generated with at
// least this many.
constexpr size_t kRows = 1000000;

// The values double as benchmark arguments and as indexes into the timing arrays and setNames, so
// they must stay 0 and 1.
enum NameSet { RANDOM_NAMES = 0, COMMON_NAMES = 1 };

// Both encodings are prepared ahead of the runs, so that no conversion falls into a measured span:
// the engine stores name, SQLite stores utf8Name.
struct Row {
  std::string name;  // Windows-1251, as the data file holds it
  std::string utf8Name;
  std::string phone;
};

std::string ToWindows1251(const std::string& utf8) {
  std::string out;
  ds::AppendUtf8AsWindows1251(utf8, &out);
  return out;
}

std::string ToUtf8(const std::string& cp1251) {
  std::string out;
  ds::AppendWindows1251AsUtf8(cp1251, &out);
  return out;
}

// Reproducible names from common ones: two thirds Russian ("Surname Firstname",
// the surname built from a stem and a family ending), one third Latin
// ("Firstname Surname"). Many names share their first letters and some
// repeat, as in a real phone book. Only the engine's own mt19937 output is
// used, so every standard library gives the same rows.
std::vector<Row> MakeCommonNames(size_t count) {
  static const char* const kStems[] = {
      "Иван",   "Петр",   "Сидор",   "Кузнец",   "Смирн",     "Попов",  "Соколь",  "Лебед",  "Козл",    "Новик",
      "Морозь", "Волк",   "Алексе",  "Лебеде",   "Семен",     "Егор",   "Павл",    "Степан", "Николае", "Орл",
      "Андрее", "Макар",  "Никит",   "Захар",    "Зайц",      "Соловь", "Борисо",  "Яковле", "Григорь", "Роман",
      "Воробь", "Серге",  "Кузьмин", "Фролов",   "Александр", "Дмитри", "Королё",  "Гусе",   "Киселё",  "Ильин",
      "Максим", "Поляк",  "Сорокин", "Виноград", "Ковал",     "Белов",  "Медведе", "Антон",  "Тарас",   "Жук",
      "Баран",  "Филипп", "Комар",   "Щерб",     "Ёлкин",     "Чернов", "Шевч"};
  static const char* const kEndings[] = {"ов", "ова", "ин", "ина", "ев", "ева", "ский", "ская", "енко", "ук"};
  static const char* const kFirst[] = {"Анна",    "Мария", "Елена",  "Ольга",   "Наталья", "Ирина",   "Татьяна",
                                       "Юлия",    "Алёна", "Дарья",  "Иван",    "Сергей",  "Алексей", "Андрей",
                                       "Дмитрий", "Павел", "Михаил", "Николай", "Пётр",    "Юрий",    "Глеб"};
  static const char* const kLatinFirst[] = {"Anna", "Boris", "Victor", "Gleb",  "Daria",  "Egor", "Zoya",
                                            "Ivan", "Kira",  "Lev",    "Maria", "Nikita", "Olga", "Pavel"};
  static const char* const kSyllables[] = {"ber", "mon", "ska", "lin", "dor", "vic", "ter", "sen",
                                           "gar", "ton", "ric", "wal", "kov", "ner", "del", "ham"};
  std::mt19937 random(20240601);
  std::vector<Row> rows(count);
  for (Row& row : rows) {
    // Remainders 1 and 2 take the Russian branch, remainder 0 the Latin one, which gives the
    // two-to-one split.
    if (random() % 3 != 0) {
      row.utf8Name = std::string(kStems[random() % std::size(kStems)]) + kEndings[random() % std::size(kEndings)] +
                     " " + kFirst[random() % std::size(kFirst)];
    } else {
      std::string surname;
      // The count is drawn once, in the loop's initializer: two or three syllables, so a surname
      // of 6 or 9 letters.
      for (uint32_t n = 2 + random() % 2; n > 0; --n) surname += kSyllables[random() % std::size(kSyllables)];
      // Works because each syllable starts with a lower-case ASCII letter: 'b' (98) - 97 + 65 =
      // 66, 'B'.
      surname[0] = static_cast<char>(surname[0] - 'a' + 'A');
      row.utf8Name = std::string(kLatinFirst[random() % std::size(kLatinFirst)]) + " " + surname;
    }
    // The sum stays between 9000000000 and 9999999999, so a phone has 12 characters, within the 20
    // units of PHONE. The ull suffixes keep the arithmetic in 64 bits.
    row.phone = "+7" + std::to_string(9000000000ull + random() % 1000000000ull);
    row.name = ToWindows1251(row.utf8Name);
  }
  return rows;
}

std::vector<Row> MakeRandomNames(size_t count) {
  std::vector<Row> rows;
  rows.reserve(count);
  // MakeEntries gives Windows-1251 names, so the conversion runs the opposite way to
  // MakeCommonNames.
  for (Entry& entry : MakeEntries(count)) rows.push_back({entry.name, ToUtf8(entry.name), entry.phone});
  return rows;
}

// The first call builds both sets, whichever one is asked for. They then live until the program
// ends, which the SQLITE_STATIC bindings below rely on.
const std::vector<Row>& Rows(NameSet set) {
  static const std::vector<Row> random = MakeRandomNames(kRows);
  static const std::vector<Row> common = MakeCommonNames(kRows);
  return set == RANDOM_NAMES ? random : common;
}

// Returns an empty two-field dataset that the caller must Release.
DSBASE* NewPhoneBook() {
  void* object = nullptr;
  CreateEngineObject(CLSID_Dataset, IID_IDSBase, &object);
  // The pointer came back as an IDSBase, so it is cast to that type first. Going straight from
  // void* to DSBASE would skip any base-class pointer adjustment.
  auto* dataset = static_cast<DSBASE*>(static_cast<IDSBase*>(object));
  FieldDescriptor fields[2] = {};
  std::strcpy(fields[0].FieldName, "NAME");
  fields[0].FieldType = FT_STRING;
  fields[0].Units1 = 100;
  std::strcpy(fields[1].FieldName, "PHONE");
  fields[1].FieldType = FT_STRING;
  fields[1].Units1 = 20;
  dataset->DefineFields(2, fields, "numera");
  return dataset;
}

// The phone book loaded from packets, as the data file arrives. The packets
// are made from small datasets, 10 000 rows each, and appended.
DSBASE* LoadedPhoneBook(const std::vector<Row>& rows) {
  constexpr size_t kChunk = 10000;
  DSBASE* loaded = nullptr;
  for (size_t first = 0; first < kRows; first += kChunk) {
    DSBASE* chunk = NewPhoneBook();
    // Set before the first row is stored, so that it applies to the whole chunk.
    chunk->SetProperty(PROP_LOG_CHANGES, 0);
    std::vector<uint8_t> record(chunk->recordSize());
    const FieldDescriptor* fields = chunk->fields().data();
    for (size_t i = first; i < std::min(kRows, first + kChunk); ++i) {
      // The buffer is reused and the copies write no padding. Without clearing, "Lev Kovton"
      // stored after "Victor Hamdorsen" would read "Lev Kovtondorsen".
      std::fill(record.begin(), record.end(), 0);
      // The copy has no length check, so names must fit the field. The longest that
      // MakeCommonNames can build takes 21 bytes in Windows-1251, against the 100 units of NAME.
      std::memcpy(record.data() + fields[0].FieldOffset, rows[i].name.data(), rows[i].name.size());
      std::memcpy(record.data() + fields[1].FieldOffset, rows[i].phone.data(), rows[i].phone.size());
      // A book that does not fill measures nothing.
      if (chunk->StoreNewRecord(record.data(), nullptr) != DS_OK) std::abort();
    }
    ByteArray packet;
    chunk->SavePacket(&packet);
    chunk->Release();
    // The target is created without DefineFields, unlike the chunks; its fields come with the
    // first packet.
    if (loaded == nullptr) {
      void* object = nullptr;
      CreateEngineObject(CLSID_Dataset, IID_IDSBase, &object);
      loaded = static_cast<DSBASE*>(static_cast<IDSBase*>(object));
    }
    if (loaded->LoadPacket(&packet, false) != DS_OK) {
      std::fprintf(stderr, "loading the phone book failed\n");
      std::exit(1);
    }
  }
  // The flag is false for each chunk and true just here, where there is no packet left to add:
  // this call ends the load. The caller then checks the record count.
  loaded->LoadPacket(nullptr, true);
  return loaded;
}

// Seconds of every run, per name set: engine, SQLite.
std::vector<double> g_engineSeconds[2];
// Indexed by NameSet and filled by the benchmark functions; main reads both arrays after the runs
// to compute the medians.
std::vector<double> g_sqliteSeconds[2];

void BM_BuildNameIndex(benchmark::State& state) {
  const auto set = static_cast<NameSet>(state.range(0));
  DSBASE* dataset = LoadedPhoneBook(Rows(set));
  // An error set before the loop makes the loop run no iterations, so a partly loaded book yields
  // no timings.
  if (dataset->currentRecordCount() != kRows) state.SkipWithError("phone book not loaded");
  IndexDescriptor nameIndex{};
  std::strcpy(nameIndex.Name, "NameInd");
  nameIndex.KeyFieldCount = 1;
  // Field numbers start at 1, so this is NAME, the field described by fields[0].
  nameIndex.KeyFields[0] = 1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const DSResult result = dataset->DefineIndex(&nameIndex);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != DS_OK) state.SkipWithError("DefineIndex failed");
    state.SetIterationTime(seconds);
    g_engineSeconds[set].push_back(seconds);
    // Outside the measured span. Dropping the index lets the next iteration build it from nothing
    // under the same name.
    dataset->DropIndex("NameInd");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
  dataset->Release();
}
// With manual time the library reports what SetIterationTime received, leaving out the drop. The
// fixed count also stops it from calling the function repeatedly to find one, which would reload
// the book and add trial samples.
BENCHMARK(BM_BuildNameIndex)
    ->Arg(RANDOM_NAMES)
    ->Arg(COMMON_NAMES)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// Filling the table is not measured. It runs in one transaction, and the index is created
// afterwards on the complete table, as in the engine's case.
void BM_SqliteCreateNameIndex(benchmark::State& state) {
  const auto set = static_cast<NameSet>(state.range(0));
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE phones(name TEXT, phone TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO phones VALUES(?, ?)", -1, &insert, nullptr);
  for (const Row& row : Rows(set)) {
    sqlite3_bind_text(insert, 1, row.utf8Name.data(), int(row.utf8Name.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, row.phone.data(), int(row.phone.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // An unfinalized statement would make sqlite3_close refuse to close the database.
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int result = sqlite3_exec(db, "CREATE INDEX name_index ON phones(name)", nullptr, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != SQLITE_OK) state.SkipWithError("CREATE INDEX failed");
    state.SetIterationTime(seconds);
    g_sqliteSeconds[set].push_back(seconds);
    // Without the drop, the next CREATE INDEX would fail because the name is taken.
    sqlite3_exec(db, "DROP INDEX name_index", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteCreateNameIndex)
    ->Arg(RANDOM_NAMES)
    ->Arg(COMMON_NAMES)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// Takes a copy, so sorting leaves the recorded order alone. Five values give the third smallest;
// an even count gives the upper of the middle two. Zero stands for no runs.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace ds::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so whatever remains is a mistyped or
  // unknown option.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using namespace ds::bench;
  const char* const setNames[2] = {"random names", "common names"};
  for (int set = 0; set < 2; ++set) {
    const double engine = Median(g_engineSeconds[set]);
    const double sqlite = Median(g_sqliteSeconds[set]);
    // A benchmark filter on the command line can leave one side without runs. Its median is then
    // 0, and the set is skipped instead of dividing by zero.
    if (engine <= 0 || sqlite <= 0) continue;
    // A ratio above 1 means the engine was slower: 0.9 s against 0.6 s prints 1.50.
    std::printf("name index on %zu %s, median: engine %.3f s, SQLite %.3f s, engine/SQLite %.2f\n", kRows,
                setNames[set], engine, sqlite, engine / sqlite);
  }
  return 0;
}
