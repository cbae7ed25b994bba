// The two forms in which `cdstool dump` prints a packet listing.
#pragma once

#include <string>

#include "tools/packet_listing.h"

namespace ds {

// One JSON object: "header", "fields", "levelAttributes" and "rows".
std::string ListingJson(const PacketListing& listing);

// A readable listing: header, fields with their types and attributes, level
// attributes, rows.
std::string ListingText(const PacketListing& listing);

}  // namespace ds
