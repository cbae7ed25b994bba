// The two forms in which `cdstool dump` prints a packet listing.
#pragma once

#include <string>

#include "tools/packet_listing.h"

namespace ds {

// One JSON object: "header", "fields", "levelAttributes" and "rows".
std::string ListingJson(const PacketListing& listing);

// One value of a column of type `typeWord` in the JSON of ListingJson. Not
// for nested dataset columns, whose rows belong to a listing.
std::string ValueJson(uint32_t typeWord, const ListedValue& value);

// A readable listing: header, fields with their types and attributes, level
// attributes, rows.
std::string ListingText(const PacketListing& listing);

}  // namespace ds
