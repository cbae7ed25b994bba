// Drives whole LoadPacket calls with XML text (the bytes are taken as they
// come; the reader's binary check sends nearly all of them to the XML path).
// A dataset that loads is saved in binary and in both XML forms; each XML
// form must load into a new dataset whose binary save equals the first's.
// The binary save is loaded into a new dataset too, and the same holds for
// that one, so that datasets as binary files bring them are checked as well
// (the binary seeds of fuzz/corpus/ are read for them).
// A save in XML may refuse what XML cannot carry, which is no fault; a saved packet that does not load back, or loads
// to other data, is a fault of the engine and aborts, and so does an engine object left alive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cursor/class_factory.h"
#include "dataset/ids_base.h"
#include "packet/packet_format.h"
#include "packet/packet_interfaces.h"
#include "packet/packet_reader.h"
#include "tools/listing_output.h"
#include "tools/packet_listing.h"

namespace {

using Dataset = ds::Ref<ds::IDSBase>;

// A new dataset; aborts when the engine cannot make one.
Dataset NewDataset() {
  Dataset dataset;
  if (ds::CreateEngineObject(ds::CLSID_Dataset, ds::IID_IDSBase, &dataset) != ds::DS_OK) std::abort();
  return dataset;
}

ds::DSResult Save(const Dataset& dataset, uint32_t mode, ds::ByteArray* packet) {
  if (dataset->SetProperty(ds::PROP_PACKET_MODE, mode) != ds::DS_OK) std::abort();
  return dataset->SavePacket(packet);
}

// The binary save of `packet` loaded into a new dataset; the load must work.
ds::ByteArray Reloaded(const ds::ByteArray& packet) {
  const Dataset dataset = NewDataset();
  if (dataset->LoadPacket(&packet, true) != ds::DS_OK) std::abort();
  ds::ByteArray binary;
  if (Save(dataset, 0, &binary) != ds::DS_OK) std::abort();
  return binary;
}

// XML writes every true boolean as TRUE, which reads back as 1: the
// comparison takes any true boolean as 1.
void TakeTrueAsOne(uint32_t typeWord, ds::ByteArray* bytes) {
  if (ds::TypeCode(typeWord) != ds::PT_BOOLEAN || ds::IsVariable(typeWord) || ds::IsArrayValue(typeWord)) return;
  const bool isTrue = std::any_of(bytes->begin(), bytes->end(), [](uint8_t byte) { return byte != 0; });
  std::fill(bytes->begin(), bytes->end(), 0);
  if (isTrue && !bytes->empty()) (*bytes)[0] = 1;
}

void TakeTrueAsOne(const ds::PacketListing& listing, int level, std::vector<ds::ListedRow>* rows) {
  const std::vector<ds::PacketColumn>& columns = listing.levels[static_cast<size_t>(level)].columns;
  for (ds::ListedRow& row : *rows) {
    for (size_t i = 0; i < row.values.size() && i < columns.size(); ++i) {
      TakeTrueAsOne(columns[i].typeWord, &row.values[i].bytes);
      if (columns[i].childLevel >= 0) TakeTrueAsOne(listing, columns[i].childLevel, &row.values[i].rows);
    }
  }
}

// The content of a binary packet as the comparison sees it: the JSON listing
// without its header, attributes in name order and without their type words,
// true booleans as 1.
std::string Content(const ds::ByteArray& binary) {
  ds::PacketReader reader;
  ds::PacketListing listing;
  if (ds::ReadPacketListing(reader, binary, &listing) != ds::DS_OK) std::abort();
  for (ds::ListedField& field : listing.fields) {
    for (ds::ListedAttribute& attribute : field.attributes) TakeTrueAsOne(attribute.typeWord, &attribute.value);
  }
  for (ds::ListedLevel& level : listing.levels) {
    for (ds::ListedAttribute& attribute : level.attributes) TakeTrueAsOne(attribute.typeWord, &attribute.value);
  }
  if (!listing.levels.empty()) TakeTrueAsOne(listing, 0, &listing.rows);
  auto byName = [](const ds::ListedAttribute& a, const ds::ListedAttribute& b) { return a.name < b.name; };
  for (ds::ListedField& field : listing.fields)
    std::stable_sort(field.attributes.begin(), field.attributes.end(), byName);
  for (ds::ListedLevel& level : listing.levels)
    std::stable_sort(level.attributes.begin(), level.attributes.end(), byName);
  listing.header = {};
  std::string json = ds::ListingJson(listing);
  for (size_t at = json.find("\"typeWord\":"); at != std::string::npos; at = json.find("\"typeWord\":", at)) {
    const size_t end = json.find(',', at);
    if (json.compare(end, 9, ",\"value\":") == 0) {
      json.erase(at, end + 1 - at);
    } else {
      at = end;
    }
  }
  return json;
}

// Saves `dataset` in both XML forms; each must load into a new dataset whose
// binary save has `content`.
void CheckXmlForms(const Dataset& dataset, const std::string& content) {
  for (uint32_t mode : {ds::kModeXml, ds::kModeXmlUtf8}) {
    ds::ByteArray xml;
    const ds::DSResult rc = Save(dataset, mode, &xml);
    // XML refuses types without an XML name (bytes fields among them that
    // would load as another type), undelivered values, blank or unchanged
    // values a reader would take for the other state, values without a text
    // form (dates after the year 9999, infinite numbers: ERR_OUT_OF_RANGE),
    // characters XML 1.0 cannot carry (ERR_INVALID_PARAMETER) and two
    // columns of one attribute name.
    if (rc == ds::ERR_XML_FIELD_TYPE || rc == ds::ERR_XML_DELAYED_FETCH || rc == ds::ERR_XML_NULL_STATE ||
        rc == ds::ERR_OUT_OF_RANGE || rc == ds::ERR_INVALID_PARAMETER || rc == ds::ERR_NAME_NOT_UNIQUE) {
      continue;
    }
    if (rc != ds::DS_OK) std::abort();
    if (Content(Reloaded(xml)) != content) std::abort();
  }
}

void LoadAndSaveEveryForm(const ds::ByteArray& packet) {
  const Dataset first = NewDataset();
  if (first->LoadPacket(&packet, true) != ds::DS_OK) return;
  ds::ByteArray binary;
  if (Save(first, 0, &binary) != ds::DS_OK) return;
  CheckXmlForms(first, Content(binary));
  // The same data loaded from its binary packet, as a data file brings it:
  // what the engine writes as XML from there must load back as well.
  const Dataset fromBinary = NewDataset();
  if (fromBinary->LoadPacket(&binary, true) != ds::DS_OK) std::abort();
  ds::ByteArray again;
  if (Save(fromBinary, 0, &again) != ds::DS_OK) std::abort();
  CheckXmlForms(fromBinary, Content(again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const long objects = ds::LiveEngineObjectCount();
  // A loaded dataset keeps a reader that points into the packet, so the
  // packet outlives it.
  const ds::ByteArray packet(data, data + size);
  LoadAndSaveEveryForm(packet);
  if (ds::LiveEngineObjectCount() != objects) std::abort();
  return 0;
}
