// Drives whole LoadPacket calls on new datasets with any bytes:
//   - one final load; when it succeeds the dataset is saved in binary, twice
//     to the same bytes (saving changes nothing), and the saved bytes must
//     load into another dataset and save to the same bytes;
//   - a load that is not final, then the same bytes appended as the final
//     packet, then a save.
// A saved packet that does not load back, or saves differently, is a fault
// of the engine and aborts; so does an engine object left alive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cursor/class_factory.h"
#include "dataset/ids_base.h"

namespace {

using Dataset = ds::Ref<ds::IDSBase>;

// A new dataset; aborts when the engine cannot make one.
Dataset NewDataset() {
  Dataset dataset;
  if (ds::CreateEngineObject(ds::CLSID_Dataset, ds::IID_IDSBase, &dataset) != ds::DS_OK) std::abort();
  return dataset;
}

// Binary save; false when the dataset cannot be saved.
bool SaveBinary(const Dataset& dataset, ds::ByteArray* packet) {
  if (dataset->SetProperty(ds::PROP_PACKET_MODE, 0) != ds::DS_OK) std::abort();
  return dataset->SavePacket(packet) == ds::DS_OK;
}

void LoadSaveLoad(const ds::ByteArray& packet) {
  const Dataset first = NewDataset();
  if (first->LoadPacket(&packet, true) != ds::DS_OK) return;
  ds::ByteArray saved;
  if (!SaveBinary(first, &saved)) return;
  ds::ByteArray same;
  if (!SaveBinary(first, &same) || same != saved) std::abort();

  const Dataset second = NewDataset();
  if (second->LoadPacket(&saved, true) != ds::DS_OK) std::abort();
  ds::ByteArray again;
  if (!SaveBinary(second, &again)) std::abort();
  if (again != saved) std::abort();
}

void PartialLoad(const ds::ByteArray& packet) {
  const Dataset dataset = NewDataset();
  if (dataset->LoadPacket(&packet, false) != ds::DS_OK) return;
  (void)dataset->LoadPacket(&packet, true);
  ds::ByteArray saved;
  (void)SaveBinary(dataset, &saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const long objects = ds::LiveEngineObjectCount();
  // The datasets keep a reader that points into the packet, so the packet
  // outlives them.
  const ds::ByteArray packet(data, data + size);
  LoadSaveLoad(packet);
  PartialLoad(packet);
  if (ds::LiveEngineObjectCount() != objects) std::abort();
  return 0;
}
