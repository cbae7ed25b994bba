// Walks any bytes through PacketReader the way a dataset loads a packet:
// every field with its attributes, nested levels, level attributes and every
// row value, lengths asked first. A packet whose metadata was read is then
// attached once more for its rows, as a further packet would be, and what was
// read is printed as cdstool prints it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "packet/packet_reader.h"
#include "tools/listing_output.h"
#include "tools/packet_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ds::ByteArray packet(data, data + size);
  ds::PacketReader reader;
  ds::PacketListing listing;
  const ds::DSResult rc = ds::ReadPacketListing(reader, packet, &listing);
  if (rc == ds::DS_OK) {
    (void)ds::ListingJson(listing);
    (void)ds::ListingText(listing);
    // Past the last row every item is at an end.
    int32_t length = 0;
    if (reader.GetValueLength(&length) != ds::ERR_AT_END) __builtin_trap();
  }
  if (!listing.fields.empty() && reader.AttachRows(&packet) == ds::DS_OK) {
    std::vector<ds::ListedRow> rows;
    (void)ds::ReadListedRows(reader, listing, listing.header.recordCount, &rows);
  }
  return 0;
}
