// A plain LIKE matcher to check the pcode matcher against: % any run, _ one
// character, backslash the next character literally (a trailing backslash a
// NUL). Characters compare by byte, or ignoring case by their Windows-1251
// upper case. Memoised on (pattern, value) positions, so that any pattern
// runs in pattern × value steps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "expr/case_tables.h"

namespace ds::testing {

class ReferenceLike {
 public:
  ReferenceLike(const std::string& pattern, const std::string& value, bool ignoreCase)
      : p_(pattern), v_(value), ignoreCase_(ignoreCase), memo_((p_.size() + 1) * (v_.size() + 1), -1) {}

  bool Matches() { return Match(0, 0); }

 private:
  bool Same(uint8_t p, uint8_t v) const { return p == v || (ignoreCase_ && UpperCase1251(p) == UpperCase1251(v)); }

  bool Match(size_t i, size_t j) {
    int8_t& known = memo_[i * (v_.size() + 1) + j];
    if (known >= 0) return known != 0;
    bool result;
    if (i == p_.size()) {
      result = j == v_.size();
    } else if (p_[i] == '%') {
      result = false;
      for (size_t k = j; k <= v_.size() && !result; ++k) result = Match(i + 1, k);
    } else if (p_[i] == '_') {
      result = j < v_.size() && Match(i + 1, j + 1);
    } else {
      size_t next = i + 1;
      uint8_t c = static_cast<uint8_t>(p_[i]);
      if (c == '\\') {
        c = i + 1 < p_.size() ? static_cast<uint8_t>(p_[i + 1]) : 0;
        next = std::min(i + 2, p_.size());
      }
      result = j < v_.size() && Same(c, static_cast<uint8_t>(v_[j])) && Match(next, j + 1);
    }
    known = result ? 1 : 0;
    return result;
  }

  const std::string& p_;
  const std::string& v_;
  bool ignoreCase_;
  std::vector<int8_t> memo_;
};

}  // namespace ds::testing
