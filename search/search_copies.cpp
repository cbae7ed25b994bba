#include "search/search_copies.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace zorkan {

namespace {

// Entries read between two looks at the stop flag.
constexpr size_t kEntriesBetweenLooks = 4096;

// Room in `copies` for every entry of `entries`.
void Reserve(const SearchEntries& entries, SearchCopies* copies) {
  const uint32_t highest =
      entries.records.empty() ? 0 : *std::max_element(entries.records.begin(), entries.records.end());
  copies->corpus.Reserve(size_t{highest} + 1);
}

}  // namespace

bool BuildSearchCopies(const SearchEntries& entries, const std::atomic<bool>& stop, SearchCopies* copies) {
  Reserve(entries, copies);
  for (size_t i = 0; i < entries.records.size(); ++i) {
    if (i % kEntriesBetweenLooks == 0 && stop.load(std::memory_order_relaxed)) return false;
    copies->corpus.Hold(entries.records[i]);
  }
  if (stop.load(std::memory_order_relaxed)) return false;
  copies->index.Build(copies->corpus);
  return true;
}

void SearchCopiesBuild::Start(uint32_t locale, SearchEntries entries) {
  Stop();
  copies_ = SearchCopies(locale, entries.valueOf, entries.prefetch);
  entries_ = std::move(entries);
  // The room is taken here, from the caller's memory pool, which it goes
  // back to when the copies go: a pool of the build's thread would keep it
  // apart from the next book read.
  Reserve(entries_, &copies_);
  stop_ = false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    Run();
  }
}

void SearchCopiesBuild::Run() {
  try {
    if (!BuildSearchCopies(entries_, stop_, &copies_)) copies_.Clear();
  } catch (const std::bad_alloc&) {
    copies_.Clear();
    failure_ = std::current_exception();
  }
}

SearchCopies& SearchCopiesBuild::Copies() {
  if (thread_.joinable()) thread_.join();
  // What the build read from is the owner's to change from now on.
  entries_ = SearchEntries{};
  if (failure_) std::rethrow_exception(failure_);
  return copies_;
}

void SearchCopiesBuild::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
  }
  entries_ = SearchEntries{};
  failure_ = nullptr;
  copies_.Clear();
}

}  // namespace zorkan
