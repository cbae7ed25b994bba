// Undo and redo of the window's changes, through the grid's model and its
// undo stack: sequences of adds, edits, deletions, imports, undos and redos,
// with the rows shown and the file saved checked after every step.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "book_fixture.h"
#include "phonebook_model.h"
#include "undo_commands.h"

namespace zorkan::testing {
namespace {

// Entries written "name:phone", so that a table stays readable.
std::vector<Entry> Parse(std::initializer_list<const char*> entries) {
  std::vector<Entry> parsed;
  for (const char* text : entries) {
    // A text is cut at its colons and the first two parts are kept: "A:1" gives name A and phone
    // 1. A text without a colon gets an empty phone, since value() returns an empty string past
    // the end, so neither a name nor a phone in these tables may hold a colon.
    const QStringList parts = QString::fromUtf8(text).split(':');
    parsed.push_back({parts.value(0), parts.value(1)});
  }
  return parsed;
}

class UndoTest : public BookTest {
 protected:
  void SetUp() override {
    BookTest::SetUp();
    book = Open();
    model = std::make_unique<PhoneBookModel>(book.get());
  }

  // Reads the cells through the model, as a view would, so a search that is on narrows the result.
  // What the book itself holds is checked separately, through EntriesInFile().
  std::vector<Entry> Rows() {
    std::vector<Entry> rows;
    for (int row = 0; row < model->rowCount(); ++row) {
      rows.push_back({model->index(row, 0).data().toString(), model->index(row, 1).data().toString()});
    }
    return rows;
  }

  // Asked of the model on each call, not kept, because some tests replace the model and its stack
  // with it.
  QUndoStack* steps() { return model->undoStack(); }

  // The model works on this book through a plain pointer. Members are destroyed in reverse order,
  // so the book must stay declared before the model to outlive it.
  std::unique_ptr<PhoneBook> book;
  std::unique_ptr<PhoneBookModel> model;
};

using Action = std::function<void(PhoneBookModel&, const QString& dir)>;

// Makes one undoable step out of a new row: the row is begun at the end, filled in by column and
// posted by submit(). The actions capture the char pointers, not the text, so what they point to
// must live until the action has run. A failed ASSERT leaves just the lambda; the calling test
// goes on.
Action AddRow(const char* name, const char* phone) {
  return [=](PhoneBookModel& m, const QString&) {
    ASSERT_TRUE(m.insertRows(m.rowCount(), 1));
    const int row = m.pendingRow();
    ASSERT_TRUE(m.setData(m.index(row, 0), QString::fromUtf8(name)));
    ASSERT_TRUE(m.setData(m.index(row, 1), QString::fromUtf8(phone)));
    ASSERT_TRUE(m.submit());
  };
}
// The row is counted among the rows shown, not among the book's entries. Both columns are set
// before the one submit(), so a single undo brings back the old name and phone together.
Action EditRow(int row, const char* name, const char* phone) {
  return [=](PhoneBookModel& m, const QString&) {
    ASSERT_TRUE(m.setData(m.index(row, 0), QString::fromUtf8(name)));
    ASSERT_TRUE(m.setData(m.index(row, 1), QString::fromUtf8(phone)));
    ASSERT_TRUE(m.submit());
  };
}
// Needs no submit(): the deletion is made and saved by removeRows() itself. The row is again one
// of those shown: with the search for "an" on, row 1 is Anton, the third entry of the book.
Action DeleteRow(int row) {
  return [=](PhoneBookModel& m, const QString&) { ASSERT_TRUE(m.removeRows(row, 1)); };
}
// The rows are passed without a header, which is put in front here. The file name is the same for
// each import and shows up in the step's text, so StepsNameWhatTheyChange depends on it. However
// many rows it brings, an import is undone as one step.
Action Import(const char* csv) {
  return [=](PhoneBookModel& m, const QString& dir) {
    const QString file = dir + "/contacts.csv";
    WriteBytes(file, QByteArray("Name,Phone\n") + csv);
    const ContactsImport outcome = m.importContacts(file);
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.message().toStdString();
  };
}
// A search leaves no step on the undo stack: in the last sequence the undo after "search off" and
// the Boris steps takes back the import, not the search.
Action Search(const char* text) {
  return [=](PhoneBookModel& m, const QString&) { m.search(SearchMode::ByName, QString::fromUtf8(text)); };
}
// On a stack with nothing left to undo or redo, these calls do nothing, which the steps named
// "with nothing left" rely on.
const Action Undo = [](PhoneBookModel& m, const QString&) { m.undoStack()->undo(); };
const Action Redo = [](PhoneBookModel& m, const QString&) { m.undoStack()->redo(); };

// One action and the state expected right after it. The two tables differ while a search is on:
// rows holds what it lets through, file still holds the whole book.
struct Step {
  const char* what;
  Action action;
  std::vector<Entry> rows;  // as the grid shows them
  std::vector<Entry> file;  // as a fresh start reads them
};

// The steps build on one another, starting from an empty book, so row numbers and expected tables
// depend on the steps before them. Adding or removing a step in the middle changes what the later
// ones must expect.
struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

TEST_F(UndoTest, SequencesOfChangesUndosAndRedos) {
  // Equal entries need their position to be told apart. In the third sequence, editing row 2 of
  // X:1, Y:2, X:1 leaves two Y:2; the undo must give X:1, Y:2, X:1 again, where a lookup by value
  // from the top would give X:1, X:1, Y:2. In the fourth, an edited entry outside the search stays
  // shown after the post, but a redo of the same edit hides it.
  const std::vector<Sequence> sequences = {
      {"an entry edited twice comes back through both versions, in order",
       {
           {"add A", AddRow("A", "1"), Parse({"A:1"}), Parse({"A:1"})},
           {"add B", AddRow("B", "2"), Parse({"A:1", "B:2"}), Parse({"A:1", "B:2"})},
           {"edit A", EditRow(0, "A", "9"), Parse({"A:9", "B:2"}), Parse({"A:9", "B:2"})},
           {"edit A again", EditRow(0, "Ann", "7"), Parse({"Ann:7", "B:2"}), Parse({"Ann:7", "B:2"})},
           {"delete B", DeleteRow(1), Parse({"Ann:7"}), Parse({"Ann:7"})},
           {"undo the delete", Undo, Parse({"Ann:7", "B:2"}), Parse({"Ann:7", "B:2"})},
           {"undo the second edit", Undo, Parse({"A:9", "B:2"}), Parse({"A:9", "B:2"})},
           {"undo the first edit", Undo, Parse({"A:1", "B:2"}), Parse({"A:1", "B:2"})},
           {"redo the first edit", Redo, Parse({"A:9", "B:2"}), Parse({"A:9", "B:2"})},
           {"redo the second edit", Redo, Parse({"Ann:7", "B:2"}), Parse({"Ann:7", "B:2"})},
           {"redo the delete", Redo, Parse({"Ann:7"}), Parse({"Ann:7"})},
           {"redo with nothing left", Redo, Parse({"Ann:7"}), Parse({"Ann:7"})},
           {"undo everything: 1", Undo, Parse({"Ann:7", "B:2"}), Parse({"Ann:7", "B:2"})},
           {"undo everything: 2", Undo, Parse({"A:9", "B:2"}), Parse({"A:9", "B:2"})},
           {"undo everything: 3", Undo, Parse({"A:1", "B:2"}), Parse({"A:1", "B:2"})},
           {"undo everything: 4", Undo, Parse({"A:1"}), Parse({"A:1"})},
           {"undo everything: 5", Undo, {}, {}},
           {"undo with nothing left", Undo, {}, {}},
       }},
      {"a deleted entry comes back in its place; a new change drops what was undone",
       {
           {"add three", Import("A,1\nB,2\nC,3\n"), Parse({"A:1", "B:2", "C:3"}), Parse({"A:1", "B:2", "C:3"})},
           {"delete the middle one", DeleteRow(1), Parse({"A:1", "C:3"}), Parse({"A:1", "C:3"})},
           {"undo", Undo, Parse({"A:1", "B:2", "C:3"}), Parse({"A:1", "B:2", "C:3"})},
           {"delete the first one", DeleteRow(0), Parse({"B:2", "C:3"}), Parse({"B:2", "C:3"})},
           {"add D", AddRow("D", "4"), Parse({"B:2", "C:3", "D:4"}), Parse({"B:2", "C:3", "D:4"})},
           {"undo the add", Undo, Parse({"B:2", "C:3"}), Parse({"B:2", "C:3"})},
           {"undo the delete", Undo, Parse({"A:1", "B:2", "C:3"}), Parse({"A:1", "B:2", "C:3"})},
           {"undo the import", Undo, {}, {}},
           {"redo the import", Redo, Parse({"A:1", "B:2", "C:3"}), Parse({"A:1", "B:2", "C:3"})},
           {"add E, which drops the redo", AddRow("E", "5"), Parse({"A:1", "B:2", "C:3", "E:5"}),
            Parse({"A:1", "B:2", "C:3", "E:5"})},
           {"redo has nothing", Redo, Parse({"A:1", "B:2", "C:3", "E:5"}), Parse({"A:1", "B:2", "C:3", "E:5"})},
       }},
      {"of equal entries, the one changed is the one put back",
       {
           {"add X", AddRow("X", "1"), Parse({"X:1"}), Parse({"X:1"})},
           {"add Y", AddRow("Y", "2"), Parse({"X:1", "Y:2"}), Parse({"X:1", "Y:2"})},
           {"add X again", AddRow("X", "1"), Parse({"X:1", "Y:2", "X:1"}), Parse({"X:1", "Y:2", "X:1"})},
           {"edit the last X to Y", EditRow(2, "Y", "2"), Parse({"X:1", "Y:2", "Y:2"}), Parse({"X:1", "Y:2", "Y:2"})},
           {"undo: the last row is X again", Undo, Parse({"X:1", "Y:2", "X:1"}), Parse({"X:1", "Y:2", "X:1"})},
           {"delete the first X", DeleteRow(0), Parse({"Y:2", "X:1"}), Parse({"Y:2", "X:1"})},
           {"undo: it is first again", Undo, Parse({"X:1", "Y:2", "X:1"}), Parse({"X:1", "Y:2", "X:1"})},
           {"add a third X", AddRow("X", "1"), Parse({"X:1", "Y:2", "X:1", "X:1"}),
            Parse({"X:1", "Y:2", "X:1", "X:1"})},
           {"undo takes the last one away", Undo, Parse({"X:1", "Y:2", "X:1"}), Parse({"X:1", "Y:2", "X:1"})},
       }},
      {"with the search on, a step shows what the search finds; a post keeps its entry in sight",
       {
           {"add three", Import("Anna,1\nBoris,2\nAnton,3\n"), Parse({"Anna:1", "Boris:2", "Anton:3"}),
            Parse({"Anna:1", "Boris:2", "Anton:3"})},
           {"search an", Search("an"), Parse({"Anna:1", "Anton:3"}), Parse({"Anna:1", "Boris:2", "Anton:3"})},
           {"delete Anton", DeleteRow(1), Parse({"Anna:1"}), Parse({"Anna:1", "Boris:2"})},
           {"undo: Anton is shown again", Undo, Parse({"Anna:1", "Anton:3"}), Parse({"Anna:1", "Boris:2", "Anton:3"})},
           {"edit Anna out of the search: kept in sight", EditRow(0, "Olga", "1"), Parse({"Olga:1", "Anton:3"}),
            Parse({"Olga:1", "Boris:2", "Anton:3"})},
           {"undo: Anna is back in it", Undo, Parse({"Anna:1", "Anton:3"}), Parse({"Anna:1", "Boris:2", "Anton:3"})},
           {"redo: hidden again", Redo, Parse({"Anton:3"}), Parse({"Olga:1", "Boris:2", "Anton:3"})},
           {"add Vera, which the search does not find: kept in sight", AddRow("Vera", "4"),
            Parse({"Anton:3", "Vera:4"}), Parse({"Olga:1", "Boris:2", "Anton:3", "Vera:4"})},
           {"undo the hidden add", Undo, Parse({"Anton:3"}), Parse({"Olga:1", "Boris:2", "Anton:3"})},
           {"undo the hidden edit", Undo, Parse({"Anna:1", "Anton:3"}), Parse({"Anna:1", "Boris:2", "Anton:3"})},
           {"search off", Search(""), Parse({"Anna:1", "Boris:2", "Anton:3"}), Parse({"Anna:1", "Boris:2", "Anton:3"})},
           {"delete Boris", DeleteRow(1), Parse({"Anna:1", "Anton:3"}), Parse({"Anna:1", "Anton:3"})},
           {"undo: Boris is back between them", Undo, Parse({"Anna:1", "Boris:2", "Anton:3"}),
            Parse({"Anna:1", "Boris:2", "Anton:3"})},
           {"undo the import: Boris goes too", Undo, {}, {}},
       }},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    // Without this a sequence would start with the entries the previous one left. The new model
    // below likewise brings an undo stack with no steps on it.
    QFile::remove(path);
    book = Open();
    model = std::make_unique<PhoneBookModel>(book.get());
    for (const Step& step : sequence.steps) {
      // Together with the outer trace this names the sequence and the step in a failure, which
      // matters because a wrong step usually makes the following ones fail too.
      SCOPED_TRACE(step.what);
      step.action(*model, dir.path());
      EXPECT_EQ(Rows(), step.rows);
      EXPECT_EQ(EntriesInFile(path), step.file);
    }
  }
}

// What the menu items will name: the entry's name, else its phone, else
// "пустой записи"; an import names its file.
TEST_F(UndoTest, StepsNameWhatTheyChange) {
  // The cases run in order on one book. The edit is named by the entry's name before it, Иванов
  // Иван, and the deletion of the same row by the name the edit gave it, Петров.
  const struct {
    Action action;
    const char* text;
  } cases[] = {
      {AddRow("Иванов Иван", "1"), "добавление «Иванов Иван»"},
      {EditRow(0, "Петров", "2"), "изменение «Иванов Иван»"},
      {AddRow("", "+7 999"), "добавление «+7 999»"},
      {DeleteRow(0), "удаление «Петров»"},
      {Import("A,1\n"), "импорт контактов из «contacts.csv»"},
  };
  for (const auto& c : cases) {
    c.action(*model, dir.path());
    // The text belongs to the step on top of the stack, so it is that of the action just run.
    EXPECT_EQ(steps()->undoText(), QString::fromUtf8(c.text));
  }
  steps()->undo();
  EXPECT_EQ(steps()->redoText(), "импорт контактов из «contacts.csv»");
  // The change is built by hand with just its kind filled in, leaving neither a name nor a phone
  // to name it by.
  EXPECT_EQ(BookStep::Describe(StepKind::Delete, {{EntryChange::Kind::Remove, {}, {}}}, {}), "удаление пустой записи");
}

// A save that fails under an undo or a redo: the step is made in memory
// all the same, the failure is told, and the next save writes it.
TEST_F(UndoTest, AStepWhoseSaveFailsStaysMadeInMemory) {
  // The book gets a folder of its own, so that the folder can be taken away later while the
  // temporary one around it stays.
  QDir(dir.path()).mkdir("sub");
  path = dir.filePath("sub/numera.cds");
  book = Open();
  model = std::make_unique<PhoneBookModel>(book.get());
  QStringList errors;
  // Connected after the model is replaced, since a connection belongs to the model object it was
  // made on.
  QObject::connect(model.get(), &PhoneBookModel::errorOccurred, [&](const QString& text) { errors << text; });
  AddRow("A", "1")(*model, dir.path());
  AddRow("B", "2")(*model, dir.path());
  DeleteRow(0)(*model, dir.path());
  ASSERT_TRUE(errors.isEmpty());

  // With its folder gone the book can't be saved, and the earlier file is gone too, so whatever
  // the file holds later was written from memory.
  ASSERT_TRUE(QDir(dir.filePath("sub")).removeRecursively());
  steps()->undo();
  ASSERT_EQ(errors.size(), 1);
  // Just the beginning is compared, which leaves room for further text after the file name.
  EXPECT_TRUE(errors.last().startsWith("Cannot create file \"" + path + "\".")) << errors.last().toStdString();
  EXPECT_EQ(Rows(), Parse({"A:1", "B:2"})) << "the deletion is undone in memory";
  steps()->undo();
  EXPECT_EQ(errors.size(), 2);
  EXPECT_EQ(Rows(), Parse({"A:1"}));
  // This save fails as well and brings the errors to three: two undos and one redo without the
  // folder. The count staying at three after the next redo shows that its save went through.
  steps()->redo();
  EXPECT_EQ(Rows(), Parse({"A:1", "B:2"}));

  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  steps()->redo();
  EXPECT_EQ(errors.size(), 3) << "the redo of the deletion is saved";
  EXPECT_EQ(Rows(), Parse({"B:2"}));
  EXPECT_EQ(EntriesInFile(path), Parse({"B:2"})) << "everything made in memory is in the file";
  // Saving goes on as usual after the recovery: the deletion is undone once more, this time in the
  // file too.
  steps()->undo();
  EXPECT_EQ(EntriesInFile(path), Parse({"A:1", "B:2"}));
}

// An undo whose save finds the file changed by another program reads it
// again and makes the undo on top, as a post does: both sides are kept.
TEST_F(UndoTest, AnUndoOverAFileAnotherProgramChangedKeepsBoth) {
  QStringList notices;
  QObject::connect(model.get(), &PhoneBookModel::noticeOccurred, [&](const QString& text) { notices << text; });
  AddRow("A", "1")(*model, dir.path());
  AddRow("B", "2")(*model, dir.path());
  EditRow(1, "Bella", "2")(*model, dir.path());
  DeleteRow(0)(*model, dir.path());
  {
    // A second book on the same path stands in for the other program. It reads Bella:2, adds C:3
    // and saves, while the first book still holds Bella:2 alone.
    PhoneBook other(path);
    ASSERT_TRUE(other.open().ok());
    ASSERT_TRUE(other.addEntry({"C", "3"}).status.ok());
  }
  steps()->undo();
  ASSERT_EQ(notices.size(), 1);
  // A:1 was first when it was deleted, but after the file is read again it is put back at the end,
  // behind C:3.
  EXPECT_EQ(EntriesInFile(path), Parse({"Bella:2", "C:3", "A:1"}));
  // The grid must show C as well, so the rows read again have reached the model and not just the
  // file.
  EXPECT_EQ(Rows(), EntriesInFile(path));
  steps()->undo();
  EXPECT_EQ(EntriesInFile(path), Parse({"B:2", "C:3", "A:1"})) << "the edit is found by its values";
  // The first redo makes B into Bella again, the second deletes A, now the third row and not the
  // first as when it was deleted. C:3 belongs to neither step and stays.
  steps()->redo();
  steps()->redo();
  EXPECT_EQ(EntriesInFile(path), Parse({"Bella:2", "C:3"}));
  EXPECT_EQ(Rows(), EntriesInFile(path));
}

// A long step tells its progress as it goes, and the grid reads no row of
// the book it is changing meanwhile (the window repaints then).
TEST_F(UndoTest, ALongStepTellsItsProgressAndHidesItsRowsMeanwhile) {
  QByteArray csv;
  for (int i = 0; i < 2500; ++i) csv += "N" + QByteArray::number(i) + "," + QByteArray::number(i) + "\n";
  // The action keeps a pointer into csv, which is still alive because the action is run in this
  // same statement.
  Import(csv.constData())(*model, dir.path());
  ASSERT_EQ(model->rowCount(), 2500);
  std::vector<std::pair<size_t, size_t>> told;
  // Set after the import, so that the list holds nothing but the calls of the undo and redo below.
  model->setStepProgress([&](size_t done, size_t total) {
    told.emplace_back(done, total);
    EXPECT_FALSE(model->index(0, 0).data().isValid()) << "a row read in the middle of a step";
  });
  steps()->undo();
  EXPECT_EQ(model->rowCount(), 0);
  // The progress is told before each thousand entries: at 0, 1000 and 2000 of 2500. There is no
  // closing call with 2500, so a caller can't wait for done to reach total.
  EXPECT_EQ(told, (std::vector<std::pair<size_t, size_t>>{{0, 2500}, {1000, 2500}, {2000, 2500}}));
  told.clear();
  steps()->redo();
  EXPECT_EQ(told.size(), 3u);
  EXPECT_EQ(model->rowCount(), 2500);
  // The last row is checked by its name, which shows that the rows can be read again after the
  // step and that the redo kept their order at the end.
  EXPECT_EQ(model->index(2499, 0).data().toString(), "N2499");
}

}  // namespace
}  // namespace zorkan::testing
