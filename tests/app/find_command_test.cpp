#include "find_command.h"

#include <QTextStream>

#include <algorithm>
#include <string>
#include <vector>

#include "book_fixture.h"
#include "contacts/contact_book.h"

namespace zorkan::testing {
namespace {

using FindTest = BookTest;

struct FindResult {
  int status;
  QString out;
  QString err;
};

FindResult Find(const QString& path, SearchMode mode, const QString& text) {
  FindResult result;
  QTextStream out(&result.out);
  QTextStream err(&result.err);
  result.status = FindEntries(path, mode, text, out, err);
  return result;
}

// The search rules themselves are tested beside their module; here, that
// the book's entries reach them and come out as lines, in the stored order.
TEST_F(FindTest, PrintsWhatTheWindowsSearchFindsInTheStoredOrder) {
  {
    auto book = Open();
    Add(*book, {{QStringLiteral("Ёлкина Ёлка"), "+7 (812) 123-45-67"},
                {QStringLiteral("Иванов Иван"), "8 921 555-12-34"},
                {QStringLiteral("Елисеев"), "+7 921 123-45-67"},
                {"Smith", "555"},
                {"Tsoi Viktor", "+7 921 000-00-00"}});
  }
  struct Case {
    SearchMode mode;
    QString text;
    int status;
    QString out;
  } cases[] = {
      {SearchMode::ByName, QStringLiteral("елк"), kFoundSome, QStringLiteral("Ёлкина Ёлка\t+7 (812) 123-45-67\n")},
      {SearchMode::ByName, "bdfyjd", kFoundSome, QStringLiteral("Иванов Иван\t8 921 555-12-34\n")},
      {SearchMode::ByName, QStringLiteral("Ыьшер"), kFoundSome, "Smith\t555\n"},
      {SearchMode::ByPhone, "89211234567", kFoundSome, QStringLiteral("Елисеев\t+7 921 123-45-67\n")},
      {SearchMode::ByPhone, "123-45", kFoundSome,
       QStringLiteral("Ёлкина Ёлка\t+7 (812) 123-45-67\nЕлисеев\t+7 921 123-45-67\n")},
      {SearchMode::ByName, QStringLiteral("щщщ"), kFoundNone, ""},
      {SearchMode::ByName, QStringLiteral("иван иванов"), kFoundSome, QStringLiteral("Иванов Иван\t8 921 555-12-34\n")},
      {SearchMode::ByName, QStringLiteral("цой"), kFoundSome, "Tsoi Viktor\t+7 921 000-00-00\n"},
      {SearchMode::ByName, "555", kFoundSome, QStringLiteral("Иванов Иван\t8 921 555-12-34\nSmith\t555\n")},
  };
  for (const Case& c : cases) {
    const FindResult found = Find(path, c.mode, c.text);
    EXPECT_EQ(found.status, c.status) << c.text.toStdString();
    EXPECT_EQ(found.out, c.out) << c.text.toStdString();
    EXPECT_TRUE(found.err.isEmpty()) << found.err.toStdString();
  }
}

TEST_F(FindTest, ABookThatCannotBeOpenedIsAFailureWithItsMessage) {
  const FindResult missing = Find(path, SearchMode::ByName, "a");
  EXPECT_EQ(missing.status, kFindFailed);
  EXPECT_TRUE(missing.out.isEmpty());
  EXPECT_TRUE(missing.err.contains(path)) << missing.err.toStdString();
  EXPECT_FALSE(QFile::exists(path)) << "a find creates no book";

  WriteBytes(path, QByteArray(100, 'x'));
  const FindResult broken = Find(path, SearchMode::ByName, "a");
  EXPECT_EQ(broken.status, kFindFailed);
  EXPECT_FALSE(broken.err.isEmpty());
  EXPECT_EQ(FileBytes(path), QByteArray(100, 'x')) << "the file is left as it was";
}

// Writes a book of `count` entries "Ivanov <i>", "+7 900 <i>" at `path` at
// once, as an import would.
void WriteLargeBook(const QString& path, size_t count) {
  ContactBook book;
  ASSERT_EQ(book.Open({}), "");
  std::vector<BookEntry> entries;
  for (size_t i = 0; i < count; ++i) entries.push_back({"Ivanov " + std::to_string(i), "+7 900 " + std::to_string(i)});
  ASSERT_EQ(book.Add(AsContactEntries(entries)), "");
  ds::ByteArray packet;
  ASSERT_EQ(book.Save(&packet), "");
  WriteBytes(path, QByteArray(reinterpret_cast<const char*>(packet.data()), qsizetype(packet.size())));
}

// A large book's search finds its rows in steps, tests its candidates on
// two threads from a size on, and maps records to places from another:
// on every side of each such size, the command prints every entry a plain
// scan finds, in the stored order.
TEST_F(FindTest, PrintsTheWholeResultOfABookOfAnySize) {
  for (const size_t size : {1023, 1025, 4095, 4097, 8191, 8193, 131071, 131073}) {
    SCOPED_TRACE(size);
    WriteLargeBook(path, size);
    struct Case {
      SearchMode mode;
      QString text;
      std::vector<std::string> needles;  // what a plain scan looks for, each in lower case
      bool inPhone;
    } cases[] = {
        {SearchMode::ByName, "ivanov 1", {"ivanov", "1"}, false},  // every word, anywhere
        {SearchMode::ByPhone, "900", {"900"}, true},
    };
    for (const Case& c : cases) {
      std::string expected;
      size_t count = 0;
      for (size_t i = 0; i < size; ++i) {
        const std::string name = "Ivanov " + std::to_string(i), phone = "+7 900 " + std::to_string(i);
        std::string lower = c.inPhone ? phone : name;
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (std::any_of(c.needles.begin(), c.needles.end(),
                        [&](const std::string& needle) { return lower.find(needle) == std::string::npos; })) {
          continue;
        }
        expected += name + "\t" + phone + "\n";
        ++count;
      }
      const FindResult found = Find(path, c.mode, c.text);
      EXPECT_EQ(found.status, kFoundSome);
      EXPECT_EQ(found.out.count(QLatin1Char('\n')), qsizetype(count)) << c.text.toStdString();
      EXPECT_TRUE(found.out.toStdString() == expected) << c.text.toStdString();
    }
  }
}

}  // namespace
}  // namespace zorkan::testing
