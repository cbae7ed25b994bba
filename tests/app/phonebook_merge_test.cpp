// A book changed on disk by another program while the window runs: the next
// save reads it again and makes the user's change on top, so that neither
// side's entries are lost; the last save of a run writes nothing over a
// change that is not the book's own.
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "book_fixture.h"
#include "ui_texts.h"

namespace zorkan::testing {
namespace {

using EntryList = std::vector<Entry>;

EntryList Sorted(EntryList entries) {
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name + a.phone < b.name + b.phone; });
  return entries;
}

class MergeTest : public BookTest {
 protected:
  // Another program's save: a second book on the same file adds `entry`
  // and ends. Its file is a new one (a rename), as any whole-file save's.
  void AnotherProgramAdds(const Entry& entry) {
    PhoneBook other(path);
    ASSERT_TRUE(other.open().ok());
    ASSERT_TRUE(other.addEntry(entry).status.ok());
    other.discard();
  }
};

// Each kind of change posted in the window after another program added an
// entry: the file ends with both.
TEST_F(MergeTest, EveryKindOfChangeIsMadeOnTopOfTheChangedFile) {
  const Entry ann{"Ann", "111"}, bob{"Bob", "222"}, other{"Other", "999"};
  struct Case {
    const char* what;
    std::function<ChangeOutcome(PhoneBook&)> change;
    EntryList expected;
  } cases[] = {
      {"add",
       [](PhoneBook& book) {
         return book.addEntry({"New", "333"});
       },
       {ann, bob, other, {"New", "333"}}},
      {"edit",
       [](PhoneBook& book) {
         return book.updateEntry(1, {"Bob", "444"});
       },
       {ann, {"Bob", "444"}, other}},
      {"delete", [](PhoneBook& book) { return book.removeEntry(0); }, {bob, other}},
  };
  for (const Case& c : cases) {
    QFile::remove(path);
    {
      auto book = Open();
      Add(*book, {ann, bob});
      AnotherProgramAdds(other);
      const ChangeOutcome outcome = c.change(*book);
      EXPECT_TRUE(outcome.applied && outcome.status.ok()) << c.what << outcome.status.message().toStdString();
      EXPECT_TRUE(outcome.reloaded) << c.what;
      EXPECT_EQ(outcome.notice, texts::fileChangedOnDisk()) << c.what;
      EXPECT_EQ(Sorted(Entries(*book)), Sorted(c.expected)) << c.what << ": the window shows both sides";
      EXPECT_TRUE(book->close().ok());
    }
    EXPECT_EQ(Sorted(EntriesInFile(path)), Sorted(c.expected)) << c.what;
  }
}

// The entry the user edits was changed by the other program too: both
// versions stay, the other program's and the user's.
TEST_F(MergeTest, AnEntryChangedOnBothSidesKeepsBothVersions) {
  auto book = Open();
  Add(*book, {{"Ann", "111"}});
  {
    PhoneBook other(path);
    ASSERT_TRUE(other.open().ok());
    ASSERT_TRUE(other.updateEntry(0, {"Ann", "555"}).status.ok());
    other.discard();
  }
  const ChangeOutcome outcome = book->updateEntry(0, {"Ann", "777"});
  EXPECT_TRUE(outcome.reloaded && outcome.status.ok());
  EXPECT_EQ(Sorted(EntriesInFile(path)), Sorted(EntryList{{"Ann", "555"}, {"Ann", "777"}}));
}

// The search and the order in force stay through the reload.
TEST_F(MergeTest, TheSearchAndTheOrderStayThroughTheReload) {
  auto book = Open();
  Add(*book, {{"Carl", "3"}, {"Anna", "1"}});
  int row = -1;
  ASSERT_TRUE(book->sortBy(Column::Name, -1, &row).ok());
  ASSERT_TRUE(book->setSearch(SearchMode::ByName, "a", -1, &row).ok());
  AnotherProgramAdds({"Bella", "2"});
  AnotherProgramAdds({"Dmitri", "4"});
  const ChangeOutcome outcome = book->addEntry({"Aaron", "0"});
  ASSERT_TRUE(outcome.reloaded && outcome.status.ok()) << outcome.status.message().toStdString();
  EXPECT_EQ(Entries(*book), (EntryList{{"Aaron", "0"}, {"Anna", "1"}, {"Bella", "2"}, {"Carl", "3"}}))
      << "sorted by name, Dmitri hidden by the search";
  EXPECT_EQ(book->searchText(), "a") << "the search stays in force";
}

// A file the other program left unreadable is not written over; the change
// stays in memory and a later save (here to another file) keeps it.
TEST_F(MergeTest, AFileThatCannotBeReadBackIsNotOverwritten) {
  auto book = Open();
  Add(*book, {{"Ann", "111"}});
  const QString spare = path + ".tmp";
  WriteBytes(spare, "not a phone book");
  ASSERT_EQ(std::rename(spare.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
  const ChangeOutcome outcome = book->addEntry({"Bob", "222"});
  EXPECT_TRUE(outcome.applied);
  EXPECT_FALSE(outcome.status.ok());
  EXPECT_TRUE(outcome.status.message().contains("Mismatch in datapacket.")) << outcome.status.message().toStdString();
  EXPECT_EQ(FileBytes(path), QByteArray("not a phone book"));
  EXPECT_EQ(Entries(*book), (EntryList{{"Ann", "111"}, {"Bob", "222"}}));
  const QString elsewhere = dir.filePath("elsewhere.cds");
  ASSERT_TRUE(book->saveAs(elsewhere).ok());
  EXPECT_EQ(book->dataPath(), elsewhere);
  EXPECT_EQ(EntriesInFile(elsewhere), (EntryList{{"Ann", "111"}, {"Bob", "222"}}));
}

// At the end of a run with every change on disk, the book writes nothing:
// not over another program's change, and not at all when the file is as
// the book left it.
TEST_F(MergeTest, TheLastSaveWritesOnlyWhatIsNotOnDisk) {
  {
    auto book = Open();
    Add(*book, {{"Ann", "111"}});
    AnotherProgramAdds({"Other", "999"});
    EXPECT_TRUE(book->close().ok());
  }
  EXPECT_EQ(Sorted(EntriesInFile(path)), Sorted(EntryList{{"Ann", "111"}, {"Other", "999"}}));

  auto book = Open();
  Add(*book, {{"Bob", "222"}});
  const FileIdentity before = IdentityOf(path);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(book->close().ok());
  EXPECT_EQ(IdentityOf(path), before) << "the file is not written again";
}

// The window follows the file between the user's changes: another
// program's change is read at once, under the sort and the search in force,
// and nothing is written for it.
TEST_F(MergeTest, AChangedFileIsReadAgainBetweenTheUsersChanges) {
  auto book = Open();
  Add(*book, {{"Ann", "111"}, {"Bob", "222"}});
  bool reloaded = true;
  ASSERT_TRUE(book->reloadIfChanged(&reloaded).ok());
  EXPECT_FALSE(reloaded) << "its own save is no other program's change";
  EXPECT_FALSE(book->changedOnDisk());

  int row = -1;
  ASSERT_TRUE(book->sortBy(Column::Name, -1, &row).ok());
  ASSERT_TRUE(book->setSearch(SearchMode::ByName, "b", -1, &row).ok());
  AnotherProgramAdds({"Abby", "333"});
  EXPECT_TRUE(book->changedOnDisk());
  ASSERT_TRUE(book->reloadIfChanged(&reloaded).ok());
  EXPECT_TRUE(reloaded);
  EXPECT_EQ(Entries(*book), (EntryList{{"Abby", "333"}, {"Bob", "222"}})) << "sorted, and the search in force";
  EXPECT_FALSE(book->changedOnDisk());
  EXPECT_EQ(EntriesInFile(path), (EntryList{{"Ann", "111"}, {"Bob", "222"}, {"Abby", "333"}})) << "nothing written";
}

}  // namespace
}  // namespace zorkan::testing
