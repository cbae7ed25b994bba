// Filters, key ranges and key search on a cursor of the phone book.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cursor/cursor_fixture.h"
#include "cursor/windows1251.h"
#include "expr/filter_text.h"
#include "index/dsidx.h"

namespace ds {
namespace {

using testing::Cp1251;
using testing::NewCursor;
using testing::Utf8;

class Filters : public testing::PhoneBookCursor {
 protected:
  // The blob of a filter text (UTF-8), compiled the way the window does.
  std::vector<uint8_t> Blob(const char* text, uint32_t options = foCaseInsensitive) {
    std::vector<uint8_t> blob;
    FilterTextError error;
    EXPECT_TRUE(TranslateFilterText(Cp1251(text), options, dataset->fields(), &blob, &error)) << error.message;
    return blob;
  }
  uint32_t Attach(DSCursor* cursor, const char* text, DSResult expected = DS_OK) {
    const std::vector<uint8_t> blob = Blob(text);
    uint32_t id = 0;
    EXPECT_EQ(cursor->AttachExprFilter(blob.data(), uint32_t(blob.size()), &id), expected) << text;
    return id;
  }
  uint32_t Count(DSCursor* cursor) {
    uint32_t count = 0;
    EXPECT_EQ(cursor->CountRows(&count), DS_OK);
    return count;
  }
  // Names in the cursor's order, as UTF-8.
  std::vector<std::string> Names(DSCursor* cursor) {
    std::vector<std::string> names;
    for (const std::string& name : Walk(cursor)) names.push_back(Utf8(name));
    return names;
  }
  void StepTo(DSCursor* cursor, const char* name) {
    cursor->ToStart();
    while (cursor->Step(1) == DS_OK) {
      if (Utf8(Current(cursor)) == name) return;
    }
    FAIL() << "no row " << name;
  }
  // A key buffer holding `name` in NAME (and nothing else).
  std::vector<uint8_t> NameKey(const char* name) {
    std::vector<uint8_t> key(dataset->recordSize(), 0);
    Ref<DSCursor> helper = NewCursor(dataset.get());
    helper->BlankRecord(key.data());
    const std::string text = Cp1251(name);
    helper->WriteField(key.data(), 1, text.c_str());
    return key;
  }
  void DefineNameIndex(bool ignoreCase = false) {
    IndexDescriptor index = testing::NameIndex();
    index.CaseInsensitive[0] = ignoreCase ? 1 : 0;
    ASSERT_EQ(dataset->DefineIndex(&index), DS_OK);
  }
};

int32_t AcceptAll(void*, const uint8_t*) { return -1; }

// The search of the window: an, with case ignored, keeps Anna and Ivan.
TEST_F(Filters, SearchKeepsThePassingRowsAndTheCurrentOneWhenItPasses) {
  AddRows({{"Anna", "1"}, {"Ivan", "2"}, {"Boris", "3"}});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  uint32_t callbackId = 0;
  ASSERT_EQ(cursor->AttachCallbackFilter(nullptr, &AcceptAll, &callbackId), DS_OK);
  EXPECT_EQ(Count(cursor.get()), 3u);

  StepTo(cursor.get(), "Ivan");
  const uint32_t searchId = Attach(cursor.get(), "name like '%AN%'");
  EXPECT_NE(searchId, callbackId);
  EXPECT_EQ(Count(cursor.get()), 2u);
  EXPECT_EQ(Current(cursor.get()), "Ivan");
  EXPECT_EQ(Names(cursor.get()), (std::vector<std::string>{"Anna", "Ivan"}));

  // A filter that rejects the current row leaves the cursor at the start.
  StepTo(cursor.get(), "Anna");
  ASSERT_EQ(cursor->DetachFilter(searchId), DS_OK);
  const uint32_t other = Attach(cursor.get(), "name like '%iv%'");
  EXPECT_EQ(cursor->ReadCurrent(nullptr), ERR_AT_BEGINNING);
  EXPECT_EQ(cursor->Step(1), DS_OK);
  EXPECT_EQ(Current(cursor.get()), "Ivan");

  // Clearing the box drops both filters: every row again, in the order chosen.
  ASSERT_EQ(cursor->DetachFilter(other), DS_OK);
  ASSERT_EQ(cursor->DetachFilter(callbackId), DS_OK);
  EXPECT_EQ(Names(cursor.get()), (std::vector<std::string>{"Anna", "Ivan", "Boris"}));
}

TEST_F(Filters, CyrillicMatchesWhateverItsCase) {
  AddRows({{"Иванов", "1"}, {"ИВАНОВА", "2"}, {"Петров", "3"}, {"иваненко", "4"}});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  Attach(cursor.get(), "name like '%иван%'");
  EXPECT_EQ(Names(cursor.get()), (std::vector<std::string>{"Иванов", "ИВАНОВА", "иваненко"}));
}

// The dataset keeps a cursor's filtered order current whatever cursor changes
// a row: an added row that fails stays hidden until the filter goes.
TEST_F(Filters, ChangesByAnyCursorKeepTheFilteredOrderCurrent) {
  AddRows({{"Anna", "1"}, {"Boris", "2"}});
  Ref<DSCursor> filtered = NewCursor(dataset.get());
  const uint32_t id = Attach(filtered.get(), "name like '%an%'");
  ASSERT_EQ(Count(filtered.get()), 1u);

  // Added through the filtered cursor itself: stored, but not shown.
  std::vector<uint8_t> record(dataset->recordSize());
  ASSERT_EQ(filtered->BlankRecord(record.data()), DS_OK);
  ASSERT_EQ(filtered->WriteField(record.data(), 1, "Zoe"), DS_OK);
  ASSERT_EQ(filtered->AddRecord(record.data()), DS_OK);
  EXPECT_EQ(filtered->ReadCurrent(nullptr), ERR_NO_CURRENT_RECORD);
  EXPECT_EQ(Count(filtered.get()), 1u);

  // Another cursor renames Boris to Ivan (he now passes) and Anna to Olga.
  Ref<DSCursor> editor = NewCursor(dataset.get());
  StepTo(editor.get(), "Boris");
  ASSERT_EQ(editor->ReadCurrent(record.data()), DS_OK);
  ASSERT_EQ(editor->WriteField(record.data(), 1, "Ivan"), DS_OK);
  ASSERT_EQ(editor->ReplaceCurrent(record.data()), DS_OK);
  StepTo(editor.get(), "Anna");
  ASSERT_EQ(editor->ReadCurrent(record.data()), DS_OK);
  ASSERT_EQ(editor->WriteField(record.data(), 1, "Olga"), DS_OK);
  ASSERT_EQ(editor->ReplaceCurrent(record.data()), DS_OK);
  EXPECT_EQ(Names(filtered.get()), (std::vector<std::string>{"Ivan"}));

  // Merged, with logging off (changes in place), and deleted: still current.
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  ASSERT_EQ(dataset->SetProperty(PROP_LOG_CHANGES, 0), DS_OK);
  StepTo(editor.get(), "Olga");
  ASSERT_EQ(editor->ReadCurrent(record.data()), DS_OK);
  ASSERT_EQ(editor->WriteField(record.data(), 1, "Oksana"), DS_OK);
  ASSERT_EQ(editor->ReplaceCurrent(record.data()), DS_OK);
  EXPECT_EQ(Names(filtered.get()), (std::vector<std::string>{"Ivan", "Oksana"}));
  StepTo(editor.get(), "Ivan");
  ASSERT_EQ(editor->RemoveCurrent(), DS_OK);
  EXPECT_EQ(Names(filtered.get()), (std::vector<std::string>{"Oksana"}));

  // The last filter detached: the order holds every row, in the sequence of
  // the default order it filtered (edited rows keep their places).
  ASSERT_EQ(filtered->DetachFilter(id), DS_OK);
  EXPECT_EQ(Names(filtered.get()), (std::vector<std::string>{"Oksana", "Zoe"}));
  Ref<DSCursor> plain = NewCursor(dataset.get());
  EXPECT_EQ(Names(plain.get()), Names(filtered.get()));
}

// A detached filter's order is rebuilt by the next operation that reads it,
// whatever changed in between.
TEST_F(Filters, ADetachedFilterCountsAtTheNextOperation) {
  AddRows({{"Anna", "1"}, {"Boris", "2"}, {"Ivan", "3"}});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  const uint32_t byName = Attach(cursor.get(), "name like '%an%'");
  const uint32_t byPhone = Attach(cursor.get(), "phone <> '3'");
  StepTo(cursor.get(), "Anna");
  ASSERT_EQ(cursor->DetachFilter(byPhone), DS_OK);
  AddRows({{"Oksana", "3"}});  // passes only now that the phone filter is gone
  EXPECT_EQ(Current(cursor.get()), "Anna");
  EXPECT_EQ(Names(cursor.get()), (std::vector<std::string>{"Anna", "Ivan", "Oksana"}));

  ASSERT_EQ(cursor->DetachFilter(byName), DS_OK);
  Attach(cursor.get(), "name like '%o%'");  // one rebuild serves both
  EXPECT_EQ(Names(cursor.get()), (std::vector<std::string>{"Boris", "Oksana"}));
}

TEST_F(Filters, RefusalsLeaveTheCursorAsItWas) {
  AddRows({{"Anna", "1"}, {"Boris", "2"}});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  StepTo(cursor.get(), "Boris");

  EXPECT_EQ(cursor->DetachFilter(7), ERR_NOT_APPLICABLE);  // not filtered
  Attach(cursor.get(), "nosuchfield like '%a%'", ERR_TYPE_MISMATCH);
  EXPECT_EQ(cursor->AttachExprFilter(nullptr, 0, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(cursor->AttachCallbackFilter(nullptr, nullptr, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(cursor->index(), dataset->defaultOrder());
  EXPECT_EQ(Current(cursor.get()), "Boris");

  const uint32_t id = Attach(cursor.get(), "phone = '2'");
  EXPECT_EQ(cursor->DetachFilter(id + 1), ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(Names(cursor.get()), (std::vector<std::string>{"Boris"}));
  ASSERT_EQ(cursor->DetachFilter(id), DS_OK);
  EXPECT_EQ(cursor->DetachFilter(id), ERR_NOT_APPLICABLE);  // the list is gone
}

TEST_F(Filters, FindNextMatchStepsToTheNextPassingRow) {
  AddRows({{"Anna", "1"}, {"Boris", "2"}, {"Ivan", "1"}});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  const std::vector<uint8_t> blob = Blob("phone = '1'");
  ASSERT_EQ(cursor->FindNextMatch(blob.data(), uint32_t(blob.size())), DS_OK);
  EXPECT_EQ(Current(cursor.get()), "Anna");
  ASSERT_EQ(cursor->FindNextMatch(nullptr, 0), DS_OK);  // the same condition again
  EXPECT_EQ(Current(cursor.get()), "Ivan");
  EXPECT_EQ(cursor->FindNextMatch(nullptr, 0), ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(cursor->ReadCurrent(nullptr), ERR_AT_END);
  const std::vector<uint8_t> bad = Blob("nosuchfield = 1");
  EXPECT_EQ(cursor->FindNextMatch(bad.data(), uint32_t(bad.size())), ERR_TYPE_MISMATCH);
}

// A filtered order follows SelectIndex and OrderByFields and stays filtered;
// the current row stays current.
TEST_F(Filters, ChangingTheOrderKeepsTheSearch) {
  AddRows({{"Ivan", "3"}, {"Boris", "1"}, {"Anna", "2"}, {"Oksana", "4"}});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  Attach(cursor.get(), "name like '%an%'");
  StepTo(cursor.get(), "Anna");

  EXPECT_EQ(cursor->SelectIndex("NameInd"), ERR_NO_SUCH_INDEX);
  DefineNameIndex();
  ASSERT_EQ(cursor->SelectIndex("NameInd"), DS_OK);
  EXPECT_EQ(Current(cursor.get()), "Anna");
  EXPECT_EQ(Names(cursor.get()), (std::vector<std::string>{"Anna", "Ivan", "Oksana"}));
  const int32_t version = cursor->index()->version();
  ASSERT_EQ(cursor->SelectIndex("NameInd"), DS_OK);  // the second click changes nothing
  EXPECT_EQ(cursor->index()->version(), version);

  const uint32_t phone = 2;
  const uint32_t descending = 1;
  ASSERT_EQ(cursor->OrderByFields(1, &phone, &descending, nullptr), DS_OK);
  EXPECT_EQ(cursor->index()->kind(), uint32_t(INDEX_FILTERED));
  EXPECT_EQ(Names(cursor.get()), (std::vector<std::string>{"Oksana", "Ivan", "Anna"}));
}

TEST_F(Filters, OrderByFieldsMakesAnOrderOfTheCursorsOwn) {
  AddRows({{"Ivan", "3"}, {"Boris", "1"}, {"Anna", "2"}});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  StepTo(cursor.get(), "Boris");
  const uint32_t bad[] = {0, 3};
  EXPECT_EQ(cursor->OrderByFields(0, bad, nullptr, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(cursor->OrderByFields(1, &bad[1], nullptr, nullptr), ERR_INVALID_PARAMETER);

  const uint32_t phone = 2;
  ASSERT_EQ(cursor->OrderByFields(1, &phone, nullptr, nullptr), DS_OK);
  EXPECT_TRUE(cursor->index()->isPrivate());
  EXPECT_STREQ(cursor->index()->name(), "PHONE");
  EXPECT_EQ(Current(cursor.get()), "Boris");
  EXPECT_EQ(Names(cursor.get()), (std::vector<std::string>{"Boris", "Anna", "Ivan"}));
  IndexDescriptor current{};
  ASSERT_EQ(cursor->DescribeIndexes(true, &current), DS_OK);
  EXPECT_EQ(current.KeyFieldCount, 1u);
  EXPECT_EQ(current.KeyFields[0], 2u);
  DatasetInfo info{};
  ASSERT_EQ(dataset->GetDatasetInfo(&info), DS_OK);
  const uint32_t listed = info.IndexCount;  // DatasetInfo is packed
  EXPECT_EQ(listed, 2u);                    // the default order and the change index: private orders are not listed
}

// Key ranges on NameInd (case ignored): B to D, inclusive and exclusive, and
// point ranges.
TEST_F(Filters, KeyRangesHoldTheKeysBetweenTheirEnds) {
  AddRows({{"Anna", "1"},
           {"B", "2"},
           {"Boris", "3"},
           {"Clara", "4"},
           {"d", "5"},
           {"D", "6"},
           {"Dmitry", "7"},
           {"Eva", "8"}});
  DefineNameIndex(true);
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  EXPECT_EQ(cursor->LimitRange(0, nullptr, true, nullptr, true), ERR_NOT_INDEXED);
  ASSERT_EQ(cursor->SelectIndex("NameInd"), DS_OK);
  EXPECT_EQ(cursor->LimitRange(2, nullptr, true, nullptr, true), ERR_OUT_OF_RANGE);

  struct Case {
    const char* start;
    bool startInclusive;
    const char* end;
    bool endInclusive;
    std::vector<std::string> names;
  } cases[] = {
      {"B", true, "D", true, {"B", "Boris", "Clara", "d", "D"}},
      {"B", true, "D", false, {"B", "Boris", "Clara"}},
      {"B", false, "D", true, {"Boris", "Clara", "d", "D"}},
      {"Bz", true, "Dm", true, {"Clara", "d", "D"}},
      {"d", true, "d", true, {"d", "D"}},
      {"d", false, "d", false, {}},
      {"Boris", true, nullptr, true, {"Boris", "Clara", "d", "D", "Dmitry", "Eva"}},
      {nullptr, true, "B", true, {"Anna", "B"}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> start = NameKey(c.start ? c.start : "");
    const std::vector<uint8_t> end = NameKey(c.end ? c.end : "");
    ASSERT_EQ(cursor->LimitRange(1, c.start ? start.data() : nullptr, c.startInclusive, c.end ? end.data() : nullptr,
                                 c.endInclusive),
              DS_OK);
    EXPECT_EQ(Names(cursor.get()), c.names) << (c.start ? c.start : "-") << " " << (c.end ? c.end : "-");
    EXPECT_EQ(Count(cursor.get()), c.names.size());
  }
  ASSERT_EQ(cursor->ClearRange(), DS_OK);
  EXPECT_EQ(Count(cursor.get()), 8u);
}

TEST_F(Filters, SeekKeyPlacesTheCursorBesideTheKey) {
  AddRows({{"Anna", "1"}, {"Boris", "2"}, {"Ivan", "3"}, {"Ivanov", "4"}, {"Oksana", "5"}});
  DefineNameIndex();
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  const std::vector<uint8_t> ivan = NameKey("Ivan");
  EXPECT_EQ(cursor->SeekKey(0, 1, 0, ivan.data()), ERR_NOT_INDEXED);
  ASSERT_EQ(cursor->SelectIndex("NameInd"), DS_OK);
  EXPECT_EQ(cursor->SeekKey(0, 2, 0, ivan.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(cursor->SeekKey(0, 1, 3, ivan.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(cursor->SeekKey(0, UINT32_MAX, 3, ivan.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(cursor->SeekKey(3, 1, 0, ivan.data()), ERR_INVALID_PARAMETER);

  struct Case {
    uint32_t mode;
    const char* key;
    uint32_t partial;
    DSResult result;
    const char* next;  // the row one forward step reaches
  } cases[] = {
      {0, "Ivan", 0, DS_OK, "Ivan"},
      {1, "Ivan", 0, DS_OK, "Ivanov"},
      {2, "Ivan", 0, DS_OK, "Ivan"},
      {0, "Dora", 0, ERR_RECORD_NOT_FOUND, "Oksana"},  // the cursor did not move
      {2, "Dora", 0, DS_OK, "Ivan"},
      {1, "Dora", 0, DS_OK, "Ivan"},
      {0, "Iv", 2, DS_OK, "Ivan"},
      {1, "Iv", 2, DS_OK, "Oksana"},
      {0, "iv", 2, ERR_RECORD_NOT_FOUND, "Oksana"},  // case counts in NameInd
      {0, "Anna", 0, DS_OK, "Anna"},                 // found first: the cursor is at the start
      {2, "Zz", 0, DS_OK, nullptr},                  // beyond every key: at the end
  };
  for (const Case& c : cases) {
    StepTo(cursor.get(), "Ivanov");  // where a failed seek leaves the cursor
    const std::vector<uint8_t> key = NameKey(c.key);
    EXPECT_EQ(cursor->SeekKey(c.mode, 1 - (c.partial ? 1 : 0), c.partial, key.data()), c.result) << c.key;
    const DSResult step = cursor->Step(1);
    if (c.next == nullptr) {
      EXPECT_EQ(step, ERR_AT_END) << c.key;
    } else {
      EXPECT_EQ(Utf8(Current(cursor.get())), c.next) << c.mode << " " << c.key;
    }
  }

  std::vector<uint8_t> record(dataset->recordSize());
  const std::vector<uint8_t> oksana = NameKey("Oksana");
  ASSERT_EQ(cursor->FindByKey(0, 0, oksana.data(), record.data()), DS_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(record.data() + dataset->fields()[1].FieldOffset), "5");
  std::vector<uint8_t> packed(dataset->fields()[0].FieldLength, 0xFF);
  ASSERT_EQ(cursor->CopyKeyFields(record.data(), packed.data()), DS_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(packed.data()), "Oksana");
  EXPECT_EQ(cursor->CopyKeyFields(record.data(), nullptr), DS_OK);
}

}  // namespace
}  // namespace ds
