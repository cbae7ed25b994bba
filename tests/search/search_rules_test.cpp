#include "search/search_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include "base/collation.h"
#include "base/locale_services.h"
#include "cursor/windows1251.h"
#include "expr/like_matcher.h"

namespace zorkan {
namespace {

using ds::testing::Cp1251;
using ds::testing::Utf8;

bool Finds(SearchField field, std::string_view text, std::string_view value) {
  SearchQuery query(field, Cp1251(text), ds::kDefaultLcid);
  return query.Matches(Cp1251(value));
}

// A text of `least` to `most` bytes drawn from `alphabet`.
std::string RandomText(std::mt19937& random, std::string_view alphabet, size_t least, size_t most) {
  std::string text(least + random() % (most - least + 1), ' ');
  for (char& c : text) c = alphabet[random() % alphabet.size()];
  return text;
}

// The search form of `value` as the corpus makes it: the folded name, or a
// phone's number digits; and whether each byte of the name is one its
// folded form answers for (a single collation element, or ё).
std::string FormOf(SearchField field, const std::string& value, bool* singleElements) {
  const ds::Collation& collation = ds::Collation::For(ds::kDefaultLcid, true);
  *singleElements = std::all_of(value.begin(), value.end(), [&](char c) {
    const uint8_t byte = static_cast<uint8_t>(c);
    return collation.IsSingleElement(byte) || byte == 0xA8 || byte == 0xB8;  // Ё ё
  });
  return field == SearchField::Name ? FoldForSearch(value) : NumberDigits(value);
}

struct Case {
  const char* text;
  const char* value;
  bool found;
};

TEST(SearchRules, NamesAreFoundAsPeopleTypeThem) {
  const Case cases[] = {
      // The plain rule: like '%text%' ignoring case, wildcards and escapes.
      {"ив", "Иванов Иван", true},
      {"ИВАН", "петр иванович", true},
      {"ab", "Crab", true},
      {"и%в", "Иванов", true},
      {"и_а", "Иванов", true},
      {"100\\%", "Скидка 100%", true},
      {"100\\%", "Скидка 1000", false},
      {"O'Neil", "Shaq O'Neil", true},
      {"ив", "Петров", false},
      // ё and е are one letter, on both sides.
      {"елк", "ёлкина Ёлка", true},
      {"ёлк", "Елкин", true},
      {"ЁЛКИН", "елкина", true},
      {"Сёмин", "Семина", true},
      {"елк", "Елисеев", false},
      // The other keyboard layout, both ways, punctuation keys included.
      {"bdfyjd", "Иванов", true},
      {"BDFYJD", "иванов", true},
      {"Ыьшер", "Smith", true},
      {"ckjy", "Слон", true},
      {"[fhbnjyjd", "Харитонов", true},
      {"gjl]tv", "Подъем", true},
      {"cjkjdmtd", "Соловьев", true},
      {";tyz", "Женя", true},
      {"'vbkm", "Эмиль", true},
      {"k.lf", "Люда", true},
      {"jkt,", "Олеб", true},
      {"`krf", "Ёлка", true},
      {"bdfyjd", "Петров", false},
      // Latin spellings: passport (ICAO) and BGN/PCGN.
      {"ivanov", "Иванов", true},
      {"IVANOV", "Иванов", true},
      {"shchukin", "Щукин", true},
      {"tsoi", "Цой", true},
      {"tsoy", "Цой", true},
      {"zhukov", "Жуков", true},
      {"khrushchev", "Хрущёв", true},
      {"iuliia", "Юлия", true},
      {"yuliya", "Юлия", true},
      {"aleksei", "Алексей", true},
      {"aleksey", "Алексей", true},
      {"yelena", "Елена", true},
      {"elena", "Елена", true},
      {"podieezd", "Подъезд", true},
      {"podyezd", "Подъезд", true},
      {"ignatev", "Игнатьев", true},
      {"ignatyev", "Игнатьев", true},
      {"fedorov", "Фёдоров", true},
      {"ivan petrov", "Иван Петров", true},
      {"ivanov", "Петров", false},
      {"tsoy", "Цыпа", false},
      // Every word of a text, in any order, each by the rules above.
      {"дарья ёлкина", "Ёлкина Дарья", true},
      {"ёлк дар", "Ёлкина Дарья", true},
      {"dfhz tkr", "Варя Ёлкина", true},
      {"yelk daria", "Ёлкина Дарья", true},
      {"дарья ёлкина", "Ёлкина Мария", false},
      {"ив ив", "Иванов", true},
      // Names written in Latin letters: from Russian words, and from other
      // Latin spellings (x as ks, tz as ts, h as kh, y by a vowel as i).
      {"цой", "Tsoi Viktor", true},
      {"tsoy", "Tsoi Viktor", true},
      {"tsoi", "Tsoy", true},
      {"tzoi", "TSOI", true},
      {"виктор цой", "Tsoi Viktor", true},
      {"алексей", "Alexey", true},
      {"aleksei", "Alexey", true},
      {"mihail", "Mikhail", true},
      {"михаил", "Mihail", true},
      {"хабиб", "Habib", true},
      {"дарья", "Darya", true},
      {"юлия", "Yuliya", true},
      {"игорь", "Igor", true},
      {"цой", "Tsai", false},
      {"цой", "Tso", false},
      {"цой", "Цыпа Tsyoi", false},
      // One or two letters are not spelled again: they would find too much.
      {"цо", "Tsoi", false},
      {"ьъцо", "Tsoi", false},
      {"а", "Zz af", false},
      {"iv", "Иванов", false},
      {"ivа", "Иванов", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Finds(SearchField::Name, c.text, c.value), c.found) << c.text << " in " << c.value;
  }
}

TEST(SearchRules, PhonesAreFoundByTheirDigitsInEitherRussianForm) {
  const Case cases[] = {
      // The plain rule still holds.
      {"12", "+7 (812) 123-45-67", true},
      {"(812)", "+7 (812) 123-45-67", true},
      {"+7 (812) 1", "+7 (812) 123-45-67", true},
      {"_812_", "+7 (812) 123-45-67", true},
      // Digits, whatever the spacing and the prefix.
      {"8121234567", "+7 (812) 123-45-67", true},
      {"+7 812 123-45-67", "+7 (812) 123-45-67", true},
      {"8 (812) 1234567", "+7 (812) 123-45-67", true},
      {"123-45", "+7 (812) 123-45-67", true},
      {"89211234567", "+7 921 123-45-67", true},
      {"+79211234567", "8 921 123 45 67", true},
      {"79211234567", "(921) 123-45-67", true},
      {"1234567", "123.45.67", true},
      // Not found.
      {"123-45", "+7 (812) 123-54-67", false},
      {"89211234567", "+7 912 123-45-67", false},
      {"8812", "+1 812 555 0100", false},
      {"812 a", "+7 (812) 123-45-67", false},
      {"---", "+7 (812) 123-45-67", false},
      // Only numbers written as numbers: a wildcard or a letter keeps the
      // plain rule alone.
      {"12", "1_2", false},
      {"1_2", "212-12", false},
      {"12", "доб. 12", true},
      {"8121234567", "+7 (812) 123-45-67 доб. 5", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Finds(SearchField::Phone, c.text, c.value), c.found) << c.text << " in " << c.value;
  }
}

// Whatever like '%text%' ignoring case finds, the search finds too, also
// where it skips that rule: random texts and values over letters of both
// cases, ё and е, Latin, digits, blanks, a soft hyphen (ignored by the
// collation) and wildcards.
TEST(SearchRules, FindEverythingThePlainRuleFinds) {
  const std::string alphabet = Cp1251("аАеЕёЁжЖиИвВнНоОaAbBeE19 -%_") + "\xAD";
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = RandomText(random, alphabet, 1, 3);
    const SearchField field = round % 4 == 0 ? SearchField::Phone : SearchField::Name;
    SearchQuery query(field, text, ds::kDefaultLcid);
    ds::LikeMatcher plain;
    const std::string pattern = "%" + text + "%";
    ds::CompileLikePattern(pattern.data(), pattern.size(), true, ds::kLikeEscape, ds::kDefaultLcid, &plain);
    for (int v = 0; v < 20; ++v) {
      const std::string value = RandomText(random, alphabet, 1, 8);
      if (!ds::MatchLike(plain, reinterpret_cast<const uint8_t*>(value.data()), value.size())) continue;
      EXPECT_TRUE(query.Matches(value)) << Utf8(text) << " in " << Utf8(value);
    }
  }
}

// A value's search forms (the folded name with its collation note, a
// phone's number digits) give the answer the value gives, whenever they
// give one: random texts and values over letters, ё (two collation
// elements), Latin, digits, number signs, a soft hyphen and wildcards.
TEST(SearchRules, FormsAnswerAsTheValueDoes) {
  const std::string letters = Cp1251("аАеЕёЁиИвВнНоОbBdDfFyYiIvV -%_'") + "\xAD";
  const std::string digits = "0123456789787878 +()-.x";
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    const SearchField field = round % 2 == 0 ? SearchField::Phone : SearchField::Name;
    const std::string& alphabet = field == SearchField::Name ? letters : digits;
    const std::string text = RandomText(random, alphabet, 1, 4);
    SearchQuery query(field, text, ds::kDefaultLcid);
    for (int v = 0; v < 20; ++v) {
      const std::string value = RandomText(random, alphabet, 1, 14);
      bool single = false;
      const std::string form = FormOf(field, value, &single);
      const SearchQuery::FormAnswer answer = query.MatchesForm(form, single);
      if (answer == SearchQuery::FormAnswer::AskValue) continue;
      EXPECT_EQ(answer == SearchQuery::FormAnswer::Yes, query.Matches(value)) << Utf8(text) << " in " << Utf8(value);
    }
  }
}

// A text in Latin letters finds a Russian name exactly where one of its two
// spellings, or its keys in the other layout, show the text: random texts
// (of the letters spellings are made of, or pieces of the spellings of
// random names) in random names of the letters spelled in more than one way
// (й ъ ь ю я щ, е after a vowel or not).
TEST(SearchRules, LatinTextsFindWhatTheSpellingsShow) {
  const std::string letters = Cp1251("иванойюяьъщцхжшеЕвк ");
  const std::string latin = "ivanoyjuieshchtzk";
  std::mt19937 random(7);
  std::string passport;
  std::string bgnPcgn;
  for (int round = 0; round < 2000; ++round) {
    std::string text = RandomText(random, latin, 3, 6);
    if (round % 2 == 0) {
      Transliterate(FoldForSearch(RandomText(random, letters, 3, 8)),
                    round % 4 == 0 ? Transliteration::Passport : Transliteration::BgnPcgn, &passport);
      const size_t length = std::min<size_t>(3 + random() % 4, passport.size());
      text = passport.substr(random() % (passport.size() - length + 1), length);
      if (text.size() < 3 || text.find(' ') != std::string::npos) continue;
    }
    SearchQuery query(SearchField::Name, text, ds::kDefaultLcid);
    const std::string switched = FoldForSearch(SwitchKeyboardLayout(text));
    for (int v = 0; v < 20; ++v) {
      const std::string folded = FoldForSearch(RandomText(random, letters, 1, 12));
      Transliterate(folded, Transliteration::Passport, &passport);
      Transliterate(folded, Transliteration::BgnPcgn, &bgnPcgn);
      const bool shown = folded.find(switched) != std::string::npos || passport.find(text) != std::string::npos ||
                         bgnPcgn.find(text) != std::string::npos;
      EXPECT_EQ(query.Matches(folded), shown) << text << " in " << Utf8(folded);
    }
  }
}

// What a name holds after a text tells what that text with one more letter
// finds in it: random texts (Russian, Latin, in either layout, with ё and
// the letters spelled in more than one way) and random names against the
// rules themselves. Also that the longer text finds nothing the shorter
// one does not.
TEST(SearchRules, WhatFollowsATextTellsWhatTheNextLetterFinds) {
  const std::string letters = Cp1251("иванИВАНёЁеьйюяжзщ") + "ivanIVANbdfyjhzs '-";
  std::mt19937 random(5);
  int told = 0;
  std::vector<uint16_t> follow;
  std::vector<uint8_t> added;
  for (int round = 0; round < 1500; ++round) {
    std::string shorterText = RandomText(random, letters, 3, 5);
    // Often a piece of a name, so that the texts find something.
    if (round % 2 == 0) {
      const std::string name = RandomText(random, letters, 6, 12);
      shorterText = name.substr(random() % 4, 3 + random() % 3);
    }
    const std::string longerText = shorterText + letters[random() % letters.size()];
    SearchQuery shorter(SearchField::Name, shorterText, ds::kDefaultLcid);
    SearchQuery longer(SearchField::Name, longerText, ds::kDefaultLcid);
    if (!longer.ExtendsByOneByte(shorter, &added)) continue;
    for (int v = 0; v < 30; ++v) {
      std::string value = RandomText(random, letters, 1, 14);
      if (v % 2 == 0) value.insert(random() % value.size(), longerText.substr(0, longerText.size() - random() % 2));
      const bool found = longer.Matches(value);
      if (found) {
        EXPECT_TRUE(shorter.Matches(value)) << Utf8(longerText) << " in " << Utf8(value);
      }
      bool single = false;
      const std::string form = FormOf(SearchField::Name, value, &single);
      if (!shorter.FollowersIn(form, single, &follow)) continue;
      bool followed = false;
      for (size_t number = 0; number < added.size(); ++number) {
        followed = followed || std::find(follow.begin(), follow.end(), number << 8 | added[number]) != follow.end();
      }
      EXPECT_EQ(followed, found) << Utf8(shorterText) << " + " << Utf8(longerText.substr(shorterText.size())) << " in "
                                 << Utf8(value);
      ++told;
    }
  }
  EXPECT_GT(told, 1000);  // the forms told most of them

  const struct {
    SearchField field;
    const char* shorter;
    const char* longer;
    bool extends;
  } cases[] = {
      {SearchField::Name, "ива", "иван", true},    {SearchField::Name, "iva", "ivan", true},
      {SearchField::Name, "bdf", "bdfy", true},    {SearchField::Name, "елк", "елки", true},
      {SearchField::Name, "ив", "ива", false},     {SearchField::Name, "ёлк", "ёлки", false},
      {SearchField::Name, "ива", "ива%", false},   {SearchField::Name, "ива", "иваа н", false},
      {SearchField::Name, "ива", "ивн", false},    {SearchField::Name, "и_а", "и_ан", false},
      {SearchField::Name, "ив ", "ив а", false},   {SearchField::Phone, "91", "916", true},
      {SearchField::Phone, "9", "91", true},       {SearchField::Phone, "8", "89", false},
      {SearchField::Phone, "91", "91-", false},    {SearchField::Phone, "91", "9 16", false},
      {SearchField::Name, "ив а", "ив ан", false},  // words
      {SearchField::Name, "916", "9161", false},    // a number, looked for in phones too
  };
  for (const auto& c : cases) {
    SearchQuery shorter(c.field, Cp1251(c.shorter), ds::kDefaultLcid);
    SearchQuery longer(c.field, Cp1251(c.longer), ds::kDefaultLcid);
    EXPECT_EQ(longer.ExtendsByOneByte(shorter, &added), c.extends) << c.shorter << " -> " << c.longer;
  }
}

// The same for phones: what follows the digits of a number text in a
// phone's number digits tells what the text with one more digit finds.
TEST(SearchRules, WhatFollowsANumberTellsWhatTheNextDigitFinds) {
  const std::string characters = "0123456789787878 +()-.x";
  std::mt19937 random(9);
  std::vector<uint16_t> follow;
  std::vector<uint8_t> added;
  int told = 0;
  for (int round = 0; round < 1000; ++round) {
    const std::string shorterText = RandomText(random, "0123456789", 1, 3);
    const std::string longerText = shorterText + static_cast<char>('0' + random() % 10);
    SearchQuery shorter(SearchField::Phone, shorterText, ds::kDefaultLcid);
    SearchQuery longer(SearchField::Phone, longerText, ds::kDefaultLcid);
    if (!longer.ExtendsByOneByte(shorter, &added)) continue;
    for (int v = 0; v < 20; ++v) {
      std::string value = RandomText(random, characters, 1, 16);
      if (v % 2 == 0) value.insert(random() % value.size(), longerText);
      const bool found = longer.Matches(value);
      if (found) {
        EXPECT_TRUE(shorter.Matches(value)) << longerText << " in " << value;
      }
      bool single = false;
      const std::string form = FormOf(SearchField::Phone, value, &single);
      if (!shorter.FollowersIn(form, single, &follow)) continue;
      EXPECT_EQ(std::find(follow.begin(), follow.end(), added[0]) != follow.end(), found)
          << shorterText << " + " << longerText.back() << " in " << value;
      ++told;
    }
  }
  EXPECT_GT(told, 1000);
}

TEST(SearchRules, FormsOfTextAndNumbers) {
  EXPECT_EQ(Utf8(FoldForSearch(Cp1251("Ёлкина ЕЛЕНА Smith"))), "елкина елена smith");
  EXPECT_EQ(Utf8(SwitchKeyboardLayout(Cp1251("Ghbdtn vbh Привет"))), "Привет мир Ghbdtn");
  std::string spelling;
  Transliterate(FoldForSearch(Cp1251("Ёлкина Юлия Подъячая")), Transliteration::Passport, &spelling);
  EXPECT_EQ(spelling, "elkina iuliia podieiachaia");
  Transliterate(FoldForSearch(Cp1251("Ёлкина Юлия Подъячая")), Transliteration::BgnPcgn, &spelling);
  EXPECT_EQ(spelling, "yelkina yuliya podyachaya");
  FoldLatinVariants("alexey tzoi mihail khan shchukin yakov maya bryan", &spelling);
  EXPECT_EQ(spelling, "aleksei tsoi mikhail khan shchukin iakov maia brian");
  EXPECT_EQ(PhoneDigitForms("+7 (812) 123-45-67"), (std::vector<std::string>{"78121234567", "88121234567"}));
  EXPECT_EQ(PhoneDigitForms("(812) 123-45-67"), (std::vector<std::string>{"8121234567", "78121234567", "88121234567"}));
  EXPECT_EQ(PhoneDigitForms("+1 812 555 01 00"), (std::vector<std::string>{"18125550100"}));
  EXPECT_EQ(PhoneDigitForms("8 800 ДОБ"), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace zorkan
