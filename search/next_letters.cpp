#include "search/next_letters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  std::string buffer;
  std::string_view form;
  bool singleElements = false;
  corpus.ReadValues(std::span<const uint32_t>(rows.data() + next_, count), field_,
                    [&](size_t i, std::string_view value) {
                      corpus.FormOfValue(value, field_, &buffer, &form, &singleElements);
                      if (query_->FollowersIn(form, singleElements, &pairs)) follow_[next_ + i] = Packed(pairs);
                    });
  next_ += count;
}

// The rows a text with one more byte keeps, by what follows the text in
// them: the pair of a needle and its added byte, or (a phone) a digit set
// holding the added digit; and the rows whose forms cannot tell, to ask.
// Most rows of a large result are not kept, and which are is a matter of
// chance: a branch on each would often go the wrong way, so the rows are
// sorted out eight at a time, eight 16-bit values compared at once where
// the processor can.
class NextLetters::Wanted {
 public:
  static constexpr size_t kBlock = 8;

  explicit Wanted(const std::vector<uint8_t>& added) {
    pairs_.fill(kPairs);  // no pair
    for (size_t number = 0; number < added.size() && number < pairs_.size(); ++number) {
      pairs_[number] = static_cast<uint16_t>(number << 8 | added[number]);
    }
    const uint8_t first = added.front();
    // kAskValue holds every bit of any digits_: the rows to ask come out too.
    digits_ = first >= '0' && first <= '9' ? static_cast<uint16_t>(kDigits | 1u << (first - '0')) : kAskValue;
#if defined(__SSE2__)
    const auto lanes = [](uint16_t value) { return _mm_set1_epi16(static_cast<short>(value)); };
    for (size_t number = 0; number < pairs_.size(); ++number) pairLanes_[number] = lanes(pairs_[number]);
    digitLanes_ = lanes(digits_);
#endif
  }

  // A bit for each of the kBlock rows from `follow` to keep or ask about.
  uint32_t Picked(const uint16_t* follow) const {
#if defined(__SSE2__)
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(follow));
    __m128i picked = _mm_cmpeq_epi16(_mm_and_si128(values, digitLanes_), digitLanes_);
    static_assert(kPairedNeedles == 3, "a lane compare for each needle");
    picked = _mm_or_si128(picked, _mm_cmpeq_epi16(values, pairLanes_[0]));
    picked = _mm_or_si128(picked, _mm_cmpeq_epi16(values, pairLanes_[1]));
    picked = _mm_or_si128(picked, _mm_cmpeq_epi16(values, pairLanes_[2]));
    // The lanes narrowed to bytes, a bit each.
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(picked, picked))) & 0xFF;
#else
    uint32_t picked = 0;
    for (size_t row = 0; row < kBlock; ++row) {
      const bool kept = std::ranges::find(pairs_, follow[row]) != pairs_.end() || (follow[row] & digits_) == digits_;
      picked |= uint32_t{kept} << row;
    }
    return picked;
#endif
  }

 private:
  std::array<uint16_t, kPairedNeedles> pairs_;
  uint16_t digits_;
#if defined(__SSE2__)
  __m128i pairLanes_[kPairedNeedles];  // each pair in every lane
  __m128i digitLanes_;
#endif
};

bool NextLetters::Narrow(SearchQuery& longer, const SearchCorpus& corpus, const std::vector<uint32_t>& rows,
                         std::vector<uint32_t>* found) const {
  std::vector<uint8_t> added;
  if (query_ == nullptr || follow_.empty() || !done() || rows.size() != rows_ ||
      !longer.ExtendsByOneByte(*query_, &added)) {
    return false;
  }
  const Wanted wanted(added);
  found->clear();
  std::array<uint16_t, Wanted::kBlock> last;
  for (size_t block = 0; block < rows.size(); block += Wanted::kBlock) {
    const uint16_t* follow = follow_.data() + block;
    if (block + Wanted::kBlock > rows.size()) {  // the last rows, filled up with rows never kept
      last.fill(kNothing);
      std::copy(follow, follow_.data() + rows.size(), last.begin());
      follow = last.data();
    }
    for (uint32_t picked = wanted.Picked(follow); picked != 0; picked &= picked - 1) {
      const size_t row = block + static_cast<size_t>(std::countr_zero(picked));
      if (follow_[row] != kAskValue || corpus.Matches(longer, field_, rows[row])) found->push_back(rows[row]);
    }
  }
  return true;
}

}  // namespace zorkan
