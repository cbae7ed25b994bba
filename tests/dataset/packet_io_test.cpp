/*
 * Loads packets into datasets, changes rows, saves them again and compares the result, often byte
 * for byte, so a change to the packet layout shows up here. The PacketIo tests start from one
 * hand-written empty phone book and look at rows, change logs, attributes, deltas and refused
 * packets. The NestedTables tests build people whose calls sit in a detail dataset tied to its
 * master by link numbers. The last tests cover attaching a detail and how widths and primary keys
 * are kept. A test that wants plain rows calls MergeLog before saving; otherwise the packet also
 * carries the change log.
 */
#include <gtest/gtest.h>

#include "dataset/dataset_fixture.h"
#include "expr/filter_text.h"
#include "index/dsidx.h"

namespace ds {
namespace {

using testing::Field;
using testing::NewDataset;
using testing::Property;
using testing::StringRecord;

// The empty phone book as the main window keeps it: NAME and PHONE with their
// widths, no dataset attributes, no rows.
const ByteArray kEmptyPhoneBook = {
    0x96, 0x19, 0xE0, 0xDA, 0x01, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x4D, 0x00, 0x04, 'N',  'A',  'M',  'E',  0x01, 0x00, 0x49,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 'W',  'I',  'D',  'T',  'H',  0x02, 0x00, 0x02, 0x00, 0x64,
    0x00, 0x05, 'P',  'H',  'O',  'N',  'E',  0x01, 0x00, 0x49, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05,
    'W',  'I',  'D',  'T',  'H',  0x02, 0x00, 0x02, 0x00, 0x14, 0x00, 0x00, 0x00,
};

// The packet literal and the tests share fixed offsets: field count at byte 12, row count at 14,
// flags at 18, metadata size at 22, field descriptions from 24. The metadata ends at byte 77
// (0x4D), where rows begin if nothing is added to it.
class PacketIo : public ::testing::Test {
 protected:
  // Loads with the final flag set, so the dataset takes no further packet until PROP_PARTIAL
  // reopens it. A failed ASSERT leaves only this helper; the calling test runs on with whatever
  // the dataset holds.
  void Load(DSBASE* target, const ByteArray& packet) { ASSERT_EQ(target->LoadPacket(&packet, true), DS_OK); }

  // Returns the new record's number, or 0 if the store fails before setting one. The insertion
  // goes into the change log, so it counts as a pending change until MergeLog. A null phone stores
  // a blank, an empty string stores a value.
  uint32_t Insert(DSBASE* target, const char* name, const char* phone) {
    auto record = StringRecord(target, {name, phone});
    uint32_t number = 0;
    EXPECT_EQ(target->StoreNewRecord(record.data(), &number), DS_OK);
    return number;
  }

  // A failed save is reported but still returns the packet, so a later byte comparison may fail as
  // a consequence.
  ByteArray Save(DSBASE* source) {
    ByteArray packet;
    EXPECT_EQ(source->SavePacket(&packet), DS_OK);
    return packet;
  }

  // Turns a stored value into text that shows its state too: a blank and an unchanged field get a
  // marker, so neither can pass for an empty string. Fields and records count from 1. The buffer
  // of 128 holds the widest phone book field, 101 bytes with its terminator. Use it on string
  // fields only.
  std::string Stored(DSBASE* target, uint32_t record, uint32_t field) {
    char value[128] = {};
    uint8_t flag = 9;
    EXPECT_EQ(target->GetStoredValue(record, field, value, &flag), DS_OK);
    return flag == NF_VALUE ? std::string(value) : flag == NF_BLANK ? "<blank>" : "<unchanged>";
  }

  // gtest builds a new fixture object for each test, so each one starts with an empty dataset.
  Ref<DSBASE> dataset = NewDataset();
};

TEST_F(PacketIo, EmptyPhoneBookLoadsAndSavesByteForByte) {
  Load(dataset.get(), kEmptyPhoneBook);
  EXPECT_EQ(dataset->state(), STATE_READY);
  ASSERT_EQ(dataset->fieldCount(), 2u);
  EXPECT_STREQ(dataset->fields()[0].FieldName, "NAME");
  EXPECT_EQ(dataset->fields()[0].FieldType, uint32_t(FT_STRING));
  EXPECT_EQ(dataset->fields()[0].Units1, 100u);
  EXPECT_EQ(dataset->fields()[1].Units1, 20u);
  // The texts take 101 bytes for NAME and 21 for PHONE, terminators included; that is 122, and the
  // other 2 bytes belong to neither text.
  EXPECT_EQ(dataset->recordSize(), 124u);
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 0u);
  EXPECT_EQ(Save(dataset.get()), kEmptyPhoneBook);
}

TEST_F(PacketIo, OneMergedEntryIsOneRowAfterTheMetadata) {
  Load(dataset.get(), kEmptyPhoneBook);
  Insert(dataset.get(), "Anna", "123");
  // Without the merge the row would be saved as an insertion along with a log, and the metadata
  // would no longer match the empty phone book's.
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  ByteArray expected = kEmptyPhoneBook;
  expected[14] = 1;  // one row
  // Status, value states, then each text as a length byte and its characters with no terminator:
  // 11 bytes for this row.
  const uint8_t row[] = {0x00, 0x00, 0x04, 'A', 'n', 'n', 'a', 0x03, '1', '2', '3'};
  expected.insert(expected.end(), std::begin(row), std::end(row));
  EXPECT_EQ(Save(dataset.get()), expected);
}

TEST_F(PacketIo, BlankAndEmptyStringsDifferAndRoundTrip) {
  Load(dataset.get(), kEmptyPhoneBook);
  Insert(dataset.get(), "Boris", nullptr);  // blank phone
  Insert(dataset.get(), "Vera", "");        // empty phone
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  ByteArray first = Save(dataset.get());
  // Row 1: state byte 04 (PHONE blank), no PHONE bytes; row 2: PHONE is "\0".
  const uint8_t blankRow[] = {0x00, 0x04, 0x05, 'B', 'o', 'r', 'i', 's'};
  // An empty string travels as length 1 and a zero byte, while a blank sends no bytes at all and
  // is known only from the value states.
  const uint8_t emptyRow[] = {0x00, 0x00, 0x04, 'V', 'e', 'r', 'a', 0x01, 0x00};
  // 77 is the size of the empty phone book. The log is merged and no attributes were added, so the
  // metadata has the same length and the rows start there.
  ByteArray rows(first.begin() + 77, first.end());
  ByteArray expectedRows(std::begin(blankRow), std::end(blankRow));
  expectedRows.insert(expectedRows.end(), std::begin(emptyRow), std::end(emptyRow));
  EXPECT_EQ(rows, expectedRows);

  Ref<DSBASE> loaded = NewDataset();
  Load(loaded.get(), first);
  EXPECT_EQ(Stored(loaded.get(), 1, 2), "<blank>");
  uint8_t flag = 9;
  // Starting with 'x' makes the check for an empty string mean something: it passes only if the
  // load or the read really put a terminator there.
  char phone[21] = {'x'};
  ASSERT_EQ(loaded->GetStoredValue(2, 2, phone, &flag), DS_OK);
  EXPECT_EQ(flag, NF_VALUE);
  EXPECT_STREQ(phone, "");
  EXPECT_EQ(Save(loaded.get()), first);
}

// After the merge there are two settled rows. The change adds a new version of Anna as a record of
// its own, the deletion only marks Boris, and Vera is inserted: four records, three log entries.
TEST_F(PacketIo, ChangeLogTravelsWithTheRows) {
  Load(dataset.get(), kEmptyPhoneBook);
  uint32_t anna = Insert(dataset.get(), "Anna", "1");
  uint32_t boris = Insert(dataset.get(), "Boris", "2");
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  auto changed = StringRecord(dataset.get(), {"Anna", "11"});
  uint32_t newer = 0;
  ASSERT_EQ(dataset->StoreChangedRecord(anna, changed.data(), &newer), DS_OK);
  ASSERT_EQ(dataset->MarkRecordDeleted(boris), DS_OK);
  uint32_t vera = Insert(dataset.get(), "Vera", "3");
  ByteArray packet = Save(dataset.get());

  Ref<DSBASE> loaded = NewDataset();
  Load(loaded.get(), packet);
  ASSERT_EQ(loaded->nextRecordNumber(), dataset->nextRecordNumber());
  // Walks the record numbers and not an order, so Anna's superseded version and the deleted Boris
  // are compared as well. Log entries refer to records by number, so the numbers have to survive
  // the trip.
  for (uint32_t record = 1; record < loaded->nextRecordNumber(); ++record) {
    EXPECT_EQ(loaded->RecordState(record), dataset->RecordState(record)) << record;
    EXPECT_EQ(Stored(loaded.get(), record, 1), Stored(dataset.get(), record, 1)) << record;
  }
  ASSERT_EQ(loaded->changeLog()->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const ChangeEntry& a = (*loaded->changeLog())[i];
    const ChangeEntry& b = (*dataset->changeLog())[i];
    EXPECT_EQ(a.record, b.record);
    EXPECT_EQ(a.previous, b.previous);
    EXPECT_EQ(a.kind, b.kind);
  }
  EXPECT_EQ(Property(loaded.get(), PROP_RECORD_COUNT), 2u);  // Anna's new version and Vera
  EXPECT_EQ(loaded->changeIndex()->count(), dataset->changeIndex()->count());
  EXPECT_EQ(Save(loaded.get()), packet);

  // Undo works on the loaded log as on the original.
  uint32_t reverted = 0;
  // The last entry is Vera's insertion, so undoing it must report her record number.
  ASSERT_EQ(loaded->RevertLastChange(&reverted), DS_OK);
  EXPECT_EQ(reverted, vera);
  (void)newer;
}

TEST_F(PacketIo, AttributesSurviveTheRoundTrip) {
  auto fields = testing::PhoneBookFields();
  fields.push_back(Field("ID", FT_INT32));
  // Field numbers in SetAttribute count from 1, and 0 stands for the dataset itself. ID is
  // therefore field 3.
  ASSERT_EQ(dataset->DefineFields(3, fields.data(), nullptr), DS_OK);
  const char subtype[] = "Poetry";
  // A subtype name the engine has no number for: the loaded field gets 255, and the text has to be
  // kept too, or the second save could not equal the first.
  ASSERT_EQ(dataset->SetAttribute(2, "SUBTYPE", 0x490002, sizeof(subtype), subtype), DS_OK);
  // A record check: the 9-byte frame with no message, then the blob.
  std::vector<uint8_t> blob;
  FilterTextError error;
  ASSERT_TRUE(TranslateFilterText("NAME <> ''", 0, {}, &blob, &error));
  std::string check(9, '\0');
  check.append(blob.begin(), blob.end());
  ASSERT_EQ(dataset->SetAttribute(0, "DAERECORD_X", 0x4B0002, static_cast<uint32_t>(check.size()), check.data()),
            DS_OK);
  const uint32_t colour = 7;
  // The high bit of the type word must come back from the load with the rest of it, as the check
  // on "colour" below shows.
  ASSERT_EQ(dataset->SetAttribute(0, "Colour", 0x20004 | 0x80000000, 4, &colour), DS_OK);
  const char autoinc[] = "Autoinc";
  // This subtype does more than set a number: after the load the field is read-only and is the
  // dataset's autoIncField.
  ASSERT_EQ(dataset->SetAttribute(3, "SUBTYPE", 0x490002, sizeof(autoinc), autoinc), DS_OK);
  // Set by hand because no row is stored here; the loaded dataset must go on from 12 and not start
  // over.
  dataset->setNextAutoIncValue(12);
  ByteArray packet = Save(dataset.get());

  Ref<DSBASE> loaded = NewDataset();
  Load(loaded.get(), packet);
  EXPECT_EQ(loaded->fields()[1].FieldSubType, 255u);
  EXPECT_EQ(loaded->fields()[2].FieldSubType, uint32_t(SUBTYPE_AUTOINC));
  EXPECT_EQ(loaded->fields()[2].FieldAttributes & FA_READ_ONLY, uint32_t(FA_READ_ONLY));
  EXPECT_EQ(loaded->autoIncField(), 3u);
  EXPECT_EQ(loaded->nextAutoIncValue(), 12u);
  uint32_t typeWord = 0, length = 0;
  const void* value = nullptr;
  char name[256] = "DAERECORD_X";
  ASSERT_EQ(loaded->FindAttribute(0, 0, name, &typeWord, &length, &value), DS_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(value), length), check);
  // Stored as "Colour" but looked up in lower case, so the search must ignore case.
  std::strcpy(name, "colour");
  ASSERT_EQ(loaded->FindAttribute(0, 0, name, &typeWord, &length, &value), DS_OK);
  EXPECT_EQ(typeWord, 0x20004u | 0x80000000u);
  EXPECT_EQ(Save(loaded.get()), packet);
}

TEST_F(PacketIo, FailedFirstLoadsLeaveTheDatasetEmpty) {
  ByteArray noFields = kEmptyPhoneBook;
  // Keeps only the 24-byte header. Two zero bytes follow as the attribute count, and byte 22 is
  // set to the new size of 26, so the sizes agree and the lack of fields is what gets the packet
  // refused.
  noFields.resize(24);
  noFields[12] = 0;  // no field descriptions
  noFields.push_back(0);
  noFields.push_back(0);  // and no dataset attributes
  noFields[22] = static_cast<uint8_t>(noFields.size());
  // Taken before the failing load, so that an engine object left behind by it would raise the
  // count.
  const long objects = LiveEngineObjectCount();
  EXPECT_EQ(dataset->LoadPacket(&noFields, true), ERR_PACKET_MISMATCH);
  EXPECT_EQ(dataset->state(), STATE_EMPTY);
  EXPECT_EQ(dataset->fieldCount(), 0u);
  EXPECT_EQ(LiveEngineObjectCount(), objects);  // the reader went too

  // Cuts the packet right after the length byte of "PHONE", before its letters, while the header
  // still claims 77 bytes of metadata.
  ByteArray truncated(kEmptyPhoneBook.begin(), kEmptyPhoneBook.begin() + 50);
  EXPECT_EQ(dataset->LoadPacket(&truncated, true), ERR_PACKET_MISMATCH);
  EXPECT_EQ(dataset->state(), STATE_EMPTY);
  ByteArray garbage = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(dataset->LoadPacket(&garbage, true), ERR_PACKET_MISMATCH);
  // A null packet is refused here because nothing has been loaded yet; on a dataset in the middle
  // of loading it is a valid way to finish, as the next test shows.
  EXPECT_EQ(dataset->LoadPacket(nullptr, true), ERR_PACKET_MISMATCH);

  // It can still be loaded after all that.
  Load(dataset.get(), kEmptyPhoneBook);
  EXPECT_EQ(dataset->fieldCount(), 2u);
}

TEST_F(PacketIo, AFinalLoadTakesNoMorePacketsUntilReopened) {
  Load(dataset.get(), kEmptyPhoneBook);
  // The refusal does not depend on the packet, which is the very one that has just loaded.
  EXPECT_EQ(dataset->LoadPacket(&kEmptyPhoneBook, true), ERR_NOT_PARTIAL);
  EXPECT_EQ(Property(dataset.get(), PROP_PARTIAL), 0u);

  // Rows of a second packet of the same fields append once reopened.
  Ref<DSBASE> other = NewDataset();
  Load(other.get(), kEmptyPhoneBook);
  Insert(other.get(), "Gleb", "5");
  // Merged so that Gleb arrives as an ordinary row with state 0 and no log beside it.
  ASSERT_EQ(other->MergeLog(), DS_OK);
  ByteArray more = Save(other.get());
  // Reopens the dataset for appending; without this the next load would end in ERR_NOT_PARTIAL
  // like the one above.
  ASSERT_EQ(dataset->SetProperty(PROP_PARTIAL, 1), DS_OK);
  EXPECT_EQ(Property(dataset.get(), PROP_PARTIAL), 1u);
  ASSERT_EQ(dataset->LoadPacket(&more, false), DS_OK);
  // No packet and the final flag: adds no rows and only closes the load, which takes the dataset
  // back to STATE_READY.
  ASSERT_EQ(dataset->LoadPacket(nullptr, true), DS_OK);
  EXPECT_EQ(dataset->state(), STATE_READY);
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 1u);
  EXPECT_EQ(Stored(dataset.get(), 1, 1), "Gleb");
  EXPECT_EQ(dataset->RecordState(1), 0);
  EXPECT_EQ(dataset->defaultOrder()->count(), 1u);
  EXPECT_EQ(dataset->changeLog()->size(), 0u);  // appended rows are not logged
}

TEST_F(PacketIo, PartialLoadsAppendRows) {
  Ref<DSBASE> source = NewDataset();
  Load(source.get(), kEmptyPhoneBook);
  Insert(source.get(), "Anna", "1");
  ASSERT_EQ(source->MergeLog(), DS_OK);
  ByteArray first = Save(source.get());

  ASSERT_EQ(dataset->LoadPacket(&first, false), DS_OK);
  EXPECT_EQ(dataset->state(), STATE_LOADING);
  // The same packet again, now as the last one. Rows are appended without looking for duplicates,
  // so Anna is there twice.
  ASSERT_EQ(dataset->LoadPacket(&first, true), DS_OK);
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 2u);
  EXPECT_EQ(Stored(dataset.get(), 2, 1), "Anna");
}

TEST_F(PacketIo, AHeaderClaimingHugeRowCountsIsRefusedWithoutHugeReservations) {
  ByteArray lying = kEmptyPhoneBook;
  // The row count is stored low byte first, so these four bytes read 0x7FFFFFFF, or 2147483647
  // rows. At 124 bytes a record that is about 266 billion bytes.
  lying[14] = lying[15] = lying[16] = 0xFF;
  lying[17] = 0x7F;  // about two billion rows, in 77 bytes
  // Reserving room for the claimed rows would ask for hundreds of gigabytes
  // (ERR_NO_MEMORY, or an abort under the sanitizers); the reservation is
  // capped by the bytes, and the missing rows make the packet a mismatch.
  EXPECT_EQ(dataset->LoadPacket(&lying, true), ERR_PACKET_MISMATCH);
  EXPECT_EQ(dataset->state(), STATE_EMPTY);
}

TEST_F(PacketIo, RowsOnlyPacketsCarryNoMetadata) {
  Load(dataset.get(), kEmptyPhoneBook);
  Insert(dataset.get(), "Anna", "1");
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  // Makes the save leave out the field descriptions. Such a packet suits a receiver that already
  // knows the fields, so a dataset that is still empty must refuse it.
  ASSERT_EQ(dataset->SetProperty(PROP_ROWS_ONLY, 1), DS_OK);
  ByteArray rows = Save(dataset.get());
  EXPECT_EQ(rows[18] & 1, 0);  // no metadata flag
  Ref<DSBASE> fresh = NewDataset();
  EXPECT_EQ(fresh->LoadPacket(&rows, true), ERR_NO_METADATA);
  EXPECT_EQ(fresh->state(), STATE_EMPTY);
}

TEST_F(PacketIo, DeltaHoldsTheNetChanges) {
  Load(dataset.get(), kEmptyPhoneBook);
  uint32_t anna = Insert(dataset.get(), "Anna", "1");
  uint32_t boris = Insert(dataset.get(), "Boris", "2");
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  IDSBase* none = nullptr;
  // MergeLog has emptied the log, so there is nothing to build from and the caller gets an error,
  // not an empty delta.
  EXPECT_EQ(dataset->BuildDelta(&none), ERR_DELTA_EMPTY);

  auto changed = StringRecord(dataset.get(), {"Anna", "11"});
  ASSERT_EQ(dataset->StoreChangedRecord(anna, changed.data(), nullptr), DS_OK);
  ASSERT_EQ(dataset->MarkRecordDeleted(boris), DS_OK);
  Insert(dataset.get(), "Vera", "3");

  IDSBase* built = nullptr;
  ASSERT_EQ(dataset->BuildDelta(&built), DS_OK);
  // Held to the end of the test, because delta below is a plain pointer to the same object.
  Ref<IDSBase> heldBuilt(built);
  auto* delta = static_cast<DSBASE*>(built);
  EXPECT_EQ(Property(delta, PROP_IS_DELTA), 1u);
  EXPECT_EQ(Property(delta, PROP_CHANGE_COUNT), 4u);  // a delta counts its rows
  // Old version (1), new version (8) with NAME unchanged, the deletion, the insertion.
  const uint8_t states[] = {RS_SUPERSEDED, RS_MODIFIED, RS_DELETED, RS_INSERTED};
  // The changed record takes two rows, old version then new, so three log entries make four delta
  // rows, in the order of the changes.
  for (uint32_t record = 1; record <= 4; ++record) EXPECT_EQ(delta->RecordState(record), states[record - 1]);
  EXPECT_EQ(Stored(delta, 2, 1), "<unchanged>");
  EXPECT_EQ(Stored(delta, 2, 2), "11");
  EXPECT_EQ(Stored(delta, 3, 1), "Boris");
  EXPECT_EQ(Stored(delta, 4, 1), "Vera");

  // The delta saves and loads as a delta.
  ByteArray packet = Save(delta);
  Ref<DSBASE> loaded = NewDataset();
  Load(loaded.get(), packet);
  EXPECT_EQ(Property(loaded.get(), PROP_IS_DELTA), 1u);
  // A delta counts superseded and deleted rows too; in an ordinary dataset those are left out of
  // PROP_RECORD_COUNT.
  EXPECT_EQ(Property(loaded.get(), PROP_RECORD_COUNT), 4u);
  EXPECT_EQ(Stored(loaded.get(), 2, 1), "<unchanged>");
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

// A master of people whose CALLS are a nested table (WHEN date, NOTE string).
class NestedTables : public ::testing::Test {
 protected:
  // The field list is flat: CALLS says that the 2 descriptors after it are its own. The master
  // thus has NAME as field 1 and CALLS as field 2, and the detail has WHEN, NOTE and, as field 3,
  // the link field that AddPerson fills in.
  void SetUp() override {
    std::vector<FieldDescriptor> fields = {testing::Field("NAME", FT_STRING, 20),
                                           testing::Field("CALLS", FT_NESTED_TABLE, 1, 2),
                                           testing::Field("WHEN", FT_DATE), testing::Field("NOTE", FT_STRING, 30)};
    ASSERT_EQ(master->DefineFields(4, fields.data(), "people"), DS_OK);
    IDSBase* detailInterface = nullptr;
    ASSERT_EQ(master->GetDetailDataset(2, &detailInterface), DS_OK);
    const Ref<IDSBase> held(detailInterface);  // dropped here: the master keeps it alive
    detail = static_cast<DSBASE*>(detailInterface);
  }

  // Stores a person and then the calls, tied together by a link number: the person's CALLS value
  // and field 3 of each call hold the same one. Each person must use a new number, or two people
  // would share their calls. The rows are logged like other inserts.
  void AddPerson(const char* name, std::initializer_list<std::pair<int32_t, const char*>> calls) {
    const uint32_t link = master->nextLinkNumber();
    master->setNextLinkNumber(link + 1);
    std::vector<uint8_t> record(master->recordSize());
    // One byte more than the width, all zero, so a name cut at 20 characters still ends in a
    // terminator. The note buffer below works the same way.
    std::vector<char> text(21, 0);
    std::strncpy(text.data(), name, 20);
    PutFieldValue(master->fields(), record.data(), 1, text.data());
    PutFieldValue(master->fields(), record.data(), 2, &link);
    ASSERT_EQ(master->StoreNewRecord(record.data(), nullptr), DS_OK);
    for (const auto& call : calls) {
      std::vector<uint8_t> row(detail->recordSize());
      std::vector<char> note(31, 0);
      std::strncpy(note.data(), call.second, 30);
      PutFieldValue(detail->fields(), row.data(), 1, &call.first);
      PutFieldValue(detail->fields(), row.data(), 2, note.data());
      PutFieldValue(detail->fields(), row.data(), 3, &link);
      ASSERT_EQ(detail->StoreNewRecord(row.data(), nullptr), DS_OK);
    }
  }

  // "name: note, note" for each person, following the links.
  static std::vector<std::string> Describe(DSBASE* people) {
    // Compares link values and never prints them, so the expected text does not depend on which
    // numbers a load gives out. It visits records by number, so superseded or deleted ones would
    // be listed too; the tests merge the log before they save.
    IDSBase* calls = nullptr;
    people->GetDetailDataset(2, &calls);
    Ref<IDSBase> heldCalls(calls);
    auto* callsBase = static_cast<DSBASE*>(calls);
    std::vector<std::string> lines;
    for (uint32_t r = 1; r < people->nextRecordNumber(); ++r) {
      char name[21] = {};
      uint32_t link = 0;
      EXPECT_EQ(people->GetStoredValue(r, 1, name, nullptr), DS_OK);
      EXPECT_EQ(people->GetStoredValue(r, 2, &link, nullptr), DS_OK);
      std::string line = std::string(name) + ":";
      for (uint32_t d = 1; d < callsBase->nextRecordNumber(); ++d) {
        uint32_t detailLink = 0;
        char note[31] = {};
        EXPECT_EQ(callsBase->GetStoredValue(d, 3, &detailLink, nullptr), DS_OK);
        EXPECT_EQ(callsBase->GetStoredValue(d, 2, note, nullptr), DS_OK);
        if (detailLink == link) line += std::string(" ") + note;
      }
      lines.push_back(line);
    }
    heldCalls.reset();
    return lines;
  }

  Ref<DSBASE> master = testing::NewDataset();
  // A plain pointer that keeps nothing alive; it is good only as long as master is.
  DSBASE* detail = nullptr;
};

TEST_F(NestedTables, DetailRowsTravelInsideTheirMasterRows) {
  AddPerson("Anna", {{700000, "birthday"}, {700001, "thanks"}});
  // A person without calls checks that a nested count of zero leaves the reader at the start of
  // the next person.
  AddPerson("Boris", {});
  AddPerson("Vera", {{700002, "hello"}});
  ASSERT_EQ(master->MergeLog(), DS_OK);
  ByteArray packet;
  ASSERT_EQ(master->SavePacket(&packet), DS_OK);

  Ref<DSBASE> loaded = testing::NewDataset();
  ASSERT_EQ(loaded->LoadPacket(&packet, true), DS_OK);
  EXPECT_EQ(Describe(loaded.get()), (std::vector<std::string>{"Anna: birthday thanks", "Boris:", "Vera: hello"}));
  ByteArray again;
  ASSERT_EQ(loaded->SavePacket(&again), DS_OK);
  EXPECT_EQ(again, packet);
}

// Detail rows under the rows of an appended packet join the detail's orders
// like the rows of the first packet, are not logged, and so are saved.
TEST_F(NestedTables, DetailRowsOfAppendedPacketsAreKept) {
  AddPerson("Anna", {{700000, "birthday"}});
  ASSERT_EQ(master->MergeLog(), DS_OK);
  ByteArray first;
  ASSERT_EQ(master->SavePacket(&first), DS_OK);
  AddPerson("Vera", {{700002, "hello"}, {700003, "bye"}});
  ASSERT_EQ(master->MergeLog(), DS_OK);
  ByteArray both;
  ASSERT_EQ(master->SavePacket(&both), DS_OK);

  Ref<DSBASE> loaded = testing::NewDataset();
  ASSERT_EQ(loaded->LoadPacket(&first, false), DS_OK);
  // The second packet holds Anna again as well as Vera, so three people result. If link numbers of
  // the two packets were mixed up, one Anna would show both birthdays or none.
  ASSERT_EQ(loaded->LoadPacket(&both, true), DS_OK);
  ByteArray saved;
  ASSERT_EQ(loaded->SavePacket(&saved), DS_OK);
  Ref<DSBASE> reloaded = testing::NewDataset();
  ASSERT_EQ(reloaded->LoadPacket(&saved, true), DS_OK);
  EXPECT_EQ(Describe(reloaded.get()),
            (std::vector<std::string>{"Anna: birthday", "Anna: birthday", "Vera: hello bye"}));
}

TEST(AttachDetail, AddsTheNestedFieldTheLinkFieldAndALinkIndex) {
  Ref<DSBASE> master = testing::NewDataset();
  Ref<DSBASE> detail = testing::NewDataset();
  auto people = testing::PhoneBookFields();
  ASSERT_EQ(master->DefineFields(2, people.data(), "people"), DS_OK);
  std::vector<FieldDescriptor> calls = {testing::Field("PHONE", FT_STRING, 20), testing::Field("WHEN", FT_DATE)};
  ASSERT_EQ(detail->DefineFields(2, calls.data(), "calls"), DS_OK);

  const uint32_t masterField = 2, detailField = 1;
  // Refused for want of a name for the nested field. The next call fails because the master has no
  // field 9, and neither failure may leave a field behind in the master.
  EXPECT_EQ(master->AttachDetail(detail.get(), 1, &masterField, &detailField, nullptr, nullptr), ERR_INVALID_PARAMETER);
  const uint32_t badField = 9;
  EXPECT_EQ(master->AttachDetail(detail.get(), 1, &badField, &detailField, "CALLS", nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(master->fieldCount(), 2u);

  // Both sides gain a field 3: CALLS in the master and OWNER in the detail. The detail's default
  // order then runs by OWNER, which keeps the calls of one person together.
  ASSERT_EQ(master->AttachDetail(detail.get(), 1, &masterField, &detailField, "CALLS", "OWNER"), DS_OK);
  ASSERT_EQ(master->fieldCount(), 3u);
  EXPECT_EQ(master->fields()[2].FieldType, uint32_t(FT_NESTED_TABLE));
  EXPECT_STREQ(detail->fields()[2].FieldName, "OWNER");
  EXPECT_EQ(detail->defaultOrder()->descriptor().KeyFields[0], 3u);
  // The index is named after the detail's dataset name, "calls", and its key is PHONE, the detail
  // field given for matching.
  ASSERT_NE(detail->FindIndex("LINK_INDEX_calls"), nullptr);
  EXPECT_EQ(detail->FindIndex("LINK_INDEX_calls")->descriptor().KeyFields[0], 1u);
  // The detail already has a master, so a second attachment is refused even under a new name.
  EXPECT_EQ(master->AttachDetail(detail.get(), 1, &masterField, &detailField, "AGAIN", nullptr), ERR_NOT_APPLICABLE);

  IDSBase* found = nullptr;
  ASSERT_EQ(master->GetDetailDataset(3, &found), DS_OK);
  Ref<IDSBase> heldFound(found);
  EXPECT_EQ(found, detail.get());
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

TEST(PacketAttributes, WidthShapesTheFieldAndIsNotKept) {
  Ref<DSBASE> loaded = testing::NewDataset();
  ASSERT_EQ(loaded->LoadPacket(&kEmptyPhoneBook, true), DS_OK);
  DatasetInfo info;
  ASSERT_EQ(loaded->GetDatasetInfo(&info), DS_OK);
  const uint32_t attributes = info.AttributeCount;
  // The packet carries a WIDTH for each field, yet none is counted as an attribute: it ends up in
  // Units1, and FieldLength adds one byte for the terminator, 100 to 101.
  EXPECT_EQ(attributes, 0u);
  EXPECT_EQ(loaded->fields()[0].Units1, 100u);
  EXPECT_EQ(loaded->fields()[0].FieldLength, 101u);
  EXPECT_EQ(loaded->fields()[0].AttributeCount, 0u);
}

// A primary key on exactly the default order's key marks that order; the
// save writes "DEFAULT_ORDER" and then "PRIMARY_KEY", and a load restores it.
TEST(PacketAttributes, PrimaryKeyOnTheDefaultOrder) {
  Ref<DSBASE> dataset = testing::NewDataset();
  ASSERT_EQ(dataset->LoadPacket(&kEmptyPhoneBook, true), DS_OK);
  IndexDescriptor order{};
  order.KeyFieldCount = 1;
  order.KeyFields[0] = 2;  // PHONE
  // Has to come before the primary key, which is compared with the default order in force when it
  // is set.
  ASSERT_EQ(dataset->DefineIndex(&order), DS_OK);
  const uint8_t key[] = {1, 0, 0, 0, 2, 0};  // one u16 field number: 2
  ASSERT_EQ(dataset->SetAttribute(0, "PRIMARY_KEY", 0x820002, sizeof(key), key), DS_OK);
  EXPECT_EQ(dataset->defaultOrder()->descriptor().Unique, 2u);
  EXPECT_EQ(dataset->FindIndex("PRIMARY_KEY"), nullptr);  // nothing else was built

  auto record = testing::StringRecord(dataset.get(), {"Anna", "1"});
  ASSERT_EQ(dataset->StoreNewRecord(record.data(), nullptr), DS_OK);
  // The same PHONE a second time; the marked default order does the refusing, with no separate
  // index behind it.
  EXPECT_EQ(dataset->StoreNewRecord(record.data(), nullptr), ERR_KEY_VIOLATION);
  ASSERT_EQ(dataset->MergeLog(), DS_OK);

  ByteArray packet;
  ASSERT_EQ(dataset->SavePacket(&packet), DS_OK);
  const std::string bytes(packet.begin(), packet.end());
  const size_t defaultOrder = bytes.find("DEFAULT_ORDER");
  ASSERT_NE(defaultOrder, std::string::npos);
  // The position matters: the order has to be known before the key can be recognised as being on
  // it.
  EXPECT_GT(bytes.find("PRIMARY_KEY"), defaultOrder);

  Ref<DSBASE> loaded = testing::NewDataset();
  ASSERT_EQ(loaded->LoadPacket(&packet, true), DS_OK);
  EXPECT_EQ(loaded->defaultOrder()->descriptor().KeyFields[0], 2u);
  EXPECT_EQ(loaded->defaultOrder()->descriptor().Unique, 2u);
  // The record was laid out for the first dataset and fits this one because both have the same
  // fields. The refusal shows that the loaded key is enforced and not merely described.
  EXPECT_EQ(loaded->StoreNewRecord(record.data(), nullptr), ERR_KEY_VIOLATION);
  ByteArray again;
  ASSERT_EQ(loaded->SavePacket(&again), DS_OK);
  EXPECT_EQ(again, packet);
}

}  // namespace
}  // namespace ds
