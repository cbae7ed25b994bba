#include "expr/like_matcher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/collation.h"
#include "expr/case_tables.h"

namespace ds {

namespace {

constexpr size_t kMaxOpCount = 0xFFFF;  // a u16 operand

void EmitU16(std::vector<uint8_t>* program, size_t value) {
  program->push_back(static_cast<uint8_t>(value & 0xFF));
  program->push_back(static_cast<uint8_t>(value >> 8));
}

void EmitU32(std::vector<uint8_t>* program, size_t value) {
  for (int shift = 0; shift < 32; shift += 8) program->push_back(static_cast<uint8_t>(value >> shift));
}

size_t ReadU16(const uint8_t* p) { return size_t{p[0]} | (size_t{p[1]} << 8); }

size_t ReadU32(const uint8_t* p) {
  return size_t{p[0]} | (size_t{p[1]} << 8) | (size_t{p[2]} << 16) | (size_t{p[3]} << 24);
}

// Bytes of an op with its operands.
size_t OpLength(uint8_t op) {
  switch (op) {
    case PC_SCAN:
      return 2;
    case PC_SKIP:
      return 3;
    case PC_RUN:
      return 7;
    case PC_CHAR1:
    case PC_CHAR2:
    case PC_CHAR3:
    case PC_CHAR4:
      return 1 + (op - PC_CHAR1 + 1);
    default:
      return 1;
  }
}

// The literal run of `length` characters of the pattern copy at `start`.
void EmitRun(const std::string& copy, size_t start, size_t length, bool caseInsensitive,
             std::vector<uint8_t>* program) {
  while (length > 0) {
    const size_t n = std::min(length, kMaxOpCount);
    if (!caseInsensitive && n <= 4) {
      program->push_back(static_cast<uint8_t>(PC_CHAR1 + (n - 1)));
      program->insert(program->end(), copy.begin() + static_cast<ptrdiff_t>(start),
                      copy.begin() + static_cast<ptrdiff_t>(start + n));
    } else {
      program->push_back(PC_RUN);
      EmitU16(program, n);
      EmitU32(program, start);
    }
    start += n;
    length -= n;
  }
}

void EmitSkip(size_t count, std::vector<uint8_t>* program) {
  while (count > 0) {
    const size_t n = std::min(count, kMaxOpCount);
    program->push_back(PC_SKIP);
    EmitU16(program, n);
    count -= n;
  }
}

}  // namespace

void CompileLikePattern(const char* pattern, size_t length, bool caseInsensitive, char escape, uint32_t locale,
                        LikeMatcher* matcher) {
  length = pattern != nullptr ? strnlen(pattern, length) : 0;
  matcher->caseInsensitive_ = caseInsensitive;
  matcher->locale_ = locale;
  matcher->collation_ = caseInsensitive ? &Collation::For(locale, true) : nullptr;
  std::string& copy = matcher->patternCopy_;
  std::vector<uint8_t>& program = matcher->program_;
  copy.clear();
  program.clear();
  uint32_t minLength = 0;

  bool afterPercent = false;   // A
  bool inUnderscores = false;  // U
  size_t underscores = 0;      // u
  bool runPending = false;     // R
  size_t runStart = 0;
  size_t runLength = 0;
  size_t afterLastScan = 0;  // P
  auto emitPendingRun = [&] {
    if (runPending) EmitRun(copy, runStart, runLength, caseInsensitive, &program);
    runPending = false;
  };

  for (size_t i = 0; i < length; ++i) {
    char x = pattern[i];
    if (x == '%') {
      afterPercent = true;
      emitPendingRun();
      while (i + 1 < length && pattern[i + 1] == '%') ++i;
      continue;
    }
    if (x == '_') {
      if (!inUnderscores) {
        emitPendingRun();
        inUnderscores = true;
        underscores = 0;
      }
      ++underscores;
      ++minLength;
      continue;
    }
    if (x == escape) {
      // The next character, whatever it is; at the very end the terminating
      // NUL becomes a literal character.
      ++i;
      x = i < length ? pattern[i] : '\0';
    }
    if (inUnderscores) EmitSkip(underscores, &program);
    if (afterPercent) {
      program.push_back(PC_SCAN);
      program.push_back(static_cast<uint8_t>(x));
      afterLastScan = program.size();
    } else {
      if (!runPending) {
        runPending = true;
        runStart = copy.size();
        runLength = 0;
      }
      copy.push_back(x);
      ++runLength;
    }
    ++minLength;
    afterPercent = false;
    inUnderscores = false;
  }
  emitPendingRun();
  program.push_back(PC_END);
  if (!afterPercent) program.insert(program.begin() + static_cast<ptrdiff_t>(afterLastScan), PC_NO_SLACK);
  matcher->minLength_ = minLength;
  matcher->runTableAt_.clear();
  matcher->runTables_.clear();
}

// Tables cost 256 collation calls each, paid when the pattern is compiled;
// a pattern from outside could hold thousands of literal characters, so only
// patterns with a few distinct ones get tables, and the runs of one
// character share a table. A run longer than one character is tabulated only
// when each of its characters is a single collation element (see
// Collation::IsSingleElement); others ask the collation as they match.
void LikeMatcher::TabulateRuns() {
  if (!caseInsensitive_ || collation_ == nullptr) return;
  constexpr size_t kMaxTables = 32;
  struct Run {
    size_t at;
    size_t length;
  };
  std::vector<Run> runs;
  std::array<int32_t, 256> tableOf;
  tableOf.fill(-1);
  size_t distinct = 0;
  for (size_t pc = 0; pc < program_.size(); pc += OpLength(program_[pc])) {
    if (program_[pc] != PC_RUN) continue;
    const Run run{ReadU32(&program_[pc + 3]), ReadU16(&program_[pc + 1])};
    bool simple = true;
    for (size_t j = 0; j < run.length && run.length > 1; ++j) {
      simple = simple && collation_->IsSingleElement(static_cast<uint8_t>(patternCopy_[run.at + j]));
    }
    if (!simple) continue;
    for (size_t j = 0; j < run.length; ++j) {
      int32_t& table = tableOf[static_cast<uint8_t>(patternCopy_[run.at + j])];
      if (table != -1) continue;
      if (distinct == kMaxTables) return;
      table = static_cast<int32_t>(distinct++);
    }
    runs.push_back(run);
  }
  runTableAt_.assign(patternCopy_.size(), -1);
  runTables_.assign(distinct, {});
  for (int c = 0; c < 256; ++c) {
    if (tableOf[c] < 0) continue;
    std::array<uint64_t, 4>& table = runTables_[tableOf[c]];
    const char pattern = static_cast<char>(c);
    for (int b = 0; b < 256; ++b) {
      const char v = static_cast<char>(b);
      if (v == pattern || collation_->Compare(&v, 1, &pattern, 1) == 0) table[b / 64] |= uint64_t{1} << (b % 64);
    }
  }
  for (const Run& run : runs) {
    for (size_t j = 0; j < run.length; ++j) {
      runTableAt_[run.at + j] = tableOf[static_cast<uint8_t>(patternCopy_[run.at + j])];
    }
  }
}

bool LikeMatcher::ScanMatches(uint8_t value, uint8_t c) const {
  return value == c || (caseInsensitive_ && (value == UpperCase1251(c) || value == LowerCase1251(c)));
}

bool LikeMatcher::FindScan(const uint8_t* value, size_t from, size_t window, uint8_t c, size_t* found) const {
  const uint8_t upper = caseInsensitive_ ? UpperCase1251(c) : c;
  const uint8_t lower = caseInsensitive_ ? LowerCase1251(c) : c;
  const uint8_t* start = value + from;
  if (upper == c && lower == c) {
    const void* hit = std::memchr(start, c, window);
    if (hit == nullptr) return false;
    *found = static_cast<size_t>(static_cast<const uint8_t*>(hit) - start);
    return true;
  }
  for (size_t j = 0; j < window; ++j) {
    const uint8_t v = start[j];
    if (v == c || v == upper || v == lower) {
      *found = j;
      return true;
    }
  }
  return false;
}

bool LikeMatcher::RunsEqual(const uint8_t* value, const uint8_t* pattern, size_t n) const {
  if (std::memcmp(value, pattern, n) == 0) return true;
  if (!caseInsensitive_) return false;
  const size_t at = static_cast<size_t>(pattern - reinterpret_cast<const uint8_t*>(patternCopy_.data()));
  if (!runTableAt_.empty() && runTableAt_[at] >= 0) {
    // A tabulated run: character by character, while the value's characters
    // are single collation elements too (a one-character run needs no such
    // care: its table is the collation's answer for that very value).
    size_t j = 0;
    for (; j < n && (n == 1 || collation_->IsSingleElement(value[j])); ++j) {
      const std::array<uint64_t, 4>& table = runTables_[static_cast<size_t>(runTableAt_[at + j])];
      if (((table[value[j] / 64] >> (value[j] % 64)) & 1) == 0) return false;
    }
    if (j == n) return true;
  }
  return collation_->Compare(reinterpret_cast<const char*>(value), n, reinterpret_cast<const char*>(pattern), n) == 0;
}

bool MatchLike(LikeMatcher& matcher, const uint8_t* value, size_t length) {
  if (length < matcher.minLength_) return false;
  const std::vector<uint8_t>& program = matcher.program_;
  const uint8_t* copy = reinterpret_cast<const uint8_t*>(matcher.patternCopy_.data());
  std::vector<LikeMatcher::ScanFrame>& frames = matcher.frames_;
  frames.clear();
  size_t pc = 0;
  size_t s = 0;
  size_t k = length - matcher.minLength_;
  size_t lastScan = SIZE_MAX;

  // Each op consumes exactly its literal characters, and each % at most the
  // slack left, so s never passes `length`; the bound checks below only
  // guard that invariant.
  for (;;) {
    bool failed = false;
    const uint8_t op = program[pc];
    switch (op) {
      case PC_NO_SLACK:
        failed = k != 0;
        pc += 1;
        break;
      case PC_SKIP:
        s += ReadU16(&program[pc + 1]);
        pc += 3;
        break;
      case PC_CHAR1:
      case PC_CHAR2:
      case PC_CHAR3:
      case PC_CHAR4: {
        const size_t n = size_t{op} - PC_CHAR1 + 1;
        failed = s + n > length || std::memcmp(value + s, &program[pc + 1], n) != 0;
        s += n;
        pc += 1 + n;
        break;
      }
      case PC_RUN: {
        const size_t n = ReadU16(&program[pc + 1]);
        const size_t at = ReadU32(&program[pc + 3]);
        failed = s + n > length || !matcher.RunsEqual(value + s, copy + at, n);
        s += n;
        pc += 7;
        break;
      }
      case PC_SCAN: {
        const uint8_t c = program[pc + 1];
        const size_t next = pc + 2;
        lastScan = next;
        if (s >= length) {
          failed = true;
        } else if (k == 0) {
          failed = !matcher.ScanMatches(value[s], c);
          s += 1;
        } else {
          size_t j = 0;
          if (!matcher.FindScan(value, s, std::min(k + 1, length - s), c, &j)) {
            failed = true;
          } else {
            k -= j;
            s += j + 1;
            if (k > 0) frames.push_back({next, s, k, c});
          }
        }
        pc = next;
        break;
      }
      case PC_END:
        return true;
      default:
        std::fputs("ERROR in pattern match pcode\r\n", stderr);
        return false;
    }
    if (!failed) continue;

    // The rest failed: back to the innermost % that still has choices. Its
    // found character joins the % and the search goes on, unless the rest
    // reached a later % (then no other split of this one can help).
    for (;;) {
      if (frames.empty()) return false;
      LikeMatcher::ScanFrame& frame = frames.back();
      if (lastScan != frame.next) {
        frames.pop_back();
        continue;
      }
      frame.slack -= 1;
      size_t j = 0;
      if (!matcher.FindScan(value, frame.position, std::min(frame.slack + 1, length - frame.position), frame.c, &j)) {
        frames.pop_back();
        continue;
      }
      frame.slack -= j;
      frame.position += j + 1;
      pc = frame.next;
      s = frame.position;
      k = frame.slack;
      if (k == 0) frames.pop_back();  // no alternatives remain: this level goes on plainly
      break;
    }
  }
}

}  // namespace ds
