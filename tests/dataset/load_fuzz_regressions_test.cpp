// Faults the load fuzz target found in whole LoadPacket calls, each with the
// smallest packet that shows it.
#include <gtest/gtest.h>

#include "dataset/dataset_fixture.h"
#include "tests/packet/sample_packets.h"

namespace ds {
namespace {

using testing::MustSucceed;
using testing::NewDataset;
using testing::NewPacketWriter;

constexpr uint32_t kOneNestedField = 0x050E0001;
constexpr uint32_t kTwoNestedFields = 0x050E0002;
constexpr uint32_t kThreeNestedFields = 0x050E0003;

PacketFieldDesc Desc(const char* name, uint32_t typeWord, uint16_t flags = 0) {
  PacketFieldDesc desc{};
  std::strncpy(desc.FieldName, name, sizeof desc.FieldName - 1);
  desc.TypeWord = typeWord;
  desc.FieldFlags = flags;
  return desc;
}

// People whose only field CALLS is a nested table of one field `detail`, no
// rows.
ByteArray PeoplePacket(const PacketFieldDesc& detail) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  MustSucceed(writer->BeginPacket(3, 2));
  const PacketFieldDesc calls = Desc("CALLS", kOneNestedField);
  MustSucceed(writer->WriteFieldDesc(&calls));
  MustSucceed(writer->WriteFieldDesc(&detail));
  const uint16_t width = 10;
  if (detail.TypeWord == kStringTypeWord) MustSucceed(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &width));
  MustSucceed(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
  ByteArray packet;
  MustSucceed(writer->GetPacket(&packet));
  return packet;
}

// The packet with one person whose CALLS value claims `calls` rows, none of
// which follow (the writer would not make such a packet).
ByteArray WithOnePerson(ByteArray packet, uint32_t calls) {
  packet[kRecordCountOffset] = 1;
  const uint8_t row[] = {0x00, 0x00, uint8_t(calls), uint8_t(calls >> 8), uint8_t(calls >> 16), uint8_t(calls >> 24)};
  packet.insert(packet.end(), std::begin(row), std::end(row));  // status, value states, row count
  return packet;
}

// Rows of a nested level are reserved for before they are read. The count in
// a nested-table value may claim far more rows than the bytes hold; room for
// them must not be taken on its word (a claim of 2^31 rows asks for tens of
// gigabytes). A first load reserves the same way but gives everything back
// when it fails, so an appended packet is where the reservation shows.
TEST(LoadFuzzRegressions, ANestedRowCountReservesOnlyWhatTheBytesCanHold) {
  const PacketFieldDesc note = Desc("NOTE", kStringTypeWord);
  Ref<DSBASE> people = NewDataset();
  const ByteArray empty = PeoplePacket(note);
  ASSERT_EQ(people->LoadPacket(&empty, false), DS_OK);
  const ByteArray lying = WithOnePerson(empty, 1000000);
  ASSERT_LT(lying.size(), 100u);
  EXPECT_EQ(people->LoadPacket(&lying, true), ERR_PACKET_MISMATCH);

  IDSBase* calls = nullptr;
  ASSERT_EQ(people->GetDetailDataset(1, &calls), DS_OK);
  Ref<IDSBase> heldCalls(calls);
  EXPECT_LT(static_cast<DSBASE*>(calls)->storage().capacity(), 1000u);
}

// A nested level whose one field carries the link flag: the dataset takes
// that field for its link field and leaves it out of a save without a log,
// so the saved level has no fields and the saved packet does not load.
TEST(LoadFuzzRegressions, WhatADatasetSavesItLoadsAgain) {
  const ByteArray packet = PeoplePacket(Desc("OWNER", kU32TypeWord, FA_LINK));
  Ref<DSBASE> first = NewDataset();
  ASSERT_EQ(first->LoadPacket(&packet, true), DS_OK);
  ByteArray saved;
  ASSERT_EQ(first->SavePacket(&saved), DS_OK);
  Ref<DSBASE> second = NewDataset();
  EXPECT_EQ(second->LoadPacket(&saved, true), DS_OK);
}

// Two people with one call each ("a" and "b"); the calls' first field OWNER
// of type `ownerType` carries the link flag, so the dataset takes it for the
// link field of the level and writes a 32-bit link number into it.
ByteArray CallsWithOwner(uint32_t ownerType) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  MustSucceed(writer->BeginPacket(3, 3));
  const PacketFieldDesc fields[] = {Desc("CALLS", kTwoNestedFields), Desc("OWNER", ownerType, FA_LINK),
                                    Desc("NOTE", kStringTypeWord)};
  for (const PacketFieldDesc& field : fields) MustSucceed(writer->WriteFieldDesc(&field));
  const uint16_t width = 10;
  MustSucceed(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &width));
  MustSucceed(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
  const uint8_t status = 0, owner[18] = {};
  const int32_t oneCall = 1;
  for (const char* note : {"a", "b"}) {
    MustSucceed(writer->PutValue(VS_VALUE, 1, &status));
    MustSucceed(writer->PutValue(VS_VALUE, 4, &oneCall));
    MustSucceed(writer->PutValue(VS_VALUE, 1, &status));
    MustSucceed(writer->PutValue(VS_VALUE, sizeof owner, owner));
    MustSucceed(writer->PutValue(VS_VALUE, 1, note));
  }
  ByteArray packet;
  MustSucceed(writer->GetPacket(&packet));
  return packet;
}

uint32_t DetailRecordCount(DSBASE* master) {
  IDSBase* detail = nullptr;
  if (master->GetDetailDataset(1, &detail) != DS_OK) return 0;
  Ref<IDSBase> heldDetail(detail);
  const uint32_t count = static_cast<DSBASE*>(detail)->currentRecordCount();
  heldDetail.reset();
  return count;
}

// A 16-bit link field: the 4-byte link number of each call runs into the next
// call's slot, the first call no longer names its person, and the save drops
// it.
TEST(LoadFuzzRegressions, ALinkFieldNarrowerThanALinkNumberKeepsItsRows) {
  const ByteArray packet = CallsWithOwner(kI16TypeWord);
  Ref<DSBASE> first = NewDataset();
  ASSERT_EQ(first->LoadPacket(&packet, true), DS_OK);
  ASSERT_EQ(DetailRecordCount(first.get()), 2u);
  ByteArray saved;
  ASSERT_EQ(first->SavePacket(&saved), DS_OK);
  Ref<DSBASE> second = NewDataset();
  ASSERT_EQ(second->LoadPacket(&saved, true), DS_OK);
  EXPECT_EQ(DetailRecordCount(second.get()), 2u);
}

// An 18-byte (BCD) link field with a logged change: the save writes the link
// field as the record number, 4 bytes handed over for an 18-byte column, and
// the writer reads 14 bytes past it on the stack (the asan preset reports it;
// elsewhere stack bytes land in the packet).
TEST(LoadFuzzRegressions, ALinkFieldWiderThanALinkNumberSavesNoStackBytes) {
  const ByteArray packet = CallsWithOwner(kBcdTypeWord);
  Ref<DSBASE> people = NewDataset();
  ASSERT_EQ(people->LoadPacket(&packet, true), DS_OK);
  IDSBase* callsInterface = nullptr;
  ASSERT_EQ(people->GetDetailDataset(1, &callsInterface), DS_OK);
  Ref<IDSBase> heldCallsInterface(callsInterface);
  auto* calls = static_cast<DSBASE*>(callsInterface);
  std::vector<uint8_t> record(calls->recordSize());
  char note[11] = "c";
  ASSERT_EQ(PutFieldValue(calls->fields(), record.data(), 2, note), DS_OK);
  EXPECT_EQ(calls->StoreNewRecord(record.data(), nullptr), DS_OK);
  heldCallsInterface.reset();
  ByteArray saved;
  EXPECT_EQ(people->SavePacket(&saved), DS_OK);
}

// People (NAME) with CALLS (WHEN, NOTE and the link field), three people
// whose status bytes are `statuses`, three calls under the third person, and
// a log at the calls' level naming call 3 as inserted.
ByteArray CallsWithALog(const uint8_t (&statuses)[3]) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  MustSucceed(writer->BeginPacket(3, 5));
  const uint16_t width = 10;
  const PacketFieldDesc name = Desc("NAME", kStringTypeWord), calls = Desc("CALLS", kThreeNestedFields),
                        when = Desc("WHEN", kDateTypeWord), note = Desc("NOTE", kStringTypeWord),
                        link = Desc("LINK_FIELD", kU32TypeWord, FA_LINK);
  MustSucceed(writer->WriteFieldDesc(&name));
  MustSucceed(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &width));
  MustSucceed(writer->WriteFieldDesc(&calls));
  MustSucceed(writer->WriteFieldDesc(&when));
  MustSucceed(writer->WriteFieldDesc(&note));
  MustSucceed(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &width));
  MustSucceed(writer->WriteFieldDesc(&link));
  const uint32_t log[] = {3, 3, 0, CHANGE_INSERT};  // count, then one entry
  MustSucceed(writer->WriteAttribute(1, "CHANGE_LOG", kU32ArrayTypeWord, sizeof log, log));
  MustSucceed(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
  MustSucceed(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
  const int32_t none = 0, three = 3, day = 700000;
  const uint8_t inserted = RS_INSERTED;
  for (int person = 0; person < 3; ++person) {
    MustSucceed(writer->PutValue(VS_VALUE, 1, &statuses[person]));
    MustSucceed(writer->PutValue(VS_VALUE, 1, "p"));
    MustSucceed(writer->PutValue(VS_VALUE, 4, person == 2 ? &three : &none));
    for (uint32_t call = 1; person == 2 && call <= 3; ++call) {
      MustSucceed(writer->PutValue(VS_VALUE, 1, &inserted));
      MustSucceed(writer->PutValue(VS_VALUE, 4, &day));
      MustSucceed(writer->PutValue(VS_VALUE, 1, "n"));
      MustSucceed(writer->PutValue(VS_VALUE, 4, &call));
    }
  }
  ByteArray packet;
  MustSucceed(writer->GetPacket(&packet));
  return packet;
}

// The calls' log named call 3; when the third person is not saved (a status
// that says deleted), neither are the calls, and the save wrote the log
// without the rows it names, which no load accepts. A save now keeps only
// the entries whose records it writes, under the numbers they get in the
// packet; a level left with no entry is saved without a log. Status bits the
// format does not define are dropped when rows load.
TEST(LoadFuzzRegressions, ALevelsLogGoesOnlyWithTheRowsItNames) {
  const struct {
    const char* what;
    uint8_t statuses[3];
    bool callsSaved;
  } cases[] = {
      {"third person deleted, with an undefined bit", {0x80, 0x10, 0x42}, false},
      {"third person current, with undefined bits", {0x80, 0x10, 0xD0}, true},
      {"first person deleted", {0x02, 0x00, 0x00}, true},
  };
  for (const auto& c : cases) {
    const ByteArray packet = CallsWithALog(c.statuses);
    Ref<DSBASE> first = NewDataset();
    ASSERT_EQ(first->LoadPacket(&packet, true), DS_OK) << c.what;
    for (uint32_t record = 1; record <= 3; ++record) {
      EXPECT_EQ(first->RecordState(record), c.statuses[record - 1] & kDefinedStateBits) << c.what;
    }
    ByteArray saved;
    ASSERT_EQ(first->SavePacket(&saved), DS_OK) << c.what;
    Ref<DSBASE> second = NewDataset();
    ASSERT_EQ(second->LoadPacket(&saved, true), DS_OK) << c.what;
    ByteArray again;
    ASSERT_EQ(second->SavePacket(&again), DS_OK) << c.what;
    EXPECT_EQ(again, saved) << c.what;

    IDSBase* calls = nullptr;
    ASSERT_EQ(second->GetDetailDataset(2, &calls), DS_OK);
    Ref<IDSBase> heldCalls(calls);
    auto* callsBase = static_cast<DSBASE*>(calls);
    EXPECT_EQ(callsBase->currentRecordCount(), c.callsSaved ? 3u : 0u) << c.what;
    // Call 3 keeps its inserted state and its log entry where it is saved.
    EXPECT_EQ(callsBase->ChangeLogLength(), c.callsSaved ? 1u : 0u) << c.what;
    if (c.callsSaved) {
      EXPECT_EQ(callsBase->RecordState(3), RS_INSERTED) << c.what;
    }
  }
}

}  // namespace
}  // namespace ds
