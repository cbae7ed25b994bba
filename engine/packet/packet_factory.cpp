// Class factories of the packet writer and reader.
#include <new>

#include "packet/packet_reader.h"
#include "packet/packet_writer.h"

namespace ds {

namespace {

// Creates an object with no reference and hands it out through
// QueryInterface, which gives it its first one; an object that does not
// answer `iid` is destroyed again.
template <typename Object>
DSResult CreateObject(const Guid& iid, void** out) {
  if (out == nullptr) return ERR_INVALID_PARAMETER;
  *out = nullptr;
  Object* object = new (std::nothrow) Object();
  if (object == nullptr) return ERR_NO_MEMORY;
  DSResult rc = object->QueryInterface(iid, out);
  if (rc != DS_OK) delete object;
  return rc;
}

}  // namespace

DSResult CreatePacketWriterObject(const Guid& iid, void** out) { return CreateObject<PacketWriter>(iid, out); }

DSResult CreatePacketReaderObject(const Guid& iid, void** out) { return CreateObject<PacketReader>(iid, out); }

DSResult CreatePacketWriter(Ref<IPacketWriter>* out) {
  void* object = nullptr;
  const DSResult result = CreatePacketWriterObject(IID_IPacketWriter, &object);
  *out = Ref<IPacketWriter>(static_cast<IPacketWriter*>(object));
  return result;
}

DSResult CreatePacketReader(Ref<IPacketReader>* out) {
  void* object = nullptr;
  const DSResult result = CreatePacketReaderObject(IID_IPacketReader, &object);
  *out = Ref<IPacketReader>(static_cast<IPacketReader*>(object));
  return result;
}

}  // namespace ds
