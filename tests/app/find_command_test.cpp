#include "find_command.h"

#include <QTextStream>

#include "book_fixture.h"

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
                {"Smith", "555"}});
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

}  // namespace
}  // namespace zorkan::testing
