// Phone numbers for search: the digits of a phone written as a number, the
// forms a Russian number is written in (with 7, with 8, or neither in front
// of its last ten digits), and HoldsDigits, which looks for typed digits
// among them.
#include <algorithm>
#include <cstring>
#include <utility>

#include "search/search_rules.h"
#include "search/search_rules_internal.h"

namespace zorkan {

// Each place of the needle's first digit is found with memchr, the rest
// compared there. Asked of every phone while a number is typed, where a
// library call per comparison costs more than the comparison.
bool HoldsDigits(std::string_view digits, std::string_view needle) {
  const char* at = digits.data();
  const char* const end = digits.data() + digits.size();
  while (static_cast<size_t>(end - at) >= needle.size()) {
    at = static_cast<const char*>(std::memchr(at, needle[0], static_cast<size_t>(end - at) - needle.size() + 1));
    if (at == nullptr) return false;
    if (std::equal(needle.begin() + 1, needle.end(), at + 1)) return true;
    ++at;
  }
  return false;
}

void PhoneDigitFormsInto(std::string_view phone, std::vector<std::string>* forms) {
  // Room for every form first: `digits` and `lastTen` point into the first.
  forms->reserve(3);
  forms->resize(1);
  std::string& digits = (*forms)[0];
  NumberDigitsInto(phone, &digits);
  if (digits.empty()) return;
  if (!IsRussianNumber(digits)) return;
  const std::string_view lastTen = std::string_view(digits).substr(digits.size() - 10);
  for (const char prefix : {'7', '8'}) {
    std::string form(1, prefix);
    form.append(lastTen);
    if (form != digits) forms->push_back(std::move(form));
  }
}

std::vector<std::string> PhoneDigitForms(std::string_view phone) {
  std::vector<std::string> forms;
  PhoneDigitFormsInto(phone, &forms);
  return forms;
}

void NumberDigitsInto(std::string_view text, std::string* digits) {
  digits->clear();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits->push_back(c);
      continue;
    }
    switch (c) {
      case ' ':
      case '(':
      case ')':
      case '-':
      case '.':
        break;
      default:
        digits->clear();
        return;
    }
  }
}

std::string NumberDigits(std::string_view phone) {
  std::string digits;
  NumberDigitsInto(phone, &digits);
  return digits;
}

bool IsRussianNumber(std::string_view digits) {
  return digits.size() == 10 || (digits.size() == 11 && (digits[0] == '7' || digits[0] == '8'));
}

}  // namespace zorkan
