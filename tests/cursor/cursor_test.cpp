/*
 * Drives cursors over small in-memory datasets and compares each result code, position and row
 * with a fixed expectation. A test usually fills the dataset through a separate writer cursor that
 * merges the change log, so later log checks see just the test's own edits, and then opens a new
 * cursor standing before the first row. Rows are read back by name with Current and Walk; Walk
 * leaves its cursor at the end. Tables of cases often share one cursor and then depend on their
 * order, while those that call Renew start each case on a fresh dataset.
 */
#include <gtest/gtest.h>

#include <functional>

#include "cursor/cursor_fixture.h"
#include "index/dsidx.h"

namespace ds {
namespace {

using testing::NewCursor;
using testing::PhoneBookCursor;

using Strings = std::vector<std::string>;

// Without rows the two edges stay distinct: position 0 lies before the data and position 1 behind
// it. ToStart and ToEnd succeed even here, while Step and ToOrdinal report the edge they ran into.
// The moves share one cursor, so each begins where the last one ended: Step -1 goes from 1 back to
// 0.
TEST_F(PhoneBookCursor, EmptyDataset) {
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  struct Move {
    const char* what;
    DSResult (*move)(DSCursor*);
    DSResult result;
    uint32_t position;
  } moves[] = {
      {"ToStart", [](DSCursor* c) { return c->ToStart(); }, DS_OK, 0},
      {"Step +1", [](DSCursor* c) { return c->Step(1); }, ERR_AT_END, 1},
      {"Step +1 again", [](DSCursor* c) { return c->Step(1); }, ERR_AT_END, 1},
      {"Step -1", [](DSCursor* c) { return c->Step(-1); }, ERR_AT_BEGINNING, 0},
      {"ToOrdinal 1", [](DSCursor* c) { return c->ToOrdinal(1); }, ERR_AT_END, 1},
      {"ToEnd", [](DSCursor* c) { return c->ToEnd(); }, DS_OK, 1},
  };
  for (const Move& move : moves) {
    EXPECT_EQ(move.move(cursor.get()), move.result) << move.what;
    EXPECT_EQ(cursor->position(), move.position) << move.what;
  }
  // The last move was ToEnd, so the cursor still answers with the end state. A null buffer turns
  // ReadCurrent into a question about the state alone.
  EXPECT_EQ(cursor->ReadCurrent(nullptr), ERR_AT_END);
  // Starts at a value the call cannot rightly give, so a CountRows that returned DS_OK without
  // writing its result would show up.
  uint32_t count = 99;
  ASSERT_EQ(cursor->CountRows(&count), DS_OK);
  EXPECT_EQ(count, 0u);
  uint32_t ordinal = 0;
  EXPECT_EQ(cursor->GetOrdinal(&ordinal), ERR_AT_END);
}

TEST_F(PhoneBookCursor, StepsAndOrdinals) {
  AddNames({"Anna", "Boris", "Vera"});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  EXPECT_EQ(cursor->state(), ERR_AT_BEGINNING);  // a new cursor stands before the first record
  uint32_t count = 0;
  ASSERT_EQ(cursor->CountRows(&count), DS_OK);
  EXPECT_EQ(count, 3u);

  // The steps build on each other, starting before the first record: 0+1 is Anna, +2 is Vera at 3,
  // +1 runs off the end and -1 comes back to Vera. Overshooting stops at the edge and the excess
  // is forgotten: after -5 from 3, a step of 3 lands on 3 (Vera), not on 3-5+3 = 1 (Anna). A step
  // of 0 reports the present state without moving.
  struct Move {
    int32_t step;
    DSResult result;
    const char* current;
  } moves[] = {
      {0, ERR_AT_BEGINNING, "state ERR_AT_BEGINNING"},
      {1, DS_OK, "Anna"},
      {0, DS_OK, "Anna"},
      {2, DS_OK, "Vera"},
      {1, ERR_AT_END, "state ERR_AT_END"},
      {-1, DS_OK, "Vera"},
      {-5, ERR_AT_BEGINNING, "state ERR_AT_BEGINNING"},
      {3, DS_OK, "Vera"},
  };
  for (const Move& move : moves) {
    EXPECT_EQ(cursor->Step(move.step), move.result) << move.step;
    EXPECT_EQ(Current(cursor.get()), move.current) << move.step;
  }

  // Ordinals count from 1. With three rows, 0 is the place before the first and 4 the place behind
  // the last; both move the cursor there and return that edge's code. The final jump leaves the
  // cursor on Boris for the GetOrdinal check below.
  struct Jump {
    uint32_t ordinal;
    DSResult result;
    const char* current;
  } jumps[] = {{0, ERR_AT_BEGINNING, "state ERR_AT_BEGINNING"},
               {3, DS_OK, "Vera"},
               {4, ERR_AT_END, "state ERR_AT_END"},
               {2, DS_OK, "Boris"}};
  for (const Jump& jump : jumps) {
    EXPECT_EQ(cursor->ToOrdinal(jump.ordinal), jump.result) << jump.ordinal;
    EXPECT_EQ(Current(cursor.get()), jump.current) << jump.ordinal;
  }
  uint32_t ordinal = 0;
  ASSERT_EQ(cursor->GetOrdinal(&ordinal), DS_OK);
  EXPECT_EQ(ordinal, 2u);
}

// Takes three rows down to none through one cursor. Each deletion leaves the cursor on a gap, and
// the next step has to resolve that gap without skipping the row that closed it.
TEST_F(PhoneBookCursor, DeletingInTheMiddleAndAtTheEnd) {
  AddNames({"Anna", "Boris", "Vera"});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  ASSERT_EQ(cursor->ToOrdinal(2), DS_OK);
  ASSERT_EQ(cursor->RemoveCurrent(), DS_OK);
  // Until the cursor moves, it reports the deletion itself instead of quietly showing the row that
  // moved up.
  EXPECT_EQ(cursor->ReadCurrent(nullptr), ERR_RECORD_DELETED);
  // With Boris gone, Vera moves from ordinal 3 to 2. The step lands on her there; counting on from
  // the old place, 2+1, would run past the end.
  EXPECT_EQ(cursor->Step(1), DS_OK);
  EXPECT_EQ(Current(cursor.get()), "Vera");
  uint32_t ordinal = 0;
  cursor->GetOrdinal(&ordinal);
  EXPECT_EQ(ordinal, 2u);  // the following record took the deleted one's place

  ASSERT_EQ(cursor->RemoveCurrent(), DS_OK);  // now the last record
  // Vera was last, so no row moved into her place and the step forward meets the end. The step
  // back from there finds Anna, the one row left.
  EXPECT_EQ(cursor->Step(1), ERR_AT_END);
  EXPECT_EQ(cursor->Step(-1), DS_OK);
  EXPECT_EQ(Current(cursor.get()), "Anna");

  ASSERT_EQ(cursor->RemoveCurrent(), DS_OK);  // the only one left
  EXPECT_EQ(cursor->Step(1), ERR_AT_END);
  EXPECT_EQ(cursor->Step(-1), ERR_AT_BEGINNING);
  uint32_t count = 9;
  cursor->CountRows(&count);
  EXPECT_EQ(count, 0u);
}

TEST_F(PhoneBookCursor, ASecondCursorsInsertBeforeKeepsTheFirstOnItsRecord) {
  AddNames({"Anna", "Boris"});
  Ref<DSCursor> first = NewCursor(dataset.get());
  Ref<DSCursor> second = NewCursor(dataset.get());
  ASSERT_EQ(first->ToOrdinal(2), DS_OK);  // Boris
  ASSERT_EQ(second->ToOrdinal(1), DS_OK);

  // The second cursor stands on Anna: its insert goes in front of her.
  ASSERT_EQ(AddRow(second.get(), "Aaron"), DS_OK);

  // Nothing was called on `first` since the insert. Aaron went in at 1 and pushed Boris from 2 to
  // 3, so the cursor has to follow its record and correct its ordinal from 2 to 3.
  EXPECT_EQ(Current(first.get()), "Boris");
  uint32_t ordinal = 0;
  ASSERT_EQ(first->GetOrdinal(&ordinal), DS_OK);
  EXPECT_EQ(ordinal, 3u);
  EXPECT_EQ(Walk(first.get()), (Strings{"Aaron", "Anna", "Boris"}));
  // Checked after `first` has walked the whole dataset, which also shows that moving one cursor
  // leaves the other where it stands.
  EXPECT_EQ(Current(second.get()), "Aaron");  // the inserting cursor is on the new row
}

TEST_F(PhoneBookCursor, Bookmarks) {
  AddNames({"Anna", "Boris", "Vera"});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  ASSERT_EQ(cursor->ToOrdinal(2), DS_OK);
  CursorBookmark boris;
  ASSERT_EQ(cursor->TakeBookmark(&boris), DS_OK);
  // A bookmark saves the ordinal together with the state; state 0 goes with a cursor that stands
  // on a readable record.
  EXPECT_EQ(boris.position, 2u);
  EXPECT_EQ(boris.state, 0u);

  ASSERT_EQ(cursor->ToEnd(), DS_OK);
  ASSERT_EQ(cursor->ToBookmark(&boris), DS_OK);
  EXPECT_EQ(Current(cursor.get()), "Boris");

  // Insert above Boris with another cursor: the bookmark still finds him,
  // and a new bookmark on him compares unequal (positions only).
  {
    Ref<DSCursor> other = NewCursor(dataset.get());
    ASSERT_EQ(other->ToOrdinal(1), DS_OK);
    ASSERT_EQ(AddRow(other.get(), "Aaron"), DS_OK);
  }
  // Moves away first, so that finding Boris again can come from the bookmark and not from a cursor
  // that never left him.
  ASSERT_EQ(cursor->ToStart(), DS_OK);
  ASSERT_EQ(cursor->ToBookmark(&boris), DS_OK);
  EXPECT_EQ(Current(cursor.get()), "Boris");
  CursorBookmark later;
  ASSERT_EQ(cursor->TakeBookmark(&later), DS_OK);
  int32_t order = 0;
  // Both marks name Boris, but `boris` was taken when he stood at 2 and `later` after Aaron had
  // pushed him to 3. Comparing 2 with 3 gives -1, so an order of 0 cannot be used to test whether
  // two marks name the same record.
  ASSERT_EQ(cursor->CompareMarks(&boris, &later, &order), DS_OK);
  EXPECT_EQ(order, -1);
  ASSERT_EQ(cursor->CompareMarks(&later, &later, &order), DS_OK);
  EXPECT_EQ(order, 0);

  // A bookmark of a deleted record leaves the cursor at the start.
  ASSERT_EQ(cursor->RemoveCurrent(), DS_OK);
  ASSERT_EQ(cursor->ToEnd(), DS_OK);
  // The call returns DS_OK although the record is gone, so a caller has to look at the cursor's
  // state to learn whether it landed on a row. The ToEnd before it makes sure that the start
  // position comes from this call.
  EXPECT_EQ(cursor->ToBookmark(&later), DS_OK);
  EXPECT_EQ(cursor->ReadCurrent(nullptr), ERR_AT_BEGINNING);
}

TEST_F(PhoneBookCursor, RowStatusAndRecordIds) {
  AddNames({"Anna"});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  uint8_t status = 0xFF;
  // Row status and record number belong to a current record; before the first one both calls
  // return the cursor's state code.
  EXPECT_EQ(cursor->GetRowStatus(&status), ERR_AT_BEGINNING);
  uint32_t id = 0;
  EXPECT_EQ(cursor->GetRecordId(&id), ERR_AT_BEGINNING);
  ASSERT_EQ(cursor->Step(1), DS_OK);
  ASSERT_EQ(cursor->GetRowStatus(&status), DS_OK);
  // AddNames merged the log, so Anna counts as an original row and has no status bits set.
  EXPECT_EQ(status, 0);

  // A row inserted and then modified still reports "inserted".
  ASSERT_EQ(AddRow(cursor.get(), "Boris"), DS_OK);
  std::vector<uint8_t> record(dataset->recordSize());
  ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);
  cursor->WriteField(record.data(), 2, "555");
  ASSERT_EQ(cursor->ReplaceCurrent(record.data()), DS_OK);
  ASSERT_EQ(cursor->GetRowStatus(&status), DS_OK);
  EXPECT_EQ(status, RS_INSERTED);
  ASSERT_EQ(cursor->GetRecordId(&id), DS_OK);
  // Record numbers go to stored versions, not to rows: Anna is 1, Boris as inserted is 2, and his
  // edited version is stored as 3.
  EXPECT_EQ(id, 3u);  // the modified version's number
  // Fetches the row's first version, the one before the edit. The phone is blank in it although
  // the current version holds "555".
  ASSERT_EQ(cursor->GetCursorOption(CURSOR_OPTION_EARLIEST, record.data()), DS_OK);
  EXPECT_EQ(record[dataset->fields()[1].NullOffset], NF_BLANK);  // before the phone was set
}

// The trimming rule is a property of the dataset and can change between writes of a cursor that is
// already attached. A string of nothing but blanks trims to the empty string, which is still a
// value: Current would answer "<blank>" for a field without one.
TEST_F(PhoneBookCursor, StringsAreTrimmedUnlessBlanksAreKept) {
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  struct Case {
    bool keepBlanks;
    const char* written;
    const char* stored;
  } cases[] = {
      {false, "", ""}, {false, "    ", ""}, {false, "Anna  ", "Anna"}, {true, "Anna  ", "Anna  "}, {true, "  ", "  "},
  };
  std::vector<uint8_t> record(dataset->recordSize());
  for (const Case& c : cases) {
    ASSERT_EQ(dataset->SetProperty(PROP_KEEP_BLANKS, c.keepBlanks), DS_OK);
    cursor->BlankRecord(record.data());
    ASSERT_EQ(cursor->WriteField(record.data(), 1, c.written), DS_OK);
    ASSERT_EQ(cursor->AddRecord(record.data()), DS_OK);
    EXPECT_EQ(Current(cursor.get()), c.stored) << "'" << c.written << "'";
    // The field nobody set is blank, not "unchanged".
    EXPECT_EQ(record[dataset->fields()[1].NullOffset], NF_UNCHANGED);
    // AddRecord left the caller's buffer as it was, with PHONE still marked unchanged. Reading the
    // new row back shows that storing turned the mark into blank.
    ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);
    EXPECT_EQ(record[dataset->fields()[1].NullOffset], NF_BLANK);
  }
  // A value longer than the field is cut to its width.
  std::string longName(150, 'x');
  cursor->BlankRecord(record.data());
  // Cutting is no error: WriteField returns DS_OK, and the 150 characters are already down to 100
  // in the record buffer, before anything is stored.
  ASSERT_EQ(cursor->WriteField(record.data(), 1, longName.c_str()), DS_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.data())).size(), 100u);
}

TEST_F(PhoneBookCursor, PostingAnUnchangedRowChangesNothing) {
  AddNames({"Anna"});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  int calls = 0;
  // The lambda captures nothing, so it converts to a plain function pointer; the counter reaches
  // it through the user pointer. The counter has to outlive the registration, which is taken back
  // further down.
  ASSERT_EQ(cursor->SetChangeCallback(&calls, [](void* user) { ++*static_cast<int*>(user); }), DS_OK);
  ASSERT_EQ(cursor->Step(1), DS_OK);
  std::vector<uint8_t> record(dataset->recordSize());
  ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);
  // The index version is noted before posting, so that a replace which rebuilt or touched the
  // order without changing a value would be seen.
  const int32_t version = cursor->index()->version();
  ASSERT_EQ(cursor->ReplaceCurrent(record.data()), DS_OK);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(dataset->changeLog()->empty());
  EXPECT_EQ(cursor->index()->version(), version);
  // Bytes after a string's NUL are no value: the storage does not keep them.
  record[dataset->fields()[0].FieldOffset + 10] = 'x';
  // "Anna" and its NUL fill five bytes, so the byte at 10 lies behind the value. Comparing the
  // buffers byte by byte would take this for a change and log it.
  ASSERT_EQ(cursor->ReplaceCurrent(record.data()), DS_OK);
  EXPECT_TRUE(dataset->changeLog()->empty());

  // A real change, as a contrast: one callback and one log entry. The cursor stays on Anna
  // although her row now has a new version.
  cursor->WriteField(record.data(), 2, "123");
  ASSERT_EQ(cursor->ReplaceCurrent(record.data()), DS_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dataset->changeLog()->size(), 1u);
  EXPECT_EQ(Current(cursor.get()), "Anna");
  // With the callback removed, the undo below changes the row but leaves the counter at 1.
  ASSERT_EQ(cursor->SetChangeCallback(nullptr, nullptr), DS_OK);
  ASSERT_EQ(cursor->UndoLatest(true), DS_OK);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);
  EXPECT_EQ(record[dataset->fields()[1].NullOffset], NF_BLANK);
}

TEST_F(PhoneBookCursor, ChecksBeforeStoring) {
  AddNames({"Anna"});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  ASSERT_EQ(cursor->Step(1), DS_OK);
  std::vector<uint8_t> record(dataset->recordSize());
  ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);

  // The value passed with this option is a field number counted from 1, so 2 is PHONE, and 3 is
  // refused below because the phone book has two fields.
  ASSERT_EQ(cursor->SetCursorOption(CURSOR_OPTION_FIELD_READ_ONLY, 2), DS_OK);
  // Writing to the buffer is not where the read-only mark takes effect. The new phone reaches
  // `record`, and the refusal comes when the record is posted.
  cursor->WriteField(record.data(), 2, "1");
  EXPECT_EQ(cursor->ReplaceCurrent(record.data()), ERR_READ_ONLY_FIELD);
  ASSERT_EQ(cursor->SetCursorOption(CURSOR_OPTION_FIELD_WRITABLE, 2), DS_OK);
  EXPECT_EQ(cursor->SetCursorOption(CURSOR_OPTION_FIELD_WRITABLE, 3), ERR_INVALID_PARAMETER);
  EXPECT_EQ(cursor->SetCursorOption(77, 0), ERR_INVALID_PARAMETER);

  // The same buffer goes through once the field is writable again. A log of exactly one entry
  // shows that the refused attempt recorded nothing.
  ASSERT_EQ(cursor->ReplaceCurrent(record.data()), DS_OK);
  EXPECT_EQ(dataset->changeLog()->size(), 1u);
  // A cursor is attached once: even the dataset it already has is refused, with the same code a
  // detached cursor gives for calls that need a dataset.
  EXPECT_EQ(cursor->Attach(dataset.get()), ERR_NOT_APPLICABLE);
}

TEST_F(PhoneBookCursor, LeavingTheRecordBeforeAnInsertAppends) {
  AddNames({"Anna", "Boris"});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  ASSERT_EQ(cursor->ToOrdinal(1), DS_OK);
  // Standing on Anna, the cursor would insert in front of her. Leaving the record first takes that
  // place away, so Vera goes behind the last row.
  ASSERT_EQ(cursor->SetCursorOption(CURSOR_OPTION_LEAVE_RECORD, 0), DS_OK);
  EXPECT_EQ(cursor->state(), uint32_t(ERR_NO_CURRENT_RECORD));
  ASSERT_EQ(AddRow(cursor.get(), "Vera"), DS_OK);
  EXPECT_EQ(Walk(cursor.get()), (Strings{"Anna", "Boris", "Vera"}));
}

TEST_F(PhoneBookCursor, ChangeIndexShowsTheChangesAndRefusesEdits) {
  AddNames({"Anna", "Boris", "Vera"});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  ASSERT_EQ(cursor->ToOrdinal(1), DS_OK);
  std::vector<uint8_t> record(dataset->recordSize());
  ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);
  cursor->WriteField(record.data(), 2, "777");
  // Three rows are stored, so Anna's edit becomes record 4 and her record 1 remains as the earlier
  // version. Deleting Boris keeps record 2 within reach of the change log. These numbers explain
  // the expected list 1, 4, 2.
  ASSERT_EQ(cursor->ReplaceCurrent(record.data()), DS_OK);
  ASSERT_EQ(cursor->ToOrdinal(2), DS_OK);
  ASSERT_EQ(cursor->RemoveCurrent(), DS_OK);

  EXPECT_EQ(cursor->SelectIndex("Nowhere"), ERR_NO_SUCH_INDEX);
  ASSERT_EQ(cursor->SelectIndex("CHANGEINDEX"), DS_OK);
  // The earlier and the new version of Anna, then deleted Boris.
  std::vector<uint32_t> records;
  cursor->ToStart();
  while (cursor->Step(1) == DS_OK) {
    uint32_t id = 0;
    cursor->GetRecordId(&id);
    records.push_back(id);
  }
  EXPECT_EQ(records, (std::vector<uint32_t>{1, 4, 2}));

  // Stands on a real row with a valid record buffer, so the three refusals can come from the index
  // alone and not from a missing record or a bad argument.
  ASSERT_EQ(cursor->ToOrdinal(1), DS_OK);
  cursor->BlankRecord(record.data());
  EXPECT_EQ(cursor->AddRecord(record.data()), ERR_INDEX_READ_ONLY);
  EXPECT_EQ(cursor->ReplaceCurrent(record.data()), ERR_INDEX_READ_ONLY);
  EXPECT_EQ(cursor->RemoveCurrent(), ERR_INDEX_READ_ONLY);

  // Back in the default order the cursor keeps its record where it can.
  ASSERT_EQ(cursor->ToOrdinal(2), DS_OK);  // Anna's new version
  // The second entry is record 4, Anna's current version, which the default order contains as
  // well. That is why the cursor can stay on it when the order changes.
  ASSERT_EQ(cursor->SelectIndex(""), DS_OK);
  EXPECT_EQ(Current(cursor.get()), "Anna");
}

// A dataset with a single blob field, new for each test. The fields are defined in SetUp because
// gtest's ASSERT macros return from the function they stand in and cannot be used in a
// constructor.
class BlobCursor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<FieldDescriptor> fields = {testing::Field("NOTE", FT_BLOB)};
    ASSERT_EQ(dataset->DefineFields(1, fields.data(), nullptr), DS_OK);
  }
  Ref<DSBASE> dataset = testing::NewDataset();
};

// Follows one record buffer through a blob's life: blank, written, cut short, stored, then emptied
// again. Each step relies on the length left by the one before.
TEST_F(BlobCursor, WriteReadAndWriteInside) {
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  std::vector<uint8_t> record(dataset->recordSize());
  ASSERT_EQ(cursor->BlankRecord(record.data()), DS_OK);
  uint32_t length = 9;
  // A blank blob has a size, 0, and asking for it succeeds. Reading from a blank blob is an error,
  // as the end of the test shows.
  EXPECT_EQ(cursor->BlobSize(record.data(), 1, &length), DS_OK);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(cursor->WriteBlob(record.data(), 1, 0, "hello world", 11), DS_OK);
  // A write ends the blob where the written bytes end. Three bytes at offset 6 make the length 6+3
  // = 9, so the last two of the former eleven bytes are dropped.
  ASSERT_EQ(cursor->WriteBlob(record.data(), 1, 6, "there", 3), DS_OK);  // "hello the"
  ASSERT_EQ(cursor->BlobSize(record.data(), 1, &length), DS_OK);
  EXPECT_EQ(length, 9u);
  char text[16] = {};
  // `count` works both ways: it brings in the room in the buffer and takes back the bytes copied.
  // Below, 4 bytes are asked for at offset 7 of 9 and 2 come back, with DS_OK.
  uint32_t count = sizeof(text);
  ASSERT_EQ(cursor->ReadBlob(record.data(), 1, 0, &count, text), DS_OK);
  EXPECT_EQ(std::string(text, count), "hello the");
  count = 4;
  ASSERT_EQ(cursor->ReadBlob(record.data(), 1, 7, &count, text), DS_OK);
  EXPECT_EQ(count, 2u);
  // Offset 20 lies behind the 9 bytes there are. The write is refused and the gap is not filled.
  EXPECT_EQ(cursor->WriteBlob(record.data(), 1, 20, "x", 1), ERR_OUT_OF_RANGE);
  ASSERT_EQ(cursor->AddRecord(record.data()), DS_OK);

  // Writing no bytes at offset 0 makes the field blank again. After that an offset of 3 gets
  // ERR_FIELD_BLANK and not ERR_OUT_OF_RANGE, while the first write above shows that a blank blob
  // accepts offset 0.
  ASSERT_EQ(cursor->WriteBlob(record.data(), 1, 0, nullptr, 0), DS_OK);
  count = 4;
  EXPECT_EQ(cursor->ReadBlob(record.data(), 1, 0, &count, text), ERR_FIELD_BLANK);
  EXPECT_EQ(cursor->WriteBlob(record.data(), 1, 3, "x", 1), ERR_FIELD_BLANK);
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

using testing::NewCursor;
using testing::PeopleWithCalls;
using testing::PhoneBookCursor;
using Strings = std::vector<std::string>;

TEST_F(PhoneBookCursor, EditingANameMovesTheCursorWithTheRow) {
  AddNames({"Anna", "Boris", "Vera"});
  IndexDescriptor names = testing::NameIndex();
  ASSERT_EQ(dataset->DefineIndex(&names), DS_OK);
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  ASSERT_EQ(cursor->SelectIndex("NameInd"), DS_OK);
  ASSERT_EQ(cursor->ToOrdinal(1), DS_OK);
  std::vector<uint8_t> record(dataset->recordSize());
  ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);
  cursor->WriteField(record.data(), 1, "Zina");
  ASSERT_EQ(cursor->ReplaceCurrent(record.data()), DS_OK);
  // The new name sorts last, so the row moves from ordinal 1 to 3 and the cursor goes with it.
  // Keeping the ordinal instead would leave the cursor on Boris.
  EXPECT_EQ(Current(cursor.get()), "Zina");
  uint32_t ordinal = 0;
  ASSERT_EQ(cursor->GetOrdinal(&ordinal), DS_OK);
  EXPECT_EQ(ordinal, 3u);
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  EXPECT_EQ(Walk(cursor.get()), (Strings{"Boris", "Vera", "Zina"}));

  // A new row in a keyed order lands at its sorted place, after equal names.
  ASSERT_EQ(AddRow(cursor.get(), "Boris", "2"), DS_OK);
  ASSERT_EQ(cursor->GetOrdinal(&ordinal), DS_OK);
  EXPECT_EQ(ordinal, 2u);
}

TEST_F(PhoneBookCursor, KeyRangesNarrowTheWindow) {
  AddNames({"Anna", "Boris", "Boris", "Vera", "Zina"});
  IndexDescriptor names = testing::NameIndex();
  ASSERT_EQ(dataset->DefineIndex(&names), DS_OK);
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  // A range is a range of keys, so the default order, which has none, refuses it even with both
  // bounds open.
  EXPECT_EQ(cursor->LimitRange(1, nullptr, true, nullptr, true), ERR_NOT_INDEXED);
  ASSERT_EQ(cursor->SelectIndex("NameInd"), DS_OK);

  // A key is a whole record buffer with just the key field written. The cases below hold raw
  // pointers into these vectors, so the vectors have to live as long as the table.
  auto key = [&](const char* name) {
    std::vector<uint8_t> buffer(dataset->recordSize());
    cursor->BlankRecord(buffer.data());
    cursor->WriteField(buffer.data(), 1, name);
    return buffer;
  };
  auto boris = key("Boris"), vera = key("Vera"), c = key("C");
  // A null bound leaves its side open. An exclusive bound drops all rows equal to it, both Borises
  // at once, and a bound need not exist: "C" falls between Boris and Vera. Excluding Boris on both
  // sides gives an empty window, which is no error.
  struct Case {
    const uint8_t* start;
    bool startInclusive;
    const uint8_t* end;
    bool endInclusive;
    Strings rows;
  } cases[] = {
      {boris.data(), true, vera.data(), true, {"Boris", "Boris", "Vera"}},
      {boris.data(), false, vera.data(), true, {"Vera"}},
      {boris.data(), true, vera.data(), false, {"Boris", "Boris"}},
      {boris.data(), true, boris.data(), true, {"Boris", "Boris"}},
      {c.data(), true, nullptr, true, {"Vera", "Zina"}},
      {nullptr, true, c.data(), true, {"Anna", "Boris", "Boris"}},
      {boris.data(), false, boris.data(), false, {}},
  };
  for (const Case& range : cases) {
    // Each call replaces the previous range instead of narrowing it further, and puts the cursor
    // back before the first row of the new window.
    ASSERT_EQ(cursor->LimitRange(1, range.start, range.startInclusive, range.end, range.endInclusive), DS_OK);
    EXPECT_EQ(cursor->state(), uint32_t(ERR_AT_BEGINNING));
    EXPECT_EQ(Walk(cursor.get()), range.rows);
    uint32_t count = 0;
    cursor->CountRows(&count);
    EXPECT_EQ(count, range.rows.size());
  }
  // A copy stands where the original stands, in the same order and range.
  ASSERT_EQ(cursor->LimitRange(1, boris.data(), true, vera.data(), true), DS_OK);
  ASSERT_EQ(cursor->Step(2), DS_OK);
  {
    void* object = nullptr;
    // Created by hand because NewCursor would attach it, and CopyCursor is here given a cursor
    // without a dataset.
    ASSERT_EQ(CreateEngineObject(CLSID_Cursor, IID_IDSCursor, &object), DS_OK);
    auto* copy = static_cast<DSCursor*>(static_cast<IDSCursor*>(object));
    Ref<DSCursor> heldCopy(copy);
    ASSERT_EQ(copy->CopyCursor(cursor.get()), DS_OK);
    EXPECT_EQ(Current(copy), "Boris");
    uint32_t ordinal = 0;
    copy->GetOrdinal(&ordinal);
    // Ordinals count within the window: the second Boris is 2 here, while he would be 3 in the
    // full order behind Anna.
    EXPECT_EQ(ordinal, 2u);
    EXPECT_EQ(Walk(copy), (Strings{"Boris", "Boris", "Vera"}));
  }
  // The index has one key field, so a range over two has nothing to compare the second with.
  EXPECT_EQ(cursor->LimitRange(2, boris.data(), true, nullptr, true), ERR_OUT_OF_RANGE);
  ASSERT_EQ(cursor->ClearRange(), DS_OK);
  EXPECT_EQ(Walk(cursor.get()).size(), 5u);
}

// A detail cursor shows the calls of its master cursor's current person.
TEST(DetailCursor, FollowsItsMastersCurrentRecord) {
  PeopleWithCalls book;
  DSBASE* calls = book.calls;
  Ref<DSCursor>& master = book.master;
  Ref<DSCursor>& detail = book.detail;
  std::vector<uint8_t>& call = book.call;
  uint32_t link = 0;
  // Reads field 2, the link number, of call record 2 straight from storage, past any cursor. "bye"
  // was the second call added, while the master stood on person 2.
  ASSERT_EQ(calls->GetStoredValue(2, 2, &link, nullptr), DS_OK);
  EXPECT_EQ(link, 2u);  // "bye" belongs to Boris

  auto notes = [&]() {
    Strings all;
    detail->ToStart();
    while (detail->Step(1) == DS_OK) {
      detail->ReadCurrent(call.data());
      all.push_back(reinterpret_cast<char*>(call.data()));
    }
    return all;
  };
  ASSERT_EQ(master->ToStart(), DS_OK);
  uint32_t count = 9;
  EXPECT_EQ(detail->CountRows(&count), DS_OK);
  EXPECT_EQ(count, 0u);  // no master record, no calls
  ASSERT_EQ(master->Step(1), DS_OK);
  // Anna's calls are records 1 and 3, so the window has to leave out Boris's record 2 between
  // them.
  EXPECT_EQ(notes(), (Strings{"hello", "again"}));
  ASSERT_EQ(master->Step(1), DS_OK);
  EXPECT_EQ(notes(), Strings{"bye"});
}

// After the master moves, each call on the detail works among the rows of
// the master's new record, also a call that places the cursor without
// reading first (ToEnd) and one that only reports where it stands.
TEST(DetailCursor, EveryCallFollowsTheMasterFirst) {
  PeopleWithCalls book;
  Ref<DSCursor>& master = book.master;
  Ref<DSCursor>& detail = book.detail;
  std::vector<uint8_t>& call = book.call;
  auto named = [](DSResult result) { return std::string("state ") + ResultCodeName(result); };
  auto note = [&]() {
    const DSResult result = detail->ReadCurrent(call.data());
    return result == DS_OK ? std::string(reinterpret_cast<char*>(call.data())) : named(result);
  };

  // The calls are kept as functions and run later, each as the first use of the detail after the
  // master has moved. The two that only report expect the start state: following the master puts
  // the detail before Boris's first call, where a stale cursor would still describe Anna's
  // "hello".
  const struct {
    const char* what;
    std::function<std::string()> call;
    std::string expected;
  } cases[] = {
      {"ToEnd, then one step back",
       [&] {
         detail->ToEnd();
         detail->Step(-1);
         return note();
       },
       "bye"},
      {"ToStart, then one step",
       [&] {
         detail->ToStart();
         detail->Step(1);
         return note();
       },
       "bye"},
      {"GetRecordId",
       [&] {
         uint32_t id = 0;
         const DSResult result = detail->GetRecordId(&id);
         return result == DS_OK ? "record " + std::to_string(id) : named(result);
       },
       "state ERR_AT_BEGINNING"},
      {"ReadField of the current record",
       [&] {
         char text[20] = {};
         const DSResult result = detail->ReadField(nullptr, 1, text, nullptr);
         return result == DS_OK ? std::string(text) : named(result);
       },
       "state ERR_AT_BEGINNING"},
  };
  for (const auto& c : cases) {
    // The detail stands on Anna's first call when the master moves to Boris.
    ASSERT_EQ(master->ToOrdinal(1), DS_OK);
    ASSERT_EQ(detail->ToStart(), DS_OK);
    ASSERT_EQ(detail->Step(1), DS_OK);
    // Reading the note makes sure the detail has really settled among Anna's calls, so that there
    // is an old place to give up when the master moves.
    ASSERT_EQ(note(), "hello");
    ASSERT_EQ(master->ToOrdinal(2), DS_OK);
    EXPECT_EQ(c.call(), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

using testing::NewCursor;
using testing::PhoneBookCursor;
using Strings = std::vector<std::string>;

// Saves the phone book's rows as a packet, with a dataset attribute "LCID"
// when `lcid` is not 0, and loads it into `target`.
void ReloadWithLocale(DSBASE* source, uint32_t lcid, DSBASE* target) {
  // The attribute is set on `source` itself and nothing here removes it, so on a shared source a
  // case with 0 has to come before the others. A failing ASSERT leaves this helper alone; the
  // calling test goes on.
  if (lcid != 0) {
    ASSERT_EQ(source->SetAttribute(0, "LCID", 0x20004, 4, &lcid), DS_OK);
  }
  ByteArray packet;
  ASSERT_EQ(source->SavePacket(&packet), DS_OK);
  ASSERT_EQ(target->LoadPacket(&packet, true), DS_OK);
}

TEST_F(PhoneBookCursor, ANewCursorOnALoadedDatasetCountsEveryRecord) {
  AddNames({"Anna", "Boris", "Vera"});
  Ref<DSBASE> loaded = testing::NewDataset();
  ReloadWithLocale(dataset.get(), 0, loaded.get());
  Ref<DSCursor> cursor = NewCursor(loaded.get());
  // Nothing has moved a cursor or edited a row in the loaded dataset, so the count has to be right
  // from the load alone.
  EXPECT_EQ(cursor->state(), uint32_t(ERR_AT_BEGINNING));
  uint32_t count = 0;
  ASSERT_EQ(cursor->CountRows(&count), DS_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Walk(cursor.get()), (Strings{"Anna", "Boris", "Vera"}));
}

TEST_F(PhoneBookCursor, IndexNamesMatchWithTheirCase) {
  AddNames({"Anna"});
  IndexDescriptor names = testing::NameIndex();
  ASSERT_EQ(dataset->DefineIndex(&names), DS_OK);
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  EXPECT_EQ(cursor->SelectIndex("nameind"), ERR_NO_SUCH_INDEX);
  EXPECT_EQ(cursor->SelectIndex("NameInd"), DS_OK);
}

// Cyrillic and Latin names as a Russian reader expects them; a packet naming
// English ("LCID" 0x0409) sorts Latin first; an unknown locale leaves 0.
TEST_F(PhoneBookCursor, ThePacketsLocaleDecidesTheNameOrder) {
  const std::string yakov = "\xDF\xEA\xEE\xE2", anna = "\xC0\xED\xED\xE0";  // Яков, Анна in Windows-1251
  // The names go in as Windows-1251 bytes, since AddNames, unlike AddRows, converts nothing.
  AddNames({"Zoe", yakov.c_str(), "anna", anna.c_str()});
  IndexDescriptor names = testing::NameIndex();
  // In each order "anna" comes before "Zoe", although comparing bytes would put the capital Z
  // first. What the locale changes is which alphabet leads. The 0x1234 case gives the same locale
  // and order as having no attribute.
  struct Case {
    uint32_t lcid;
    uint32_t locale;
    Strings order;
  } cases[] = {
      {0, 0, {anna, yakov, "anna", "Zoe"}},
      {0x0409, 0x0409, {"anna", "Zoe", anna, yakov}},
      {0x1234, 0, {anna, yakov, "anna", "Zoe"}},
  };
  for (const Case& c : cases) {
    Ref<DSBASE> loaded = testing::NewDataset();
    ReloadWithLocale(dataset.get(), c.lcid, loaded.get());
    EXPECT_EQ(loaded->locale(), c.locale);
    // The index is defined after the load, on the dataset whose locale is under test, so its order
    // comes from the packet's attribute and not from the source.
    ASSERT_EQ(loaded->DefineIndex(&names), DS_OK);
    Ref<DSCursor> cursor = NewCursor(loaded.get());
    ASSERT_EQ(cursor->SelectIndex("NameInd"), DS_OK);
    EXPECT_EQ(Walk(cursor.get()), c.order) << std::hex << c.lcid;
  }
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

using testing::NewCursor;
using testing::PhoneBookCursor;
using Strings = std::vector<std::string>;

// After RemoveCurrent the cursor stands on the record that followed the
// deleted one; from there one step either way, whichever row was deleted.
TEST_F(PhoneBookCursor, StepsFromADeletedRecord) {
  // If a row followed the deleted one, a step of 1 and a step of -1 both land on it: deleting 2
  // gives Vera either way, deleting 1 gives Boris. The directions part when the last row was
  // deleted, where 1 meets the end and -1 finds Boris.
  struct Case {
    uint32_t deleted;  // ordinal
    int32_t step;
    DSResult result;
    const char* current;
  } cases[] = {
      {2, 1, DS_OK, "Vera"},   {2, -1, DS_OK, "Vera"}, {3, 1, ERR_AT_END, "state ERR_AT_END"},
      {3, -1, DS_OK, "Boris"}, {1, 1, DS_OK, "Boris"}, {1, -1, DS_OK, "Boris"},
  };
  for (const Case& c : cases) {
    // Each case deletes a row, so each needs its own dataset. The cursor is created after this,
    // since Renew replaces the dataset it would be attached to.
    Renew();
    AddNames({"Anna", "Boris", "Vera"});
    Ref<DSCursor> cursor = NewCursor(dataset.get());
    ASSERT_EQ(cursor->ToOrdinal(c.deleted), DS_OK);
    ASSERT_EQ(cursor->RemoveCurrent(), DS_OK);
    EXPECT_EQ(cursor->Step(c.step), c.result) << c.deleted << " " << c.step;
    EXPECT_EQ(Current(cursor.get()), c.current) << c.deleted << " " << c.step;
  }
}

TEST_F(PhoneBookCursor, RestoringADeletedRecordAndUndoingKeepsThePlace) {
  AddNames({"Anna", "Boris"});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  ASSERT_EQ(AddRow(cursor.get(), "Carl"), DS_OK);  // unmerged
  ASSERT_EQ(cursor->ToOrdinal(2), DS_OK);
  ASSERT_EQ(cursor->RemoveCurrent(), DS_OK);  // Boris
  // Called with no move in between, because the cursor still stands for the deleted Boris; after a
  // step it would stand for another record.
  ASSERT_EQ(cursor->RestoreCurrent(), DS_OK);
  // Back in the arrival order, Boris arrives again after Carl.
  EXPECT_EQ(Walk(cursor.get()), (Strings{"Anna", "Carl", "Boris"}));

  // Undo with keep-position puts the cursor on the restored row.
  ASSERT_EQ(cursor->ToOrdinal(3), DS_OK);
  ASSERT_EQ(cursor->RemoveCurrent(), DS_OK);
  // Moves off the gap first, so that ending on Boris shows the undo placing the cursor and not a
  // cursor that had stayed there.
  ASSERT_EQ(cursor->ToEnd(), DS_OK);
  ASSERT_EQ(cursor->UndoLatest(true), DS_OK);
  EXPECT_EQ(Current(cursor.get()), "Boris");
}

TEST_F(PhoneBookCursor, SwitchingOrdersAfterAnotherCursorsDeletionKeepsTheRecord) {
  AddNames({"Anna", "Boris", "Vera"});
  IndexDescriptor names = testing::NameIndex();
  ASSERT_EQ(dataset->DefineIndex(&names), DS_OK);
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  ASSERT_EQ(cursor->ToOrdinal(3), DS_OK);  // Vera
  {
    Ref<DSCursor> other = NewCursor(dataset.get());
    ASSERT_EQ(other->ToOrdinal(1), DS_OK);
    ASSERT_EQ(other->RemoveCurrent(), DS_OK);
  }
  // The other cursor's deletion moved Vera from 3 to 2, and this cursor has made no call since.
  // The switch has to bring its place up to date before looking for the record in the new order; a
  // stale ordinal 3 would point behind the last row.
  ASSERT_EQ(cursor->SelectIndex("NameInd"), DS_OK);
  EXPECT_EQ(Current(cursor.get()), "Vera");
}

// Undoing every change of a record at once, for each way a record can have
// been changed: the log is empty afterwards and the record is as it was.
TEST_F(PhoneBookCursor, RestoreCurrentUndoesAllChangesOfARecord) {
  struct Case {
    const char* what;
    bool insert, modify, remove;
    Strings after;
  } cases[] = {
      {"modified", false, true, false, {"Anna", "Boris"}},
      {"modified and deleted", false, true, true, {"Anna", "Boris"}},
      {"inserted", true, false, false, {"Anna", "Boris"}},
      {"inserted and modified", true, true, false, {"Anna", "Boris"}},
  };
  for (const Case& c : cases) {
    Renew();
    AddNames({"Anna", "Boris"});
    Ref<DSCursor> cursor = NewCursor(dataset.get());
    std::vector<uint8_t> record(dataset->recordSize());
    // The flags build the history in the order insert, modify, delete. An inserted case works on
    // Carl, the others on Boris, and the cursor stays on that row throughout, so RestoreCurrent
    // needs no search.
    if (c.insert) {
      ASSERT_EQ(AddRow(cursor.get(), "Carl"), DS_OK);
    } else {
      ASSERT_EQ(cursor->ToOrdinal(2), DS_OK);
    }
    if (c.modify) {
      ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);
      cursor->WriteField(record.data(), 2, "555");
      ASSERT_EQ(cursor->ReplaceCurrent(record.data()), DS_OK);
    }
    if (c.remove) {
      ASSERT_EQ(cursor->RemoveCurrent(), DS_OK);
    }
    // One call takes back the whole history, such as both the edit and the deletion of Boris. For
    // Carl, undoing the insert removes the row altogether, so the count returns to 2.
    ASSERT_EQ(cursor->RestoreCurrent(), DS_OK) << c.what;
    EXPECT_TRUE(dataset->changeLog()->empty()) << c.what;
    EXPECT_EQ(Walk(cursor.get()), c.after) << c.what;
    uint32_t count = 0;
    // Asks the dataset and not the cursor, so a record count left wrong by the undo would show
    // even if the walk looks right.
    dataset->GetProperty(PROP_RECORD_COUNT, &count);
    EXPECT_EQ(count, 2u) << c.what;
    EXPECT_EQ(dataset->RevertToSavepoint(0), DS_OK) << c.what;
  }
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

using testing::NewCursor;
using testing::PhoneBookCursor;

// Bad arguments get a code and change nothing; a cursor that is not attached
// refuses everything that needs a dataset.
TEST_F(PhoneBookCursor, BadArgumentsAreRefused) {
  AddNames({"Anna"});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  ASSERT_EQ(cursor->Step(1), DS_OK);
  std::vector<uint8_t> record(dataset->recordSize());
  // The calls run while the table is being initialised, from top to bottom, and the loop below
  // just compares stored results. All of them have therefore been made before the check that the
  // cursor still stands on Anna.
  const struct {
    const char* what;
    DSResult result;
    DSResult expected;
  } cases[] = {
      {"TakeBookmark(null)", cursor->TakeBookmark(nullptr), ERR_INVALID_PARAMETER},
      {"ToBookmark(null)", cursor->ToBookmark(nullptr), ERR_INVALID_PARAMETER},
      {"GetOrdinal(null)", cursor->GetOrdinal(nullptr), ERR_INVALID_PARAMETER},
      {"CountRows(null)", cursor->CountRows(nullptr), ERR_INVALID_PARAMETER},
      {"GetRowStatus(null)", cursor->GetRowStatus(nullptr), ERR_INVALID_PARAMETER},
      {"CompareMarks(null)", cursor->CompareMarks(nullptr, nullptr, nullptr), ERR_INVALID_PARAMETER},
      {"ReadField(0)", cursor->ReadField(record.data(), 0, nullptr, nullptr), ERR_OUT_OF_RANGE},
      {"ReadField(3)", cursor->ReadField(record.data(), 3, nullptr, nullptr), ERR_OUT_OF_RANGE},
      {"WriteField(0)", cursor->WriteField(record.data(), 0, "x"), ERR_OUT_OF_RANGE},
      {"WriteField(null buffer)", cursor->WriteField(nullptr, 1, "x"), ERR_INVALID_PARAMETER},
      {"BlankRecord(null)", cursor->BlankRecord(nullptr), ERR_INVALID_PARAMETER},
      {"AddRecord(null)", cursor->AddRecord(nullptr), ERR_INVALID_PARAMETER},
      {"ReplaceCurrent(null)", cursor->ReplaceCurrent(nullptr), ERR_INVALID_PARAMETER},
      {"BlobSize(not a blob)", cursor->BlobSize(record.data(), 1, nullptr), ERR_INVALID_PARAMETER},
      {"CheckFieldValue(9)", cursor->CheckFieldValue(9, "x"), ERR_OUT_OF_RANGE},
      {"GetCursorOption(9)", cursor->GetCursorOption(9, record.data()), ERR_INVALID_PARAMETER},
      {"DescribeCursor(null)", cursor->DescribeCursor(nullptr), ERR_INVALID_PARAMETER},
      {"DescribeFields(null)", cursor->DescribeFields(nullptr), ERR_INVALID_PARAMETER},
      {"Attach(null)", cursor->Attach(nullptr), ERR_INVALID_PARAMETER},
      {"CopyCursor(null)", cursor->CopyCursor(nullptr), ERR_INVALID_PARAMETER},
      {"BindDetail(null)", cursor->BindDetail(0, nullptr, nullptr, nullptr), ERR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(Current(cursor.get()), "Anna");
  uint32_t count = 0;
  cursor->CountRows(&count);
  EXPECT_EQ(count, 1u);

  void* object = nullptr;
  ASSERT_EQ(CreateEngineObject(CLSID_Cursor, IID_IDSCursor, &object), DS_OK);
  auto* loose = static_cast<DSCursor*>(static_cast<IDSCursor*>(object));
  Ref<DSCursor> heldLoose(loose);
  EXPECT_EQ(loose->Step(1), ERR_NOT_APPLICABLE);
  EXPECT_EQ(loose->ReadCurrent(record.data()), ERR_NOT_APPLICABLE);
  EXPECT_EQ(loose->AddRecord(record.data()), ERR_NOT_APPLICABLE);
  // ReadField differs from the calls above: without a dataset there are no fields, so even field 1
  // is out of range.
  EXPECT_EQ(loose->ReadField(record.data(), 1, nullptr, nullptr), ERR_OUT_OF_RANGE);
}

// A valid callback for the table below, so that AttachCallbackFilter has no null pointer to
// refuse.
int32_t AcceptEveryRecord(void*, const uint8_t*) { return 1; }

// A cursor that is not attached answers every call that needs a dataset with
// the one code, ERR_NOT_APPLICABLE, whatever layer of the cursor the call
// belongs to, and touches nothing. Each call is given valid arguments, so that
// only the missing dataset can refuse it.
TEST_F(PhoneBookCursor, ADetachedCursorRefusesEveryCallThatNeedsADataset) {
  void* object = nullptr;
  ASSERT_EQ(CreateEngineObject(CLSID_Cursor, IID_IDSCursor, &object), DS_OK);
  Ref<DSCursor> loose(static_cast<DSCursor*>(static_cast<IDSCursor*>(object)));
  Ref<DSCursor> attached = NewCursor(dataset.get());
  // The detached cursor has no record size of its own, so the buffers take theirs from the
  // fixture's dataset.
  std::vector<uint8_t> record(dataset->recordSize()), key(dataset->recordSize());
  const uint8_t blob[4] = {};
  uint32_t number = 0, count = 0;
  uint8_t flag = 0;
  int32_t order = 0;
  CursorBookmark mark{};
  DatasetInfo info{};
  FieldDescriptor fields[2] = {};
  IndexDescriptor indexes[2] = {};
  const uint32_t byName = 1;
  const struct {
    const char* what;
    DSResult result;
  } cases[] = {
      {"DescribeCursor", loose->DescribeCursor(&info)},
      {"DescribeFields", loose->DescribeFields(fields)},
      {"DescribeIndexes", loose->DescribeIndexes(false, indexes)},
      {"TakeBookmark", loose->TakeBookmark(&mark)},
      {"ToBookmark", loose->ToBookmark(&mark)},
      {"GetOrdinal", loose->GetOrdinal(&number)},
      {"GetRowStatus", loose->GetRowStatus(&flag)},
      {"GetRecordId", loose->GetRecordId(&number)},
      {"CountRows", loose->CountRows(&number)},
      {"ToStart", loose->ToStart()},
      {"ToEnd", loose->ToEnd()},
      {"ToOrdinal", loose->ToOrdinal(1)},
      {"SeekKey", loose->SeekKey(0, 1, 0, key.data())},
      {"FindByKey", loose->FindByKey(1, 0, key.data(), record.data())},
      {"CopyKeyFields", loose->CopyKeyFields(record.data(), key.data())},
      {"LimitRange", loose->LimitRange(1, key.data(), true, key.data(), true)},
      {"ClearRange", loose->ClearRange()},
      {"SelectIndex", loose->SelectIndex("DEFAULT_ORDER")},
      {"OrderByFields", loose->OrderByFields(1, &byName, nullptr, nullptr)},
      {"BlankRecord", loose->BlankRecord(record.data())},
      {"ReplaceCurrent", loose->ReplaceCurrent(record.data())},
      {"RemoveCurrent", loose->RemoveCurrent()},
      {"UndoLatest", loose->UndoLatest(true)},
      {"RestoreCurrent", loose->RestoreCurrent()},
      {"CheckFieldValue", loose->CheckFieldValue(1, "x")},
      {"BlobSize", loose->BlobSize(record.data(), 1, &count)},
      {"ReadBlob", loose->ReadBlob(record.data(), 1, 0, &count, key.data())},
      {"WriteBlob", loose->WriteBlob(record.data(), 1, 0, blob, sizeof blob)},
      {"AttachExprFilter", loose->AttachExprFilter(blob, sizeof blob, &number)},
      {"AttachCallbackFilter", loose->AttachCallbackFilter(nullptr, &AcceptEveryRecord, &number)},
      {"DetachFilter", loose->DetachFilter(1)},
      {"FindNextMatch", loose->FindNextMatch(blob, sizeof blob)},
      {"AttachAggregate", loose->AttachAggregate(0, sizeof blob, blob, &number)},
      {"DetachAggregate", loose->DetachAggregate(1)},
      {"ReadAggregate", loose->ReadAggregate(1, &number, &flag)},
      {"DescribeAggregate", loose->DescribeAggregate(1, fields)},
      {"SkipGroup", loose->SkipGroup(1)},
      {"GroupEdgeState", loose->GroupEdgeState(1, &number)},
      {"BindDetail", loose->BindDetail(0, nullptr, nullptr, attached.get())},
      {"FollowMaster", loose->FollowMaster()},
      {"GetCursorOption", loose->GetCursorOption(CURSOR_OPTION_DATASET, &object)},
      {"SetCursorOption", loose->SetCursorOption(CURSOR_OPTION_LEAVE_RECORD, 0)},
      {"SetChangeCallback", loose->SetChangeCallback(nullptr, [](void*) {})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, ERR_NOT_APPLICABLE) << c.what;
  EXPECT_EQ(loose->CompareMarks(&mark, &mark, &order), DS_OK);  // needs only the marks
  EXPECT_EQ(order, 0);
  EXPECT_EQ(attached->FollowMaster(), DS_OK);  // BindDetail bound it to nothing
}

}  // namespace
}  // namespace ds
