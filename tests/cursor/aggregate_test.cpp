// Maintained aggregates and grouping levels read through a cursor of the
// phone book: values kept up to date as rows come and go, groups of equal
// names, moving by groups, and what filtered orders do with aggregates.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cursor/cursor_fixture.h"
#include "expr/filter_text.h"
#include "index/aggregate_manager.h"
#include "index/dsidx.h"

namespace ds {
namespace {

using testing::NewCursor;
using testing::PeopleWithCalls;

// Has to match the PHONE column of the fixture: Text() sizes its buffer from it, and the
// description of min(PHONE) is expected to report it as the field length.
constexpr uint32_t kPhoneLength = 21;  // PHONE: 20 characters and the NUL

// Filter text is translated to a blob, attached at a level of the cursor's current order, and the
// id that comes back is read from the cursor's position with Int or Text. An id carries the level
// in its high 16 bits and a slot below them, so 0x10000 is level 1 with slot 0, the level alone.
// Level 0 covers the whole order, level 1 the rows that share the first key field.
class Aggregates : public testing::PhoneBookCursor {
 protected:
  // Names in the text are looked up among this dataset's fields. A failed translation is only
  // recorded, since ASSERT cannot be used in a function that returns a value, so the test goes on
  // with whatever the blob holds.
  std::vector<uint8_t> Blob(const char* text) {
    std::vector<uint8_t> blob;
    FilterTextError error;
    EXPECT_TRUE(TranslateFilterText(text, 0, dataset->fields(), &blob, &error)) << text << ": " << error.message;
    return blob;
  }
  // A null text gives an empty blob, passed as size 0 and a null pointer, which attaches the level
  // with no expression. The id is preset to all ones, so a call that fails without writing it does
  // not hand back a plausible id.
  uint32_t Attach(DSCursor* cursor, uint32_t level, const char* text, DSResult expected = DS_OK) {
    const std::vector<uint8_t> blob = text != nullptr ? Blob(text) : std::vector<uint8_t>{};
    uint32_t id = 0xFFFFFFFF;
    EXPECT_EQ(cursor->AttachAggregate(level, uint32_t(blob.size()), blob.empty() ? nullptr : blob.data(), &id),
              expected)
        << (text ? text : "level alone") << " at level " << level;
    return id;
  }
  // Defines the index on the dataset, then selects it for this cursor only. Other cursors on the
  // same dataset just select NameInd by name. A failing ASSERT here leaves this helper but not the
  // test that called it.
  void UseNameIndex(DSCursor* cursor) {
    IndexDescriptor names = testing::NameIndex();
    ASSERT_EQ(dataset->DefineIndex(&names), DS_OK);
    ASSERT_EQ(cursor->SelectIndex("NameInd"), DS_OK);
  }
  // An int32 value (count, count(*)), or nothing when null.
  std::optional<int32_t> Int(DSCursor* cursor, uint32_t id) {
    int32_t value = 0;
    uint8_t flag = 0xFF;
    EXPECT_EQ(cursor->ReadAggregate(id, &value, &flag), DS_OK) << "id " << id;
    if (flag != NF_VALUE) return std::nullopt;
    return value;
  }
  // A string value (min, max of PHONE), or "<null>".
  std::string Text(DSCursor* cursor, uint32_t id) {
    // Zero-filled and one byte longer than the field, so the text is terminated even if all 21
    // bytes are written.
    char value[kPhoneLength + 1] = {};
    uint8_t flag = 0xFF;
    EXPECT_EQ(cursor->ReadAggregate(id, value, &flag), DS_OK) << "id " << id;
    return flag != NF_VALUE ? "<null>" : std::string(value);
  }
  // The counter belongs to the order the cursor is on now and keeps adding up, so tests compare it
  // with an earlier reading. Something must have been attached first: an order without aggregates
  // has no manager to ask.
  uint32_t Recomputations(DSCursor* cursor) { return cursor->index()->aggregates()->recomputations(); }
  // Puts the cursor on the row with this name and phone.
  void StepTo(DSCursor* cursor, const char* name, const char* phone) {
    // Rows are found by content because rows with equal names have no position the tests rely on.
    // The scan is linear and leaves the cursor on the first match.
    std::vector<uint8_t> record(dataset->recordSize());
    cursor->ToStart();
    while (cursor->Step(1) == DS_OK) {
      ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);
      const char* at = reinterpret_cast<const char*>(record.data());
      // The name is read from the very start of the record, the phone through its descriptor. The
      // descriptor array counts from 0, so PHONE is [1] here but field 2 in WriteField.
      const char* phoneAt = reinterpret_cast<const char*>(record.data() + dataset->fields()[1].FieldOffset);
      if (std::strcmp(at, name) == 0 && std::strcmp(phoneAt, phone) == 0) return;
    }
    FAIL() << "no row " << name << " " << phone;
  }
};

// The recomputation counter is the real subject: it reads 1 after the first value and must still
// read 1 after a removal and an insert, which shows that the count went 5, 4, 5 by adjustment and
// not by walking the rows again.
TEST_F(Aggregates, CountOfTheWholeOrderFollowsDeletionsAndInsertsWithoutRecomputing) {
  AddRows({{"Anna", "1"}, {"Boris", "2"}, {"Vera", "3"}, {"Gleb", "4"}, {"Dina", "5"}});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  const uint32_t count = Attach(cursor.get(), 0, "count(*)");
  EXPECT_EQ(Int(cursor.get(), count), 5);
  EXPECT_EQ(Recomputations(cursor.get()), 1u);

  ASSERT_EQ(cursor->ToOrdinal(2), DS_OK);
  ASSERT_EQ(cursor->RemoveCurrent(), DS_OK);
  EXPECT_EQ(Int(cursor.get(), count), 4);
  AddRows({{"Egor", "6"}});
  EXPECT_EQ(Int(cursor.get(), count), 5);
  EXPECT_EQ(Recomputations(cursor.get()), 1u);

  // Every row gone: the counts read 0 (something was accumulated once),
  // not null as for an order that never held a row.
  const uint32_t plusOne = Attach(cursor.get(), 0, "count(*) + 1");
  const uint32_t phones = Attach(cursor.get(), 0, "count(PHONE)");
  EXPECT_EQ(Int(cursor.get(), plusOne), 6);
  EXPECT_EQ(Int(cursor.get(), phones), 5);
  // Each removal is followed by a step forward, so the loop relies on the cursor not passing over
  // the row after the removed one. The zero counts below confirm that none was left.
  cursor->ToStart();
  while (cursor->Step(1) == DS_OK) ASSERT_EQ(cursor->RemoveCurrent(), DS_OK);
  EXPECT_EQ(Int(cursor.get(), count), 0);
  EXPECT_EQ(Int(cursor.get(), phones), 0);
  // The emptied count is 0 and not null, so the expression around it still has a value: 0 + 1.
  EXPECT_EQ(Int(cursor.get(), plusOne), 1);
}

// A count can be adjusted when a row leaves, but a minimum or maximum cannot: once the extreme
// value goes, the next one has to be looked for among the remaining rows. Removing 100 from {300,
// 100, 200} forces that search and gives 200. Removing 200 touches neither end, so nothing is
// recomputed.
TEST_F(Aggregates, RemovingAGroupsMinimumRecomputesItFromTheRowsLeft) {
  struct Case {
    const char* what;
    const char* removedPhone;  // of a row named Anna
    const char* min;
    const char* max;
    // Counted per group and not per aggregate: both min and max are read after the removal, yet
    // the expected number is 1.
    uint32_t recomputed;  // groups recomputed by the reads after the removal
  } cases[] = {
      {"the minimum leaves", "100", "200", "300", 1},
      {"the maximum leaves", "300", "100", "200", 1},
      {"a middle value leaves", "200", "100", "300", 0},
  };
  for (const Case& c : cases) {
    // Every case needs an empty book without the index, because UseNameIndex defines NameInd again
    // and the ordinals below assume exactly these four rows.
    Renew();
    AddRows({{"Anna", "300"}, {"Anna", "100"}, {"Anna", "200"}, {"Boris", "050"}});
    Ref<DSCursor> cursor = NewCursor(dataset.get());
    UseNameIndex(cursor.get());
    const uint32_t min = Attach(cursor.get(), 1, "min(PHONE)");
    const uint32_t max = Attach(cursor.get(), 1, "max(PHONE)");
    ASSERT_EQ(cursor->ToOrdinal(1), DS_OK);
    EXPECT_EQ(Text(cursor.get(), min), "100") << c.what;
    EXPECT_EQ(Text(cursor.get(), max), "300") << c.what;
    // Taken after both values have been read once, so the first computation of Anna's group is not
    // counted in the difference.
    const uint32_t before = Recomputations(cursor.get());

    StepTo(cursor.get(), "Anna", c.removedPhone);
    ASSERT_EQ(cursor->RemoveCurrent(), DS_OK) << c.what;
    // Group values are read from the row the cursor stands on, so it has to be put back on an Anna
    // after the removal. Two Annas are left, which makes Boris the third row.
    ASSERT_EQ(cursor->ToOrdinal(1), DS_OK);
    EXPECT_EQ(Text(cursor.get(), min), c.min) << c.what;
    EXPECT_EQ(Text(cursor.get(), max), c.max) << c.what;
    EXPECT_EQ(Recomputations(cursor.get()) - before, c.recomputed) << c.what;
    // Boris's group was never touched.
    ASSERT_EQ(cursor->ToOrdinal(3), DS_OK);
    EXPECT_EQ(Text(cursor.get(), min), "050") << c.what;
  }
}

TEST_F(Aggregates, GroupsOfEqualNamesGiveEdgeBitsAndAreSkippedWhole) {
  AddRows({{"Anna", "1"}, {"Anna", "2"}, {"Boris", "3"}, {"Vera", "4"}, {"Vera", "5"}, {"Vera", "6"}});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  UseNameIndex(cursor.get());
  const uint32_t level = Attach(cursor.get(), 1, nullptr);
  EXPECT_EQ(level, 0x10000u);
  const uint32_t count = Attach(cursor.get(), 1, "count(*)");

  // Edge bits are 1 for the first row of a group and 2 for the last. Boris, alone, has both and
  // gives 3, and the middle Vera has neither and gives 0. The count is the same from each row of a
  // group.
  struct Row {
    uint32_t edges;
    int32_t count;
  } rows[] = {{1, 2}, {2, 2}, {3, 1}, {1, 3}, {0, 3}, {2, 3}};
  for (uint32_t p = 1; p <= std::size(rows); ++p) {
    ASSERT_EQ(cursor->ToOrdinal(p), DS_OK);
    // Preset to a value no row expects, so the 0 of the middle Vera has to be written by the call.
    uint32_t edges = 0xFF;
    EXPECT_EQ(cursor->GroupEdgeState(1, &edges), DS_OK);
    EXPECT_EQ(edges, rows[p - 1].edges) << "row " << p;
    EXPECT_EQ(Int(cursor.get(), count), rows[p - 1].count) << "row " << p;
  }

  // From before the start: the first row, then the first row of each group.
  cursor->ToStart();
  std::vector<uint32_t> starts;
  DSResult result;
  // The result is kept outside the loop because the code that ends it matters: after the last
  // group the skip reports the end and leaves the cursor there, from where one step back lands on
  // the last Vera.
  while ((result = cursor->SkipGroup(1)) == DS_OK) {
    uint32_t ordinal = 0;
    ASSERT_EQ(cursor->GetOrdinal(&ordinal), DS_OK);
    starts.push_back(ordinal);
  }
  EXPECT_EQ(starts, (std::vector<uint32_t>{1, 3, 4}));
  EXPECT_EQ(result, ERR_AT_END);
  // The null buffer asks only for the cursor's state. No record is wanted.
  EXPECT_EQ(cursor->ReadCurrent(nullptr), ERR_AT_END);
  EXPECT_EQ(cursor->SkipGroup(1), ERR_AT_END);
  ASSERT_EQ(cursor->Step(-1), DS_OK);
  EXPECT_EQ(Current(cursor.get()), "Vera");

  // Between rows (after a key search) the cursor keeps its state: the skip
  // moves its position to the next group's first row, which the next step
  // then passes, as from any place between rows.
  std::vector<uint8_t> key(dataset->recordSize());
  ASSERT_EQ(cursor->BlankRecord(key.data()), DS_OK);
  ASSERT_EQ(cursor->WriteField(key.data(), 1, "Anna"), DS_OK);
  ASSERT_EQ(cursor->SeekKey(1, 1, 0, key.data()), DS_OK);  // just after the last Anna
  EXPECT_EQ(cursor->ReadCurrent(nullptr), ERR_NO_CURRENT_RECORD);
  ASSERT_EQ(cursor->SkipGroup(1), DS_OK);
  EXPECT_EQ(cursor->ReadCurrent(nullptr), ERR_NO_CURRENT_RECORD);
}

// A changed name moves a row from one group to another, so two groups change at once: the old one
// loses a row, or vanishes, and the new one gains it.
TEST_F(Aggregates, AGroupFollowsItsRowsAsNamesChange) {
  AddRows({{"Anna", "1"}, {"Boris", "2"}, {"Vera", "3"}});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  UseNameIndex(cursor.get());
  const uint32_t count = Attach(cursor.get(), 1, "count(*)");
  uint32_t edges = 0;
  ASSERT_EQ(cursor->ToOrdinal(2), DS_OK);
  EXPECT_EQ(cursor->GroupEdgeState(1, &edges), DS_OK);
  EXPECT_EQ(edges, kFirstOfGroup | kLastOfGroup);  // alone in its group

  // Vera becomes a second Boris: one group of two, then Vera's is gone.
  ASSERT_EQ(cursor->ToOrdinal(3), DS_OK);
  // ReplaceCurrent takes a whole record, so the current one is read first and only the name is
  // overwritten. The phone goes back as it was.
  std::vector<uint8_t> record(dataset->recordSize());
  ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);
  ASSERT_EQ(cursor->WriteField(record.data(), 1, "Boris"), DS_OK);
  ASSERT_EQ(cursor->ReplaceCurrent(record.data()), DS_OK);
  // The order is now Anna, Boris, Boris. Row 2 was first and last of its group before the edit and
  // is now only the first.
  ASSERT_EQ(cursor->ToOrdinal(2), DS_OK);
  EXPECT_EQ(Int(cursor.get(), count), 2);
  EXPECT_EQ(cursor->GroupEdgeState(1, &edges), DS_OK);
  EXPECT_EQ(edges, kFirstOfGroup);
  ASSERT_EQ(cursor->ToOrdinal(1), DS_OK);
  EXPECT_EQ(Int(cursor.get(), count), 1);
}

TEST_F(Aggregates, WrongLevelsIdsAndExpressionsGiveCodes) {
  AddRows({{"Anna", "1"}, {"Boris", "2"}});
  Ref<DSCursor> plain = NewCursor(dataset.get());  // on the default order
  uint32_t id = 0;
  uint32_t bits = 0;
  uint8_t flag = 0;
  FieldDescriptor field{};
  // Before anything is attached the order has no manager; off a row the
  // cursor's state comes first.
  EXPECT_EQ(plain->ReadAggregate(0x10001, &id, &flag), ERR_AT_BEGINNING);
  ASSERT_EQ(plain->ToOrdinal(1), DS_OK);
  // The level in the id decides the code here: 0x10001 names level 1 and finds no aggregate, while
  // the plain 1 below names level 0 and is an invalid parameter.
  EXPECT_EQ(plain->ReadAggregate(0x10001, &id, &flag), ERR_NO_AGGREGATE);
  EXPECT_EQ(plain->ReadAggregate(1, &id, &flag), ERR_INVALID_PARAMETER);
  EXPECT_EQ(plain->DescribeAggregate(1, &field), ERR_INVALID_PARAMETER);
  EXPECT_EQ(plain->DetachAggregate(1), ERR_INVALID_PARAMETER);
  EXPECT_EQ(plain->SkipGroup(1), ERR_INVALID_PARAMETER);
  EXPECT_EQ(plain->GroupEdgeState(1, &bits), ERR_INVALID_PARAMETER);

  Ref<DSCursor> cursor = NewCursor(dataset.get());
  UseNameIndex(cursor.get());
  const uint32_t count = Attach(cursor.get(), 0, "count(*)");
  ASSERT_EQ(cursor->ToOrdinal(1), DS_OK);
  // The calls run while the table is being filled, from top to bottom, and the loop below only
  // compares their results. Order therefore matters: the reads need the cursor on row 1, so the
  // skip, which ends with ERR_AT_END, stands last.
  struct Case {
    const char* what;
    DSResult got;
    DSResult expected;
  } cases[] = {
      {"a level beyond the key", cursor->AttachAggregate(2, 0, nullptr, &id), ERR_OUT_OF_RANGE},
      {"no out id", cursor->AttachAggregate(0, 0, nullptr, nullptr), ERR_INVALID_PARAMETER},
      {"level 0 alone", cursor->AttachAggregate(0, 0, nullptr, &id), DS_OK},
      {"a level never attached", cursor->GroupEdgeState(1, &bits), ERR_NOT_APPLICABLE},
      {"edges of level 0", cursor->GroupEdgeState(0, &bits), ERR_NOT_APPLICABLE},
      {"reading a level alone", cursor->ReadAggregate(0, &id, &flag), ERR_INVALID_PARAMETER},
      {"reading an empty slot", cursor->ReadAggregate(count + 5, &id, &flag), ERR_INVALID_PARAMETER},
      {"describing an empty slot", cursor->DescribeAggregate(count + 5, &field), ERR_INVALID_PARAMETER},
      {"detaching a level above 16", cursor->DetachAggregate(17u << 16), ERR_INVALID_PARAMETER},
      {"detaching a missing level", cursor->DetachAggregate(0x10001), ERR_INVALID_PARAMETER},
      {"detaching an empty slot", cursor->DetachAggregate(count + 5), ERR_INVALID_PARAMETER},
      {"skipping a level never attached", cursor->SkipGroup(1), ERR_AT_END},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  // Blob expects both texts to translate, so the refusal comes from the attach itself: one
  // expression joins a row's own phone to a group's count, the other puts one aggregate inside
  // another.
  const std::vector<uint8_t> mixed = Blob("PHONE + count(*)");
  EXPECT_EQ(cursor->AttachAggregate(0, uint32_t(mixed.size()), mixed.data(), &id), ERR_TYPE_MISMATCH);
  const std::vector<uint8_t> nested = Blob("min(max(PHONE))");
  EXPECT_EQ(cursor->AttachAggregate(0, uint32_t(nested.size()), nested.data(), &id), ERR_NOT_SUPPORTED);

  // Detached, the slot stays empty and is not used again.
  EXPECT_EQ(cursor->DetachAggregate(count), DS_OK);
  EXPECT_EQ(cursor->ReadAggregate(count, &id, &flag), ERR_INVALID_PARAMETER);
  // Exactly one past the detached id: the refused expressions and the bare level 0 attached in
  // between took no slot either.
  EXPECT_EQ(Attach(cursor.get(), 0, "count(*)"), count + 1);
}

// A count is an int32 whatever it counts, while min takes the type of its field. Length and units
// differ for a string: 21 bytes with the NUL, 20 characters without it.
TEST_F(Aggregates, ResultsAreDescribedByType) {
  AddRows({{"Anna", "1"}});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  struct Case {
    const char* text;
    uint32_t type;
    uint32_t length;
    uint32_t units1;
  } cases[] = {
      {"count(*)", FT_INT32, 4, 0},
      {"count(PHONE)", FT_INT32, 4, 0},
      {"min(PHONE)", FT_STRING, kPhoneLength, 20},
  };
  for (const Case& c : cases) {
    const uint32_t id = Attach(cursor.get(), 0, c.text);
    FieldDescriptor field{};
    ASSERT_EQ(cursor->DescribeAggregate(id, &field), DS_OK) << c.text;
    EXPECT_EQ(field.FieldType, c.type) << c.text;
    EXPECT_EQ(field.FieldLength, c.length) << c.text;
    EXPECT_EQ(field.Units1, c.units1) << c.text;
  }
}

// Attaching a filter moves the cursor from the shared NameInd order to a filtered order of its
// own. Ids obtained before stay valid there but read values of the passing rows only. New
// expressions are accepted at level 0, while new grouping levels and detaching are refused.
TEST_F(Aggregates, AFilteredOrderTakesOverTheAggregatesAndRefusesGroupingLevels) {
  AddRows({{"Anna", "5"}, {"Arkady", "1"}, {"Boris", "2"}, {"Vera", "3"}});
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  UseNameIndex(cursor.get());
  const uint32_t count = Attach(cursor.get(), 0, "count(*)");
  const uint32_t min = Attach(cursor.get(), 0, "min(PHONE)");
  const uint32_t groups = Attach(cursor.get(), 1, "count(*)");
  EXPECT_EQ(Int(cursor.get(), count), 4);

  // Anna with 5 and Arkady with 1 pass, hence the count of 2 and the minimum "1". Row 2 is Arkady,
  // alone in his group.
  const std::vector<uint8_t> startsWithA = Blob("NAME like 'A%'");
  uint32_t filter = 0;
  ASSERT_EQ(cursor->AttachExprFilter(startsWithA.data(), uint32_t(startsWithA.size()), &filter), DS_OK);
  ASSERT_EQ(cursor->index()->kind(), INDEX_FILTERED);
  EXPECT_EQ(Int(cursor.get(), count), 2);
  EXPECT_EQ(Text(cursor.get(), min), "1");
  ASSERT_EQ(cursor->ToOrdinal(2), DS_OK);
  EXPECT_EQ(Int(cursor.get(), groups), 1);  // the level came along
  uint32_t id = 0;
  EXPECT_EQ(cursor->AttachAggregate(1, 0, nullptr, &id), ERR_NOT_APPLICABLE);
  EXPECT_EQ(Attach(cursor.get(), 0, "max(PHONE)") >> kAggregateLevelShift, 0u);
  EXPECT_EQ(cursor->DetachAggregate(count), ERR_NOT_APPLICABLE);

  // A second condition rebuilds the order and its groups; the shared order
  // keeps its own values.
  const std::vector<uint8_t> notFive = Blob("PHONE <> '5'");
  uint32_t second = 0;
  ASSERT_EQ(cursor->AttachExprFilter(notFive.data(), uint32_t(notFive.size()), &second), DS_OK);
  EXPECT_EQ(Int(cursor.get(), count), 1);
  // This cursor attached nothing itself, yet the id works, because aggregates belong to the shared
  // order and not to the cursor that attached them.
  Ref<DSCursor> other = NewCursor(dataset.get());
  ASSERT_EQ(other->SelectIndex("NameInd"), DS_OK);
  EXPECT_EQ(Int(other.get(), count), 4);

  ASSERT_EQ(cursor->DetachFilter(second), DS_OK);
  EXPECT_EQ(Int(cursor.get(), count), 2);
  // Alla passes the remaining filter, so one insert must reach both orders: the filtered count
  // goes from 2 to 3 and the shared one from 4 to 5.
  AddRows({{"Alla", "0"}});
  EXPECT_EQ(Int(cursor.get(), count), 3);
  EXPECT_EQ(Text(cursor.get(), min), "0");
  EXPECT_EQ(Int(other.get(), count), 5);
}

// People with their calls in a nested table: the calls' orders begin with
// the link field, so level 0 of a detail cursor is its master's calls.
TEST(NestedAggregates, ADetailCursorCountsTheCallsOfItsMastersRecord) {
  {
    PeopleWithCalls book({"Anna", "Boris", "Vera"});
    DSBASE* calls = book.calls;
    Ref<DSCursor>& master = book.master;
    Ref<DSCursor>& detail = book.detail;
    uint32_t id = 0;
    // Level 0 is asked for, but the id that comes back names level 1, since on a detail cursor the
    // levels are counted from after the link field.
    ASSERT_EQ(detail->AttachAggregate(0, 0, nullptr, &id), DS_OK);
    EXPECT_EQ(id, 0x10000u);  // the link field's level
    std::vector<uint8_t> blob;
    FilterTextError error;
    // The text is translated against the fields of the nested table, not those of the people.
    ASSERT_TRUE(TranslateFilterText("count(*)", 0, calls->fields(), &blob, &error));
    ASSERT_EQ(detail->AttachAggregate(0, uint32_t(blob.size()), blob.data(), &id), DS_OK);

    // Anna has two calls, so her first is only the first of its group. Boris has one, which is
    // first and last. Vera has none and reads null rather than 0, as does a master standing before
    // its first record.
    struct Case {
      uint32_t person;  // ordinal of the master's record, 0: none
      std::optional<int32_t> calls;
      uint32_t firstEdges;  // of the detail's first row
    } cases[] = {
        {1, 2, kFirstOfGroup}, {2, 1, kFirstOfGroup | kLastOfGroup}, {3, std::nullopt, 0}, {0, std::nullopt, 0}};
    for (const Case& c : cases) {
      if (c.person == 0) {
        ASSERT_EQ(master->ToStart(), DS_OK);
      } else {
        ASSERT_EQ(master->ToOrdinal(c.person), DS_OK);
      }
      int32_t value = -1;
      uint8_t flag = 0xFF;
      // On a row or off one, the detail cursor reads its master's group.
      EXPECT_EQ(detail->ReadAggregate(id, &value, &flag), DS_OK) << "person " << c.person;
      EXPECT_EQ(flag == NF_VALUE ? std::optional<int32_t>(value) : std::nullopt, c.calls) << "person " << c.person;
      // Without calls there is no first row to step to, and the ASSERT on the step would end the
      // test.
      if (!c.calls) continue;
      ASSERT_EQ(detail->ToStart(), DS_OK);
      ASSERT_EQ(detail->Step(1), DS_OK);
      uint32_t edges = 0;
      // Level 0 has edges here because it stands for the link field. On an order without a master
      // the same call gives ERR_NOT_APPLICABLE.
      EXPECT_EQ(detail->GroupEdgeState(0, &edges), DS_OK);
      EXPECT_EQ(edges, c.firstEdges) << "person " << c.person;
    }
  }
}

// A long random run of edits on a phone book ordered and grouped by name:
// after every step each row's group values must equal those counted afresh
// from the rows of the order.
TEST_F(Aggregates, GroupValuesMatchAFullRecountThroughRandomEdits) {
  // Everything is attached while the book is still empty, so all values have to grow from nothing
  // through the edits.
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  UseNameIndex(cursor.get());
  const uint32_t level = Attach(cursor.get(), 1, nullptr);
  const uint32_t count = Attach(cursor.get(), 1, "count(*)");
  const uint32_t min = Attach(cursor.get(), 1, "min(PHONE)");
  const uint32_t max = Attach(cursor.get(), 1, "max(PHONE)");
  const uint32_t total = Attach(cursor.get(), 0, "count(*)");
  ASSERT_EQ(level, 0x10000u);
  // A second cursor filters the same order by phone: its aggregates move to
  // its filtered order, which records enter and leave as phones change.
  Ref<DSCursor> filtered = NewCursor(dataset.get());
  // The index is selected before the attaches, so these aggregates start on the shared order and
  // are carried over when the first filter is set.
  ASSERT_EQ(filtered->SelectIndex("NameInd"), DS_OK);
  const uint32_t passing = Attach(filtered.get(), 0, "count(*)");
  const uint32_t passingMin = Attach(filtered.get(), 0, "min(PHONE)");
  const uint32_t passingMax = Attach(filtered.get(), 0, "max(PHONE)");
  uint32_t filter = 0;
  // The comparison is between strings, but phones and thresholds here all have three digits, so
  // text order and numeric order agree. The filter's id is stored in the outer variable for the
  // later detach.
  auto filterAbove = [&](uint32_t threshold) {
    const std::string text = "PHONE > '" + std::to_string(threshold) + "'";
    const std::vector<uint8_t> blob = Blob(text.c_str());
    ASSERT_EQ(filtered->AttachExprFilter(blob.data(), uint32_t(blob.size()), &filter), DS_OK);
  };
  filterAbove(500);

  const char* names[] = {"Anna", "Boris", "Vera", "Gleb", "Dina", "Egor"};
  // The fixed seed repeats the same run, so a failing step number can be reproduced with the same
  // standard library. Another library may spread the numbers differently.
  std::mt19937 random(20261215);
  // Gives 0 to n - 1. n must not be 0, or n - 1 wraps around.
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); };
  auto phone = [&] { return std::to_string(100 + pick(900)); };
  std::vector<uint8_t> record(dataset->recordSize());
  const FieldDescriptor& phoneField = dataset->fields()[1];

  for (int step = 0; step < 1500; ++step) {
    uint32_t rows = 0;
    ASSERT_EQ(cursor->CountRows(&rows), DS_OK);
    const uint32_t action = pick(100);
    std::string what;
    // Of 100 draws, 35 insert, 30 edit, 20 delete, 10 undo and 5 merge the log. An empty book
    // always gets an insert, because edit and delete pick one of the existing rows.
    if (action < 35 || rows == 0) {
      what = "insert";
      ASSERT_EQ(cursor->BlankRecord(record.data()), DS_OK);
      ASSERT_EQ(cursor->WriteField(record.data(), 1, names[pick(std::size(names))]), DS_OK);
      // About one insert in eight leaves the phone blank, so the groups also hold rows that min
      // and max must pass over while count(*) still counts them.
      if (pick(8) != 0) {
        ASSERT_EQ(cursor->WriteField(record.data(), 2, phone().c_str()), DS_OK);
      }
      ASSERT_EQ(cursor->AddRecord(record.data()), DS_OK);
    } else if (action < 65) {
      what = "edit";
      ASSERT_EQ(cursor->ToOrdinal(1 + pick(rows)), DS_OK);
      ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);
      // Half of the edits may move the row to another group. The rest change only the phone, which
      // can take away or set a group's extreme value and carry the row in or out of the filtered
      // order.
      if (pick(2) == 0) {
        ASSERT_EQ(cursor->WriteField(record.data(), 1, names[pick(std::size(names))]), DS_OK);
      }
      ASSERT_EQ(cursor->WriteField(record.data(), 2, pick(6) == 0 ? nullptr : phone().c_str()), DS_OK);
      ASSERT_EQ(cursor->ReplaceCurrent(record.data()), DS_OK);
    } else if (action < 85) {
      what = "delete";
      ASSERT_EQ(cursor->ToOrdinal(1 + pick(rows)), DS_OK);
      ASSERT_EQ(cursor->RemoveCurrent(), DS_OK);
    } else if (action < 95) {
      what = "undo";
      // An empty undo log is a normal outcome in a random run, so that code is accepted too.
      const DSResult undone = cursor->UndoLatest(pick(2) == 0);
      ASSERT_TRUE(undone == DS_OK || undone == ERR_NOTHING_TO_UNDO) << undone;
    } else {
      what = "merge";
      ASSERT_EQ(dataset->MergeLog(), DS_OK);
    }
    // The old filter is detached first, or both conditions would apply together. The swap comes
    // before the checks, so the rebuilt order is verified in this same step.
    if (step % 100 == 99) {
      what += ", new filter";
      ASSERT_EQ(filtered->DetachFilter(filter), DS_OK);
      filterAbove(100 + pick(900));
    }

    // The rows of the order, and per name the values counted afresh.
    struct Group {
      int32_t count = 0;
      std::optional<std::string> min, max;
    };
    // Keeps the rows in the order they were passed, since the edge checks below compare each name
    // with its neighbours.
    std::vector<std::pair<std::string, std::optional<std::string>>> order;
    std::map<std::string, Group> expected;
    cursor->ToStart();
    while (cursor->Step(1) == DS_OK) {
      ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);
      const std::string name = reinterpret_cast<const char*>(record.data());
      std::optional<std::string> value;
      if (record[phoneField.NullOffset] == NF_VALUE) {
        value = reinterpret_cast<const char*>(record.data() + phoneField.FieldOffset);
      }
      Group& group = expected[name];
      ++group.count;
      if (value && (!group.min || *value < *group.min)) group.min = value;
      if (value && (!group.max || *value > *group.max)) group.max = value;
      order.emplace_back(name, value);
    }
    // An order that never held a row reads null and an emptied one reads 0. Both stand for no rows
    // here.
    EXPECT_EQ(Int(cursor.get(), total).value_or(0), int32_t(order.size())) << "step " << step << " " << what;
    for (uint32_t p = 1; p <= order.size(); ++p) {
      ASSERT_EQ(cursor->ToOrdinal(p), DS_OK);
      const std::string& name = order[p - 1].first;
      const Group& group = expected[name];
      const std::string label = "step " + std::to_string(step) + " " + what + ", row " + std::to_string(p);
      EXPECT_EQ(Int(cursor.get(), count), group.count) << label;
      EXPECT_EQ(Text(cursor.get(), min), group.min.value_or("<null>")) << label;
      EXPECT_EQ(Text(cursor.get(), max), group.max.value_or("<null>")) << label;
      uint32_t edges = 0;
      ASSERT_EQ(cursor->GroupEdgeState(1, &edges), DS_OK) << label;
      // order counts from 0, so row p is order[p - 1], the row before it order[p - 2] and the row
      // after it order[p]. The tests on p come first and keep both ends in bounds: with three
      // rows, p = 3 never looks at order[3].
      const bool first = p == 1 || order[p - 2].first != name;
      const bool last = p == order.size() || order[p].first != name;
      EXPECT_EQ(edges, (first ? kFirstOfGroup : 0) | (last ? kLastOfGroup : 0)) << label;
    }

    // The recount walks the filtered cursor itself, so the aggregates are held against the rows
    // that this order really presents.
    Group inFilter;
    filtered->ToStart();
    while (filtered->Step(1) == DS_OK) {
      ASSERT_EQ(filtered->ReadCurrent(record.data()), DS_OK);
      ++inFilter.count;
      // Rows without a phone are already counted above and must not take part in min and max.
      if (record[phoneField.NullOffset] != NF_VALUE) continue;
      const std::string value = reinterpret_cast<const char*>(record.data() + phoneField.FieldOffset);
      if (!inFilter.min || value < *inFilter.min) inFilter.min = value;
      if (!inFilter.max || value > *inFilter.max) inFilter.max = value;
    }
    const std::string label = "step " + std::to_string(step) + " " + what + ", filtered";
    EXPECT_EQ(Int(filtered.get(), passing).value_or(0), inFilter.count) << label;
    EXPECT_EQ(Text(filtered.get(), passingMin), inFilter.min.value_or("<null>")) << label;
    EXPECT_EQ(Text(filtered.get(), passingMax), inFilter.max.value_or("<null>")) << label;
    // EXPECT does not stop the loop, and one wrong value would tend to repeat in every later step.
    // Breaking here keeps the report to the step where it first showed.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace ds
