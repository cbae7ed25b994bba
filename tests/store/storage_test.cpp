/*
 * Checks slot growth and record copying in RecordStorage, and numbering and freeing in BlobStore.
 * The storage tests start from a fixture that resets the storage to the phone-book fields, then
 * grow it and look at its capacity or read records back. The blob test runs one store through add,
 * commit and free, so each step there depends on the ones before it.
 */
#include <gtest/gtest.h>

#include "store/blob_store.h"
#include "store/field_layout.h"
#include "store/record_storage.h"
#include "store/dataset_fixture.h"

namespace ds {
namespace {

using testing::Field;

class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    fields = testing::PhoneBookFields();
    RecordLayout layout;
    // A fatal failure here ends SetUp and keeps the test body from running on fields without a
    // layout.
    ASSERT_EQ(ComputeLayout(fields, 0, &layout), DS_OK);
    storage.Reset(fields);
  }
  std::vector<FieldDescriptor> fields;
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
      {125, 125, 250},    // doubling
      {1025, 1025, 1537}, // by half above 1000
      {125, 124, 125},    // not reached yet
  };
  for (const Case& c : cases) {
    storage.Reset(fields);
    // From record 1 the reserve comes to the row count plus 25, hence the subtraction: 100 rows
    // give 125 slots and 1000 give 1025.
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
  // 300 + 10 + 24 = 334, the same sum that gives 125 for 1 + 100 + 24.
  EXPECT_EQ(storage.capacity(), 334u);
}

TEST_F(Storage, NewSlotsAreZeroAndGrowthKeepsValues) {
  ASSERT_EQ(storage.Grow(2), DS_OK);
  std::vector<uint8_t> record(124, 0);
  std::memcpy(record.data(), "Anna", 4);
  // The last byte of the 124 is the null flag of the second field, the one NullFlags(2)[1] reads
  // below.
  record[123] = NF_BLANK;
  storage.WriteRecord(2, record.data());
  storage.State(2) = RS_INSERTED;
  ASSERT_EQ(storage.Grow(100), DS_OK);
  // The 0xEE filler makes any byte that ReadRecord leaves unwritten show up as a difference.
  std::vector<uint8_t> back(124, 0xEE);
  storage.ReadRecord(2, back.data());
  EXPECT_EQ(back, record);
  EXPECT_EQ(storage.State(2), RS_INSERTED);
  storage.ReadRecord(50, back.data());
  EXPECT_EQ(back, std::vector<uint8_t>(124, 0));
  EXPECT_EQ(storage.State(50), 0);

  storage.CopySlot(3, 2);
  storage.ReadRecord(3, back.data());
  EXPECT_EQ(back, record);
  EXPECT_EQ(storage.NullFlags(2)[1], 0);  // the source's null flags are zeroed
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

  // Commit was called when only blob 1 existed, so blobs 2 and 3 go and the size falls back to 1.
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
