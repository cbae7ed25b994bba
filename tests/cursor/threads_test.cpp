#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cursor/cursor_fixture.h"
#include "expr/filter_text.h"

namespace ds {
namespace {

using testing::NewCursor;

int32_t AcceptEvery(void* calls, const uint8_t*) {
  ++*static_cast<int*>(calls);  // runs under the dataset's lock
  return -1;
}

// Several threads, each with its own cursor on one dataset, read, add, edit
// and delete at once, some of them through filtered orders that every other
// thread's changes update. The dataset's lock makes every operation one step,
// so at the end the dataset holds exactly what the threads left in it.
TEST(Threads, CursorsOnOneDatasetWorkSideBySide) {
  Ref<DSBASE> dataset = testing::NewDataset();
  auto fields = testing::PhoneBookFields();
  ASSERT_EQ(dataset->DefineFields(2, fields.data(), "numera"), DS_OK);
  IndexDescriptor names = testing::NameIndex();
  ASSERT_EQ(dataset->DefineIndex(&names), DS_OK);

  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<Ref<DSCursor>> cursors;
  for (int t = 0; t < kThreads; ++t) cursors.push_back(NewCursor(dataset.get()));

  // Another thread may delete the row a cursor stands on between two of its
  // calls; the cursor then says so. Any other refusal is a fault.
  std::atomic<int> failures{0};
  auto check = [&](DSResult result) {
    if (result != DS_OK && result != ERR_RECORD_DELETED) {
      ++failures;
      ADD_FAILURE() << "result " << std::hex << result;
    }
    return result;
  };
  std::atomic<int> deleted{0};
  int callbackCalls = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DSCursor* cursor = cursors[t].get();
      if (t % 2 == 1) check(cursor->SelectIndex("NameInd"));
      // Filters that every row passes: the filtered orders must end up
      // holding every row.
      if (t == 1) check(cursor->AttachCallbackFilter(&callbackCalls, &AcceptEvery, nullptr));
      if (t == 2) {
        std::vector<uint8_t> blob;
        FilterTextError error;
        ASSERT_TRUE(TranslateFilterText("name like 'T%'", foCaseInsensitive, dataset->fields(), &blob, &error));
        check(cursor->AttachExprFilter(blob.data(), uint32_t(blob.size()), nullptr));
      }
      std::vector<uint8_t> record(dataset->recordSize());
      for (int i = 0; i < kRounds; ++i) {
        std::string name = "T";
        name.append(std::to_string(t)).append("-").append(std::to_string(i));
        cursor->BlankRecord(record.data());
        cursor->WriteField(record.data(), 1, name.c_str());
        check(cursor->AddRecord(record.data()));
        // Change the row just added, then walk a little and read.
        if (cursor->ReadCurrent(record.data()) == DS_OK) {
          cursor->WriteField(record.data(), 2, "1");
          check(cursor->ReplaceCurrent(record.data()));
        }
        uint32_t count = 0;
        cursor->CountRows(&count);
        cursor->ToStart();
        for (int step = 0; step < 5 && cursor->Step(1) == DS_OK; ++step) cursor->ReadCurrent(record.data());
        // Every fourth round deletes the row the cursor stands on.
        if (i % 4 == 3 && cursor->ReadCurrent(nullptr) == DS_OK && check(cursor->RemoveCurrent()) == DS_OK) {
          ++deleted;
        }
        if (t == 0 && i % 50 == 0) dataset->MergeLog();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  uint32_t count = 0;
  ASSERT_EQ(dataset->GetProperty(PROP_RECORD_COUNT, &count), DS_OK);
  EXPECT_GT(deleted.load(), 0);
  EXPECT_GT(callbackCalls, 0);
  EXPECT_EQ(count, uint32_t(kThreads * kRounds - deleted.load()));
  for (const auto& cursor : cursors) {
    uint32_t rows = 0;
    ASSERT_EQ(cursor->CountRows(&rows), DS_OK);
    EXPECT_EQ(rows, count);
  }
}

}  // namespace
}  // namespace ds
