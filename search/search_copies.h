// SearchCopies: what the search keeps beside the book's records, built in
// one go from the entries (the records it looks at, SearchCorpus, and the
// index of their forms, SearchIndex), and SearchCopiesBuild, which builds
// them on a thread of its own so that a window can show a large book's
// rows at once.
//
// A build reads its entries through SearchEntries: the record numbers to
// hold, listed beforehand, and a function giving each one's stored name or
// phone, which the corpus keeps reading them through. That function runs
// on the build's thread, so whatever it reads must stay unchanged until the
// build has finished or stopped: the owner of the book calls Copies()
// (which waits) or Stop() before any change to it.
//
// Thread safety: a SearchCopiesBuild is used from one thread (the owner's);
// its copies are touched by the build's thread only until Copies() or Stop()
// returns, and by the owner's only after.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "search/search_corpus.h"
#include "search/search_index.h"

namespace zorkan {

struct SearchCopies {
  SearchCopies() = default;
  SearchCopies(uint32_t locale, SearchCorpus::ValueOf valueOf, SearchCorpus::Prefetch prefetch)
      : corpus(locale, std::move(valueOf), std::move(prefetch)) {}

  void Clear() {
    corpus.Clear();
    index.Clear();
  }

  SearchCorpus corpus;
  SearchIndex index;  // over corpus
};

// The entries a build reads: `records` (each >= 1, none twice) and, for
// each, its name and phone in Windows-1251, and how to ask for them ahead
// (may be empty).
struct SearchEntries {
  std::vector<uint32_t> records;
  SearchCorpus::ValueOf valueOf;
  SearchCorpus::Prefetch prefetch;
};

// Builds `copies` afresh from `entries`. Returns false, leaving them part
// built, when `stop` turns true first.
bool BuildSearchCopies(const SearchEntries& entries, const std::atomic<bool>& stop, SearchCopies* copies);

class SearchCopiesBuild {
 public:
  SearchCopiesBuild() = default;
  // Stops a build that still runs.
  ~SearchCopiesBuild() { Stop(); }
  SearchCopiesBuild(const SearchCopiesBuild&) = delete;
  SearchCopiesBuild& operator=(const SearchCopiesBuild&) = delete;

  // Starts building copies of `entries` for the dataset locale `locale`,
  // after stopping a build that still runs. Without a thread to be had the
  // copies are built here, before this returns.
  void Start(uint32_t locale, SearchEntries entries);
  // The copies, once the build has finished: waits for it while it runs.
  // After a build that ran out of memory this throws std::bad_alloc, until
  // the next Start: no copies short of an entry are ever given.
  SearchCopies& Copies();
  // Stops a build that still runs and waits until it has; the copies are
  // then empty, until the next Start.
  void Stop();
  // Whether a build is under way (Copies() would wait).
  bool running() const { return thread_.joinable(); }

 private:
  void Run();

  SearchCopies copies_;
  SearchEntries entries_;
  std::atomic<bool> stop_ = false;
  std::exception_ptr failure_;  // set by the build's thread, read after the join
  std::thread thread_;
};

}  // namespace zorkan
