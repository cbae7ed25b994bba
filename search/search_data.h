// SearchData: what the search keeps beside the book's records, built in
// one go from the entries (the records it looks at, SearchCorpus, and the
// index of their forms, SearchIndex), and SearchDataBuild, which builds
// them on a thread of its own so that a window can show a large book's
// rows at once.
//
// A build reads its entries through SearchEntries: the record numbers to
// hold, listed beforehand, and a function giving each one's stored name or
// phone, which the corpus keeps reading them through. That function runs
// on the build's thread, so whatever it reads must stay unchanged until the
// build has finished or stopped: the owner of the book calls Data()
// (which waits) or Stop() before any change to it.
//
// Thread safety: a SearchDataBuild is used from one thread (the owner's);
// its data is touched by the build's thread only until Data() or Stop()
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

struct SearchData {
  SearchData() = default;
  SearchData(uint32_t locale, SearchCorpus::ValueOf valueOf, SearchCorpus::Prefetch prefetch)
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

// Builds `data` afresh from `entries`. Returns false, leaving it part
// built, when `stop` turns true first.
bool BuildSearchData(const SearchEntries& entries, const std::atomic<bool>& stop, SearchData* data);

class SearchDataBuild {
 public:
  SearchDataBuild() = default;
  // Stops a build that still runs.
  ~SearchDataBuild() { Stop(); }
  SearchDataBuild(const SearchDataBuild&) = delete;
  SearchDataBuild& operator=(const SearchDataBuild&) = delete;

  // Starts building the data of `entries` for the dataset locale `locale`,
  // after stopping a build that still runs. Without a thread to be had the
  // data is built here, before this returns.
  void Start(uint32_t locale, SearchEntries entries);
  // The data, once the build has finished: waits for it while it runs.
  // After a build that ran out of memory this throws std::bad_alloc, until
  // the next Start: no data short of an entry is ever given.
  SearchData& Data();
  // Stops a build that still runs and waits until it has; the data is
  // then empty, until the next Start.
  void Stop();
  // Whether a build is under way (Data() would wait).
  bool running() const { return thread_.joinable(); }

 private:
  void Run();

  SearchData data_;
  SearchEntries entries_;
  std::atomic<bool> stop_ = false;
  std::exception_ptr failure_;  // set by the build's thread, read after the join
  std::thread thread_;
};

}  // namespace zorkan
