#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dataset/dataset_fixture.h"
#include "storage/blob_store.h"
#include "storage/field_layout.h"
#include "storage/record_storage.h"

namespace ds {
namespace {

using testing::Field;

class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    fields = testing::PhoneBookFields();
    ASSERT_EQ(ComputeLayout(fields, 0, &layout), DS_OK);
    storage.Reset(fields);
  }
  std::vector<FieldDescriptor> fields;
  RecordLayout layout;
  RecordStorage storage;
};

TEST_F(Storage, LoadingAThousandRowsReservesOnceAndNeverGrows) {
  ASSERT_EQ(storage.ReserveForLoad(1, 1000), DS_OK);
  EXPECT_EQ(storage.capacity(), 1025u);
  for (uint32_t next = 2; next <= 1001; ++next) {
    ASSERT_EQ(storage.GrowAfterLoadedRow(next), DS_OK);
  }
  EXPECT_EQ(storage.capacity(), 1025u);
}

TEST_F(Storage, GrowthSteps) {
  struct Case {
    uint32_t capacity;  // reached by ReserveForLoad from record 1
    uint32_t next;
    uint32_t expected;
  } cases[] = {
      {125, 125, 250},     // doubling
      {1025, 1025, 1537},  // by half above 1000
      {125, 124, 125},     // not reached yet
  };
  for (const Case& c : cases) {
    storage.Reset(fields);
    ASSERT_EQ(storage.ReserveForLoad(1, c.capacity - 25), DS_OK);
    ASSERT_EQ(storage.capacity(), c.capacity);
    ASSERT_EQ(storage.GrowAfterLoadedRow(c.next), DS_OK);
    EXPECT_EQ(storage.capacity(), c.expected) << c.capacity;
  }
  storage.Reset(fields);
  ASSERT_EQ(storage.ReserveForLoad(1, -1), DS_OK);  // unknown row count
  EXPECT_EQ(storage.capacity(), 125u);
  ASSERT_EQ(storage.GrowForSingleRecord(125), DS_OK);
  EXPECT_EQ(storage.capacity(), 225u);
  // Partial loads count from the next record number.
  ASSERT_EQ(storage.ReserveForLoad(300, 10), DS_OK);
  EXPECT_EQ(storage.capacity(), 334u);
}

TEST_F(Storage, NewSlotsAreZeroAndGrowthKeepsValues) {
  ASSERT_EQ(storage.Grow(2), DS_OK);
  std::vector<uint8_t> record(layout.recordSize, 0);
  std::memcpy(record.data() + fields[0].FieldOffset, "Anna", 4);
  record[fields[1].NullOffset] = NF_BLANK;
  storage.WriteRecord(2, record.data());
  storage.State(2) = RS_INSERTED;
  ASSERT_EQ(storage.Grow(100), DS_OK);
  std::vector<uint8_t> back(layout.recordSize, 0xEE);
  storage.ReadRecord(2, back.data());
  EXPECT_EQ(back, record);
  EXPECT_EQ(storage.State(2), RS_INSERTED);
  storage.ReadRecord(50, back.data());
  EXPECT_EQ(back, std::vector<uint8_t>(layout.recordSize, 0));
  EXPECT_EQ(storage.State(50), 0);

  storage.CopySlot(3, 2);
  storage.ReadRecord(3, back.data());
  EXPECT_EQ(back, record);
  EXPECT_EQ(storage.NullFlags(2)[1], 0);  // the source's null flags are zeroed
}

// NAME (101 bytes) keeps its strings in a heap, PHONE (21) in fixed slots;
// both read back exactly as a record buffer holds them.
TEST_F(Storage, WideStringsReadBackAsFixedFieldsDo) {
  ASSERT_TRUE(storage.HoldsText(1));
  ASSERT_FALSE(storage.HoldsText(2));
  ASSERT_EQ(storage.Grow(3), DS_OK);
  const FieldDescriptor& name = fields[0];
  std::vector<uint8_t> record(layout.recordSize, 0);
  std::memset(record.data() + name.FieldOffset, 'x', name.FieldLength);  // no NUL inside the field
  ASSERT_EQ(storage.WriteRecord(1, record.data()), DS_OK);
  std::vector<uint8_t> back(layout.recordSize, 0xEE);
  storage.ReadRecord(1, back.data());
  EXPECT_EQ(back, record);

  // Bytes after a string's NUL read as zero, and a shorter string keeps the room.
  std::memcpy(record.data() + name.FieldOffset, "Anna\0garbage", 12);
  ASSERT_EQ(storage.WriteRecord(1, record.data()), DS_OK);
  storage.ReadRecord(1, back.data());
  EXPECT_STREQ(reinterpret_cast<const char*>(back.data() + name.FieldOffset), "Anna");
  EXPECT_EQ(std::count(back.begin() + name.FieldOffset + 4, back.begin() + name.FieldOffset + name.FieldLength, 0),
            name.FieldLength - 4);

  ASSERT_EQ(storage.StoreString(2, 1, reinterpret_cast<const uint8_t*>("Boris"), 5), DS_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(storage.Value(2, 1)), "Boris");
  storage.ClearValue(2, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(storage.Value(2, 1)), "");
  EXPECT_STREQ(reinterpret_cast<const char*>(storage.Value(3, 1)), "");  // never written
}

// A slot edited over and over, its string growing and shrinking, gives up
// little room: the heap stays within a small multiple of what it holds.
TEST_F(Storage, RepeatedEditsOfAWideStringStayInBoundedRoom) {
  ASSERT_EQ(storage.Grow(1000), DS_OK);
  const std::string wide(100, 'w');
  for (uint32_t record = 1; record <= 1000; ++record) {
    ASSERT_EQ(storage.StoreString(record, 1, reinterpret_cast<const uint8_t*>(wide.data()), 1 + record % 7), DS_OK);
  }
  for (int round = 0; round < 200; ++round) {
    for (uint32_t record = 1; record <= 1000; ++record) {
      const size_t length = (round * 13 + record) % 101;
      ASSERT_EQ(storage.StoreString(record, 1, reinterpret_cast<const uint8_t*>(wide.data()), length), DS_OK);
      ASSERT_EQ(std::strlen(reinterpret_cast<const char*>(storage.Value(record, 1))), length);
    }
  }
  EXPECT_LT(storage.TextHeapBytes(1), 1000u * 101 * 4);
}

TEST(Blobs, FreeAndCommitMark) {
  BlobStore blobs;
  const uint8_t data[] = {1, 2, 3};
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(blobs.Add(data, 3, &a), DS_OK);
  blobs.Commit();
  ASSERT_EQ(blobs.Add(data, 2, &b), DS_OK);
  ASSERT_EQ(blobs.Add(data, 1, &c), DS_OK);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(c, 3u);
  ASSERT_NE(blobs.Get(b), nullptr);
  EXPECT_EQ(blobs.Get(b)->size(), 2u);
  EXPECT_EQ(blobs.Get(0), nullptr);
  EXPECT_EQ(blobs.Get(4), nullptr);

  blobs.FreeSinceCommit();
  EXPECT_EQ(blobs.size(), 1u);
  EXPECT_EQ(blobs.Get(b), nullptr);
  ASSERT_NE(blobs.Get(a), nullptr);

  ASSERT_EQ(blobs.Add(data, 1, &b), DS_OK);
  blobs.Free(a);  // a hole: the store keeps its size
  EXPECT_EQ(blobs.Get(a), nullptr);
  EXPECT_EQ(blobs.size(), 2u);
  blobs.Free(b);  // the last one: the store shrinks past the hole
  EXPECT_EQ(blobs.size(), 0u);
}

}  // namespace
}  // namespace ds
