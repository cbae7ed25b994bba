// One keystroke in the search box of a million-entry phone book, through the
// window's layer (no widgets): from the new text to the first screen of rows
// ready (the row count so far and rows 0 to 29 read), and to the whole
// result (the exact count), which the layer of a large book finishes in
// steps after the keystroke has returned.
//
// The typing sequences type a word letter by letter and take it back with
// backspace ("и" … "иванов" … "ив"; phone "9" … "9161"; "щ" … "щщщ", which
// finds nothing; the forgiving forms "елк", "bdfyjd", "ivanov", "8916"): each
// keystroke is measured after the keystrokes before it, as a person types,
// with nothing kept from an earlier iteration. Beside them SQLite on the
// same rows in memory: a plain table scanned with LIKE (SQLite folds ASCII
// case only, so its Cyrillic patterns find fewer rows), and an FTS5 table
// with the trigram tokenizer (case folded, Cyrillic included), which
// answers texts of three characters or more from its index: the first 30
// matches and the count of matches; for the forgiving texts also the count
// over the values and the other forms those rules find them in (ё as е,
// the other layout, the Latin spellings, a phone's digits with 7 and 8 in
// front). Each benchmark reports the rows found.
// `search_corpus_bytes_per_entry`, `search_index_bytes_per_entry`,
// `search_earlier_bytes_per_entry` (earlier results kept for backspace) and
// `search_rows_bytes_per_entry` (the rows shown) give the memory the search
// takes beside the engine's records; BM_SearchIndexBuild the time to build
// the index, BM_IndexUpkeep what a posted edit costs it.
//
// The names are Russian: a surname, a first name of the same sex and mostly
// a patronymic, drawn with the more common ones more often, and a few Latin
// names, so that '%ив%' finds Иванов, Иван, Иванович, Сивцев, Ливанов and
// the like in a realistic share.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/whole_file.h"
#include "phone_book_data.h"
#include "phonebook.h"
#include "search/search_corpus.h"
#include "search/search_index.h"
#include "search/search_rules.h"
#include "sqlite_book.h"
#include "windows1251_text.h"

namespace ds::bench {
namespace {

constexpr size_t kRows = 1000000;
constexpr int kScreenRows = 30;

// Male surnames, the most common first; the female form adds "а".
const char* const kSurnames[] = {
    "Иванов",    "Смирнов",   "Кузнецов",  "Попов",    "Васильев", "Петров",    "Соколов",  "Михайлов",   "Новиков",
    "Фёдоров",   "Морозов",   "Волков",    "Алексеев", "Лебедев",  "Семёнов",   "Егоров",   "Павлов",     "Козлов",
    "Степанов",  "Николаев",  "Орлов",     "Андреев",  "Макаров",  "Никитин",   "Захаров",  "Зайцев",     "Соловьёв",
    "Борисов",   "Яковлев",   "Григорьев", "Романов",  "Воробьёв", "Сергеев",   "Кузьмин",  "Фролов",     "Александров",
    "Дмитриев",  "Королёв",   "Гусев",     "Киселёв",  "Ильин",    "Максимов",  "Поляков",  "Сорокин",    "Виноградов",
    "Ковалёв",   "Белов",     "Медведев",  "Антонов",  "Тарасов",  "Жуков",     "Баранов",  "Филиппов",   "Комаров",
    "Давыдов",   "Беляев",    "Герасимов", "Богданов", "Осипов",   "Сидоров",   "Матвеев",  "Титов",      "Марков",
    "Миронов",   "Крылов",    "Куликов",   "Карпов",   "Власов",   "Мельников", "Денисов",  "Гаврилов",   "Тихонов",
    "Казаков",   "Афанасьев", "Данилов",   "Савельев", "Тимофеев", "Фомин",     "Чернов",   "Абрамов",    "Мартынов",
    "Ефимов",    "Федотов",   "Щербаков",  "Назаров",  "Калинин",  "Исаев",     "Быков",    "Маслов",     "Родионов",
    "Коновалов", "Лазарев",   "Воронин",   "Климов",   "Филатов",  "Пономарёв", "Голубев",  "Кудрявцев",  "Прохоров",
    "Наумов",    "Потапов",   "Журавлёв",  "Трофимов", "Леонов",   "Соболев",   "Ермаков",  "Колесников", "Гончаров",
    "Никифоров", "Грачёв",    "Котов",     "Гришин",   "Архипов",  "Громов",    "Кириллов", "Малышев",    "Панов",
    "Моисеев",   "Румянцев",  "Акимов",    "Бирюков",  "Горбунов", "Анисимов",  "Галкин",   "Лукьянов",   "Скворцов",
    "Белоусов",  "Нестеров",  "Симонов",   "Князев",   "Цветков",  "Левин",     "Логинов",  "Краснов",    "Демидов",
    "Ершов",     "Сивцев",    "Ливанов",   "Ивашов",   "Ивлев",    "Кривцов",   "Лавров",   "Жданов",     "Носов"};

struct FirstName {
  const char* name;
  const char* patronymicMale;  // none for a female name
  const char* patronymicFemale;
};

const FirstName kMaleNames[] = {{"Александр", "Александрович", "Александровна"},
                                {"Сергей", "Сергеевич", "Сергеевна"},
                                {"Дмитрий", "Дмитриевич", "Дмитриевна"},
                                {"Андрей", "Андреевич", "Андреевна"},
                                {"Алексей", "Алексеевич", "Алексеевна"},
                                {"Максим", "Максимович", "Максимовна"},
                                {"Иван", "Иванович", "Ивановна"},
                                {"Владимир", "Владимирович", "Владимировна"},
                                {"Михаил", "Михайлович", "Михайловна"},
                                {"Николай", "Николаевич", "Николаевна"},
                                {"Евгений", "Евгеньевич", "Евгеньевна"},
                                {"Артём", "Артёмович", "Артёмовна"},
                                {"Павел", "Павлович", "Павловна"},
                                {"Юрий", "Юрьевич", "Юрьевна"},
                                {"Олег", "Олегович", "Олеговна"},
                                {"Виктор", "Викторович", "Викторовна"},
                                {"Игорь", "Игоревич", "Игоревна"},
                                {"Роман", "Романович", "Романовна"},
                                {"Никита", "Никитич", "Никитична"},
                                {"Кирилл", "Кириллович", "Кирилловна"},
                                {"Денис", "Денисович", "Денисовна"},
                                {"Илья", "Ильич", "Ильинична"},
                                {"Пётр", "Петрович", "Петровна"},
                                {"Борис", "Борисович", "Борисовна"},
                                {"Григорий", "Григорьевич", "Григорьевна"},
                                {"Лев", "Львович", "Львовна"},
                                {"Вадим", "Вадимович", "Вадимовна"},
                                {"Станислав", "Станиславович", "Станиславовна"}};

const char* const kFemaleNames[] = {
    "Елена", "Татьяна",   "Ольга",   "Наталья", "Ирина",  "Анна",     "Светлана", "Мария",     "Марина",  "Екатерина",
    "Юлия",  "Анастасия", "Людмила", "Галина",  "Дарья",  "Виктория", "Ксения",   "Валентина", "Надежда", "Алина",
    "Вера",  "Нина",      "Полина",  "Яна",     "Оливия", "Любовь",   "Евгения",  "Софья",     "Алёна",   "Кристина"};

const char* const kLatinNames[] = {"John Smith", "Maria Garcia", "Wei Zhang",  "Anna Muller", "Olivia Brown",
                                   "Ivo Novak",  "David Levi",   "Sara Rossi", "Liv Hansen",  "Ivan Horvat"};

std::string Cp1251(const char* utf8) { return zorkan::ToWindows1251(QString::fromUtf8(utf8)); }

// Draws indexes into a list of `count` names, the one at rank i with a
// weight of 1 / (i + offset): a few common names and a long tail.
class RankedDraw {
 public:
  RankedDraw(size_t count, double offset) {
    std::vector<double> weights(count);
    for (size_t i = 0; i < count; ++i) weights[i] = 1.0 / (double(i) + offset);
    distribution_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }
  size_t operator()(std::mt19937& random) { return distribution_(random); }

 private:
  std::discrete_distribution<size_t> distribution_;
};

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = [] {
    std::mt19937 random(20240611);
    RankedDraw surname(std::size(kSurnames), 40);
    RankedDraw maleName(std::size(kMaleNames), 10);
    RankedDraw femaleName(std::size(kFemaleNames), 10);
    std::vector<Entry> rows;
    rows.reserve(kRows);
    char phone[32];
    for (size_t i = 0; i < kRows; ++i) {
      std::string name;
      if (random() % 20 == 0) {
        name = kLatinNames[random() % std::size(kLatinNames)];
      } else {
        const bool female = random() % 2 == 0;
        name = kSurnames[surname(random)];
        if (female) name += "а";
        name += ' ';
        name += female ? kFemaleNames[femaleName(random)] : kMaleNames[maleName(random)].name;
        if (random() % 10 < 7) {
          const FirstName& father = kMaleNames[maleName(random)];
          name += ' ';
          name += female ? father.patronymicFemale : father.patronymicMale;
        }
      }
      std::snprintf(phone, sizeof phone, "+7 9%02u %03u-%02u-%02u", unsigned(random() % 100), unsigned(random() % 1000),
                    unsigned(random() % 100), unsigned(random() % 100));
      rows.push_back({Cp1251(name.c_str()), phone});
    }
    return rows;
  }();
  return entries;
}

// numera.cds of kRows entries in a directory of its own.
const QString& DataFile() {
  static QTemporaryDir dir;
  static const QString path = [] {
    DSBASE* dataset = MakePhoneBook(Entries());
    ByteArray packet;
    dataset->SavePacket(&packet);
    dataset->Release();
    const QString file = dir.filePath("numera.cds");
    int error = 0;
    if (!ReplaceWholeFile(file.toStdString(), packet, &error)) std::abort();
    return file;
  }();
  return path;
}

// The book the keystrokes run on, opened once, its search's data built
// (they are built beside the first rows after the open). The benchmarks
// ordered by NameInd come last: once a title was clicked there is no way
// back.
zorkan::PhoneBook& Book(bool byName) {
  static zorkan::PhoneBook book(DataFile());
  static bool opened = book.open().ok() && book.searchCorpusBytes() > 0;
  static bool sorted = false;
  if (!opened) std::abort();
  if (byName && !sorted) {
    int row = -1;
    if (!book.sortBy(zorkan::Column::Name, -1, &row).ok()) std::abort();
    sorted = true;
  }
  if (!byName && sorted) std::abort();
  return book;
}

// Runs `work` and reports the time it took as the iteration's: every
// benchmark here is timed by the clock around its work alone, ours and the
// peers' alike, because the harness's pause and resume of its own timers
// (about 1.5 µs a pair) would weigh on a keystroke of some microseconds.
template <typename Work>
auto Clocked(benchmark::State& state, Work work) {
  const auto start = std::chrono::steady_clock::now();
  auto result = work();
  state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return result;
}

// Every benchmark's settings: in milliseconds, by the clock of Clocked,
// five runs of three iterations (the book's setting up between them is long).
void Measured(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);
}

// The search as the window runs it, the grid standing on the first row.
void Search(zorkan::PhoneBook& book, zorkan::SearchMode mode, const char* text) {
  int row = -1;
  if (!book.setSearch(mode, QString::fromUtf8(text), 0, &row).ok()) std::abort();
}

// What the grid does to show its first screen: count the rows, read the
// visible ones.
int ShowFirstRows(zorkan::PhoneBook& book) {
  const int count = book.rowCount();
  zorkan::Entry entry;
  for (int row = 0; row < kScreenRows && row < count; ++row) {
    if (!book.entryAt(row, &entry)) std::abort();
    benchmark::DoNotOptimize(entry);
  }
  return count;
}

// A keystroke before the one measured, which came slowly enough for its
// search to end and its rows' values to be read ahead (BM_ReadAhead times
// that pause's work).
void TypedBefore(zorkan::PhoneBook& book, zorkan::SearchMode mode, const char* text, bool paused = true) {
  Search(book, mode, text);
  book.finishSearch();
  while (paused && book.readingAhead()) book.readAhead();
}

// The keystroke that makes the box hold `text`, timed to its first screen
// (the rows that fill it read) or (`whole`) to its exact count, as the
// peers' count(*) is; returns that count, found untimed.
int TimedKeystroke(benchmark::State& state, zorkan::PhoneBook& book, zorkan::SearchMode mode, const char* text,
                   bool whole) {
  Clocked(state, [&] {
    Search(book, mode, text);
    if (!whole) return ShowFirstRows(book);
    book.finishSearch();
    return book.rowCount();
  });
  state.PauseTiming();
  book.finishSearch();
  const int count = book.rowCount();
  state.ResumeTiming();
  return count;
}

// The box holds `before`; the user types the letter that makes it `after`.
void Keystroke(benchmark::State& state, zorkan::SearchMode mode, const char* before, const char* after,
               bool byName = false) {
  zorkan::PhoneBook& book = Book(byName);
  int count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    book.forgetEarlierSearches();
    TypedBefore(book, mode, before);
    state.ResumeTiming();
    count = TimedKeystroke(state, book, mode, after, false);
  }
  state.counters["rows_found"] = count;
}

constexpr auto kName = zorkan::SearchMode::ByName;
constexpr auto kPhone = zorkan::SearchMode::ByPhone;

// Peers: the same rows in an in-memory SQLite table, in UTF-8.
// SQLite is given the names in UTF-8.
std::string Utf8Name(const std::string& cp1251) { return zorkan::FromWindows1251(cp1251).toStdString(); }

struct SqliteBook {
  SqliteBook() {
    sqlite3_open(":memory:", &db);
    FillSqliteBook(db, "book", Entries(), &Utf8Name);
  }
  ~SqliteBook() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

SqliteBook& Peer() {
  static SqliteBook peer;
  return peer;
}

// Runs the prepared query again and reads every result row: the number of
// rows, or the count the query returns when `counting`.
int64_t RunQuery(sqlite3_stmt* query, bool counting) {
  sqlite3_reset(query);
  int64_t rows = 0;
  while (sqlite3_step(query) == SQLITE_ROW) {
    if (counting) return sqlite3_column_int64(query, 0);
    benchmark::DoNotOptimize(sqlite3_column_text(query, 0));
    benchmark::DoNotOptimize(sqlite3_column_text(query, 1));
    ++rows;
  }
  return rows;
}

// `sql` with `pattern` as its parameter ?1, if it has one.
void SqliteQuery(benchmark::State& state, const char* sql, const char* pattern, bool counting) {
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(Peer().db, sql, -1, &query, nullptr) != SQLITE_OK) std::abort();
  sqlite3_bind_text(query, 1, pattern, -1, SQLITE_STATIC);
  int64_t rows = 0;
  for (auto _ : state) rows = Clocked(state, [&] { return RunQuery(query, counting); });
  sqlite3_finalize(query);
  state.counters[counting ? "rows_found" : "rows_read"] = double(rows);
}

void SqliteNameIndex() {
  static const bool made =
      sqlite3_exec(Peer().db, "CREATE INDEX by_name ON book(name)", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!made) std::abort();
}

constexpr const char* kFirstNames = "SELECT name, phone FROM book WHERE name LIKE ?1 LIMIT 30";
constexpr const char* kCountNames = "SELECT count(*) FROM book WHERE name LIKE ?1";
constexpr const char* kFirstPhones = "SELECT name, phone FROM book WHERE phone LIKE ?1 LIMIT 30";
constexpr const char* kCountPhones = "SELECT count(*) FROM book WHERE phone LIKE ?1";
constexpr const char* kFirstAll = "SELECT name, phone FROM book LIMIT 30";
constexpr const char* kCountAll = "SELECT count(*) FROM book";
constexpr const char* kFirstByName = "SELECT name, phone FROM book WHERE name LIKE ?1 ORDER BY name LIMIT 30";

void BM_KeystrokeNameIv(benchmark::State& state) { Keystroke(state, kName, "и", "ив"); }
void BM_SqliteFirstRowsNameIv(benchmark::State& state) { SqliteQuery(state, kFirstNames, "%ив%", false); }
void BM_SqliteCountNameIv(benchmark::State& state) { SqliteQuery(state, kCountNames, "%ив%", true); }

void BM_KeystrokeNameIvanov(benchmark::State& state) { Keystroke(state, kName, "ивано", "иванов"); }
void BM_SqliteFirstRowsNameIvanov(benchmark::State& state) { SqliteQuery(state, kFirstNames, "%иванов%", false); }
void BM_SqliteCountNameIvanov(benchmark::State& state) { SqliteQuery(state, kCountNames, "%иванов%", true); }

void BM_KeystrokePhone12(benchmark::State& state) { Keystroke(state, kPhone, "1", "12"); }
void BM_SqliteFirstRowsPhone12(benchmark::State& state) { SqliteQuery(state, kFirstPhones, "%12%", false); }
void BM_SqliteCountPhone12(benchmark::State& state) { SqliteQuery(state, kCountPhones, "%12%", true); }

// The forgiving rules: ё as е, the other keyboard layout, a Latin spelling
// and a number's digits in another Russian form (8 for +7).
void BM_KeystrokeNameYolk(benchmark::State& state) { Keystroke(state, kName, "ел", "елк"); }
void BM_KeystrokeWrongLayout(benchmark::State& state) { Keystroke(state, kName, "bdfyj", "bdfyjd"); }
void BM_KeystrokeLatinSpelling(benchmark::State& state) { Keystroke(state, kName, "ivano", "ivanov"); }
void BM_KeystrokePhoneDigits(benchmark::State& state) { Keystroke(state, kPhone, "891", "8916"); }

// The box emptied: every row again.
void BM_ClearingTheBox(benchmark::State& state) { Keystroke(state, kName, "ив", ""); }
void BM_SqliteFirstRowsAll(benchmark::State& state) { SqliteQuery(state, kFirstAll, "", false); }
void BM_SqliteCountAll(benchmark::State& state) { SqliteQuery(state, kCountAll, "", true); }

// Filtering switched on again: the search's condition and the record filter
// each rebuild the order.
void BM_FirstLetterIntoAnEmptyBox(benchmark::State& state) { Keystroke(state, kName, "", "и"); }

// Ordered by name: NameInd for the book, an index on name for SQLite.
void BM_KeystrokeNameIvByNameInd(benchmark::State& state) { Keystroke(state, kName, "и", "ив", true); }
void BM_SqliteFirstRowsNameIvByName(benchmark::State& state) {
  SqliteNameIndex();
  SqliteQuery(state, kFirstByName, "%ив%", false);
}

// A typing sequence: the texts the box holds one keystroke after another,
// from an empty box. Each keystroke is measured after the ones before it.
struct Typing {
  const char* label;
  zorkan::SearchMode mode;
  std::initializer_list<const char*> texts;
  bool forgiving = false;  // found through the forgiving rules' forms too
};

const Typing kTypings[] = {
    {"name", kName, {"и", "ив", "ива", "иван", "ивано", "иванов", "ивано", "иван", "ива", "ив"}},
    {"phone", kPhone, {"9", "91", "916", "9161"}},
    {"nothing", kName, {"щ", "щщ", "щщщ"}},
    {"yo", kName, {"е", "ел", "елк"}, true},
    {"layout", kName, {"b", "bd", "bdf", "bdfy", "bdfyj", "bdfyjd"}, true},
    {"latin", kName, {"i", "iv", "iva", "ivan", "ivano", "ivanov"}, true},
    {"digits", kPhone, {"8", "89", "891", "8916"}, true},
    // Two words, the second typed after the first (every word, any order),
    // and a number typed in name mode, which also looks among the phones.
    {"words", kName, {"ivan", "ivan k", "ivan kx"}, true},
    {"name_digits", kName, {"916", "9161"}, true},
};

// What a typing step times: the keystroke to its first screen of rows, or
// on to the exact count, which a large book's search finds a step at a
// time after the keystroke has returned; and that too for keys typed so
// fast (or pasted) that no pause let the window read ahead.
enum class Timed { FirstScreen, Whole, WholeTypedFast };

void TypingStep(benchmark::State& state, const Typing* typing, size_t step, Timed timed) {
  zorkan::PhoneBook& book = Book(false);
  int count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Search(book, typing->mode, "");
    book.forgetEarlierSearches();
    for (size_t i = 0; i < step; ++i) {
      TypedBefore(book, typing->mode, typing->texts.begin()[i], timed != Timed::WholeTypedFast);
    }
    state.ResumeTiming();
    count = TimedKeystroke(state, book, typing->mode, typing->texts.begin()[step], timed != Timed::FirstScreen);
  }
  state.counters["rows_found"] = count;
  state.counters["search_corpus_bytes_per_entry"] = double(book.searchCorpusBytes()) / kRows;
  state.counters["search_rows_bytes_per_entry"] = double(book.searchRowBytes()) / kRows;
  state.counters["search_earlier_bytes_per_entry"] = double(book.searchEarlierBytes()) / kRows;
  state.counters["search_index_bytes_per_entry"] = double(book.searchIndexBytes()) / kRows;
  state.counters["search_ahead_bytes_per_entry"] = double(book.searchAheadBytes()) / kRows;
}

// The window's work in the pause after a keystroke whose search has ended:
// reading the values of its rows ahead for the next character.
void BM_ReadAhead(benchmark::State& state, zorkan::SearchMode mode, const char* text) {
  zorkan::PhoneBook& book = Book(false);
  size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Search(book, mode, "");
    book.forgetEarlierSearches();
    Search(book, mode, text);
    book.finishSearch();
    state.ResumeTiming();
    Clocked(state, [&] {
      while (book.readingAhead()) book.readAhead();
      return 0;
    });
    state.PauseTiming();
    rows = static_cast<size_t>(book.rowCount());
    state.ResumeTiming();
  }
  state.counters["rows_read"] = double(rows);
  state.counters["search_ahead_bytes_per_entry"] = double(book.searchAheadBytes()) / kRows;
}

// The index of the entries' forms, as the book builds it when it opens.
void BM_SearchIndexBuild(benchmark::State& state) {
  zorkan::SearchCorpus corpus(0, [](uint32_t record, zorkan::SearchField field) -> std::string_view {
    const Entry& entry = Entries()[record - 1];
    return field == zorkan::SearchField::Name ? entry.name : entry.phone;
  });
  for (uint32_t record = 1; record <= Entries().size(); ++record) corpus.Hold(record);
  zorkan::SearchIndex index;
  for (auto _ : state) {
    Clocked(state, [&] {
      index.Build(corpus);
      return 0;
    });
  }
  state.counters["search_index_bytes_per_entry"] = double(index.bytes()) / kRows;
}

// What a posted edit costs the search's corpus and index at a million
// entries: the entry's old version leaves them and its new version, a
// record of its own, comes in. (The save around it, some hundred
// milliseconds, is the same with or without the search.)
void BM_IndexUpkeep(benchmark::State& state) {
  // Records past the book's are new versions of its entries, in turn.
  zorkan::SearchCorpus corpus(0, [](uint32_t record, zorkan::SearchField field) -> std::string_view {
    const Entry& entry = Entries()[(record - 1) % Entries().size()];
    return field == zorkan::SearchField::Name ? entry.name : entry.phone;
  });
  for (uint32_t record = 1; record <= Entries().size(); ++record) corpus.Hold(record);
  zorkan::SearchIndex index;
  index.Build(corpus);
  uint32_t edits = 0;
  for (auto _ : state) {
    const uint32_t old = 1 + edits * 7919 % kRows;  // entries far apart
    const uint32_t version = kRows + 1 + edits++;
    Clocked(state, [&] {
      corpus.Remove(old);
      index.Remove(corpus, old);
      corpus.Hold(version);
      index.Add(corpus, version);
      return 0;
    });
  }
}

// The other forms the forgiving rules find a name in, one to a line: ё
// as е, the keys of the other layout, the two Latin spellings.
std::string NameForms(const std::string& cp1251) {
  const std::string folded = zorkan::FoldForSearch(cp1251);
  std::string forms = Utf8Name(folded) + '\n' + Utf8Name(zorkan::SwitchKeyboardLayout(folded));
  std::string spelling;
  for (const auto scheme : {zorkan::Transliteration::Passport, zorkan::Transliteration::BgnPcgn}) {
    zorkan::Transliterate(folded, scheme, &spelling);
    forms += '\n' + Utf8Name(spelling);
  }
  return forms;
}

// The digit forms a phone is found in (with 7 and with 8 in front of a
// Russian number's last ten), one to a line.
std::string PhoneForms(const std::string& phone) {
  std::string forms;
  for (const std::string& form : zorkan::PhoneDigitForms(phone)) forms += form + '\n';
  return forms;
}

// The FTS5 trigram peer: the same rows, in UTF-8, and beside each value the
// other forms the forgiving rules find it in.
struct Fts5Book {
  Fts5Book() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE VIRTUAL TABLE book USING fts5(name, phone, name_forms, phone_forms, "
                 "tokenize='trigram case_sensitive 0'); "
                 "BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO book VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    for (const Entry& entry : Entries()) {
      const std::string name = Utf8Name(entry.name);
      const std::string nameForms = NameForms(entry.name);
      const std::string phoneForms = PhoneForms(entry.phone);
      sqlite3_bind_text(insert, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, entry.phone.data(), int(entry.phone.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, nameForms.data(), int(nameForms.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, phoneForms.data(), int(phoneForms.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~Fts5Book() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

Fts5Book& Fts5Peer() {
  static Fts5Book peer;
  return peer;
}

void Fts5Query(benchmark::State& state, const char* sql, std::string match, bool counting) {
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(Fts5Peer().db, sql, -1, &query, nullptr) != SQLITE_OK) std::abort();
  sqlite3_bind_text(query, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  int64_t rows = 0;
  for (auto _ : state) rows = Clocked(state, [&] { return RunQuery(query, counting); });
  sqlite3_finalize(query);
  state.counters[counting ? "rows_found" : "rows_read"] = double(rows);
}

constexpr const char* kFtsFirst = "SELECT name, phone FROM book WHERE book MATCH ?1 LIMIT 30";
constexpr const char* kFtsCount = "SELECT count(*) FROM book WHERE book MATCH ?1";

// The peers of one text: FTS5 from three characters (a trigram needs them),
// the plain LIKE scan for every text.
void RegisterPeers(const Typing& typing, const char* text) {
  const std::string label = std::string(typing.label) + "/" + text;
  const bool byName = typing.mode == kName;
  const std::string pattern = std::string("%") + text + "%";
  benchmark::RegisterBenchmark(("BM_SqliteLikeCount/" + label).c_str(), [=](benchmark::State& state) {
    SqliteQuery(state, byName ? kCountNames : kCountPhones, pattern.c_str(), true);
  })->Apply(Measured);
  if (QString::fromUtf8(text).size() < 3) return;
  const std::string match = std::string(byName ? "name" : "phone") + " : \"" + text + "\"";
  for (const bool counting : {false, true}) {
    benchmark::RegisterBenchmark(
        ((counting ? "BM_Fts5Count/" : "BM_Fts5FirstRows/") + label).c_str(),
        [=](benchmark::State& state) { Fts5Query(state, counting ? kFtsCount : kFtsFirst, match, counting); })
        ->Apply(Measured);
  }
  if (!typing.forgiving) return;
  // The forgiving rules' peer: the value and its other forms.
  const std::string formsMatch =
      std::string(byName ? "{name name_forms}" : "{phone phone_forms}") + " : \"" + text + "\"";
  benchmark::RegisterBenchmark(("BM_Fts5FormsCount/" + label).c_str(), [=](benchmark::State& state) {
    Fts5Query(state, kFtsCount, formsMatch, true);
  })->Apply(Measured);
}

const bool kTypingRegistered = [] {
  for (const Typing& typing : kTypings) {
    for (size_t step = 0; step < typing.texts.size(); ++step) {
      const char* text = typing.texts.begin()[step];
      const char* before = step == 0 ? "" : typing.texts.begin()[step - 1];
      const std::string label =
          std::string("BM_Typing/") + typing.label + "/" + std::to_string(step) + "_" + before + "->" + text;
      for (const auto& [timed, name] :
           {std::pair{Timed::FirstScreen, "/first_screen"}, std::pair{Timed::Whole, "/whole"},
            std::pair{Timed::WholeTypedFast, "/whole_typed_fast"}}) {
        benchmark::RegisterBenchmark((label + name).c_str(), TypingStep, &typing, step, timed)->Apply(Measured);
      }
      // Backspace returns to texts whose peers are measured already.
      bool seen = false;
      for (size_t i = 0; i < step; ++i) seen = seen || std::string(typing.texts.begin()[i]) == text;
      if (!seen) RegisterPeers(typing, text);
    }
  }
  for (const auto& [mode, text] : {std::pair{kName, "ива"}, std::pair{kName, "иван"}, std::pair{kName, "bdf"},
                                   std::pair{kName, "iva"}, std::pair{kPhone, "91"}}) {
    benchmark::RegisterBenchmark((std::string("BM_ReadAhead/") + text).c_str(), BM_ReadAhead, mode, text)
        ->Apply(Measured);
  }
  return true;
}();

#define SEARCH_BENCHMARK(name) BENCHMARK(name)->Apply(Measured)

SEARCH_BENCHMARK(BM_KeystrokeNameIv);
SEARCH_BENCHMARK(BM_SqliteFirstRowsNameIv);
SEARCH_BENCHMARK(BM_SqliteCountNameIv);
SEARCH_BENCHMARK(BM_KeystrokeNameIvanov);
SEARCH_BENCHMARK(BM_SqliteFirstRowsNameIvanov);
SEARCH_BENCHMARK(BM_SqliteCountNameIvanov);
SEARCH_BENCHMARK(BM_KeystrokePhone12);
SEARCH_BENCHMARK(BM_SqliteFirstRowsPhone12);
SEARCH_BENCHMARK(BM_SqliteCountPhone12);
SEARCH_BENCHMARK(BM_KeystrokeNameYolk);
SEARCH_BENCHMARK(BM_KeystrokeWrongLayout);
SEARCH_BENCHMARK(BM_KeystrokeLatinSpelling);
SEARCH_BENCHMARK(BM_KeystrokePhoneDigits);
SEARCH_BENCHMARK(BM_ClearingTheBox);
SEARCH_BENCHMARK(BM_SqliteFirstRowsAll);
SEARCH_BENCHMARK(BM_SqliteCountAll);
SEARCH_BENCHMARK(BM_FirstLetterIntoAnEmptyBox);
SEARCH_BENCHMARK(BM_SearchIndexBuild);
SEARCH_BENCHMARK(BM_IndexUpkeep);
// Last: from here on the book stays ordered by NameInd.
SEARCH_BENCHMARK(BM_KeystrokeNameIvByNameInd);
SEARCH_BENCHMARK(BM_SqliteFirstRowsNameIvByName);

}  // namespace
}  // namespace ds::bench

BENCHMARK_MAIN();
