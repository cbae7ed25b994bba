// The LIKE pattern matcher. A pattern (% any run of characters, _ exactly one,
// the escape character taking the next character literally) is compiled into
// a short byte program, the pcode, which a value is then run through.
//
// The program is a list of one-byte ops with their operands inline:
//   PC_NO_SLACK             fail unless the % wildcards have nothing left to absorb
//   PC_SCAN c               the % before c: find c within the slack
//   PC_SKIP n (u16)         a run of n _
//   PC_CHAR1..PC_CHAR4      1 to 4 literal bytes inline
//   PC_RUN n (u16) off (u32) n literal characters of the pattern copy at off
//   PC_END                  match
// Runs and skips longer than 65 535 characters are split into several ops;
// value lengths and the minimum length are 32-bit, so values of any size
// (blob values above 64 KiB too) are matched with their real length.
//
// Case-insensitive matching compares single characters (PC_SCAN) by their
// Windows-1251 upper and lower case and literal runs (PC_RUN) by the
// locale's collation ignoring case.
//
// A compiled matcher may be used for any number of values, one match at a
// time: Match keeps its backtracking state in the matcher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ds {

class Collation;

enum LikeOp : uint8_t {
  PC_NO_SLACK = 1,
  PC_SCAN = 2,
  PC_SKIP = 4,
  PC_CHAR1 = 5,
  PC_CHAR2 = 6,
  PC_CHAR3 = 7,
  PC_CHAR4 = 8,
  PC_RUN = 9,
  PC_END = 0xFC,
};

inline constexpr char kLikeEscape = '\\';

class LikeMatcher {
 public:
  LikeMatcher() = default;
  LikeMatcher(const LikeMatcher&) = delete;
  LikeMatcher& operator=(const LikeMatcher&) = delete;

  // For a matcher that will serve many values: looks up, once, which of the
  // 256 bytes each character of the literal runs equals under the
  // case-insensitive collation, so that matching those runs mostly needs no
  // collation call. The answers are the collation's own, byte by byte.
  void TabulateRuns();

  bool caseInsensitive() const { return caseInsensitive_; }
  uint32_t minLength() const { return minLength_; }
  const std::vector<uint8_t>& program() const { return program_; }
  const std::string& patternCopy() const { return patternCopy_; }

 private:
  friend void CompileLikePattern(const char* pattern, size_t length, bool caseInsensitive, char escape, uint32_t locale,
                                 LikeMatcher* matcher);
  friend bool MatchLike(LikeMatcher& matcher, const uint8_t* value, size_t length);

  // One % with alternatives left: where the rest of the program starts, and
  // the value position and slack after the character found.
  struct ScanFrame {
    size_t next;
    size_t position;
    size_t slack;
    uint8_t c;
  };

  bool RunsEqual(const uint8_t* value, const uint8_t* pattern, size_t n) const;
  bool ScanMatches(uint8_t value, uint8_t c) const;
  // The first of the `window` characters at value[from] that matches c.
  bool FindScan(const uint8_t* value, size_t from, size_t window, uint8_t c, size_t* found) const;

  bool caseInsensitive_ = false;
  uint32_t locale_ = 0;
  const Collation* collation_ = nullptr;  // ignoring case, for PC_RUN
  std::string patternCopy_;               // literal characters, escapes removed
  uint32_t minLength_ = 0;
  std::vector<uint8_t> program_;
  std::vector<ScanFrame> frames_;  // backtracking state of one Match
  // TabulateRuns: for each pattern-copy offset of a character of a
  // tabulated run, the index of its table in runTables_, else -1; a table has
  // one bit per byte value.
  std::vector<int32_t> runTableAt_;
  std::vector<std::array<uint64_t, 4>> runTables_;
};

// Compiles the pattern: its first `length` bytes, or up to a NUL within
// them. The matcher's earlier program is replaced; its buffers are reused, so
// recompiling a pattern of a size seen before does not allocate.
void CompileLikePattern(const char* pattern, size_t length, bool caseInsensitive, char escape, uint32_t locale,
                        LikeMatcher* matcher);

// True when the `length` bytes at `value` match. An op the compiler never
// emits ends the match with false and a debugger message.
bool MatchLike(LikeMatcher& matcher, const uint8_t* value, size_t length);

}  // namespace ds
