// The search index gives as candidates every record the rules find, and is
// sure only of records they find: in a small book that puts the matches
// where a wrong index misses them, and in random books under random edits,
// with record numbers used again and values whose forms cannot answer.
#include "search/search_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/locale_services.h"
#include "cursor/windows1251.h"
#include "search/search_corpus.h"

namespace zorkan {
namespace {

using ds::testing::Cp1251;
using ds::testing::Utf8;

// Entries by record number, in Windows-1251, held in a corpus and an index
// that follow every change.
class Book {
 public:
  void Set(uint32_t record, const std::string& name, const std::string& phone) {
    Remove(record);
    entries_[record] = {name, phone};
    corpus_.Hold(record);
    index_.Add(corpus_, record);
  }
  void Remove(uint32_t record) {
    if (entries_.erase(record) == 0) return;
    corpus_.Remove(record);
    index_.Remove(corpus_, record);
  }
  void Build() { index_.Build(corpus_); }
  const std::map<uint32_t, std::pair<std::string, std::string>>& entries() const { return entries_; }

  // Checks the candidates of `text` against a scan of every entry, and
  // that those the index is sure of are found; false when the index could
  // not answer.
  bool CheckCandidates(SearchField field, const std::string& text, size_t* matches = nullptr) const {
    SearchQuery query(field, text, ds::kDefaultLcid);
    std::vector<uint32_t> candidates;
    std::vector<uint32_t> unsure;
    if (!index_.Candidates(query, field, corpus_, SIZE_MAX, &candidates, &unsure)) {
      EXPECT_TRUE(candidates.empty());
      return false;
    }
    EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end()));
    EXPECT_EQ(std::adjacent_find(candidates.begin(), candidates.end()), candidates.end());
    size_t found = 0;
    for (const uint32_t record : candidates) EXPECT_TRUE(corpus_.Holds(record)) << record;
    for (const auto& [record, entry] : entries_) {
      const std::string& value = field == SearchField::Name ? entry.first : entry.second;
      if (!query.MatchesEntry(entry.first, entry.second)) continue;
      ++found;
      EXPECT_TRUE(std::binary_search(candidates.begin(), candidates.end(), record))
          << Utf8(text) << " finds record " << record << ", " << Utf8(value) << ", not among the candidates";
    }
    EXPECT_TRUE(std::includes(candidates.begin(), candidates.end(), unsure.begin(), unsure.end()));
    for (const uint32_t record : candidates) {
      if (std::binary_search(unsure.begin(), unsure.end(), record)) continue;
      const auto& [name, phone] = entries_.at(record);
      EXPECT_TRUE(query.MatchesEntry(name, phone))
          << Utf8(text) << ": the index is sure of record " << record << ", which it does not find";
    }
    if (matches != nullptr) *matches = found;
    return true;
  }

 private:
  std::map<uint32_t, std::pair<std::string, std::string>> entries_;
  SearchCorpus corpus_{ds::kDefaultLcid, [this](uint32_t record, SearchField field) -> std::string_view {
                         const auto& [name, phone] = entries_.at(record);
                         return field == SearchField::Name ? name : phone;
                       }};
  SearchIndex index_;
};

// Each text finds something in the book; a wrong index would miss it: a
// trigram at the start or the end of a form, a text of exactly three, of
// two between blanks, of one, ё, the other layout, a Russian number found
// with 7 or 8 in front, a Latin spelling, a record removed and its number
// used again, a value whose form cannot answer; and a wrong index would be
// sure of a form that holds a text's trigrams apart.
TEST(SearchIndex, CandidatesHoldWhatTheRulesFindWhereAWrongIndexMisses) {
  Book book;
  book.Set(1, Cp1251("Иванов Пётр"), "+7 (916) 123-45-67");
  book.Set(2, Cp1251("Ёлкина"), "8 916 765 43 21");
  book.Set(3, Cp1251("ан"), "9161112233");
  book.Set(4, Cp1251("Сидо") + "\xAD" + Cp1251("ров"), Cp1251("доб. 916"));  // the collation skips a soft hyphen
  book.Set(5, "Removed", "555");
  book.Set(6, "John Smith", "");
  book.Build();
  book.Remove(5);
  book.Set(5, Cp1251("Семёнова"), "+7 495 000-00-00");  // a number used again
  book.Set(8, Cp1251("Жуков"), "+1 212 555 0100");      // appended after the build
  book.Remove(3);
  book.Set(9, Cp1251("Ян"), "42");  // forms of two, with no trigram
  // Every trigram of "иванов", none of them in a row.
  book.Set(10, Cp1251("Ива Ван Ано Нов"), "0");
  book.Set(11, Cp1251("Ли Юн"), "+7 800 000-00-00");  // words of two, between blanks
  book.Set(12, Cp1251("Кант"), "8 (401) 222-33-44");  // the last ten start with 4, not with 49
  book.Set(13, Cp1251("Игорь Васильев"), "103");      // spelled "igor vasilev": ь is silent
  book.Set(14, Cp1251("Маян"), "");                   // "mayan" only in BGN/PCGN
  book.Set(15, "Tsoi Viktor", "+7 812 555 01 00");    // written in Latin letters
  book.Set(16, "Alexey Mihailov", "");                // other Latin spellings
  struct Case {
    SearchField field;
    const char* text;
    bool answered;  // by the index, not left to a scan
  } cases[] = {
      {SearchField::Name, "ИВА", true},       // the first trigram of a form
      {SearchField::Name, "етр", true},       // the last trigram, ё folded
      {SearchField::Name, "елкина", true},    // the whole form
      {SearchField::Name, "иванов", true},    // its trigrams, and apart
      {SearchField::Name, "Ыьш", true},       // the other layout
      {SearchField::Name, "семен", true},     // the number used again
      {SearchField::Name, "уков", true},      // appended
      {SearchField::Name, "сидо", true},      // a form that cannot answer
      {SearchField::Name, "ов", true},        // two letters: the trigrams around them
      {SearchField::Name, "ЯН", true},        // a form of two letters
      {SearchField::Name, "ли", true},        // a word of two at the start
      {SearchField::Name, "юн", true},        // at the end
      {SearchField::Name, "о", true},         // one letter: its own list
      {SearchField::Name, "smith", true},     // a Latin spelling: from "смит", "smith", …
      {SearchField::Name, "ivanov", true},    // from "иванов", "йванов", …
      {SearchField::Name, "zhuk", true},      // from "жук", "жух" (kh), "зhук", …
      {SearchField::Name, "yelk", true},      // е spelled "ye" at the start of a word
      {SearchField::Name, "silev", true},     // ь left out
      {SearchField::Name, "petr", true},      // ё spelled e
      {SearchField::Name, "ayan", true},      // one spelling only, from a start that ends "ia" in the other
      {SearchField::Name, "yun", false},      // from "юн", too short to look up
      {SearchField::Name, "цой", true},       // "tsoi" in Tsoi
      {SearchField::Name, "tsoy", true},      // "tsoi" too
      {SearchField::Name, "алексей", true},   // "aleksei" in Alexey written as FoldLatinVariants writes it
      {SearchField::Name, "mihail", true},    // "mikhail" in Mihail, longer than a key
      {SearchField::Name, "етр ива", true},   // words: the names holding both
      {SearchField::Name, "ванов пе", true},  // one word the index looks for, one too short
      {SearchField::Name, "ли юн", false},    // no word it looks for
      {SearchField::Name, "916", true},       // digits in name mode: phones too
      {SearchField::Name, "88125", true},     // a 7 written as 8
      {SearchField::Name, "8 812", false},    // not digits alone, as in phone mode
      {SearchField::Name, "в а", false},      // a blank
      {SearchField::Name, "ёлк", false},      // ё: the collation may find it where the folded text is not
      {SearchField::Name, "и%в", false},      // a wildcard
      {SearchField::Phone, "5", true},        // one digit
      {SearchField::Phone, "61", true},       // two: the fours that start with them
      {SearchField::Phone, "916", true},      // three
      {SearchField::Phone, "4567", true},     // the last four
      {SearchField::Phone, "567", true},      // the last three
      {SearchField::Phone, "03", true},       // in a form of three
      {SearchField::Phone, "103", true},      // a whole form of three
      {SearchField::Phone, "42", true},       // a form of two digits
      {SearchField::Phone, "8", true},        // every Russian number
      {SearchField::Phone, "74", true},       // the last ten start with 4
      {SearchField::Phone, "880", true},      // with 80
      {SearchField::Phone, "849", true},      // with 49
      {SearchField::Phone, "7916", true},     // 8 916 … as +7 916 …
      {SearchField::Phone, "891612", true},   // +7 916 12… as 8 916 12…
      {SearchField::Phone, "89167", true},    // 8 916 7… from its first digit
      {SearchField::Phone, "8495000", true},  // the number used again
      {SearchField::Phone, "212555", true},   // appended
      {SearchField::Phone, "+7 916", false},  // not digits alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    size_t matches = 0;
    EXPECT_EQ(book.CheckCandidates(c.field, Cp1251(c.text), &matches), c.answered);
    EXPECT_TRUE(!c.answered || matches > 0) << "the text finds nothing, so it shows nothing";
  }
}

// Random books typed into while entries are added, edited, removed and
// their numbers used again, past the point where the index is built again.
TEST(SearchIndex, CandidatesHoldWhatTheRulesFindInRandomBooksUnderEdits) {
  const std::vector<std::string> nameParts = {Cp1251("Иван"),
                                              Cp1251("ов"),
                                              Cp1251("Ёлкин"),
                                              Cp1251("елка"),
                                              Cp1251("Пётр"),
                                              Cp1251("ИВА"),
                                              Cp1251("юля"),
                                              Cp1251("ьев"),
                                              Cp1251("подъ"),
                                              Cp1251("Щуц"),
                                              "ivan",
                                              "Bdfy",
                                              " ",
                                              "-",
                                              "\xAD",
                                              Cp1251("№"),
                                              "%",
                                              "Tsoy",
                                              "Mihail",
                                              "Alex"};
  const std::vector<std::string> phoneParts = {"+7", "8", "9", "1", "6", " ", "(", ")", "-", "12", "x", "4"};
  const std::vector<std::string> nameTexts = {Cp1251("ива"), Cp1251("иван"), Cp1251("елк"),  Cp1251("елкин"),
                                              Cp1251("ова"), Cp1251("ПЕТР"), Cp1251("юляи"), Cp1251("ибвф")};
  // Texts the index may leave to a scan (a blank, a sign the collation
  // weighs apart, ё, a Latin spelling, two characters found in much of the
  // book): when it answers, it holds the matches.
  const std::vector<std::string> otherTexts = {
      Cp1251("ов и"), Cp1251("ля№"), Cp1251("ёлк"), "bdf", "ivan",  Cp1251("ов"), Cp1251("ЮЛ"), Cp1251("а%"),
      "yul",          "iulia",       "yelk",        "vev", "podie", "podye",      "shchu",      "hchuts"};
  // Names written in Latin letters, words in any order, digits in name mode.
  const std::vector<std::string> newerTexts = {
      "tsoy",           "tzo",  "mikh",  "alex",  Cp1251("цой"), Cp1251("юля ива"), "ivan yul",
      Cp1251("ов елк"), "8916", "916 1", "(9) 12"};
  const std::vector<std::string> phoneTexts = {"916", "8916", "7916", "891", "791", "169", "612", "1212", "89161"};
  const std::vector<std::string> otherPhoneTexts = {"12", "91", "61", "(9"};
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto draw = [&](const std::vector<std::string>& parts, int most) {
      std::string text;
      for (int n = static_cast<int>(random() % most); n >= 0; --n) text += parts[random() % parts.size()];
      return text;
    };
    Book book;
    uint32_t next = 1;
    for (int i = 0; i < 300; ++i) book.Set(next++, draw(nameParts, 4), draw(phoneParts, 6));
    book.Build();
    for (int step = 0; step < 6000; ++step) {
      const uint32_t action = random() % 10;
      const uint32_t some = 1 + random() % next;
      if (action < 4) {
        book.Set(next++, draw(nameParts, 4), draw(phoneParts, 6));
      } else if (action < 8) {
        book.Remove(some);
      } else {
        book.Set(some, draw(nameParts, 4), draw(phoneParts, 6));  // held or not: a number used again
      }
      if (step % 200 != 199) continue;
      for (const std::string& text : nameTexts)
        EXPECT_TRUE(book.CheckCandidates(SearchField::Name, text)) << Utf8(text);
      for (const std::string& text : otherTexts) book.CheckCandidates(SearchField::Name, text);
      for (const std::string& text : newerTexts) book.CheckCandidates(SearchField::Name, text);
      for (const std::string& text : otherPhoneTexts) book.CheckCandidates(SearchField::Phone, text);
      for (const std::string& text : phoneTexts) EXPECT_TRUE(book.CheckCandidates(SearchField::Phone, text)) << text;
    }
  }
}

}  // namespace
}  // namespace zorkan
