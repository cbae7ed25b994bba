/*
 * Drives a small two-string dataset through logged inserts, modifications and deletions, then
 * undoes or merges them and checks record states, counters, index order and the log. With logging
 * on, a modification stores a new version under a new record number, so the tests pass each
 * returned number into the next call. Undoing takes entries from the newest back, while a merge
 * empties the log and keeps the final versions. One test builds its own dataset to get an
 * auto-increment field, and the last one runs a bare ChangeLog over hand-written entries.
 */
#include <gtest/gtest.h>

#include "dataset/dataset_fixture.h"
#include "index/dsidx.h"

namespace ds {
namespace {

using testing::Field;
using testing::NewDataset;
using testing::Property;
using testing::StringRecord;

class ChangeLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so the tests can rely on the two fields
    // being defined.
    auto fields = testing::PhoneBookFields();
    ASSERT_EQ(dataset->DefineFields(2, fields.data(), "numera"), DS_OK);
  }

  // Returns the number the dataset gave the record. Numbers start at 1, so the initial 0 can't
  // pass for a real record. EXPECT is used because ASSERT can't appear in a function that returns
  // a value.
  uint32_t Insert(const char* name, const char* phone) {
    auto record = StringRecord(dataset.get(), {name, phone});
    uint32_t number = 0;
    EXPECT_EQ(dataset->StoreNewRecord(record.data(), &number), DS_OK);
    return number;
  }

  // Returns the number of the version now current: a new one while changes are logged, or `record`
  // itself when they are not. Pass the latest version, since a superseded one is refused with
  // ERR_NOT_APPLICABLE.
  uint32_t Modify(uint32_t record, const char* name, const char* phone) {
    auto buffer = StringRecord(dataset.get(), {name, phone});
    uint32_t stored = 0;
    EXPECT_EQ(dataset->StoreChangedRecord(record, buffer.data(), &stored), DS_OK);
    return stored;
  }

  // Reads field 1. The buffer is zeroed, so it is a terminated string even if the call writes
  // nothing into it.
  std::string Name(uint32_t record) {
    char value[101] = {};
    uint8_t flag = 9;
    EXPECT_EQ(dataset->GetStoredValue(record, 1, value, &flag), DS_OK);
    return flag == NF_VALUE ? value : "<blank>";
  }

  // Index positions run from 1 to count() inclusive, so element 0 of the result is position 1.
  std::vector<uint32_t> Order(DSIDX* index) {
    std::vector<uint32_t> records;
    for (uint32_t p = 1; p <= index->count(); ++p) records.push_back(index->RecordAt(p));
    return records;
  }

  // The dataset may have no log object yet, which counts here as an empty log. The entries are
  // returned as a copy, so later changes don't alter a result already taken.
  std::vector<ChangeEntry> Log() {
    return dataset->changeLog() ? dataset->changeLog()->entries() : std::vector<ChangeEntry>{};
  }

  // gtest constructs the fixture anew for each test, so no records or log entries carry over
  // between tests.
  Ref<DSBASE> dataset = NewDataset();
};

TEST_F(ChangeLogTest, InsertModifyTwiceThenMerge) {
  uint32_t first = Insert("Anna", "1");
  uint32_t second = Modify(first, "Anna", "2");
  uint32_t third = Modify(second, "Anna", "3");
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(third, 3u);
  // The states are bit sets. The first version keeps RS_INSERTED when it is superseded, and the
  // newest one inherits it beside RS_MODIFIED, so the chain 1, 2, 3 still counts as one insertion.
  EXPECT_EQ(dataset->RecordState(first), RS_INSERTED | RS_SUPERSEDED);
  EXPECT_EQ(dataset->RecordState(third), RS_INSERTED | RS_MODIFIED);
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 1u);
  EXPECT_EQ(Property(dataset.get(), PROP_CHANGE_COUNT), 1u);  // one net insertion
  EXPECT_EQ(Order(dataset->defaultOrder()), std::vector<uint32_t>{3});

  // Merging settles the chain on its newest version: record 3 keeps its number and becomes an
  // unchanged record with state 0. Records 1 and 2 are marked discarded but not renumbered.
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(dataset->RecordState(3), 0);
  EXPECT_EQ(dataset->RecordState(1), RS_DISCARDED | RS_INSERTED | RS_SUPERSEDED);
  EXPECT_NE(dataset->RecordState(2) & RS_DISCARDED, 0);
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 1u);
  EXPECT_EQ(Property(dataset.get(), PROP_CHANGE_COUNT), 0u);
  EXPECT_EQ(dataset->changeIndex()->count(), 0u);
  EXPECT_EQ(Order(dataset->defaultOrder()), std::vector<uint32_t>{3});
}

TEST_F(ChangeLogTest, InsertThenDeleteLeavesNothing) {
  Insert("Anna", "1");
  uint32_t gone = Insert("Boris", "2");
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  // The baseline is read after the merge, because the two insertions above have already been
  // counted.
  uint32_t changes = Property(dataset.get(), PROP_CHANGES_MADE);

  // Vera is inserted and deleted within one log, so the two entries cancel out. Boris was already
  // merged, so his deletion is a real net change.
  uint32_t temp = Insert("Vera", "3");
  ASSERT_EQ(dataset->MarkRecordDeleted(temp), DS_OK);
  ASSERT_EQ(dataset->MarkRecordDeleted(gone), DS_OK);
  EXPECT_EQ(Property(dataset.get(), PROP_CHANGE_COUNT), 1u);  // only Boris's deletion counts
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 1u);
  // Deleting a record twice and naming a record that doesn't exist are told apart by their error
  // codes.
  EXPECT_EQ(dataset->MarkRecordDeleted(gone), ERR_NOT_APPLICABLE);
  EXPECT_EQ(dataset->MarkRecordDeleted(99), ERR_OUT_OF_RANGE);

  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  EXPECT_EQ(Order(dataset->defaultOrder()), std::vector<uint32_t>{1});
  // This property counts operations, not net effect: Vera's insertion, her deletion and Boris's
  // deletion add 3, although the net count above was 1.
  EXPECT_EQ(Property(dataset.get(), PROP_CHANGES_MADE), changes + 3);  // counting goes on across merges
}

TEST_F(ChangeLogTest, ModifyingBackToTheOldValuesIsNoNetChange) {
  uint32_t anna = Insert("Anna", "1");
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  uint32_t changed = Modify(anna, "Anna", "2");
  EXPECT_EQ(Property(dataset.get(), PROP_CHANGE_COUNT), 1u);
  Modify(changed, "Anna", "1");
  // Both modifications stay in the log. The net count drops to 0 because the newest version again
  // holds the values of the merged one.
  EXPECT_EQ(Log().size(), 2u);
  EXPECT_EQ(Property(dataset.get(), PROP_CHANGE_COUNT), 0u);
}

TEST_F(ChangeLogTest, RevertingTheLastInsertGivesBackSlotAndAutoIncrement) {
  Ref<DSBASE> counted = NewDataset();
  std::vector<FieldDescriptor> fields = {Field("ID", FT_INT32), Field("NAME", FT_STRING, 10)};
  // The subtype has to be set before DefineFields, which then reports field 1 as the
  // auto-increment field.
  fields[0].FieldSubType = SUBTYPE_AUTOINC;
  ASSERT_EQ(counted->DefineFields(2, fields.data(), nullptr), DS_OK);
  ASSERT_EQ(counted->autoIncField(), 1u);

  // The cursor fills the auto-increment value in before storing.
  auto insert = [&]() {
    std::vector<uint8_t> record(counted->recordSize());
    int32_t id = static_cast<int32_t>(counted->nextAutoIncValue());
    counted->setNextAutoIncValue(id + 1);
    PutFieldValue(counted->fields(), record.data(), 1, &id);
    // The literal has x, nine explicit zeros and its own terminator, 11 bytes in all, so a copy of
    // the whole width-10 string field stays inside it.
    PutFieldValue(counted->fields(), record.data(), 2, "x\0\0\0\0\0\0\0\0\0");
    uint32_t number = 0;
    EXPECT_EQ(counted->StoreNewRecord(record.data(), &number), DS_OK);
    return number;
  };
  EXPECT_EQ(insert(), 1u);
  EXPECT_EQ(insert(), 2u);
  uint32_t reverted = 0;
  ASSERT_EQ(counted->RevertLastChange(&reverted), DS_OK);
  EXPECT_EQ(reverted, 2u);
  // Two insertions moved both the next record number and the next ID to 3. Undoing the second
  // takes each back to 2, so the insertion below reuses both.
  EXPECT_EQ(counted->nextRecordNumber(), 2u);
  EXPECT_EQ(counted->nextAutoIncValue(), 2u);
  EXPECT_EQ(Property(counted.get(), PROP_RECORD_COUNT), 1u);
  EXPECT_EQ(insert(), 2u);
  int32_t id = 0;
  ASSERT_EQ(counted->GetStoredValue(2, 1, &id, nullptr), DS_OK);
  EXPECT_EQ(id, 2);
}

TEST_F(ChangeLogTest, RevertEachKindOfChange) {
  uint32_t anna = Insert("Anna", "1");
  uint32_t boris = Insert("Boris", "2");
  ASSERT_EQ(dataset->MergeLog(), DS_OK);

  uint32_t changed = Modify(anna, "Anya", "1");
  ASSERT_EQ(dataset->MarkRecordDeleted(boris), DS_OK);
  // The default order lists only live current versions: Anna's new version has replaced the old
  // one and Boris is gone.
  EXPECT_EQ(Order(dataset->defaultOrder()), std::vector<uint32_t>{changed});

  uint32_t record = 0;
  ASSERT_EQ(dataset->RevertLastChange(&record), DS_OK);  // the deletion
  EXPECT_EQ(record, boris);
  EXPECT_EQ(dataset->RecordState(boris), 0);
  ASSERT_EQ(dataset->RevertLastChange(&record), DS_OK);  // the modification
  // Undoing a modification reports the version that is current again, not the number of the
  // version removed.
  EXPECT_EQ(record, anna);
  EXPECT_EQ(dataset->RecordState(anna), 0);
  EXPECT_EQ(Name(anna), "Anna");
  EXPECT_EQ(dataset->nextRecordNumber(), 3u);  // the new version's slot was given back
  EXPECT_EQ(Order(dataset->defaultOrder()), (std::vector<uint32_t>{anna, boris}));
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 2u);
  // The log is empty again. The insertions were merged, so they can no longer be undone.
  EXPECT_EQ(dataset->RevertLastChange(&record), ERR_NOTHING_TO_UNDO);
  EXPECT_EQ(dataset->changeIndex()->count(), 0u);
}

TEST_F(ChangeLogTest, RevertingAnOlderSlotDiscardsIt) {
  uint32_t anna = Insert("Anna", "1");
  uint32_t changed = Modify(anna, "Anna", "2");
  Insert("Boris", "3");
  uint32_t record = 0;
  ASSERT_EQ(dataset->RevertLastChange(&record), DS_OK);  // Boris: the last slot, given back
  ASSERT_EQ(dataset->RevertLastChange(&record), DS_OK);  // the modification
  // Anna has slot 1, her new version slot 2 and Boris slot 3. Once Boris's slot is given back,
  // slot 2 is the last one and is given back too, leaving 2 as the next number.
  EXPECT_EQ(dataset->nextRecordNumber(), 2u);
  // The superseded bit is cleared, but the insertion itself is still in the log.
  EXPECT_EQ(dataset->RecordState(anna), RS_INSERTED);
  (void)changed;
}

TEST_F(ChangeLogTest, Savepoints) {
  // The odd starting value shows that the 0 for an empty log was really written by the call.
  uint32_t empty = 1234;
  ASSERT_EQ(dataset->GetProperty(PROP_SAVEPOINT, &empty), DS_OK);
  EXPECT_EQ(empty, 0u);

  uint32_t anna = Insert("Anna", "1");
  uint32_t savepoint = Property(dataset.get(), PROP_SAVEPOINT);
  EXPECT_EQ(savepoint, 65536u + 1);
  EXPECT_EQ(Property(dataset.get(), PROP_SAVEPOINT), savepoint);  // same length, same entry
  uint32_t changed = Modify(anna, "Anna", "2");
  Insert("Boris", "3");
  // Undoes the modification and Boris's insertion, leaving just the entry that existed when the
  // savepoint was taken.
  ASSERT_EQ(dataset->RevertToSavepoint(savepoint), DS_OK);
  EXPECT_EQ(Log().size(), 1u);
  EXPECT_EQ(Name(anna), "Anna");
  EXPECT_EQ(dataset->RecordState(anna), RS_INSERTED);
  (void)changed;

  // Each of these differs from the savepoint handed out in one of its two parts, and either
  // mismatch is refused.
  EXPECT_EQ(dataset->RevertToSavepoint(65536 + 7), ERR_INVALID_PARAMETER);
  EXPECT_EQ(dataset->RevertToSavepoint(2 * 65536 + 1), ERR_INVALID_PARAMETER);

  // Reverting past a savepoint's length invalidates it.
  uint32_t record = 0;
  ASSERT_EQ(dataset->RevertLastChange(&record), DS_OK);
  EXPECT_EQ(dataset->RevertToSavepoint(savepoint), ERR_INVALID_PARAMETER);

  Insert("Vera", "4");
  Insert("Gleb", "5");
  ASSERT_EQ(dataset->RevertToSavepoint(0), DS_OK);  // everything
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 0u);
}

TEST_F(ChangeLogTest, ChangeIndexShowsVersionsInLogOrderAndFollowsTheView) {
  uint32_t anna = Insert("Anna", "1");
  uint32_t boris = Insert("Boris", "2");
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  uint32_t changed = Modify(anna, "Anna", "9");
  ASSERT_EQ(dataset->MarkRecordDeleted(boris), DS_OK);
  // A modification shows both versions, old before new, at its place in the log; the deleted
  // record follows, giving 1, 3, 2.
  EXPECT_EQ(Order(dataset->changeIndex()), (std::vector<uint32_t>{anna, changed, boris}));

  // The view filters by state bits, and 0 lifts the filter. The index follows without being
  // rebuilt by the caller.
  ASSERT_EQ(dataset->SetProperty(PROP_CHANGE_VIEW, RS_DELETED), DS_OK);
  EXPECT_EQ(Order(dataset->changeIndex()), std::vector<uint32_t>{boris});
  ASSERT_EQ(dataset->SetProperty(PROP_CHANGE_VIEW, 0), DS_OK);
  EXPECT_EQ(dataset->changeIndex()->count(), 3u);
}

TEST_F(ChangeLogTest, ChangesWithoutLoggingOverwriteInPlace) {
  uint32_t anna = Insert("Anna", "1");
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  ASSERT_EQ(dataset->SetProperty(PROP_LOG_CHANGES, 0), DS_OK);

  auto buffer = StringRecord(dataset.get(), {"Anya", "1"});
  // Field 2's flag byte is set directly in the record buffer, at the offset the layout gave it.
  buffer[dataset->fields()[1].NullOffset] = NF_UNCHANGED;  // PHONE is left as it is
  uint32_t stored = 0;
  ASSERT_EQ(dataset->StoreChangedRecord(anna, buffer.data(), &stored), DS_OK);
  EXPECT_EQ(stored, anna);
  EXPECT_EQ(Name(anna), "Anya");
  // No new version was stored, so the next free number is still 2.
  EXPECT_EQ(dataset->nextRecordNumber(), 2u);
  EXPECT_EQ(dataset->RecordState(anna), 0);
  EXPECT_TRUE(Log().empty());

  ASSERT_EQ(dataset->MarkRecordDeleted(anna), DS_OK);
  // The deletion is marked on the record itself even though nothing is logged, and the record
  // leaves the default order.
  EXPECT_EQ(dataset->RecordState(anna), RS_DELETED);
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(dataset->defaultOrder()->count(), 0u);
}

TEST_F(ChangeLogTest, ListenersHearEveryChangeAndRevert) {
  int calls = 0;
  // The lambda captures nothing and reaches the counter through the user pointer. The same
  // function and pointer are given again for removal.
  auto count = [](void* user) { ++*static_cast<int*>(user); };
  ASSERT_EQ(dataset->AddChangeListener(count, &calls), DS_OK);
  uint32_t anna = Insert("Anna", "1");
  uint32_t changed = Modify(anna, "Anna", "2");
  ASSERT_EQ(dataset->MarkRecordDeleted(changed), DS_OK);
  uint32_t record = 0;
  ASSERT_EQ(dataset->RevertLastChange(&record), DS_OK);
  // One call each for the insertion, the modification, the deletion and the undo.
  EXPECT_EQ(calls, 4);
  dataset->RemoveChangeListener(count, &calls);
  Insert("Boris", "2");
  EXPECT_EQ(calls, 4);
}

TEST_F(ChangeLogTest, EditRefusalsAndTheEarliestVersion) {
  uint32_t anna = Insert("Anna", "1");
  ASSERT_EQ(dataset->SetProperty(PROP_NO_EDITS, 1), DS_OK);
  auto buffer = StringRecord(dataset.get(), {"X", "Y"});
  EXPECT_EQ(dataset->StoreChangedRecord(anna, buffer.data(), nullptr), ERR_DATA_READ_ONLY);
  ASSERT_EQ(dataset->SetProperty(PROP_NO_EDITS, 0), DS_OK);
  // Stays on for the rest of the test: the modifications below still succeed, so it blocks
  // deletions only.
  ASSERT_EQ(dataset->SetProperty(PROP_NO_DELETES, 1), DS_OK);
  EXPECT_EQ(dataset->MarkRecordDeleted(anna), ERR_DATA_READ_ONLY);
  EXPECT_EQ(dataset->StoreChangedRecord(0, buffer.data(), nullptr), ERR_OUT_OF_RANGE);
  EXPECT_EQ(dataset->StoreChangedRecord(anna, nullptr, nullptr), ERR_INVALID_PARAMETER);

  uint32_t second = Modify(anna, "A", "1");
  uint32_t third = Modify(second, "B", "1");
  EXPECT_EQ(dataset->EarliestVersion(third), anna);
  // Record 2 has been replaced by record 3, and only the newest version may be modified.
  EXPECT_EQ(dataset->StoreChangedRecord(second, buffer.data(), nullptr), ERR_NOT_APPLICABLE);
}

TEST_F(ChangeLogTest, UndoRecordChangesRevertsOneRecordsChain) {
  uint32_t anna = Insert("Anna", "1");
  uint32_t boris = Insert("Boris", "2");
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  uint32_t second = Modify(anna, "A", "1");
  uint32_t third = Modify(second, "B", "1");
  uint32_t borisChanged = Modify(boris, "Bo", "2");
  // Both refusals, for a kind that is no change and for a version from another record's chain,
  // leave the log as it was, which the successful call relies on.
  EXPECT_EQ(dataset->UndoRecordChanges(anna, third, CHANGE_NONE, true), ERR_INVALID_PARAMETER);
  EXPECT_EQ(dataset->UndoRecordChanges(boris, third, CHANGE_MODIFY, true), ERR_INVALID_PARAMETER);
  // Takes two entries out from before a later one, which undoing the last change can't do. Boris's
  // modification stays in the log and in the order.
  ASSERT_EQ(dataset->UndoRecordChanges(anna, third, CHANGE_MODIFY, true), DS_OK);
  EXPECT_EQ(Name(anna), "Anna");
  EXPECT_EQ(dataset->RecordState(anna), 0);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].record, borisChanged);
  EXPECT_EQ(Order(dataset->defaultOrder()), (std::vector<uint32_t>{anna, borisChanged}));
}

// The order a merge settles records in, read from the log alone: chains
// followed forward from their oldest entry, each entry taken once, and a
// detail's entry leading to its record's chain before it is dropped.
TEST(ChangeLogMergeOrder, FollowsEachChainFromItsOldestEntry) {
  // For a modification, an entry names the new version first and the version it replaced second. A
  // record may be settled twice: inserting 1 and modifying it to 2 gives 1, 1, 2, once for the
  // insertion and again as the start of the modification.
  struct Case {
    const char* what;
    std::vector<ChangeEntry> log;
    std::vector<uint32_t> settled;
  };
  // In the interleaved case the chain 1, 3, 5 is followed to its end before 2, 4 begins, though
  // the entry for 4 lies between its links. With the newest listed first, 2, 4 precedes 1, 3, so
  // log position decides between separate chains, not record number.
  const Case cases[] = {
      {"insertions", {{1, 0, CHANGE_INSERT}, {2, 0, CHANGE_INSERT}}, {1, 2}},
      {"an insertion, then its modification", {{1, 0, CHANGE_INSERT}, {2, 1, CHANGE_MODIFY}}, {1, 1, 2}},
      {"a chain of modifications ending in a deletion",
       {{2, 1, CHANGE_MODIFY}, {3, 2, CHANGE_MODIFY}, {3, 0, CHANGE_DELETE}},
       {1, 2, 3}},
      {"chains interleaved", {{3, 1, CHANGE_MODIFY}, {4, 2, CHANGE_MODIFY}, {5, 3, CHANGE_MODIFY}}, {1, 3, 5, 2, 4}},
      {"modifications listed newest first", {{4, 2, CHANGE_MODIFY}, {3, 1, CHANGE_MODIFY}}, {2, 4, 1, 3}},
      {"a detail's entry, then its record's insertion", {{5, 1, CHANGE_DETAIL}, {5, 0, CHANGE_INSERT}}, {5}},
      {"a detail's entry no chain takes", {{6, 1, CHANGE_DETAIL}}, {}},
      {"an entry of no kind", {{7, 0, CHANGE_NONE}, {8, 0, CHANGE_INSERT}}, {8}},
  };
  for (const Case& c : cases) {
    ChangeLog log;
    ASSERT_EQ(log.MakeRoom(c.log.size()), DS_OK);
    for (const ChangeEntry& entry : c.log) log.Append(entry);
    std::vector<uint32_t> settled;
    ASSERT_EQ(log.RecordsInMergeOrder(&settled), DS_OK) << c.what;
    EXPECT_EQ(settled, c.settled) << c.what;
  }
}

}  // namespace
}  // namespace ds
