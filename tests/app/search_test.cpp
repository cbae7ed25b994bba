// The phone book layer's search: what a typed text finds, switching modes
// and clearing, where the grid stands afterwards, entries added or edited
// while a search hides them, sorting under a search, and random typing and
// editing checked against a plain scan with the search rules.
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/locale_services.h"
#include "book_fixture.h"
#include "search/search_rules.h"
#include "windows1251_text.h"

namespace zorkan::testing {
namespace {

QStringList Names(PhoneBook& book) {
  QStringList names;
  for (const Entry& entry : Entries(book)) names << entry.name;
  return names;
}

// Searches for `text`, standing on no row; the row to stand on afterwards.
int Search(PhoneBook& book, SearchMode mode, const QString& text, int keepRow = -1) {
  int row = -2;
  const Status status = book.setSearch(mode, text, keepRow, &row);
  EXPECT_TRUE(status.ok()) << text.toStdString() << ": " << status.message().toStdString();
  return row;
}

using SearchTest = BookTest;

// One book, searched again and again: each search replaces the one before,
// whatever state that left.
TEST_F(SearchTest, FindsWhatTheTypedTextMeans) {
  auto book = Open();
  Add(*book, {{"Abba", "111"},
              {"crab", "212-12"},
              {"Boris", "333"},
              {"O'Neil", "12 34"},
              {QStringLiteral("Скидка 100%"), "100"},
              {"a_b", "1_2"},
              {"axb", "102"},
              {QStringLiteral("Иванов"), "501"},
              {QStringLiteral("ИВАНОВА"), "502"},
              {QStringLiteral("Сливина"), "503"}});
  const QStringList all = Names(*book);
  struct Case {
    SearchMode mode;
    QString text;
    QStringList names;
  } cases[] = {
      {SearchMode::ByName, "  ab  ", {"Abba", "crab"}},
      {SearchMode::ByName, "AB", {"Abba", "crab"}},
      {SearchMode::ByName, "\tAB\r\n", {"Abba", "crab"}},
      {SearchMode::ByName, "O'Neil", {"O'Neil"}},
      {SearchMode::ByName, "'", {"O'Neil"}},
      // _ is any one character, % any run; a backslash takes the next
      // character as it is.
      {SearchMode::ByName, "a_b", {"Abba", "a_b", "axb"}},
      {SearchMode::ByName, "a\\_b", {"a_b"}},
      {SearchMode::ByName, "a%b", {"Abba", "crab", "a_b", "axb"}},
      {SearchMode::ByName, "%", all},
      {SearchMode::ByName, "\\%", {QStringLiteral("Скидка 100%")}},
      {SearchMode::ByName, "\\", {QStringLiteral("Скидка 100%")}},  // %\% : ends with %
      // Cyrillic letters match whatever their case.
      {SearchMode::ByName, QStringLiteral("иван"), {QStringLiteral("Иванов"), QStringLiteral("ИВАНОВА")}},
      {SearchMode::ByName,
       QStringLiteral("ИВ"),
       {QStringLiteral("Иванов"), QStringLiteral("ИВАНОВА"), QStringLiteral("Сливина")}},
      {SearchMode::ByName, QStringLiteral("вА"), {QStringLiteral("Иванов"), QStringLiteral("ИВАНОВА")}},
      {SearchMode::ByPhone, "12", {"crab", "O'Neil"}},
      {SearchMode::ByPhone, "1_2", {"a_b", "axb"}},
      // No stored value holds a character that Windows-1251 lacks.
      {SearchMode::ByName, QStringLiteral("李"), {}},
      {SearchMode::ByName, QStringLiteral("Ив李"), {}},
      {SearchMode::ByName, QStringLiteral("ab"), {"Abba", "crab"}},
      {SearchMode::ByName, " \t ", all},
  };
  for (const Case& c : cases) {
    Search(*book, c.mode, c.text);
    EXPECT_EQ(Names(*book), c.names) << c.text.toStdString();
  }
  EXPECT_EQ(EntriesInFile(path).size(), 10u) << "searching writes nothing and hides nothing in the file";
}

// Words in any order, names written in Latin letters, and numbers typed by
// name found in phones too, which the book tells for its status line.
TEST_F(SearchTest, WordsLatinNamesAndNumbersTypedByNameFindTheirEntries) {
  auto book = Open();
  Add(*book, {{QStringLiteral("Отдел 916"), "103"},
              {QStringLiteral("Иванов Иван"), "+7 916 765-43-21"},
              {QStringLiteral("Ёлкина Дарья"), "8 495 111-22-33"},
              {"Tsoi Viktor", "555"}});
  struct Case {
    SearchMode mode;
    QString text;
    QStringList names;
    bool byPhone;
  } cases[] = {
      {SearchMode::ByName, QStringLiteral("дарья ёлкина"), {QStringLiteral("Ёлкина Дарья")}, false},
      {SearchMode::ByName, QStringLiteral("цой"), {"Tsoi Viktor"}, false},
      {SearchMode::ByName, "tsoy", {"Tsoi Viktor"}, false},
      {SearchMode::ByName, "916", {QStringLiteral("Отдел 916"), QStringLiteral("Иванов Иван")}, true},
      {SearchMode::ByName, QStringLiteral("отдел 916"), {QStringLiteral("Отдел 916")}, false},
      {SearchMode::ByName, "103", {QStringLiteral("Отдел 916")}, true},
      {SearchMode::ByName, "8 (495) 111", {QStringLiteral("Ёлкина Дарья")}, true},
      {SearchMode::ByName, "91", {QStringLiteral("Отдел 916")}, false},  // two digits: names alone
      {SearchMode::ByPhone, "916", {QStringLiteral("Иванов Иван")}, false},
  };
  for (const Case& c : cases) {
    Search(*book, c.mode, c.text);
    EXPECT_EQ(Names(*book), c.names) << c.text.toStdString();
    EXPECT_EQ(book->searchFoundByPhone(), c.byPhone) << c.text.toStdString();
  }
}

// The text in force is the box's text without the blanks and control
// characters around it; one of those alone is no search.
TEST_F(SearchTest, ModeButtonsSearchAgainAndABlankBoxShowsEveryEntry) {
  auto book = Open();
  Add(*book, {{"Anna 12", "345"}, {"Boris", "123"}, {"Ivan", "999"}});
  EXPECT_FALSE(book->searching()) << "the book opens showing every entry";
  struct Step {
    SearchMode mode;
    QString text;
    QString inForce;
    QStringList names;
  } steps[] = {
      {SearchMode::ByName, "12", "12", {"Anna 12"}},
      {SearchMode::ByPhone, "12", "12", {"Boris"}},
      {SearchMode::ByName, "12", "12", {"Anna 12"}},
      {SearchMode::ByName, "", "", {"Anna 12", "Boris", "Ivan"}},
      {SearchMode::ByPhone, "", "", {"Anna 12", "Boris", "Ivan"}},
      {SearchMode::ByName, " \t\r\n ", "", {"Anna 12", "Boris", "Ivan"}},
      {SearchMode::ByPhone, "9", "9", {"Ivan"}},
      {SearchMode::ByPhone, "\t 9 \n", "9", {"Ivan"}},
      {SearchMode::ByName, "O'Neil ", "O'Neil", {}},
      {SearchMode::ByName, "", "", {"Anna 12", "Boris", "Ivan"}},
      {SearchMode::ByName, "12", "12", {"Anna 12"}},
  };
  for (const Step& step : steps) {
    Search(*book, step.mode, step.text);
    const std::string what = (step.mode == SearchMode::ByName ? "name " : "phone ") + step.text.toStdString();
    EXPECT_EQ(book->searching(), !step.inForce.isEmpty()) << what;
    EXPECT_EQ(book->searchText(), step.inForce) << what;
    EXPECT_EQ(Names(*book), step.names) << what;
  }
}

// The grid stays on its entry while the search shows it, else it goes to
// the first row.
TEST_F(SearchTest, TheCurrentEntryStaysCurrentWhileItIsShown) {
  auto book = Open();
  Add(*book, {{"Boris", "1"}, {"Anna", "2"}, {"Ivan", "3"}});
  struct Step {
    QString text;
    int keepRow;
    int count;
    int newRow;
  } steps[] = {
      {"an", 2, 2, 1},                     // Ivan, third of all, is second of Anna and Ivan
      {"", 1, 3, 2},                       // and third again when the box is cleared
      {"an", 0, 2, 0},                     // Boris is hidden: the first row
      {"ivan", 1, 1, 0},                   // Ivan stays, now alone
      {"iv", 0, 1, 0},   {"x", 0, 0, -1},  // nothing to stand on
      {"", -1, 3, 0},                      // no row given: the first one
      {"an", -1, 2, 0},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(Search(*book, SearchMode::ByName, step.text, step.keepRow), step.newRow)
        << step.text.toStdString() << " from row " << step.keepRow;
    EXPECT_EQ(book->rowCount(), step.count) << step.text.toStdString();
  }
}

// An entry typed so that the search in force does not find it is stored and
// stays in sight, set apart, until the search changes; then it goes, and it
// shows when the box is cleared.
TEST_F(SearchTest, EntriesTheSearchDoesNotFindStayInSightUntilTheSearchChanges) {
  auto book = Open();
  Add(*book, {{"Anna", "1"}, {"Ivan", "2"}});
  Search(*book, SearchMode::ByName, "an");

  ChangeOutcome outcome = book->addEntry({"Boris", "3"});
  EXPECT_TRUE(outcome.applied && outcome.status.ok()) << outcome.status.message().toStdString();
  EXPECT_TRUE(outcome.kept && !outcome.hidden);
  EXPECT_EQ(outcome.row, 2) << "kept at the end";
  outcome = book->addEntry({"Dana", "4"});
  EXPECT_FALSE(outcome.kept);
  EXPECT_EQ(outcome.row, 3) << "found, at the end";
  outcome = book->updateEntry(0, {"Olga", "1"});
  EXPECT_TRUE(outcome.applied && outcome.status.ok()) << outcome.status.message().toStdString();
  EXPECT_TRUE(outcome.kept) << "renamed out of the search, kept in its place";
  EXPECT_EQ(outcome.row, 0);
  EXPECT_EQ(Names(*book), (QStringList{"Olga", "Ivan", "Boris", "Dana"}));
  const std::vector<bool> matches = {false, true, false, true};
  for (int row = 0; row < 4; ++row) EXPECT_EQ(book->rowMatches(row), matches[row]) << row;

  const std::vector<Entry> stored = {{"Olga", "1"}, {"Ivan", "2"}, {"Boris", "3"}, {"Dana", "4"}};
  EXPECT_EQ(EntriesInFile(path), stored);
  Search(*book, SearchMode::ByName, "a");
  Search(*book, SearchMode::ByName, "an");
  EXPECT_EQ(Names(*book), (QStringList{"Ivan", "Dana"})) << "the search changed: the kept rows went";
  Search(*book, SearchMode::ByName, "");
  EXPECT_EQ(Entries(*book), stored) << "every entry, in the stored order";
}

// A search whose later rows were still to come when the book was put away
// (its steps run from the event loop) has nothing left to look through.
TEST_F(SearchTest, ASearchStillGoingOnEndsWithTheBook) {
  auto book = Open();
  for (int i = 0; i < 20; ++i) Add(*book, {{"Ivan " + QString::number(i), "1"}});
  book->setSearchSteps(2, 3);
  Search(*book, SearchMode::ByName, "i_a");  // a wildcard: left to the steps
  ASSERT_TRUE(book->searchUnfinished());
  book->discard();
  EXPECT_FALSE(book->searchUnfinished());
  book->lookFurther();
  book->finishSearch();
  EXPECT_EQ(book->rowCount(), 0);
}

TEST_F(SearchTest, SortingUnderASearchKeepsTheSearch) {
  auto book = Open();
  Add(*book, {{"Ivan", "4"}, {"Boris", "3"}, {"Anna", "2"}, {"Dana", "1"}});
  Search(*book, SearchMode::ByName, "an");
  EXPECT_EQ(Names(*book), (QStringList{"Ivan", "Anna", "Dana"}));
  int row = -1;
  ASSERT_TRUE(book->sortBy(Column::Name, 0, &row).ok());
  EXPECT_EQ(row, 2) << "Ivan stays current";
  EXPECT_EQ(Names(*book), (QStringList{"Anna", "Dana", "Ivan"}));
  ASSERT_TRUE(book->sortBy(Column::Phone, 2, &row).ok());
  EXPECT_EQ(row, 2);
  EXPECT_EQ(Names(*book), (QStringList{"Dana", "Anna", "Ivan"}));
  ChangeOutcome outcome = book->addEntry({"Stan", "0"});
  EXPECT_EQ(outcome.row, 0) << "a new entry the search shows takes its sorted place";

  Search(*book, SearchMode::ByName, "");
  EXPECT_EQ(Names(*book), (QStringList{"Stan", "Dana", "Anna", "Boris", "Ivan"}));
  Search(*book, SearchMode::ByPhone, "0");
  EXPECT_EQ(Names(*book), (QStringList{"Stan"}));
  ASSERT_TRUE(book->sortBy(Column::Name, -1, &row).ok());
  Search(*book, SearchMode::ByName, "a");
  EXPECT_EQ(Names(*book), (QStringList{"Anna", "Dana", "Ivan", "Stan"}));
}

// In a book many times larger than what a text finds (and large enough for
// its order to map records to places), the few rows found are put in the
// cursor's order by their places in it: in the order of adding, sorted by
// name, and after an edit gave an entry a new record.
TEST_F(SearchTest, FewMatchesOfALargerBookShowInTheCursorsOrder) {
  QByteArray csv = "Name,Phone\n";
  for (int i = 0; i < 4200; ++i) {
    QByteArray name = "Entry " + QByteArray::number(i).rightJustified(4, '0');
    if (i == 20) name = "Жукова";
    if (i == 120) name = "Абжук";
    if (i == 250) name = "Жуков 1";
    csv += name + ',' + QByteArray::number(1000 + i) + '\n';
  }
  const QString file = dir.filePath("entries.csv");
  WriteBytes(file, csv);
  auto book = Open();
  ASSERT_TRUE(book->importContacts(file).status.ok());
  Search(*book, SearchMode::ByName, QStringLiteral("жук"));
  EXPECT_EQ(Names(*book), (QStringList{QStringLiteral("Жукова"), QStringLiteral("Абжук"), QStringLiteral("Жуков 1")}));
  int row = -1;
  ASSERT_TRUE(book->sortBy(Column::Name, -1, &row).ok());
  book->forgetEarlierSearches();
  Search(*book, SearchMode::ByName, QStringLiteral("уко"));
  EXPECT_EQ(Names(*book), (QStringList{QStringLiteral("Жуков 1"), QStringLiteral("Жукова")}));
  Search(*book, SearchMode::ByName, QStringLiteral("жук"));
  ASSERT_EQ(Names(*book), (QStringList{QStringLiteral("Абжук"), QStringLiteral("Жуков 1"), QStringLiteral("Жукова")}));
  ASSERT_TRUE(book->updateEntry(0, {QStringLiteral("Яжук"), "1120"}).applied);
  book->forgetEarlierSearches();
  Search(*book, SearchMode::ByName, "");
  Search(*book, SearchMode::ByName, QStringLiteral("жук"));
  EXPECT_EQ(Names(*book), (QStringList{QStringLiteral("Жуков 1"), QStringLiteral("Жукова"), QStringLiteral("Яжук")}));
}

// Random books, typed into and edited at random: after every step the rows
// are those that a plain scan of the whole order with the search rules
// finds, in that order. The steps favour what the layer keeps between
// keystrokes: a text typed on (looked for among the last result), backspace
// (an earlier result taken again), edits of entries found or hidden, and
// undo.
TEST_F(SearchTest, RandomTypingAndEditingShowWhatAPlainScanFinds) {
  const QStringList nameParts = {QStringLiteral("Иван"),
                                 QStringLiteral("ов"),
                                 QStringLiteral("Ёлкин"),
                                 QStringLiteral("елка"),
                                 QStringLiteral("Пётр"),
                                 QStringLiteral("ИВА"),
                                 QStringLiteral("юля"),
                                 QStringLiteral("Ye"),
                                 "ivan",
                                 "Bdfy",
                                 "O'Neil",
                                 "-",
                                 QStringLiteral("ь"),
                                 QStringLiteral("й"),
                                 " ",
                                 "%",
                                 "_",
                                 QStringLiteral("№"),
                                 QStringLiteral("–"),
                                 QStringLiteral("’")};
  const QStringList phoneParts = {"+7", "8", "9", "1", "6", " ", "(", ")", "-", "12", "x", "_"};
  const QStringList nameKeys = {QStringLiteral("и"),
                                QStringLiteral("в"),
                                QStringLiteral("а"),
                                QStringLiteral("н"),
                                QStringLiteral("о"),
                                QStringLiteral("ё"),
                                QStringLiteral("е"),
                                QStringLiteral("л"),
                                QStringLiteral("к"),
                                "b",
                                "d",
                                "f",
                                "y",
                                "i",
                                "v",
                                "a",
                                "n",
                                "%",
                                "_",
                                "\\",
                                "-",
                                "'",
                                " ",
                                QStringLiteral("ь"),
                                QStringLiteral("’")};
  const QStringList phoneKeys = {"9", "1", "6", "8", "7", "+", " ", "-", "(", "x", "_"};
  const QStringList words = {QStringLiteral("иванов"),
                             QStringLiteral("елка"),
                             "bdfyjd",
                             "ivan",
                             QStringLiteral("ёлк"),
                             "8916",
                             "+7 9",
                             "9161"};
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](const QStringList& list) { return list[static_cast<int>(random() % list.size())]; };
    int made = 0;
    // Names and phones are unique, so that a sorted order is one order.
    auto newEntry = [&] {
      QString name;
      for (int parts = 1 + random() % 4; parts > 0; --parts) name += pick(nameParts);
      QString phone;
      for (int parts = random() % 6; parts > 0; --parts) phone += pick(phoneParts);
      ++made;
      return Entry{name + QString::number(made), phone + ' ' + QString::number(made)};
    };
    QTemporaryDir seedDir;
    path = seedDir.filePath("numera.cds");
    auto book = Open();
    // Odd seeds search a few entries at a time, as a large book does.
    if (seed % 2 == 1) book->setSearchSteps(seed % 4, seed % 5 + 1);
    std::vector<Entry> order;  // the book's default order
    for (int i = 0; i < 40; ++i) {
      order.push_back(newEntry());
      Add(*book, {order.back()});
    }
    SearchMode mode = SearchMode::ByName;
    QString text;
    QString word;
    int sortedBy = -1;
    // The default order the last change (or undo) found: the last entry added
    // is the first change undo takes back.
    std::vector<Entry> beforeLastChange(order.begin(), order.end() - 1);
    for (int step = 0; step < 100; ++step) {
      const uint32_t action = random() % 100;
      std::string did;
      if (action < 45) {
        // Mostly the next letter of a word people type, so that the texts
        // reach the lengths where rules come in.
        if (!word.startsWith(text) || word.size() == text.size()) {
          word = words[mode == SearchMode::ByName ? random() % 5 : 5 + random() % 3];
        }
        const bool onWord = random() % 4 != 0 && word.startsWith(text);
        text += onWord ? word.mid(text.size(), 1) : pick(mode == SearchMode::ByName ? nameKeys : phoneKeys);
        did = "type";
      } else if (action < 60) {
        text.chop(1 + random() % 2);
        did = "backspace";
      } else if (action < 64) {
        text.clear();
        did = "clear";
      } else if (action < 68) {
        mode = mode == SearchMode::ByName ? SearchMode::ByPhone : SearchMode::ByName;
        did = "mode";
      } else if (action < 76) {
        const Entry entry = newEntry();
        beforeLastChange = order;
        ASSERT_TRUE(book->addEntry(entry).applied);
        order.push_back(entry);
        did = "add";
      } else if (action < 92) {
        const int rows = book->rowCount();
        if (rows == 0) continue;
        const int row = static_cast<int>(random() % rows);
        Entry stored;
        ASSERT_TRUE(book->entryAt(row, &stored));
        const auto at = std::find(order.begin(), order.end(), stored);
        ASSERT_NE(at, order.end());
        beforeLastChange = order;
        if (action < 86) {
          const Entry changed = random() % 2 ? newEntry() : Entry{stored.name, newEntry().phone};
          ASSERT_TRUE(book->updateEntry(row, changed).applied);
          *at = changed;
          did = "edit";
        } else {
          ASSERT_TRUE(book->removeEntry(row).applied);
          order.erase(at);
          did = "delete";
        }
      } else if (action < 96) {
        // The last change taken back (an undo undone is a redo): the entry
        // comes back in its place.
        if (book->lastChange().empty()) continue;
        ASSERT_TRUE(book->applyChanges(Reversed(book->lastChange())).applied);
        std::swap(order, beforeLastChange);
        did = "undo";
      } else {
        int row = -1;
        sortedBy = static_cast<int>(random() % 2);
        ASSERT_TRUE(book->sortBy(static_cast<Column>(sortedBy), -1, &row).ok());
        did = "sort";
      }
      Search(*book, mode, text);
      SCOPED_TRACE("step " + std::to_string(step) + " " + did + ", text '" + text.toStdString() + "'");

      // The whole order: the default one as kept here, a sorted one as a
      // fresh reader of the saved file sorts it.
      std::vector<Entry> all = order;
      if (sortedBy >= 0) {
        PhoneBook reader(path);
        ASSERT_TRUE(reader.open().ok());
        int row = -1;
        ASSERT_TRUE(reader.sortBy(static_cast<Column>(sortedBy), -1, &row).ok());
        all = Entries(reader);
      }
      std::vector<Entry> expected;
      const QString trimmed = text.trimmed();
      const SearchField field = mode == SearchMode::ByName ? SearchField::Name : SearchField::Phone;
      SearchQuery query(field, ToWindows1251(trimmed), ds::kDefaultLcid);
      for (const Entry& entry : all) {
        if (trimmed.isEmpty() || query.MatchesEntry(ToWindows1251(entry.name), ToWindows1251(entry.phone))) {
          expected.push_back(entry);
        }
      }
      // An unfinished search shows the start of its rows; it is left
      // unfinished every other step, for the next step to meet.
      // An entry just typed that the search does not find stays in sight
      // until the search changes; the rest are the search's.
      const auto matching = [&] {
        std::vector<Entry> rows;
        const std::vector<Entry> entries = Entries(*book);
        for (size_t row = 0; row < entries.size(); ++row) {
          if (book->rowMatches(static_cast<int>(row))) rows.push_back(entries[row]);
        }
        return rows;
      };
      const std::vector<Entry> shown = matching();
      ASSERT_LE(shown.size(), expected.size());
      ASSERT_TRUE(std::equal(shown.begin(), shown.end(), expected.begin())) << "the rows found so far";
      if (step % 2 == 1 && book->searchUnfinished()) continue;
      book->finishSearch();
      ASSERT_EQ(matching(), expected);
      // The pause before the next key: the values of the rows read ahead, in
      // full or (a few rows a step) in part.
      if (step % 3 == 0) {
        while (book->readingAhead()) book->readAhead();
      } else if (step % 3 == 1) {
        book->readAhead();
      }
    }
  }
}

// The entries of `all` that a plain scan with the search rules finds for
// `text`, in the same order.
std::vector<Entry> PlainScan(const std::vector<Entry>& all, SearchMode mode, const QString& text) {
  const SearchField field = mode == SearchMode::ByName ? SearchField::Name : SearchField::Phone;
  SearchQuery query(field, ToWindows1251(text), ds::kDefaultLcid);
  std::vector<Entry> found;
  for (const Entry& entry : all) {
    if (query.MatchesEntry(ToWindows1251(entry.name), ToWindows1251(entry.phone))) found.push_back(entry);
  }
  return found;
}

// A book of so many entries that the search's data of it is still being
// built (on a thread of its own) for a while after it is read. Written by
// an import, after which the data is built again in the same way: a
// search right after it finds exactly what a plain scan does.
class ManyEntriesTest : public BookTest {
 protected:
  static constexpr int kEntries = 30000;

  void SetUp() override {
    BookTest::SetUp();
    const char* const names[] = {"Иванов", "Сивцев", "Ёлкин", "Петров", "Ivanov"};
    QByteArray csv = "Name,Phone\n";
    for (int i = 0; i < kEntries; ++i) {
      csv += QByteArray(names[i % 5]) + ' ' + QByteArray::number(i) + ",+7 916 " + QByteArray::number(i) + '\n';
    }
    const QString file = dir.filePath("many.csv");
    WriteBytes(file, csv);
    auto book = Open();
    ASSERT_TRUE(book->importContacts(file).status.ok());
    Search(*book, SearchMode::ByName, QStringLiteral("ив"));
    const std::vector<Entry> all = EntriesInFile(path);
    ASSERT_EQ(all.size(), size_t{kEntries});
    ASSERT_EQ(Entries(*book), PlainScan(all, SearchMode::ByName, QStringLiteral("ив")));
    ASSERT_TRUE(book->close().ok());
  }
};

// What a user may do the moment the window shows the rows, before the
// search's data are built: the rows a search then shows are exact.
TEST_F(ManyEntriesTest, ASearchOrAChangeRightAfterOpeningShowsExactRows) {
  struct Case {
    const char* what;
    SearchMode mode;
    QString text;
    // Makes the change on the book just opened and in `order`, the book's
    // entries in their default order.
    std::function<void(PhoneBook&, std::vector<Entry>&)> first;
    bool sortedByName = false;
  } cases[] = {
      {"search by name", SearchMode::ByName, QStringLiteral("ив"), [](PhoneBook&, std::vector<Entry>&) {}},
      {"search by phone", SearchMode::ByPhone, "916 12", [](PhoneBook&, std::vector<Entry>&) {}},
      {"edit", SearchMode::ByName, QStringLiteral("ив"),
       [](PhoneBook& book, std::vector<Entry>& order) {
         const Entry changed{QStringLiteral("Ивлев"), "1"};
         ASSERT_TRUE(book.updateEntry(100, changed).applied);
         order[100] = changed;
       }},
      {"delete", SearchMode::ByName, QStringLiteral("ив"),
       [](PhoneBook& book, std::vector<Entry>& order) {
         ASSERT_TRUE(book.removeEntry(200).applied);
         order.erase(order.begin() + 200);
       }},
      {"add", SearchMode::ByName, QStringLiteral("ив"),
       [](PhoneBook& book, std::vector<Entry>& order) {
         const Entry added{QStringLiteral("Сивков"), "2"};
         ASSERT_TRUE(book.addEntry(added).applied);
         order.push_back(added);
       }},
      {"sort", SearchMode::ByName, QStringLiteral("ив"),
       [](PhoneBook& book, std::vector<Entry>&) {
         int row = -1;
         ASSERT_TRUE(book.sortBy(Column::Name, -1, &row).ok());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> order = EntriesInFile(path);
    auto book = Open();
    c.first(*book, order);
    Search(*book, c.mode, c.text);
    std::vector<Entry> shown = order;
    if (c.sortedByName) {
      PhoneBook reader(path);
      ASSERT_TRUE(reader.open().ok());
      int row = -1;
      ASSERT_TRUE(reader.sortBy(Column::Name, -1, &row).ok());
      shown = Entries(reader);
    }
    const std::vector<Entry> expected = PlainScan(shown, c.mode, c.text);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Entries(*book), expected);
    EXPECT_EQ(EntriesInFile(path), order) << "the change is saved";
  }
}

// Closing the window the moment the rows show: the build of the search's
// data stops safely, and a book left unchanged is not written.
TEST_F(ManyEntriesTest, ClosingRightAfterOpeningIsSafeAndWritesNothing) {
  const QByteArray bytes = FileBytes(path);
  struct Case {
    const char* what;
    std::function<void(std::unique_ptr<PhoneBook>&)> close;
  } cases[] = {
      {"close", [](std::unique_ptr<PhoneBook>& book) { EXPECT_TRUE(book->close().ok()); }},
      {"discard", [](std::unique_ptr<PhoneBook>& book) { book->discard(); }},
      {"drop", [](std::unique_ptr<PhoneBook>& book) { book.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto book = Open();
    c.close(book);
    EXPECT_EQ(FileBytes(path), bytes);
  }
  // Opened again after a close, the book searches as ever.
  auto book = Open();
  ASSERT_TRUE(book->close().ok());
  ASSERT_TRUE(book->open().ok());
  Search(*book, SearchMode::ByName, QStringLiteral("сив"));
  EXPECT_EQ(Entries(*book), PlainScan(EntriesInFile(path), SearchMode::ByName, QStringLiteral("сив")));
}

}  // namespace
}  // namespace zorkan::testing
