// Saving and loading the million-entry phone book as XML, in the code page
// and in UTF-8, beside the binary packet and a plain copy of the bytes. Each
// figure is bytes of the packet in that form per second, so the forms can be
// set side by side although the XML text is larger.
#include <benchmark/benchmark.h>

#include <cstring>

#include "packet/packet_interfaces.h"
#include "phone_book_data.h"

namespace ds::bench {
namespace {

constexpr size_t kEntries = 1000000;
constexpr uint32_t kModes[] = {kModeBinary, kModeXml, kModeXmlUtf8};

DSBASE* PhoneBook() {
  static DSBASE* const book = MakePhoneBook(MakeEntries(kEntries));
  return book;
}

ByteArray Saved(uint32_t mode) {
  DSBASE* book = PhoneBook();
  book->SetProperty(PROP_PACKET_MODE, mode);
  ByteArray packet;
  if (book->SavePacket(&packet) != DS_OK) packet.clear();
  return packet;
}

const char* FormName(uint32_t mode) { return mode == kModeBinary ? "binary" : mode == kModeXml ? "xml" : "xml_utf8"; }

void BM_Save(benchmark::State& state) {
  const uint32_t mode = kModes[state.range(0)];
  state.SetLabel(FormName(mode));
  PhoneBook();  // made once, outside the timing
  size_t bytes = 0;
  for (auto _ : state) {
    ByteArray packet = Saved(mode);
    if (packet.empty()) state.SkipWithError("the save failed");
    bytes = packet.size();
    benchmark::DoNotOptimize(packet.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  state.counters["packet_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_Save)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  const uint32_t mode = kModes[state.range(0)];
  state.SetLabel(FormName(mode));
  const ByteArray packet = Saved(mode);
  for (auto _ : state) {
    DSBASE* dataset = NewDataset();
    if (dataset->LoadPacket(&packet, true) != DS_OK) state.SkipWithError("the load failed");
    uint32_t records = 0;
    dataset->GetProperty(PROP_RECORD_COUNT, &records);
    if (records != kEntries) state.SkipWithError("wrong record count");
    state.PauseTiming();
    dataset->Release();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * packet.size()));
}
BENCHMARK(BM_Load)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The floor: copying the packet's bytes once.
void BM_CopyBytes(benchmark::State& state) {
  const uint32_t mode = kModes[state.range(0)];
  state.SetLabel(FormName(mode));
  const ByteArray packet = Saved(mode);
  ByteArray copy(packet.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), packet.data(), packet.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * packet.size()));
}
BENCHMARK(BM_CopyBytes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ds::bench

BENCHMARK_MAIN();
