#include "search/next_letters.h"

#include <algorithm>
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
  follow_.assign(rows, kAskName);
}

void NextLetters::Read(const SearchCorpus& corpus, const std::vector<uint32_t>& rows, size_t count) {
  count = std::min(count, follow_.size() - next_);
  std::vector<uint16_t> pairs;
  corpus.ReadValues(std::span<const uint32_t>(rows.data() + next_, count), field_,
                    [&](size_t i, std::string_view value) {
                      if (!query_->FollowersIn(value, &pairs) || pairs.size() > 1) return;
                      follow_[next_ + i] = pairs.empty() ? kNothing : pairs.front();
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
  std::vector<uint16_t> wanted;
  for (size_t number = 0; number < added.size(); ++number) {
    wanted.push_back(static_cast<uint16_t>(number << 8 | added[number]));
  }
  found->clear();
  for (size_t row = 0; row < rows.size(); ++row) {
    const uint16_t follow = follow_[row];
    if (follow == kAskName ? corpus.Matches(longer, field_, rows[row])
                           : std::find(wanted.begin(), wanted.end(), follow) != wanted.end()) {
      found->push_back(rows[row]);
    }
  }
  return true;
}

}  // namespace zorkan
