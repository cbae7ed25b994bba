// SearchCorpus: the phone book's entries as the search sees them: which
// record numbers it looks at, and the forms it compares, made from their
// stored values when asked for, so that the search keeps no copy of them.
//
// The form of a name is the name folded (FoldForSearch), with whether each
// of its bytes is one the folded form answers for (FoldedFormShows: a
// single collation element, or ё); the form of a phone is its
// number digits (NumberDigits). SearchQuery::MatchesForm answers from
// these; the values it cannot judge from them (a name with a character the
// collation expands, a phone not written as a number) are given whole to
// SearchQuery::Matches.
//
// Memory: a bit per record number.
//
// A name text that is a number also finds entries by their phone (see
// SearchQuery::phoneQuery): Matches and Filter read the phone of a record
// whose name the query does not find.
//
// Thread safety: FormOf, Matches and Filter only read, and run on two
// threads at once (each with its own SearchQuery and buffer) while nothing
// changes the corpus or the stored values; the ValueOf it was made with is
// called from both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_rules.h"

namespace zorkan {

class SearchCorpus {
 public:
  // The stored value of a record's name or phone, in Windows-1251; empty
  // when it has none. Called only for records held.
  using ValueOf = std::function<std::string_view(uint32_t record, SearchField field)>;
  // Asks for what ValueOf will read of a held record's field to be brought
  // into the cache: first what stands by its number (`pointed` false), then,
  // a few records later, what that points at (`pointed` true). Candidates
  // lie far apart in the store, and each would otherwise wait for memory in
  // turn.
  using Prefetch = std::function<void(uint32_t record, SearchField field, bool pointed)>;

  // `locale` is the dataset's, whose collation the plain rule compares with.
  explicit SearchCorpus(uint32_t locale = 0, ValueOf valueOf = {}, Prefetch prefetch = {});

  // Holds no record.
  void Clear();
  // Holds record `record` (>= 1), whose values are now as stored.
  void Hold(uint32_t record);
  // Forgets record `record`; a search passes it by.
  void Remove(uint32_t record);
  bool Holds(uint32_t record) const {
    return record / kBitsPerWord < held_.size() && (held_[record / kBitsPerWord] >> (record % kBitsPerWord) & 1) != 0;
  }
  // One past the highest record number ever held.
  uint32_t end() const { return end_; }

  // The search form of a held record's field, as MatchesForm takes it, made
  // in `buffer`: the folded name, or the number digits; and whether the
  // folded form answers for each of the name's bytes (FoldedFormShows).
  void FormOf(uint32_t record, SearchField field, std::string* buffer, std::string_view* form,
              bool* singleElements) const;
  // The same of a value of field `field`.
  void FormOfValue(std::string_view value, SearchField field, std::string* buffer, std::string_view* form,
                   bool* singleElements) const;

  // Whether `query` (made for `field`) finds record `record`, which must be
  // held: by its value of that field or, for a number in name mode, by its
  // phone (see SearchQuery::phoneQuery).
  bool Matches(SearchQuery& query, SearchField field, uint32_t record) const;
  // Whether a name query that is a number finds held record `record` by
  // its phone alone, its name not holding the text.
  bool FoundByPhoneAlone(SearchQuery& query, uint32_t record) const;

  // Calls `visit(i, value)` for each record of `records` (all held) in
  // turn, `i` its place there, with the stored value of its field `field`.
  using Visit = std::function<void(size_t i, std::string_view value)>;
  void ReadValues(std::span<const uint32_t> records, SearchField field, const Visit& visit) const;

  // Two queries for one text and field, one for each thread.
  using QueryPair = std::array<SearchQuery*, 2>;
  // The records of `candidates` (all held) that the queries find, in the
  // order of `candidates`.
  void Filter(const QueryPair& queries, SearchField field, const std::vector<uint32_t>& candidates,
              std::vector<uint32_t>* found) const;

  // Bytes taken, with the room kept for growth.
  size_t bytes() const { return held_.capacity() * sizeof(uint64_t); }

 private:
  static constexpr uint32_t kBitsPerWord = 64;

  bool MatchesValue(SearchQuery& query, SearchField field, std::string_view value, std::string* buffer) const;
  bool FoundByPhone(SearchQuery& query, SearchField field, uint32_t record, std::string* buffer) const;

  ValueOf valueOf_;
  Prefetch prefetch_;
  std::array<uint8_t, 256> fold_{};
  std::array<uint8_t, 256> single_{};  // 1: see FoldedFormShows
  std::vector<uint64_t> held_;         // a bit by record number
  uint32_t end_ = 0;
};

}  // namespace zorkan
