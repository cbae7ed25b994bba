#include "cursor/class_factory.h"

namespace ds {

// Factories of the subsystems. Each creates its object, asks it for `iid` and
// leaves exactly the reference that QueryInterface added.
DSResult CreateDatasetObject(const Guid& iid, void** out);
DSResult CreateCursorObject(const Guid& iid, void** out);
DSResult CreatePacketReaderObject(const Guid& iid, void** out);
DSResult CreatePacketWriterObject(const Guid& iid, void** out);

namespace {

using Factory = DSResult (*)(const Guid& iid, void** out);

struct ClassEntry {
  const Guid* clsid;
  Factory factory;  // nullptr: not built into this engine yet
};

const ClassEntry kClasses[] = {
    {&CLSID_Dataset, &CreateDatasetObject},
    {&CLSID_Cursor, &CreateCursorObject},
    {&CLSID_PacketReader, &CreatePacketReaderObject},
    {&CLSID_PacketWriter, &CreatePacketWriterObject},
};

}  // namespace

DSResult CreateEngineObject(const Guid& clsid, const Guid& iid, void** out) {
  if (out == nullptr) return ERR_INVALID_PARAMETER;
  *out = nullptr;
  for (const ClassEntry& entry : kClasses) {
    if (*entry.clsid != clsid) continue;
    if (entry.factory == nullptr) return ERR_NOT_SUPPORTED;
    return entry.factory(iid, out);
  }
  return ERR_OBJECT_NOT_FOUND;
}

}  // namespace ds
