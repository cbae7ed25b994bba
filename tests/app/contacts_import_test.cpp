// The phone book layer's contacts import and export: one change saved once,
// hidden entries counted as duplicates too, and the book untouched by a file
// it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "book_fixture.h"

namespace zorkan::testing {
namespace {

// Runs imports and exports of PhoneBook on real files in the fixture's temporary directory. Each
// test opens a book, writes a contacts file by hand and checks the outcome that importContacts
// returns. Where the saved result matters, the book file is read back, through a second PhoneBook
// or as raw bytes, while the first book is still open, so a change made only in memory would not
// pass. The last test looks at the progress calls instead.
class ContactsImportTest : public BookTest {};

TEST_F(ContactsImportTest, AddsTheNewEntriesInOneSaveAndSkipsThoseTheBookHoldsEvenWhenHidden) {
  auto book = Open();
  Add(*book, {{QStringLiteral("Иванов Иван"), QStringLiteral("+7 916 000-00-01")}});
  int row = -1;
  // The search shows nothing, yet the entry it hides is still a duplicate.
  ASSERT_TRUE(book->setSearch(SearchMode::ByName, QStringLiteral("Нет такого"), -1, &row).ok());
  const QString file = dir.filePath("contacts.vcf");
  // The first card gives one entry per TEL line: 79160000001 repeats the stored +7 916 000-00-01,
  // as letter case and phone punctuation do not count, and 2 is new. The second card has no phone.
  // The third has an emoji in its name, which Windows-1251 cannot hold.
  WriteBytes(file,
             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:ИВАНОВ ИВАН\r\nTEL:79160000001\r\nTEL:2\r\nEND:VCARD\r\n"
             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Без телефона\r\nEND:VCARD\r\n"
             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Emoji \xF0\x9F\x98\x80\r\nTEL:3\r\nEND:VCARD\r\n");
  std::vector<std::pair<size_t, size_t>> steps;
  const ContactsImport outcome =
      book->importContacts(file, [&](size_t done, size_t total) { steps.emplace_back(done, total); });
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.message().toStdString();
  EXPECT_EQ(outcome.plan.added.size(), 1u);
  EXPECT_EQ(outcome.plan.duplicates, 1u);
  EXPECT_EQ(outcome.withoutPhone, 1u);
  ASSERT_EQ(outcome.plan.refused.size(), 1u);
  // Lines count from 1 through the whole file: 6 for the first card, 4 for the second, then BEGIN,
  // VERSION, FN and TEL of the third make 14. The refusal points at the TEL line, although the
  // name is what cannot be stored.
  EXPECT_EQ(outcome.plan.refused[0].line, 14u);
  EXPECT_FALSE(steps.empty());
  // The total counts the entries to add, not the numbers in the file: of three, one is a duplicate
  // and one is refused, which leaves 1 of 1.
  EXPECT_EQ(steps.back(), std::make_pair(size_t{1}, size_t{1}));

  const std::vector<Entry> expected = {{QStringLiteral("Иванов Иван"), QStringLiteral("+7 916 000-00-01")},
                                       {QStringLiteral("ИВАНОВ ИВАН"), QStringLiteral("2")}};
  EXPECT_EQ(EntriesInFile(path), expected);

  // Exported, and imported into another book, the same entries.
  const QString csv = dir.filePath("out.csv");
  ASSERT_TRUE(book->exportContacts(csv).ok());
  PhoneBook other(dir.filePath("other.cds"));
  ASSERT_TRUE(other.open().ok());
  ASSERT_TRUE(other.importContacts(csv).status.ok());
  EXPECT_EQ(EntriesInFile(dir.filePath("other.cds")), expected);
  EXPECT_FALSE(book->exportContacts(dir.filePath("out.txt")).ok());
}

TEST_F(ContactsImportTest, ARefusedFileLeavesTheBookAsItWas) {
  auto book = Open();
  Add(*book, {{QStringLiteral("A"), QStringLiteral("1")}});
  const QByteArray before = FileBytes(path);
  const QString file = dir.filePath("cut.csv");
  WriteBytes(file, "Name,Phone\nB,\"2\n");
  const ContactsImport outcome = book->importContacts(file);
  EXPECT_FALSE(outcome.status.ok());
  EXPECT_EQ(outcome.status.message(),
            QStringLiteral("Файл «%1» не прочитан, строка 2: кавычка со строки 2 не закрыта, файл обрезан. Книга не "
                           "изменена.")
                .arg(file));
  EXPECT_TRUE(outcome.plan.added.empty());
  EXPECT_EQ(FileBytes(path), before);
  EXPECT_EQ(book->rowCount(), 1);
  EXPECT_FALSE(book->importContacts(dir.filePath("missing.vcf")).status.ok());
}

TEST_F(ContactsImportTest, AnImportOverAFileAnotherProgramChangedKeepsBothSides) {
  auto book = Open();
  Add(*book, {{QStringLiteral("A"), QStringLiteral("1")}});
  {
    // Another copy of the program adds an entry and saves it.
    PhoneBook other(path);
    ASSERT_TRUE(other.open().ok());
    // The first book read the file before this save and has no B in memory, so its import must
    // take B in from the disk rather than write over it.
    ASSERT_TRUE(other.addEntry({QStringLiteral("B"), QStringLiteral("2")}).applied);
  }
  const QString file = dir.filePath("c.csv");
  WriteBytes(file, "Name,Phone\nC,3\nD,4\n");
  const ContactsImport outcome = book->importContacts(file);
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.message().toStdString();
  // Only C and D count as added; B arrives with the merge.
  EXPECT_EQ(outcome.plan.added.size(), 2u);
  const std::vector<Entry> expected = {{QStringLiteral("A"), QStringLiteral("1")},
                                       {QStringLiteral("B"), QStringLiteral("2")},
                                       {QStringLiteral("C"), QStringLiteral("3")},
                                       {QStringLiteral("D"), QStringLiteral("4")}};
  EXPECT_EQ(EntriesInFile(path), expected);
}

TEST_F(ContactsImportTest, AWindowHearsOfAnImportWhileItsFileIsStillBeingRead) {
  auto book = Open();
  QByteArray csv = "Name,Phone\n";
  constexpr int kRows = 100000;  // read and weighed in well over 50 ms
  // The row number makes each name and phone unique, so no row is skipped as a duplicate and the
  // book must end with kRows entries.
  for (int row = 0; row < kRows; ++row)
    csv += "Name " + QByteArray::number(row) + ",+7 916 " + QByteArray::number(row) + "\n";
  const QString file = dir.filePath("many.csv");
  WriteBytes(file, csv);
  std::vector<std::pair<size_t, size_t>> steps;
  const ContactsImport outcome =
      book->importContacts(file, [&](size_t done, size_t total) { steps.emplace_back(done, total); });
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.message().toStdString();
  EXPECT_EQ(book->rowCount(), kRows);
  // Busy calls first, while the file is read; then the entries counted.
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), std::make_pair(size_t{0}, size_t{0}));
  // A total of 0 marks a busy call. From the first step with a real total on, each must carry
  // kRows, so no busy call may follow once counting has begun. With no such step all_of would pass
  // on an empty range; the check of the last step catches that.
  const auto counting = std::find_if(steps.begin(), steps.end(), [](const auto& step) { return step.second != 0; });
  EXPECT_TRUE(std::all_of(counting, steps.end(), [](const auto& step) { return step.second == size_t{kRows}; }));
  EXPECT_EQ(steps.back(), std::make_pair(size_t{kRows}, size_t{kRows}));
}

}  // namespace
}  // namespace zorkan::testing
