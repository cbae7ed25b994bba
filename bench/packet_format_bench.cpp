// Writing and reading a million-row phone-book packet with the packet writer
// and reader alone, beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cursor/class_factory.h"
#include "packet/packet_interfaces.h"

namespace ds::bench {
namespace {

// A step of writing or reading the benchmark's packet, which must succeed.
void Check(DSResult result) {
  // Unlike an assert, this check stays active when NDEBUG is defined, so a failed step ends the
  // run instead of yielding a timing for an incomplete packet.
  if (result != DS_OK) std::abort();
}

constexpr size_t kRows = 1000000;

struct Row {
  std::string name;   // empty: blank
  std::string phone;  // empty: blank
};

// Names of 5 to 40 Cyrillic (Windows-1251) and Latin letters, phones of 7 to
// 16 digits, and about one blank in a hundred.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    // The fixed seed makes the generator give the same sequence in each run, so timings from
    // different runs cover the same rows.
    std::mt19937 random(3);
    std::vector<Row> made(kRows);
    for (Row& row : made) {
      const size_t letters = 5 + random() % 36;
      for (size_t i = 0; i < letters; ++i) {
        // 0xC0 plus 0 to 63 spans 0xC0 to 0xFF, the Windows-1251 letters А to я without Ё and ё.
        // Each letter is one byte, so the longest name, 5 + 35 = 40, fits the declared width of
        // 100.
        row.name += random() % 2 ? static_cast<char>(0xC0 + random() % 64) : static_cast<char>('a' + random() % 26);
      }
      const size_t digits = 7 + random() % 10;
      for (size_t i = 0; i < digits; ++i) row.phone += static_cast<char>('0' + random() % 10);
      // Blanks are made by clearing finished text, after its letters and digits were drawn.
      // Changing these rates therefore leaves the text of the other rows as it was.
      if (random() % 100 == 0) row.phone.clear();
      if (random() % 200 == 0) row.name.clear();
    }
    return made;
  }();
  return rows;
}

// The cast from void* adjusts nothing, so iid must be the identifier of Interface itself. The
// caller releases the object.
template <typename Interface>
Interface* Create(const Guid& clsid, const Guid& iid) {
  void* object = nullptr;
  CreateEngineObject(clsid, iid, &object);
  return static_cast<Interface*>(object);
}

ByteArray WritePacket() {
  IPacketWriter* writer = Create<IPacketWriter>(CLSID_PacketWriter, IID_IPacketWriter);
  Check(writer->BeginPacket(3, 2));
  const char* names[] = {"NAME", "PHONE"};
  const uint16_t widths[] = {100, 20};
  for (int i = 0; i < 2; ++i) {
    PacketFieldDesc desc{};
    std::strcpy(desc.FieldName, names[i]);
    desc.TypeWord = kStringTypeWord;
    Check(writer->WriteFieldDesc(&desc));
    Check(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &widths[i]));
  }
  Check(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
  const uint8_t status = 0;
  for (const Row& row : Rows()) {
    Check(writer->PutValue(0, 1, &status));
    // The values must follow the order of the field descriptors above, name and then phone, after
    // the row's status byte. Pointers are listed so that the strings are not copied inside the
    // timed work.
    for (const std::string* value : {&row.name, &row.phone}) {
      if (value->empty()) {
        Check(writer->PutValue(1, 0, nullptr));
      } else {
        Check(writer->PutValue(0, static_cast<uint32_t>(value->size()), value->data()));
      }
    }
  }
  ByteArray packet;
  Check(writer->GetPacket(&packet));
  writer->Release();
  return packet;
}

void BM_WritePacket(benchmark::State& state) {
  Rows();  // made once, outside the timing
  size_t bytes = 0;
  for (auto _ : state) {
    ByteArray packet = WritePacket();
    bytes = packet.size();
    benchmark::DoNotOptimize(packet.data());
  }
  // The rows never change, so the size of the last packet stands for every iteration.
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_WritePacket)->Unit(benchmark::kMillisecond);

void BM_ReadPacket(benchmark::State& state) {
  const ByteArray packet = WritePacket();
  std::vector<uint8_t> value(256);
  for (auto _ : state) {
    IPacketReader* reader = Create<IPacketReader>(CLSID_PacketReader, IID_IPacketReader);
    Check(reader->OpenPacket(&packet));
    PacketFieldDesc desc;
    char name[kAttributeNameSize];
    while (reader->GetNextField(&desc) == DS_OK) {
      uint32_t length = 0, typeWord = 0;
      while (reader->GetAttributeLength(&length) == DS_OK) {
        // The length just obtained is replaced by the buffer's capacity; GetAttributeLength serves
        // here only to tell whether another attribute follows.
        length = static_cast<uint32_t>(value.size());
        Check(reader->GetNextAttribute(name, &typeWord, &length, value.data()));
      }
    }
    uint32_t length = 0, typeWord = 0;
    while (reader->GetAttributeLength(&length) == DS_OK) {
      length = static_cast<uint32_t>(value.size());
      Check(reader->GetNextAttribute(name, &typeWord, &length, value.data()));
    }
    size_t items = 0;
    for (;;) {
      // Set again on each pass, because the call receives its address and may change it.
      int32_t size = static_cast<int32_t>(value.size());
      uint32_t valueState = 0;
      const DSResult result = reader->GetNextValue(&size, value.data(), &valueState);
      // A blank is still an item and is counted. Any other result ends the loop, whether the data
      // ran out or a read failed; the count below tells these apart.
      if (result != DS_OK && result != ERR_FIELD_BLANK) break;
      ++items;
    }
    // Each row gives three items, its status byte, name and phone, so a full read counts
    // 3,000,000.
    if (items != kRows * 3) state.SkipWithError("wrong item count");
    reader->Release();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * packet.size()));
}
BENCHMARK(BM_ReadPacket)->Unit(benchmark::kMillisecond);

// The floor: copying the packet's bytes once.
void BM_CopyPacketBytes(benchmark::State& state) {
  const ByteArray packet = WritePacket();
  // Sized before the loop, so the timing covers the copying and no allocation.
  ByteArray copy(packet.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), packet.data(), packet.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * packet.size()));
}
BENCHMARK(BM_CopyPacketBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ds::bench

BENCHMARK_MAIN();
