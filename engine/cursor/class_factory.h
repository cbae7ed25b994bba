// The one lookup from class identifier to the factory of an engine object.
// It sits in the top layer because it creates objects of every layer: the
// dataset, cursors, packet readers and writers.
#pragma once

#include "base/engine_object.h"

namespace ds {

inline constexpr Guid CLSID_Dataset = {
    {0x5a, 0x4b, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x7a, 0x6f, 0x72, 0x6b, 0x61, 0x6e}};
inline constexpr Guid CLSID_Cursor = {
    {0x5a, 0x4b, 0x02, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x7a, 0x6f, 0x72, 0x6b, 0x61, 0x6e}};
inline constexpr Guid CLSID_PacketReader = {
    {0x5a, 0x4b, 0x03, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x7a, 0x6f, 0x72, 0x6b, 0x61, 0x6e}};
inline constexpr Guid CLSID_PacketWriter = {
    {0x5a, 0x4b, 0x04, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x7a, 0x6f, 0x72, 0x6b, 0x61, 0x6e}};

// Creates a new object of class `clsid` and asks it for interface `iid`; on
// success *out holds one reference the caller must Release. An unknown class
// gives ERR_OBJECT_NOT_FOUND, a class not built into this engine
// ERR_NOT_SUPPORTED; both clear *out.
DSResult CreateEngineObject(const Guid& clsid, const Guid& iid, void** out);

// The same into a holder of interface `Interface`, whose identifier `iid`
// must be: on success *out holds the new object, else nothing.
template <class Interface>
DSResult CreateEngineObject(const Guid& clsid, const Guid& iid, Ref<Interface>* out) {
  void* object = nullptr;
  const DSResult result = CreateEngineObject(clsid, iid, &object);
  *out = Ref<Interface>(static_cast<Interface*>(object));
  return result;
}

// Number of engine objects alive now.
inline long LiveEngineObjectCount() { return LiveObjects::Count(); }

}  // namespace ds
