// SearchIndex: the records whose search forms hold each byte and each
// short piece, so that a search looks at the records that may match
// instead of at every record.
//
// Names: each byte and each three bytes (trigram) of the folded name,
// leaving out blanks (a text with a blank is left to a scan); two bytes that
// no trigram holds (a word of two between blanks, a name of two); and the
// trigrams a name holds only with ь and ъ left out, which a Latin text is
// looked for in through the folded texts it may be spelled from; and, for
// a name holding Latin letters, the trigrams of it as FoldLatinVariants
// writes it, where the written Latin needles of a word are looked for. A
// text of several words takes the records that hold each of its words the
// index can look for; a number typed in name mode adds its records among
// phones. A text of one byte takes that byte's list; of two, the lists of
// every trigram that starts or ends with it and its own; of three or more,
// the records of all its trigrams.
//
// Phones: each digit and each four digits of the number digits, and the
// last three; for a Russian number (10 digits, or 11 starting with 7 or 8)
// one key for every such number and one for the first three of its last ten
// digits, which a number typed with 7 or 8 in front is found by. A text of
// two or three digits takes the lists of every four digits that start with
// it and of the last three that hold it; of four or more, the records of
// all its fours.
//
// A key's list of record numbers is kept in increasing order, as gaps
// written in as few bytes as they need, or as a bitmap where a key is in so
// many records that the bitmap is smaller.
//
// The index gives candidates, and says which of them it is sure of; the
// others are asked of the corpus, so that a search finds exactly what the
// rules find. Records whose forms cannot answer (a name with a character
// the collation expands, a phone not written as a number) are candidates
// of every search of that field.
//
// Kept current cheaply: a record numbered above every record indexed is
// added to the lists; one numbered at or below (a number used again) is a
// candidate of every search until the next build. A removed record stays in
// the lists (the corpus knows it is gone); once such records pass a quarter
// of those indexed, or the records used again grow many, the index is built
// again from the corpus.
//
// Thread safety: Candidates only reads; nothing may change the index while
// it runs. Build indexes names on a second thread while this one indexes
// phones; both only read the corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_corpus.h"
#include "search/search_rules.h"

namespace zorkan {

class SearchIndex {
 public:
  void Clear();
  // Indexes every record `corpus` holds, in place of what was indexed.
  void Build(const SearchCorpus& corpus);
  // Record `record` was just held in `corpus`.
  void Add(const SearchCorpus& corpus, uint32_t record);
  // Record `record` was just removed from `corpus`.
  void Remove(const SearchCorpus& corpus, uint32_t record);

  // The records of `corpus` (built from it and kept current) that `query`,
  // made for `field`, may find, in increasing order: a superset of what
  // the query finds. False, leaving `candidates` empty, when the index
  // cannot tell (see SearchQuery::NeedlesInForms, and needles with a blank)
  // or when the records of one of the query's needles are more than about
  // `limit`.
  // `unsure`, when given, gets those of the candidates that the query must
  // be asked about, in increasing order; the others it finds for certain:
  // their form holds a needle that is one key or that every key holding it
  // around it starts or ends with (a name's needle of up to three bytes, a
  // phone's of up to four digits), or a three-letter text a Latin needle is
  // always spelled from, or is a Russian number that the start of its last
  // ten digits settles.
  bool Candidates(const SearchQuery& query, SearchField field, const SearchCorpus& corpus, size_t limit,
                  std::vector<uint32_t>* candidates, std::vector<uint32_t>* unsure = nullptr) const;

  // Bytes taken, with the room kept for growth.
  size_t bytes() const;

 private:
  // The records of one key, in increasing order: gaps as varints (7 bits a
  // byte, the high bit set on all bytes but the last), or a bitmap.
  struct Postings {
    std::vector<uint8_t> gaps;
    std::vector<uint64_t> bits;  // non-empty: the bitmap, and `gaps` is empty
    uint32_t last = 0;           // the highest record held
    uint32_t count = 0;
  };

  static void Append(Postings* postings, uint32_t record);
  // Into a bitmap, or out of one.
  static void ChangeForm(Postings* postings);
  static bool DenseEnough(const Postings& postings);
  static bool SparseEnough(const Postings& postings);
  static void Decode(const Postings& postings, std::vector<uint32_t>* records);
  static void Intersect(const Postings& postings, std::vector<uint32_t>* records);

  // The lists of one field's forms.
  struct FieldLists {
    std::vector<Postings> postings;
    // Open addressing from a key to 1 + its place in `postings` (0: free).
    std::vector<uint32_t> keys;
    std::vector<uint32_t> places;
    std::vector<uint32_t> always;  // increasing: forms that cannot answer
  };

  // `building`: lists keep their form until the build ends.
  // `buffer` is room for the record's form.
  static void Index(FieldLists* lists, SearchField field, const SearchCorpus& corpus, uint32_t record, bool building,
                    std::string* buffer);
  static void IndexUnsilenced(FieldLists* lists, std::string_view form, uint32_t record, bool building);
  static void IndexWritten(FieldLists* lists, std::string_view form, uint32_t record, bool building);
  static void AddKey(FieldLists* lists, uint32_t key, uint32_t record, bool building);
  static void Grow(FieldLists* lists);
  const FieldLists& ListsOf(SearchField field) const { return lists_[field == SearchField::Name ? 0 : 1]; }
  const Postings* Find(SearchField field, uint32_t key) const;
  // Candidates() in parts: with a look among phones, for the text as a
  // whole or its words, and for a text of one word. `unsure` is not null.
  bool EntryCandidates(const SearchQuery& query, SearchField field, const SearchCorpus& corpus, size_t limit,
                       std::vector<uint32_t>* candidates, std::vector<uint32_t>* unsure) const;
  bool TextCandidates(const SearchQuery& query, SearchField field, const SearchCorpus& corpus, size_t limit,
                      std::vector<uint32_t>* candidates, std::vector<uint32_t>* unsure) const;
  bool FormCandidates(const SearchQuery& query, SearchField field, const SearchCorpus& corpus, size_t limit,
                      std::vector<uint32_t>* candidates, std::vector<uint32_t>* unsure) const;
  // The records whose form holds `needle` (a name's: in the trigrams of
  // tag `nameTag`, then of three bytes or more); false when the index
  // cannot tell. *sure tells whether every record given holds the needle.
  bool NeedleCandidates(SearchField field, std::string_view needle, size_t limit, std::vector<uint32_t>* out,
                        bool* sure, uint32_t nameTag = 0) const;
  static bool ListCandidates(const Postings* postings, size_t limit, std::vector<uint32_t>* out);
  static void Unite(std::vector<std::vector<uint32_t>>* parts, std::vector<uint32_t>* out);
  bool PairCandidates(std::string_view pair, size_t limit, std::vector<uint32_t>* out) const;
  bool ShortPhoneCandidates(std::string_view digits, size_t limit, std::vector<uint32_t>* out) const;
  bool SpelledCandidates(std::string_view text, size_t limit, std::vector<uint32_t>* standing,
                         std::vector<uint32_t>* unsilenced) const;
  void AddList(SearchField field, uint32_t key, std::vector<const Postings*>* lists) const;
  void AddListsStartingWith(uint32_t tag, size_t length, std::string_view digits,
                            std::vector<const Postings*>* lists) const;
  bool UniteLists(const std::vector<const Postings*>& lists, size_t limit, std::vector<uint32_t>* out) const;

  FieldLists lists_[2];           // names, phones
  uint32_t last_ = 0;             // the highest record number indexed
  uint32_t indexed_ = 0;          // records indexed since the last build
  uint32_t stale_ = 0;            // of them, removed since
  std::vector<uint32_t> reused_;  // numbers used again, in the order given
};

}  // namespace zorkan
