/*
 * Fills the corpus, then the index, on a worker thread; no lock guards what they share, so Start,
 * Data and Stop join it before touching the data, entries or failure.
 */
#include "search/search_data.h"

#include <new>
#include <system_error>

namespace zorkan {

namespace {

// Entries read between two looks at the stop flag.
constexpr size_t kEntriesBetweenLooks = 4096;

}  // namespace

bool BuildSearchData(const SearchEntries& entries, const std::atomic<bool>& stop, SearchData* data) {
  for (size_t i = 0; i < entries.records.size(); ++i) {
    if (i % kEntriesBetweenLooks == 0 && stop.load(std::memory_order_relaxed)) return false;
    data->corpus.Hold(entries.records[i]);
  }
  // The index build never looks at the flag, so a later stop waits for all of it.
  if (stop.load(std::memory_order_relaxed)) return false;
  data->index.Build(data->corpus);
  return true;
}

void SearchDataBuild::Start(uint32_t locale, SearchEntries entries) {
  Stop();
  // Copies the two functions, since the next line moves `entries` away.
  data_ = SearchData(locale, entries.valueOf, entries.prefetch);
  entries_ = std::move(entries);
  stop_ = false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    Run();
  }
}

void SearchDataBuild::Run() {
  try {
    if (!BuildSearchData(entries_, stop_, &data_)) data_.Clear();
  } catch (const std::bad_alloc&) {
    data_.Clear();
    // Kept for Data(), as an exception leaving the thread would end the program.
    failure_ = std::current_exception();
  }
}

SearchData& SearchDataBuild::Data() {
  if (thread_.joinable()) thread_.join();
  // What the build read from is the owner's to change from now on.
  entries_ = SearchEntries{};
  if (failure_) std::rethrow_exception(failure_);
  return data_;
}

void SearchDataBuild::Stop() {
  if (thread_.joinable()) {
    // Set first, or the join would wait out the whole build.
    stop_ = true;
    thread_.join();
  }
  entries_ = SearchEntries{};
  failure_ = nullptr;
  data_.Clear();
}

}  // namespace zorkan
