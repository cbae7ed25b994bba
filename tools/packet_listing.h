// Reads a whole data packet through a PacketReader, the way a dataset loads
// one, into a plain listing of its header, fields, attributes and rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_array.h"
#include "base/result_codes.h"
#include "packet/column_list.h"
#include "packet/packet_interfaces.h"

namespace ds {

// The 24 header bytes as stored.
struct ListedHeader {
  uint32_t magic = 0;
  uint16_t version = 0;
  uint16_t version2 = 0;
  uint32_t headerSize = 0;
  uint16_t fieldCount = 0;
  uint32_t recordCount = 0;
  uint32_t flags = 0;
  uint16_t rowOffset = 0;
};

struct ListedAttribute {
  std::string name;  // bytes as stored
  uint32_t typeWord = 0;
  ByteArray value;  // without a length prefix; an array value is its count and elements
};

struct ListedField {
  std::string name;  // bytes as stored, cut to 31
  uint32_t typeWord = 0;
  uint16_t flags = 0;
  int level = 0;
  std::vector<ListedAttribute> attributes;
};

struct ListedRow;

struct ListedValue {
  uint32_t state = VS_VALUE;
  int32_t length = 0;  // negative: a blob whose bytes are not included
  ByteArray bytes;
  std::vector<ListedRow> rows;  // the rows of a nested dataset column
};

struct ListedRow {
  uint8_t status = 0;
  std::vector<ListedValue> values;  // one per column of the level
};

// The top level (0) or a nested level, numbered in the order opened.
struct ListedLevel {
  std::vector<size_t> fields;  // indexes into PacketListing::fields
  std::vector<PacketColumn> columns;
  std::vector<ListedAttribute> attributes;
};

struct PacketListing {
  bool xml = false;  // an XML document, which has no binary header
  ListedHeader header;
  std::vector<ListedField> fields;  // packet order, depth first
  std::vector<ListedLevel> levels;
  std::vector<ListedRow> rows;  // top-level rows
};

// Opens `packet` with `reader` and reads its metadata and rows. Returns the
// first code that is not part of a normal walk; a packet without fields is
// refused with ERR_PACKET_MISMATCH, as loading refuses it.
DSResult ReadPacketListing(IPacketReader& reader, const ByteArray& packet, PacketListing* listing);

// Reads up to `count` top-level rows of the packet the reader is at, with the
// columns of `listing`, until the reader answers ERR_AT_END.
DSResult ReadListedRows(IPacketReader& reader, const PacketListing& listing, uint64_t count,
                        std::vector<ListedRow>* rows);

}  // namespace ds
