// The phone book layer: editing, sorting, what can be stored.
#include <QString>

#include <functional>

#include <gtest/gtest.h>

#include "book_fixture.h"

namespace zorkan::testing {
namespace {

using EditingTest = BookTest;

// Reads the file back after each step while the book is still open, so an entry found there was
// written by the change itself and not by a closing save.
TEST_F(EditingTest, EveryAcceptedChangeRewritesTheFileAtOnce) {
  auto book = Open();
  Add(*book, {{"Anna", "123"}, {"Boris", "456"}});
  EXPECT_EQ(EntriesInFile(path), (std::vector<Entry>{{"Anna", "123"}, {"Boris", "456"}}));

  ChangeOutcome outcome = book->updateEntry(0, {"Anna", "789"});
  ASSERT_TRUE(outcome.applied && outcome.status.ok()) << outcome.status.message().toStdString();
  EXPECT_EQ(outcome.row, 0);
  EXPECT_EQ(EntriesInFile(path), (std::vector<Entry>{{"Anna", "789"}, {"Boris", "456"}}));

  outcome = book->removeEntry(0);
  ASSERT_TRUE(outcome.applied && outcome.status.ok()) << outcome.status.message().toStdString();
  EXPECT_EQ(outcome.row, 0) << "the row that followed takes the deleted one's place";
  EXPECT_EQ(EntriesInFile(path), (std::vector<Entry>{{"Boris", "456"}}));

  // Boris was the last entry left, so there is no row to move to and the outcome gives -1, though
  // the delete itself counts as applied.
  outcome = book->removeEntry(0);
  ASSERT_TRUE(outcome.applied);
  EXPECT_EQ(outcome.row, -1);
  EXPECT_TRUE(EntriesInFile(path).empty());
}

TEST_F(EditingTest, OneRowMakesThePacketOfThatRow) {
  auto book = Open();
  Add(*book, {{"Anna", "123"}});
  // The size pins the layout of the packet: a change in how a row is encoded shows here even when
  // the entries still read back equal.
  EXPECT_EQ(FileBytes(path).size(), 88);
  EXPECT_EQ(EntriesInFile(path), (std::vector<Entry>{{"Anna", "123"}}));
}

// The file's existence serves as the probe. The book starts without a file and is refused three
// changes, so a file that appears in the first loop must come from a save that had no reason to
// happen.
TEST_F(EditingTest, ChangesThatChangeNothingWriteNothing) {
  auto book = Open();
  struct Case {
    const char* what;
    std::function<ChangeOutcome(PhoneBook&)> change;
  } cases[] = {
      {"delete in an empty book", [](PhoneBook& b) { return b.removeEntry(0); }},
      {"delete with no row chosen", [](PhoneBook& b) { return b.removeEntry(-1); }},
      {"edit of a missing row",
       [](PhoneBook& b) {
         return b.updateEntry(3, {"x", "y"});
       }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.change(*book).applied) << c.what;
    EXPECT_FALSE(QFile::exists(path)) << c.what;
  }
  Add(*book, {{"Anna", "123"}});
  // Removing the file while the book stays open makes a needless save visible, since it would
  // create the file anew.
  QFile::remove(path);
  // The second variant differs from the stored entry only in trailing blanks. These do not count
  // as a change, so "Anna  " equals the stored "Anna". A post without effect is no error: the
  // status is ok and only applied is false.
  for (const Entry& same : {Entry{"Anna", "123"}, Entry{"Anna  ", "123 "}}) {
    const ChangeOutcome outcome = book->updateEntry(0, same);
    EXPECT_FALSE(outcome.applied);
    EXPECT_TRUE(outcome.status.ok());
    EXPECT_FALSE(QFile::exists(path)) << "posting the stored values writes nothing";
  }
}

// Only trailing blanks are dropped: "  12  " is stored as "  12". An entry with both fields empty
// is still a row of its own.
TEST_F(EditingTest, EmptyValuesAndTrailingBlanks) {
  auto book = Open();
  Add(*book, {{"", ""}, {"Ivan   ", "  12  "}});
  EXPECT_EQ(EntriesInFile(path), (std::vector<Entry>{{"", ""}, {"Ivan", "  12"}}));
}

// Text outside Windows-1251 is refused with a message naming the character;
// nothing reaches the engine or the file.
TEST_F(EditingTest, CharactersTheFileCannotHoldAreRefused) {
  auto book = Open();
  Add(*book, {{"Anna", "123"}});
  const QByteArray saved = FileBytes(path);
  struct Case {
    Entry entry;
    QString named;
  } cases[] = {
      {{QStringLiteral("Ли 李"), "1"}, QStringLiteral("«李»")},
      {{"Smile", QStringLiteral("12\U0001F600")}, QStringLiteral("«\U0001F600» (U+1F600)")},
      {{QStringLiteral("Jürgen"), "1"}, QStringLiteral("«ü» (U+00FC)")},
      {{QString("a") + QChar(0) + "b", "1"}, QStringLiteral("(U+0000)")},
  };
  // The cases cover both columns and the awkward characters: U+1F600 takes two UTF-16 units in a
  // QString but must be named as one character, and U+0000 is expected by its code alone.
  for (const Case& c : cases) {
    const std::string what = c.named.toStdString();
    // Both calls run, in this order, before the loop body starts, so each text is tried as a new
    // entry and as an edit of row 0.
    for (const ChangeOutcome& outcome : {book->addEntry(c.entry), book->updateEntry(0, c.entry)}) {
      EXPECT_FALSE(outcome.applied) << what;
      EXPECT_TRUE(outcome.status.message().contains(c.named)) << outcome.status.message().toStdString();
      EXPECT_TRUE(outcome.status.message().contains("Windows-1251")) << what;
    }
  }
  // File and memory are checked separately, because a refused edit could leave the file alone and
  // still alter the open book.
  EXPECT_EQ(FileBytes(path), saved);
  EXPECT_EQ(Entries(*book), (std::vector<Entry>{{"Anna", "123"}}));
}

TEST_F(EditingTest, CyrillicAndCodePageSymbolsRoundTrip) {
  // Besides Cyrillic letters the values use Ё, №, €, the angle quotes and the en dash, which
  // Windows-1251 holds outside its main run of letters.
  auto book = Open();
  const Entry entry{QStringLiteral("Ёжиков Пётр «Ъ» № 5 €"), QStringLiteral("+7 (495) 123–45–67")};
  Add(*book, {entry});
  EXPECT_EQ(EntriesInFile(path), std::vector<Entry>{entry});
}

TEST_F(EditingTest, ValuesTakeAtMostTheirFieldWidth) {
  auto book = Open();
  EXPECT_EQ(book->maxLength(Column::Name), 100);
  EXPECT_EQ(book->maxLength(Column::Phone), 20);
  // The width counts characters: 100 letters Ж fit the name field exactly, although they would
  // take 200 bytes in UTF-8.
  const QString name100(100, QChar(0x0416));  // Ж
  const QString phone20(20, QLatin1Char('9'));
  Add(*book, {{name100, phone20}});
  EXPECT_EQ(EntriesInFile(path), (std::vector<Entry>{{name100, phone20}}));
  // One character too many gets the whole entry refused, not shortened, so the row count below
  // stays at 1.
  EXPECT_FALSE(book->addEntry({name100 + "x", "1"}).applied);
  EXPECT_FALSE(book->addEntry({"x", phone20 + "1"}).applied);
  EXPECT_EQ(book->rowCount(), 1);
}

using SortTest = BookTest;

TEST_F(SortTest, NamesSortAsARussianReaderExpects) {
  auto book = Open();
  Add(*book, {{QStringLiteral("Яковлев"), "5"},
              {QStringLiteral("Ёлкин"), "3"},
              {"Anna", "9"},
              {QStringLiteral("Жуков"), "1"},
              {QStringLiteral("Ершов"), "7"},
              {QStringLiteral("абрамов"), "2"},
              {"boris", "8"},
              {QStringLiteral("Абрамов"), "4"}});
  int row = -1;
  // Row 2 is Anna in the order of entry; the six Cyrillic names sort ahead of her, which makes her
  // row 6. Plain code point order would fail here: it puts Latin before Cyrillic, and Ё (U+0401)
  // before А (U+0410).
  ASSERT_TRUE(book->sortBy(Column::Name, 2, &row).ok());
  std::vector<QString> names;
  for (const Entry& entry : Entries(*book)) names.push_back(entry.name);
  // Letters of one alphabet stay together, Ё counts as Е, case only breaks ties.
  const std::vector<QString> expected = {QStringLiteral("абрамов"),
                                         QStringLiteral("Абрамов"),
                                         QStringLiteral("Ёлкин"),
                                         QStringLiteral("Ершов"),
                                         QStringLiteral("Жуков"),
                                         QStringLiteral("Яковлев"),
                                         "Anna",
                                         "boris"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(row, 6) << "the entry that was current (Anna) stays current";
}

TEST_F(SortTest, ClicksKeepTheCurrentEntryAndASecondClickChangesNothing) {
  auto book = Open();
  Add(*book, {{"Cyril", "30"}, {"Anna", "20"}, {"Boris", "10"}});
  struct Click {
    Column column;
    int keepRow;
    int expectedRow;
    std::vector<QString> names;
  } clicks[] = {
      {Column::Name, 0, 2, {"Anna", "Boris", "Cyril"}},   {Column::Name, 2, 2, {"Anna", "Boris", "Cyril"}},
      {Column::Phone, 0, 1, {"Boris", "Anna", "Cyril"}},  {Column::Phone, 1, 1, {"Boris", "Anna", "Cyril"}},
      {Column::Name, -1, -1, {"Anna", "Boris", "Cyril"}},
  };
  // The clicks build on each other: keepRow refers to the order the previous click left. After the
  // sort by name Anna is row 0, and the sort by phone (10, 20, 30) moves her to row 1. With -1 no
  // entry is current, and -1 comes back.
  for (const Click& click : clicks) {
    // No click expects 99, so a sortBy that leaves the row unset fails the comparison.
    int row = 99;
    ASSERT_TRUE(book->sortBy(click.column, click.keepRow, &row).ok());
    EXPECT_EQ(row, click.expectedRow);
    std::vector<QString> names;
    for (const Entry& entry : Entries(*book)) names.push_back(entry.name);
    EXPECT_EQ(names, click.names);
  }
  EXPECT_EQ(EntriesInFile(path)[0].name, "Cyril") << "sorting writes nothing and keeps the file's order";
}

// The order stays in force after sortBy, and the outcome's row is the place in that order. Anna
// renamed to Zoe goes from row 0 to 2; Carl then lands between Boris and Cyril, at row 1, not at
// the end.
TEST_F(SortTest, ARenamedOrAddedEntryMovesToItsPlace) {
  auto book = Open();
  Add(*book, {{"Anna", "1"}, {"Boris", "2"}, {"Cyril", "3"}});
  int row = -1;
  ASSERT_TRUE(book->sortBy(Column::Name, 0, &row).ok());
  ChangeOutcome outcome = book->updateEntry(0, {"Zoe", "1"});
  ASSERT_TRUE(outcome.applied && outcome.status.ok());
  EXPECT_EQ(outcome.row, 2);
  outcome = book->addEntry({"Carl", "4"});
  ASSERT_TRUE(outcome.applied && outcome.status.ok());
  EXPECT_EQ(outcome.row, 1);
  std::vector<QString> names;
  for (const Entry& entry : Entries(*book)) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<QString>{"Boris", "Carl", "Cyril", "Zoe"}));
}

}  // namespace
}  // namespace zorkan::testing
