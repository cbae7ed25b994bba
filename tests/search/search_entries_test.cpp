// What a typed text finds among the entries of a small book, name and phone
// together: the words of a text in any order, names written in Latin
// letters found from Russian and from other Latin spellings, and a number
// typed in name mode found in phones. Each text's expected names are what
// a plain scan of the book with the rules finds, and the index with the
// corpus (the way a keystroke takes) finds exactly that too.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/locale_services.h"
#include "cursor/windows1251.h"
#include "search/search_corpus.h"
#include "search/search_index.h"
#include "search/search_rules.h"

namespace zorkan {
namespace {

using ds::testing::Cp1251;
using ds::testing::Utf8;

struct Entry {
  std::string name;  // Windows-1251
  std::string phone;
};

class Book {
 public:
  explicit Book(const std::vector<std::pair<const char*, const char*>>& entries) {
    for (const auto& [name, phone] : entries) Add(Cp1251(name), phone);
    index_.Build(corpus_);
  }
  void Add(std::string name, std::string phone) {
    entries_.push_back({std::move(name), std::move(phone)});
    corpus_.Hold(static_cast<uint32_t>(entries_.size()));
  }
  void Build() { index_.Build(corpus_); }

  // The names a plain scan with the rules finds, in the book's order.
  std::vector<std::string> Scan(SearchField field, const std::string& text) const {
    SearchQuery query(field, text, ds::kDefaultLcid);
    std::vector<std::string> names;
    for (const Entry& entry : entries_) {
      if (query.MatchesEntry(entry.name, entry.phone)) names.push_back(Utf8(entry.name));
    }
    return names;
  }

  // The names found the way a keystroke finds them: the index's candidates,
  // those it is not sure of asked of the corpus; or, when the index cannot
  // tell, every entry asked of the corpus. Checks on the way that the index
  // is sure only of entries the scan finds.
  std::vector<std::string> Search(SearchField field, const std::string& text) const {
    SearchQuery query(field, text, ds::kDefaultLcid);
    SearchQuery plain(field, text, ds::kDefaultLcid);
    std::vector<uint32_t> candidates;
    std::vector<uint32_t> unsure;
    if (!index_.Candidates(query, field, corpus_, SIZE_MAX, &candidates, &unsure)) {
      for (uint32_t record = 1; record <= entries_.size(); ++record) candidates.push_back(record);
      unsure = candidates;
    }
    std::vector<std::string> names;
    for (const uint32_t record : candidates) {
      const Entry& entry = entries_[record - 1];
      const bool asked = std::binary_search(unsure.begin(), unsure.end(), record);
      if (!asked) {
        EXPECT_TRUE(plain.MatchesEntry(entry.name, entry.phone)) << "the index is sure of " << Utf8(entry.name);
      }
      if (!asked || corpus_.Matches(query, field, record)) names.push_back(Utf8(entry.name));
    }
    return names;
  }

  const std::vector<Entry>& entries() const { return entries_; }
  const SearchCorpus& corpus() const { return corpus_; }

 private:
  std::vector<Entry> entries_;
  SearchCorpus corpus_{ds::kDefaultLcid, [this](uint32_t record, SearchField field) -> std::string_view {
                         const Entry& entry = entries_.at(record - 1);
                         return field == SearchField::Name ? entry.name : entry.phone;
                       }};
  SearchIndex index_;
};

TEST(SearchEntries, TextsFindTheEntriesPeopleMean) {
  const Book book({{"Ёлкина Дарья", "+7 (916) 123-45-67"},
                   {"Дарьин Пётр", "8 495 111-22-33"},
                   {"Tsoi Viktor", "+7 812 555 01 00"},
                   {"Цой Анна", "555-01-00"},
                   {"Aleksei Mikhailov", "+1 212 555 0199"},
                   {"Alexey Mihailov", "916 1234"},
                   {"Yuliya Tzarkova", ""},
                   {"Отдел 916", "103"},
                   {"Иванов Иван", "+7 916 765-43-21"}});
  const struct Case {
    SearchField field;
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      // Every word, in any order, each by the rules of a one-word text.
      {SearchField::Name, "дарья ёлкина", {"Ёлкина Дарья"}},
      {SearchField::Name, "ЕЛКИНА   дарья", {"Ёлкина Дарья"}},
      {SearchField::Name, "дар ёлк", {"Ёлкина Дарья"}},
      {SearchField::Name, "lfhmz tkrbyf", {"Ёлкина Дарья"}},  // both in the other layout
      {SearchField::Name, "darya elkina", {"Ёлкина Дарья"}},  // both in Latin letters
      {SearchField::Name, "дарья пётр", {}},
      {SearchField::Name, "иван иван", {"Иванов Иван"}},
      {SearchField::Name, "дар", {"Ёлкина Дарья", "Дарьин Пётр"}},
      // The phrase as it stands still finds, whatever its words do alone:
      // "elkina daria" and "ivanov ivan" hold it, and one letter is not
      // spelled; the others hold the short words as they are typed.
      {SearchField::Name, "a d", {"Ёлкина Дарья"}},
      {SearchField::Name, "ov i", {"Aleksei Mikhailov", "Alexey Mihailov", "Yuliya Tzarkova", "Иванов Иван"}},
      // A name written in Latin letters, from Russian and from other Latin
      // spellings; Russian names as before.
      {SearchField::Name, "цой", {"Tsoi Viktor", "Цой Анна"}},
      {SearchField::Name, "tsoy", {"Tsoi Viktor", "Цой Анна"}},
      {SearchField::Name, "tsoi", {"Tsoi Viktor", "Цой Анна"}},
      {SearchField::Name, "tzoy", {"Tsoi Viktor"}},
      {SearchField::Name, "виктор цой", {"Tsoi Viktor"}},
      {SearchField::Name, "алексей", {"Aleksei Mikhailov", "Alexey Mihailov"}},
      {SearchField::Name, "михайлов", {"Aleksei Mikhailov", "Alexey Mihailov"}},
      {SearchField::Name, "mihail", {"Aleksei Mikhailov", "Alexey Mihailov"}},
      {SearchField::Name, "юлия", {"Yuliya Tzarkova"}},
      {SearchField::Name, "царьков", {"Yuliya Tzarkova"}},  // ь left out of the spelling
      {SearchField::Name, "цо", {"Цой Анна"}},              // two letters: nothing spelled
      {SearchField::Name, "ts", {"Tsoi Viktor"}},
      // Digits in name mode: the phones too, by the phone rules, from three
      // digits on.
      {SearchField::Name, "916", {"Ёлкина Дарья", "Alexey Mihailov", "Отдел 916", "Иванов Иван"}},
      {SearchField::Name, "8 916 123", {"Ёлкина Дарья"}},
      {SearchField::Name, "(495) 111", {"Дарьин Пётр"}},
      {SearchField::Name, "5550100", {"Tsoi Viktor", "Цой Анна"}},
      {SearchField::Name, "+7 (812)", {"Tsoi Viktor"}},
      {SearchField::Name, "10", {}},  // two digits: names alone
      {SearchField::Name, "103", {"Отдел 916"}},
      // Phone mode as before: names are not looked at.
      {SearchField::Phone, "916", {"Ёлкина Дарья", "Alexey Mihailov", "Иванов Иван"}},
      {SearchField::Phone, "отдел", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = Cp1251(c.text);
    EXPECT_EQ(book.Scan(c.field, text), c.names);
    EXPECT_EQ(book.Search(c.field, text), c.names);
  }
}

// Whether a text found an entry by its phone alone is what the window
// reports; the query tells it through its phone query.
TEST(SearchEntries, NumbersInNameModeTellWhichEntriesTheirPhoneFinds) {
  const Book book({{"Отдел 916", "103"}, {"Иванов Иван", "+7 916 765-43-21"}});
  const struct Case {
    const char* text;
    bool looksInPhones;
    std::vector<bool> byPhoneAlone;  // by entry
  } cases[] = {
      {"916", true, {false, true}},    {"8 916 765", true, {false, true}}, {"103", true, {true, false}},
      {"91", false, {false, false}},   {"916a", false, {false, false}},    {"отдел 916", false, {false, false}},
      {"+7 916", true, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SearchQuery query(SearchField::Name, Cp1251(c.text), ds::kDefaultLcid);
    EXPECT_EQ(query.phoneQuery() != nullptr, c.looksInPhones);
    for (uint32_t record = 1; record <= c.byPhoneAlone.size(); ++record) {
      EXPECT_EQ(book.corpus().FoundByPhoneAlone(query, record), c.byPhoneAlone[record - 1]) << record;
    }
  }
}

// Random books of Russian and Latin-written names and random texts of one to
// three words, Russian, Latin or digits: the way a keystroke finds them is
// the plain scan's, and what a text finds, the shorter texts it narrows (see
// SearchNarrows) find too.
TEST(SearchEntries, KeystrokesFindWhatAPlainScanFindsInRandomBooks) {
  const std::vector<std::string> nameParts = {
      Cp1251("цой"), Cp1251("Дарья"), Cp1251("Ёлкин"), Cp1251("юля"), Cp1251("ьев"), Cp1251("хай"),
      "Tsoi",        "Tzoy",          "Darya",         "Yulia",       "Iuliia",      "Mikhail",
      "Mihail",      "Alex",          "aks",           "ey",          " ",           " ",
      "-",           "916",           "\xAD"};
  const std::vector<std::string> phoneParts = {"+7", "8", "9", "1", "6", " ", "(", ")", "-", "12", "x", "555"};
  const std::vector<std::string> textParts = {Cp1251("цо"),  Cp1251("цой"), Cp1251("дарь"), Cp1251("ёлк"), Cp1251("юл"),
                                              Cp1251("хай"), Cp1251("ев"),  "tso",          "tsoy",        "tzo",
                                              "dary",        "iul",         "yul",          "mih",         "mikh",
                                              "alek",        "aleks",       "xe",           "916",         "8 916",
                                              "(916)",       "91",          "555",          Cp1251("шф")};
  std::mt19937 random(3);
  const auto draw = [&](const std::vector<std::string>& parts, int most) {
    std::string text;
    for (int n = static_cast<int>(random() % most); n >= 0; --n) text += parts[random() % parts.size()];
    return text;
  };
  for (int round = 0; round < 20; ++round) {
    Book book({});
    for (int i = 0; i < 60; ++i) book.Add(draw(nameParts, 4), draw(phoneParts, 5));
    book.Build();
    for (int t = 0; t < 40; ++t) {
      std::string text = textParts[random() % textParts.size()];
      for (int words = static_cast<int>(random() % 3); words > 0; --words) {
        text += ' ' + textParts[random() % textParts.size()];
      }
      const SearchField field = t % 8 == 0 ? SearchField::Phone : SearchField::Name;
      SCOPED_TRACE(Utf8(text));
      const std::vector<std::string> found = book.Scan(field, text);
      EXPECT_EQ(book.Search(field, text), found);
      // Every shorter text that narrows to this one finds what it finds.
      for (size_t length = 1; length < text.size(); ++length) {
        const std::string shorter = text.substr(0, length);
        if (!SearchNarrows(field, shorter, text)) continue;
        const std::vector<std::string> before = book.Scan(field, shorter);
        for (const std::string& name : found) {
          EXPECT_NE(std::find(before.begin(), before.end(), name), before.end())
              << Utf8(shorter) << " narrows to this text, but does not find " << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zorkan
