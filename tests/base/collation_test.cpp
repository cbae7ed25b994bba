#include "base/collation.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cursor/windows1251.h"

namespace ds {
namespace {

using testing::Cp1251;

constexpr uint32_t kRussian = 0x0419;
constexpr uint32_t kEnglishUs = 0x0409;

int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

int Collate(uint32_t locale, bool ignoreCase, std::string_view a, std::string_view b) {
  return Sign(CollateStrings(locale, ignoreCase, Cp1251(a).c_str(), Cp1251(b).c_str()));
}

TEST(Collation, Windows1251TableMatchesIcuConverter) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("windows-1251", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == 0x98) continue;  // unassigned in the code page
    const char in = static_cast<char>(byte);
    UChar out[4] = {};
    status = U_ZERO_ERROR;
    ASSERT_EQ(ucnv_toUChars(converter, out, 4, &in, 1, &status), 1) << byte;
    EXPECT_EQ(Windows1251ToUnicode(static_cast<uint8_t>(byte)), out[0]) << "byte " << byte;
  }
  ucnv_close(converter);
}

// Locale 0 is Russian: Cyrillic before Latin, ё filed with е, lower case
// before upper case of the same letters, an empty name first.
TEST(Collation, NamesInTheOrderARussianReaderExpects) {
  const std::vector<std::string> expected = {
      "",    "Анна", "борис", "Борис", "ёж",   "Елена", "елка",  "ёлка", "Ёлка",
      "ель", "иод",  "йод",   "Яков",  "anna", "Anna",  "Boris", "Zoe",
  };
  for (uint32_t locale : {0u, kRussian}) {
    std::vector<std::string> names = expected;
    std::reverse(names.begin(), names.end());
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b) { return Collate(locale, false, a, b) < 0; });
    EXPECT_EQ(names, expected) << "locale " << locale;
  }
}

TEST(Collation, LocaleDecidesTheOrderAndUnknownIdsReadAsZero) {
  EXPECT_EQ(Collate(0, false, "Яков", "Anna"), -1);
  EXPECT_EQ(Collate(kEnglishUs, false, "Яков", "Anna"), 1);
  EXPECT_EQ(Collate(0x7FFF1234, false, "Яков", "Anna"), -1);
  EXPECT_EQ(&Collation::For(0x7FFF1234, true), &Collation::For(0, true));
  EXPECT_EQ(&Collation::For(0, false), &Collation::For(kRussian, false));
  EXPECT_NE(&Collation::For(0, false), &Collation::For(0, true));
}

// Ignoring case ignores letter case and nothing else: accents and ё/е stay.
TEST(Collation, IgnoringCaseIgnoresOnlyCase) {
  struct Case {
    const char* a;
    const char* b;
    int caseSensitive;
    int ignoringCase;
  } cases[] = {
      {"ёлка", "Ёлка", -1, 0}, {"Anna", "anna", 1, 0},
      {"ANNA", "anna", 1, 0},  {"ёлка", "елка", 1, 1},
      {"Ёлка", "елка", 1, 1},  {"Иванов", "иванова", -1, -1},
      {"Anna", "Anna", 0, 0},  {"Anna-Maria", "Anna Maria", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Collate(0, false, c.a, c.b), c.caseSensitive) << c.a << " / " << c.b;
    EXPECT_EQ(Collate(0, true, c.a, c.b), c.ignoringCase) << c.a << " / " << c.b << " ignoring case";
    EXPECT_EQ(Collate(0, false, c.b, c.a), -c.caseSensitive) << c.b << " / " << c.a;
  }
  // Accents in UTF-16 text, which Windows-1251 cannot hold.
  EXPECT_GT(CollateWideStrings(0, true, u"é", 1, u"e", 1), 0);
  EXPECT_EQ(CollateWideStrings(0, true, u"É", 1, u"é", 1), 0);
  EXPECT_LT(CollateWideStrings(0, false, u"é", 1, u"É", 1), 0);
  // A precomposed letter equals its decomposed form.
  EXPECT_EQ(CollateWideStrings(0, false, u"ё", 1, u"е\u0308", 2), 0);
}

TEST(Collation, PrefixComparesAtMostTheGivenCharacters) {
  const std::string ivanov = Cp1251("Иванов");
  const std::string ivanova = Cp1251("Иванова");
  EXPECT_EQ(CollatePrefix(0, false, ivanov.c_str(), ivanova.c_str(), 6), 0);
  EXPECT_LT(CollatePrefix(0, false, ivanov.c_str(), ivanova.c_str(), 7), 0);
  EXPECT_LT(CollatePrefix(0, false, ivanov.c_str(), ivanova.c_str(), 1000), 0);
  EXPECT_EQ(CollatePrefix(0, true, Cp1251("ИВАН").c_str(), ivanov.c_str(), 4), 0);
  // Unterminated text is read no further than the length.
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(CollatePrefix(0, false, unterminated, "abd", 2), 0);
  EXPECT_LT(CollatePrefix(0, false, unterminated, "abd", 3), 0);
  EXPECT_EQ(CollateStrings(0, false, nullptr, ""), 0);
}

// Text longer than the stack buffers goes through a character iterator and
// must compare the same way.
TEST(Collation, LongTextComparesLikeShortText) {
  const std::string stem(300, static_cast<char>(0xFF));  // я
  const Collation& sensitive = Collation::For(0, false);
  const Collation& insensitive = Collation::For(0, true);
  const std::string a = stem + Cp1251("а");
  const std::string b = stem + Cp1251("Б");
  const std::string upper = std::string(300, static_cast<char>(0xDF)) + Cp1251("А");  // Я...А
  EXPECT_LT(sensitive.Compare(a.data(), a.size(), b.data(), b.size()), 0);
  EXPECT_GT(sensitive.Compare(b.data(), b.size(), a.data(), a.size()), 0);
  EXPECT_LT(sensitive.Compare(a.data(), a.size(), upper.data(), upper.size()), 0);
  EXPECT_EQ(insensitive.Compare(a.data(), a.size(), upper.data(), upper.size()), 0);
  EXPECT_LT(sensitive.Compare(stem.data(), stem.size(), a.data(), a.size()), 0);

  // Stored UTF-16LE at an odd address, long and short.
  std::u16string wideA(300, u'я');
  std::u16string wideB = wideA;
  wideA += u'а';
  wideB += u'Б';
  std::vector<uint8_t> bytes(1 + 2 * (wideA.size() + wideB.size()));
  uint8_t* storedA = bytes.data() + 1;
  uint8_t* storedB = storedA + 2 * wideA.size();
  for (size_t i = 0; i < wideA.size(); ++i) {
    storedA[2 * i] = wideA[i] & 0xFF, storedA[2 * i + 1] = wideA[i] >> 8;
    storedB[2 * i] = wideB[i] & 0xFF, storedB[2 * i + 1] = wideB[i] >> 8;
  }
  EXPECT_LT(sensitive.CompareStoredWide(storedA, wideA.size(), storedB, wideB.size()), 0);
  EXPECT_LT(sensitive.CompareStoredWide(storedA + 2 * 299, 2, storedB + 2 * 299, 2), 0);
  EXPECT_EQ(insensitive.CompareStoredWide(storedA, 300, storedB, 300), 0);
}

// The bulk sort of an index compares sort keys instead of texts; that is only
// right when both orders agree on every pair, ties included.
TEST(Collation, SortKeysOrderLikeTheComparison) {
  const std::string alphabet = Cp1251("аАеЕёЁжaAzZ- 1") + "\xA0\xAD\x96";  // nbsp, soft hyphen, en dash
  std::mt19937 random(7);
  std::vector<std::string> texts = {""};
  for (int i = 0; i < 300; ++i) {
    std::string text;
    for (size_t n = random() % 6; n > 0; --n) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  for (bool ignoreCase : {false, true}) {
    const Collation& collation = Collation::For(0, ignoreCase);
    std::vector<std::string> keys;
    for (const std::string& text : texts) {
      std::u16string wide;
      for (char c : text) wide += Windows1251ToUnicode(static_cast<uint8_t>(c));
      std::string key(256, '\0');
      const size_t length =
          collation.SortKey(wide.data(), wide.size(), reinterpret_cast<uint8_t*>(key.data()), key.size());
      ASSERT_GT(length, 0u);
      ASSERT_LE(length, key.size());
      key.resize(length);
      ASSERT_EQ(key.find('\0'), length - 1) << "a sort key holds no zero byte but its last";
      keys.push_back(key);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = 0; j < texts.size(); ++j) {
        const int expected = collation.Compare(texts[i].data(), texts[i].size(), texts[j].data(), texts[j].size());
        ASSERT_EQ(Sign(std::strcmp(keys[i].c_str(), keys[j].c_str())), expected)
            << "texts " << i << " and " << j << (ignoreCase ? " ignoring case" : "");
      }
    }
  }
}

TEST(Collation, WideBytesFallbackPutsPrefixesFirst) {
  const uint8_t ab[] = {'a', 0, 'b', 0};
  const uint8_t ac[] = {'a', 0, 'c', 0};
  const uint8_t b[] = {'b', 0};
  EXPECT_LT(CompareWideBytes(ab, 2, ab, 4), 0);  // a proper prefix sorts first
  EXPECT_GT(CompareWideBytes(ab, 4, ab, 2), 0);
  EXPECT_LT(CompareWideBytes(ab, 4, ac, 4), 0);  // the first differing byte decides
  EXPECT_LT(CompareWideBytes(ab, 4, b, 2), 0);
  EXPECT_EQ(CompareWideBytes(ab, 4, ab, 4), 0);
  EXPECT_LT(CompareWideBytes(nullptr, 0, b, 2), 0);
}

// Collators are made once per (locale, case) and shared across threads.
TEST(Collation, ThreadsShareOneCollatorPerLocaleAndCase) {
  const uint32_t locales[] = {0, kRussian, kEnglishUs, 0x0407, 0x040C, 0x0422, 0x12345};
  std::vector<std::vector<const Collation*>> seen(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (uint32_t locale : locales) {
          const Collation& collation = Collation::For(locale, round % 2 == 1);
          EXPECT_LT(collation.Compare("a", 1, "b", 1), 0);
          if (round < 2) seen[t].push_back(&collation);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t], seen[0]);
}

// Letters and digits collate as one element each, which lets the LIKE
// matcher compare runs of them through per-character tables; a character
// that expands (the numero sign reads as "No") or is ignored (the soft
// hyphen) does not.
TEST(Collation, LettersAreSingleElements) {
  for (bool ignoreCase : {false, true}) {
    const Collation& collation = Collation::For(0, ignoreCase);
    for (int c = 0; c < 256; ++c) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0xC0;
      if (letter) {
        EXPECT_TRUE(collation.IsSingleElement(static_cast<uint8_t>(c))) << c;
      }
    }
    EXPECT_FALSE(collation.IsSingleElement(0xB9));  // numero sign
    EXPECT_FALSE(collation.IsSingleElement(0xAD));  // soft hyphen
    EXPECT_FALSE(collation.IsSingleElement(0));
  }
}

}  // namespace
}  // namespace ds
