#include "search/next_letters.h"

#include <algorithm>
#include <bitset>
#include <utility>

namespace zorkan {

NextLetters::NextLetters() = default;
NextLetters::~NextLetters() = default;
NextLetters::NextLetters(NextLetters&&) noexcept = default;
NextLetters& NextLetters::operator=(NextLetters&&) noexcept = default;

void NextLetters::Clear() {
  text_.clear();
  query_.reset();
  rows_ = 0;
  std::vector<uint16_t>().swap(follow_);
  next_ = 0;
}

bool NextLetters::IsFor(SearchField field, std::string_view text, size_t rows) const {
  return query_ != nullptr && field_ == field && text_ == text && rows_ == rows;
}

void NextLetters::Start(SearchField field, std::string text, uint32_t locale, size_t rows) {
  Clear();
  field_ = field;
  text_ = std::move(text);
  query_ = std::make_unique<SearchQuery>(field_, text_, locale);
  rows_ = rows;
  if (!query_->Extensible()) return;
  follow_.assign(rows, kAskValue);
}

uint16_t NextLetters::Packed(const std::vector<uint16_t>& pairs) {
  if (pairs.empty()) return kNothing;
  if (pairs.size() == 1) return pairs.front() < kPairs ? pairs.front() : kAskValue;
  uint16_t digits = kDigits;
  for (const uint16_t pair : pairs) {
    if (pair < '0' || pair > '9') return kAskValue;  // not a digit after the first needle
    digits |= static_cast<uint16_t>(1u << (pair - '0'));
  }
  return digits;
}

void NextLetters::Read(const SearchCorpus& corpus, const std::vector<uint32_t>& rows, size_t count) {
  count = std::min(count, follow_.size() - next_);
  std::vector<uint16_t> pairs;
  corpus.ReadValues(std::span<const uint32_t>(rows.data() + next_, count), field_,
                    [&](size_t i, std::string_view value) {
                      if (query_->FollowersIn(value, &pairs)) follow_[next_ + i] = Packed(pairs);
                    });
  next_ += count;
}

bool NextLetters::Narrow(SearchQuery& longer, const SearchCorpus& corpus, const std::vector<uint32_t>& rows,
                         std::vector<uint32_t>* found) const {
  std::vector<uint8_t> added;
  if (query_ == nullptr || follow_.empty() || !done() || rows.size() != rows_ ||
      !longer.ExtendsByOneByte(*query_, &added)) {
    return false;
  }
  std::bitset<kPairs> wanted;
  for (size_t number = 0; number < added.size() && number < kPairs >> 8; ++number) {
    wanted.set(number << 8 | added[number]);
  }
  const uint8_t first = added.front();
  const bool digit = first >= '0' && first <= '9';
  const uint16_t digitBit = digit ? static_cast<uint16_t>(kDigits | 1u << (first - '0')) : 0;
  found->clear();
  for (size_t row = 0; row < rows.size(); ++row) {
    const uint16_t follow = follow_[row];
    bool kept = false;
    if (follow < kPairs) {
      kept = wanted[follow];
    } else if (follow == kAskValue) {
      kept = corpus.Matches(longer, field_, rows[row]);
    } else {
      kept = digit && (follow & digitBit) == digitBit;
    }
    if (kept) found->push_back(rows[row]);
  }
  return true;
}

}  // namespace zorkan
