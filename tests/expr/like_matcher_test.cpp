/*
 * Checks LIKE matching from the compiled program up to the final answer, and then the case
 * conversion tables on their own. A pattern is compiled once into a LikeMatcher, which MatchLike
 * applies to the bytes of a value. The first tests pin exact programs and chosen answers; later
 * ones compare the matcher with a plain reference on random input, and its tabulated form with its
 * untabulated one. Patterns are passed with their closing NUL counted in the size, values with
 * their bare length.
 */
#include "expr/like_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "expr/case_tables.h"
#include "expr/like_reference.h"

namespace ds {
namespace {

// Compiles anew for every call, which keeps the cases independent of each other. The value goes in
// by address and length, so it may contain NULs.
bool Like(const std::string& pattern, const std::string& value, bool ignoreCase) {
  LikeMatcher matcher;
  CompileLikePattern(pattern.c_str(), pattern.size() + 1, ignoreCase, kLikeEscape, 0, &matcher);
  return MatchLike(matcher, reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

// Returns the program by value, because the matcher that produced it ends with this function. The
// minimum length is written only when the caller asks for it.
std::vector<uint8_t> Program(const std::string& pattern, bool ignoreCase, uint32_t* minLength = nullptr) {
  LikeMatcher matcher;
  CompileLikePattern(pattern.c_str(), pattern.size() + 1, ignoreCase, kLikeEscape, 0, &matcher);
  if (minLength != nullptr) *minLength = matcher.minLength();
  return matcher.program();
}

// Windows-1251 text of the Cyrillic letters used below.
const std::string an = "\xE0\xED";                      // ан
const std::string AN = "\xC0\xCD";                      // АН
const std::string An = "\xC0\xED";                      // Ан
const std::string anAb = "\xE0\xED\xC0\xE1";            // анАб
const std::string ivanov = "\xC8\xE2\xE0\xED\xEE\xE2";  // Иванов

// Fixes the instruction choice. Up to three exact characters are stored inline (PC_CHAR1 to
// PC_CHAR3), while five, or two compared without case, become a PC_RUN that carries only their
// number. PC_NO_SLACK appears in the patterns that do not end in %, after the last scan.
// Neighbouring wildcards merge: %% gives one scan, and _%_ gives a skip of 2 before it.
TEST(LikeMatcher, CompilesThePcodeOfTheExamples) {
  struct Case {
    std::string pattern;
    bool ignoreCase;
    std::vector<uint8_t> program;
    // Counts literals and underscores but not %. It matters for "ab__", whose program has no
    // instruction for the two underscores: only the 4 here tells it apart from "ab".
    uint32_t minLength;
  } cases[] = {
      {"%abc%", true, {PC_SCAN, 'a', PC_RUN, 2, 0, 0, 0, 0, 0, PC_END}, 3},
      {"%abc%", false, {PC_SCAN, 'a', PC_CHAR2, 'b', 'c', PC_END}, 3},
      {"abc", false, {PC_NO_SLACK, PC_CHAR3, 'a', 'b', 'c', PC_END}, 3},
      {"%ab", false, {PC_SCAN, 'a', PC_NO_SLACK, PC_CHAR1, 'b', PC_END}, 2},
      {"_%_a", false, {PC_SKIP, 2, 0, PC_SCAN, 'a', PC_NO_SLACK, PC_END}, 3},
      {"abcde", false, {PC_NO_SLACK, PC_RUN, 5, 0, 0, 0, 0, 0, PC_END}, 5},
      {"a%%b", false, {PC_CHAR1, 'a', PC_SCAN, 'b', PC_NO_SLACK, PC_END}, 2},
      {"a\\%", false, {PC_NO_SLACK, PC_CHAR2, 'a', '%', PC_END}, 2},
      {"ab__", false, {PC_NO_SLACK, PC_CHAR2, 'a', 'b', PC_END}, 4},
      {"", false, {PC_NO_SLACK, PC_END}, 0},
  };
  for (const Case& c : cases) {
    uint32_t minLength = 0;
    EXPECT_EQ(Program(c.pattern, c.ignoreCase, &minLength), c.program) << c.pattern << " " << c.ignoreCase;
    EXPECT_EQ(minLength, c.minLength) << c.pattern;
  }
}

TEST(LikeMatcher, MatchesTheEdgeCases) {
  struct Case {
    std::string pattern;
    // A std::string and not a C string, since one value ends in a NUL that belongs to it. That NUL
    // matches because the escape at the end of "a\\" takes the pattern's own terminator as its
    // literal.
    std::string value;
    bool ignoreCase;
    bool matches;
  } cases[] = {
      {"%", "", false, true},
      {"%", "anything", false, true},
      {"", "", false, true},
      {"", "a", false, false},
      {"%abc%", "ABC", true, true},
      {"%abc%", "xAbCx", true, true},
      {"%abc%", "abc", true, true},
      {"%abc%", "ab", true, false},
      {"%abc%", "abc", false, true},
      {"%abc%", "xabcx", false, true},
      {"%abc%", "ABC", false, false},
      {"%" + an + "%", an, true, true},
      {"%" + an + "%", AN, true, true},
      {"%" + an + "%", An, true, true},
      {"%" + an + "%", anAb, true, true},
      {"%" + an + "%", AN, false, false},
      {"%\xE8\xE2%", ivanov, true, true},  // %ив% in Иванов
      {"%\xE8\xE2%", ivanov, false, false},
      {ivanov, ivanov, false, true},  // bytes above 0x7F match themselves
      {"a_c", "abc", false, true},
      {"a_c", "aXc", false, true},
      {"a_c", "ac", false, false},
      {"a_c", "abbc", false, false},
      {"%_", "", false, false},
      {"%_", "x", false, true},
      {"%_", "xyz", false, true},
      {"a%", "a", false, true},
      {"a%", "abc", false, true},
      {"a%", "ba", false, false},
      {"\\%", "%", false, true},
      {"\\%", "a", false, false},
      {"\\_", "_", false, true},
      {"\\_", "a", false, false},
      {"\\\\", "\\", false, true},
      {"%\\%", "100%", false, true},
      {"%\\%", "100", false, false},
      {"%\\%", "%1", false, false},
      {"a\\", std::string("a\0", 2), false, true},  // a trailing escape is a literal NUL
      {"a\\", "a", false, false},
      {"a\\", "ab", false, false},
      {"%a%b%c", "aXbYc", false, true},
      {"%a%b%c", "aXcYb", false, false},
      {"_%_a", "xya", false, true},
      {"_%_a", "xa", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Like(c.pattern, c.value, c.ignoreCase), c.matches)
        << "'" << c.pattern << "' like '" << c.value << "' ignoreCase " << c.ignoreCase;
  }
}

TEST(LikeMatcher, AgreesWithThePlainMatcherOnRandomPatterns) {
  // Letters of both cases (Latin and Cyrillic), digits and the wildcards.
  const std::string alphabet = std::string("abAB0%_\\") + "\xE0\xC0\xB8\xA8";
  // The fixed seed repeats the same sequence in each run, so a failing round can be reproduced.
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    const bool ignoreCase = round % 2 == 1;
    std::string pattern;
    std::string value;
    // The length, 0 to 8, is drawn once when the loop starts; empty patterns are therefore covered
    // too. Values get 0 to 11 characters.
    for (size_t i = random() % 9; i > 0; --i) pattern.push_back(alphabet[random() % alphabet.size()]);
    for (size_t i = random() % 12; i > 0; --i) value.push_back(alphabet[random() % alphabet.size()]);
    testing::ReferenceLike reference(pattern, value, ignoreCase);
    ASSERT_EQ(Like(pattern, value, ignoreCase), reference.Matches())
        << "'" << pattern << "' like '" << value << "' ignoreCase " << ignoreCase;
  }
}

TEST(LikeMatcher, MatchesValuesLongerThan64KiBWithTheirRealLength) {
  // A 16-bit length would see 70 000 - 65 536 = 4 464 bytes and miss the end.
  std::string value(70000, 'x');
  // "end" takes the positions 69 990 to 69 992 and leaves 70 000 - 69 993 = 7 characters. Seven
  // underscores after it must match and six must not.
  value.replace(69990, 3, "end");
  EXPECT_TRUE(Like("%end%", value, false));
  EXPECT_TRUE(Like("%end_______", value, false));
  EXPECT_FALSE(Like("%end______", value, false));
  EXPECT_TRUE(Like("x%", value, true));
  // The pattern is longer than 65 535 as well, so its minimum length may not wrap either: 70 001
  // underscores need one character more than the value has.
  EXPECT_FALSE(Like(std::string(70001, '_'), value, false));
  EXPECT_TRUE(Like(std::string(70000, '_'), value, false));
}

TEST(LikeMatcher, OneMatcherServesManyValues) {
  LikeMatcher matcher;
  const std::string pattern = "%" + an + "%";
  CompileLikePattern(pattern.c_str(), pattern.size() + 1, true, kLikeEscape, 0, &matcher);
  // AN comes again after the value that does not match, to show that a failed match leaves nothing
  // behind in the matcher.
  for (const std::string& value : {an, AN, An, anAb, std::string("xyz"), AN}) {
    EXPECT_EQ(MatchLike(matcher, reinterpret_cast<const uint8_t*>(value.data()), value.size()), value != "xyz");
  }
}

TEST(LikeMatcher, TabulatedRunsGiveTheCollationsAnswers) {
  // Runs of one and two characters after a %, each pattern character against
  // every value byte, also with a third byte in the window: the tables of a
  // reused matcher and the collation call agree, ignorable and expanding
  // characters included.
  for (int c = 1; c < 256; ++c) {
    // These three would act as wildcards or as the escape and not as characters of a run.
    if (c == '%' || c == '_' || c == '\\') continue;
    const char other = static_cast<char>(c);
    for (const std::string& run : {std::string(1, other), std::string("a") + other, other + std::string("\xE0")}) {
      const std::string pattern = "%" + run + "%";
      LikeMatcher plain;
      LikeMatcher tabulated;
      CompileLikePattern(pattern.c_str(), pattern.size() + 1, true, kLikeEscape, 0, &plain);
      CompileLikePattern(pattern.c_str(), pattern.size() + 1, true, kLikeEscape, 0, &tabulated);
      // Follows compilation, because it works on the runs of the compiled pattern. It is the one
      // difference between the two matchers.
      tabulated.TabulateRuns();
      for (int v = 0; v < 256; ++v) {
        const uint8_t byte = static_cast<uint8_t>(v);
        const uint8_t first = static_cast<uint8_t>(run[0]);
        const uint8_t last = static_cast<uint8_t>(run.back());
        // With 252 characters, three runs, 256 bytes and these six shapes, 1 161 216 pairs are
        // compared. The 'A' is there for the run that begins with 'a', which it must match without
        // regard to case.
        const std::vector<std::vector<uint8_t>> values = {{byte},        {'A', byte},         {byte, last},
                                                          {first, byte}, {first, byte, last}, {byte, first, last}};
        for (const std::vector<uint8_t>& value : values) {
          // Compares the two answers with each other and not with a fixed one, so the collation
          // decides what is right.
          ASSERT_EQ(MatchLike(plain, value.data(), value.size()), MatchLike(tabulated, value.data(), value.size()))
              << c << " " << v << " " << run.size();
        }
      }
    }
  }
}

TEST(CaseTables, FollowWindows1251Letters) {
  // The 32 letter pairs lie 0x20 apart, from 0xC0 and 0xE0 up to 0xDF and 0xFF. The letter ё is
  // outside this block, only 0x10 from its capital, and needs its own check.
  for (int i = 0; i < 32; ++i) {
    const uint8_t upper = static_cast<uint8_t>(0xC0 + i);  // А..Я
    const uint8_t lower = static_cast<uint8_t>(0xE0 + i);  // а..я
    EXPECT_EQ(UpperCase1251(lower), upper);
    EXPECT_EQ(LowerCase1251(upper), lower);
  }
  EXPECT_EQ(UpperCase1251(0xB8), 0xA8);  // ё, Ё
  EXPECT_EQ(LowerCase1251('Q'), 'q');
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    const uint8_t byte = static_cast<uint8_t>(c);
    // Every conversion is undone by the other one, and symbols stay.
    if (UpperCase1251(byte) != byte) {
      // Going there and back must return the same byte, so two lower-case bytes cannot share one
      // capital; a letter without a partner in the code page has to stay as it is.
      EXPECT_EQ(LowerCase1251(UpperCase1251(byte)), byte) << c;
    }
    if (LowerCase1251(byte) != byte) {
      EXPECT_EQ(UpperCase1251(LowerCase1251(byte)), byte) << c;
    }
  }
  EXPECT_EQ(UpperCase1251('%'), '%');
  EXPECT_EQ(UpperCase1251('5'), '5');
}

}  // namespace
}  // namespace ds
