// SearchIndex: the records whose search forms hold each three-byte piece
// (trigram), so that a search of two characters or more looks at the
// records that may match instead of at every record. A text of three or
// more is looked for in the records of all its trigrams; one of two in
// those of every trigram that starts or ends with it, and in the forms of
// two bytes, unless those are so many that a scan is quicker.
//
// Over a SearchCorpus: for names, the trigrams of the folded name; for
// phones, the trigrams of the number digits, and for a Russian number (10
// digits, or 11 starting with 7 or 8) the first two of its last ten digits,
// which a number typed with 7 or 8 in front is found by. A record's list of
// record numbers is kept in increasing order, as gaps written in as few
// bytes as they need, or as a bitmap where a trigram is in so many records
// that the bitmap is smaller.
//
// The index gives candidates, never answers: every candidate is then asked
// of the corpus, so that a search finds exactly what the rules find.
// Records whose forms cannot answer (a name with a character the collation
// expands, a phone not written as a number, forms too long to keep) are
// candidates of every search of that field.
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
#include <vector>

#include "search/search_corpus.h"
#include "search/search_rules.h"

namespace zorkan {

class SearchIndex {
 public:
  void Clear();
  // Indexes every record `corpus` holds, in place of what was indexed.
  void Build(const SearchCorpus& corpus);
  // Record `record` was just Set in `corpus`.
  void Add(const SearchCorpus& corpus, uint32_t record);
  // Record `record` was just removed from `corpus`.
  void Remove(const SearchCorpus& corpus, uint32_t record);

  // The records of `corpus` (built from it and kept current) that `query`,
  // made for `field`, may find, in increasing order: a superset of what
  // the query finds. False, leaving `candidates` empty, when the index
  // cannot tell (see SearchQuery::NeedlesInForms, and needles of one
  // character) or when it would give more than about `limit`.
  bool Candidates(const SearchQuery& query, SearchField field, const SearchCorpus& corpus, size_t limit,
                  std::vector<uint32_t>* candidates) const;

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
    std::vector<uint32_t> two;     // increasing: forms of two bytes, which hold no trigram
  };

  // `building`: lists keep their form until the build ends.
  static void Index(FieldLists* lists, SearchField field, const SearchCorpus& corpus, uint32_t record, bool building);
  static void AddKey(FieldLists* lists, uint32_t key, uint32_t record, bool building);
  static void Grow(FieldLists* lists);
  const FieldLists& ListsOf(SearchField field) const { return lists_[field == SearchField::Name ? 0 : 1]; }
  const Postings* Find(SearchField field, uint32_t key) const;
  // The records whose form holds `needle` (at least two bytes long).
  bool NeedleCandidates(SearchField field, std::string_view needle, size_t limit, std::vector<uint32_t>* out) const;
  bool PairCandidates(SearchField field, std::string_view pair, size_t limit, std::vector<uint32_t>* out) const;

  FieldLists lists_[2];           // names, phones
  uint32_t last_ = 0;             // the highest record number indexed
  uint32_t indexed_ = 0;          // records indexed since the last build
  uint32_t stale_ = 0;            // of them, removed since
  std::vector<uint32_t> reused_;  // numbers used again, in the order given
};

}  // namespace zorkan
