// SearchCorpus: the phone book's entries in the forms the search compares,
// kept by record number, so that a search runs through a few compact bytes
// per entry instead of reading and folding every record.
//
// Each record held has its name folded (FoldForSearch), its phone's number
// digits (NumberDigits) and one bit saying whether each byte of the name is
// a single collation element. SearchQuery::MatchesForm answers from these;
// the few values it cannot judge from them (a name with a character the
// collation expands, a phone not written as a number) are read from the
// caller's store and given to SearchQuery::Matches.
//
// Memory: an 8-byte slot per record number and the forms' bytes, the digits
// two to a byte, with room for a sixteenth more of each; a form that is
// replaced leaves its old bytes behind until they are a third of the whole,
// when the forms are packed again.
//
// Thread safety: Filter and Matches only read, and run on two threads
// at once (each with its own SearchQuery) while nothing changes the corpus;
// the ValueOf they are given is called from both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_rules.h"

namespace zorkan {

class SearchCorpus {
 public:
  // `locale` is the dataset's, whose collation the plain rule compares with.
  explicit SearchCorpus(uint32_t locale = 0);

  void Clear();
  // Holds the entry stored as record `record` (>= 1), in Windows-1251, in
  // place of whatever that record number held before.
  void Set(uint32_t record, std::string_view name, std::string_view phone);
  // Room for records numbered below `records` and `textBytes` of folded
  // text, and a sixteenth more of each, so that neither a load of many
  // entries nor the first entries posted after it copy the copies to grow.
  void Reserve(size_t records, size_t textBytes);
  // Gives back the room kept for growth (after a load) beyond a sixteenth
  // more than is held.
  void Trim();
  // Forgets record `record`; a scan passes it by.
  void Remove(uint32_t record);
  bool Holds(uint32_t record) const { return record < slots_.size() && slots_[record].held; }
  // One past the highest record number ever held.
  uint32_t end() const { return static_cast<uint32_t>(slots_.size()); }

  // The stored value of the searched field of a record, in Windows-1251.
  using ValueOf = std::function<std::string_view(uint32_t record)>;
  // Two queries for one text and field, one for each thread.
  using QueryPair = std::array<SearchQuery*, 2>;

  // The search form of a held record's field, as MatchesForm takes it: the
  // folded name, or the number digits spelled out in `*digits`; and whether
  // the name's bytes are single collation elements. False, with no form,
  // when the record's forms were too long to keep and only its value tells.
  using DigitBuffer = std::array<char, 256>;
  bool FormOf(uint32_t record, SearchField field, DigitBuffer* digits, std::string_view* form,
              bool* singleElements) const;

  // Whether `query` (made for `field`) finds record `record`, which must be
  // held.
  bool Matches(SearchQuery& query, SearchField field, uint32_t record, const ValueOf& valueOf) const;

  // The records of `candidates` (all held) that the queries find, in the
  // order of `candidates`.
  void Filter(const QueryPair& queries, SearchField field, const ValueOf& valueOf,
              const std::vector<uint32_t>& candidates, std::vector<uint32_t>* found) const;

  // Bytes taken: the slots and the forms, with the room kept for growth.
  size_t bytes() const { return slots_.capacity() * sizeof(Slot) + text_.capacity(); }

 private:
  struct Slot {
    uint32_t offset = 0;             // of the folded name in text_; the digits follow it
    uint16_t nameLength = 0;         // folded name bytes
    uint8_t digitsLength = 0;        // number digits
    uint8_t held : 1 = 0;            // the record is held
    uint8_t singleElements : 1 = 0;  // the name's bytes are single collation elements
    uint8_t longForm : 1 = 0;        // a form too long for the slot: only the value tells
  };
  static_assert(sizeof(Slot) == 8);

  SearchQuery::FormAnswer Test(SearchQuery& query, SearchField field, uint32_t record) const;
  void Pack();

  std::array<bool, 256> single_{};
  std::vector<Slot> slots_;  // by record number; slot 0 unused
  std::string text_;
  size_t dropped_ = 0;  // bytes of text_ no slot points at
  std::string folded_;  // scratch
};

}  // namespace zorkan
