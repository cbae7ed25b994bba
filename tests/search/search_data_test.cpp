// The search's corpus and index built on a thread of their own: what a
// build waited for finds is what the rules find in the values, and a build
// stopped or dropped while it runs is stopped safely (the thread sanitizer
// build runs this too).
#include "search/search_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/locale_services.h"
#include "cursor/windows1251.h"

namespace zorkan {
namespace {

using ds::testing::Cp1251;

// Enough entries that a build is still running when it is stopped.
constexpr uint32_t kEntries = 100000;

struct Book {
  Book() {
    const char* const surnames[] = {"Иванов", "Сивцев", "Ёлкин", "Петров", "Ivanov"};
    for (uint32_t i = 0; i < kEntries; ++i) {
      names.push_back(Cp1251(surnames[i % 5]) + std::to_string(i));
      phones.push_back("+7 (916) " + std::to_string(i));
    }
    // Records 1 .. kEntries, every third left out, the rest listed backwards.
    for (uint32_t record = kEntries; record >= 1; --record) {
      if (record % 3 != 0) entries.records.push_back(record);
    }
    entries.valueOf = [this](uint32_t record, SearchField field) -> std::string_view {
      return field == SearchField::Name ? names[record - 1] : phones[record - 1];
    };
  }

  std::vector<std::string> names;
  std::vector<std::string> phones;
  SearchEntries entries;
};

TEST(SearchDataBuild, WaitedForFindsWhatTheRulesFindInEveryEntryListed) {
  const Book book;
  SearchDataBuild build;
  build.Start(ds::kDefaultLcid, book.entries);
  const SearchCorpus& corpus = build.Data().corpus;
  const SearchIndex& index = build.Data().index;
  struct Case {
    SearchField field;
    const char* text;
  } cases[] = {{SearchField::Name, "ив"},
               {SearchField::Name, "елк"},
               {SearchField::Name, "и"},
               {SearchField::Phone, "8916"},
               {SearchField::Phone, "8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SearchQuery query(c.field, Cp1251(c.text), ds::kDefaultLcid);
    SearchQuery plain(c.field, Cp1251(c.text), ds::kDefaultLcid);
    std::vector<uint32_t> candidates;
    const bool indexed = index.Candidates(query, c.field, corpus, SIZE_MAX, &candidates);
    size_t found = 0;
    for (uint32_t record = 1; record <= kEntries; ++record) {
      const bool listed = record % 3 != 0;
      ASSERT_EQ(corpus.Holds(record), listed) << record;
      if (!listed) continue;
      const bool expected = plain.Matches(book.entries.valueOf(record, c.field));
      ASSERT_EQ(corpus.Matches(query, c.field, record), expected) << record;
      ASSERT_TRUE(!expected || !indexed || std::binary_search(candidates.begin(), candidates.end(), record)) << record;
      found += expected;
    }
    EXPECT_GT(found, 0u);
  }
}

TEST(SearchDataBuild, StoppedOrDroppedWhileItRunsItLeavesNothingHalfBuilt) {
  const Book book;
  SearchDataBuild build;
  build.Start(ds::kDefaultLcid, book.entries);
  build.Stop();
  EXPECT_FALSE(build.running());
  EXPECT_FALSE(build.Data().corpus.Holds(1));
  // Started again, twice over: the second start stops the first.
  build.Start(ds::kDefaultLcid, book.entries);
  build.Start(ds::kDefaultLcid, book.entries);
  EXPECT_TRUE(build.Data().corpus.Holds(1));
  EXPECT_EQ(build.Data().corpus.end(), kEntries + 1);
  // Dropped while it runs, before the values it reads go.
  auto dropped = std::make_unique<SearchDataBuild>();
  dropped->Start(ds::kDefaultLcid, book.entries);
  dropped.reset();
}

}  // namespace
}  // namespace zorkan
