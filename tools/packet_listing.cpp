/*
 * Fills a PacketListing by walking a packet once through an IPacketReader. ListingReader takes the
 * fields, attributes and nested levels and then builds each level's columns; RowReader uses those
 * columns to read the rows. Both share one reader whose position moves with each read, so the
 * steps must keep this order. The first unexpected code ends the walk and leaves the listing
 * partly filled.
 */
#include "tools/packet_listing.h"

#include <array>
#include <cstring>

#include "base/unaligned.h"

namespace ds {

namespace {

// Values up to this size are read into a buffer on the stack, larger ones
// into one sized by the length asked first.
constexpr size_t kSmallValue = 128;

// Checks no length itself, so it is called only once OpenPacket has accepted a binary packet.
ListedHeader HeaderOf(const ByteArray& packet) {
  ListedHeader header;
  const uint8_t* bytes = packet.data();
  header.magic = LoadU32(bytes + kMagicOffset);
  header.version = LoadU16(bytes + kVersionOffset);
  header.version2 = LoadU16(bytes + kVersion2Offset);
  header.headerSize = LoadU32(bytes + kHeaderSizeOffset);
  header.fieldCount = LoadU16(bytes + kFieldCountOffset);
  header.recordCount = LoadU32(bytes + kRecordCountOffset);
  header.flags = LoadU32(bytes + kFlagsOffset);
  header.rowOffset = LoadU16(bytes + kRowOffsetOffset);
  return header;
}

// ReadLevel notes in childOf_ which field opened which level, and BuildColumns needs those notes,
// so ReadLevel(0) must have finished first.
class ListingReader {
 public:
  ListingReader(IPacketReader& reader, PacketListing* listing) : reader_(reader), listing_(*listing) {}

  // Fields of `level` with their attributes (and nested levels), then the
  // level's attributes.
  DSResult ReadLevel(int level) {
    for (;;) {
      PacketFieldDesc desc;
      DSResult rc = reader_.GetNextField(&desc);
      if (rc == ERR_AT_END) break;
      if (rc != DS_OK) return rc;
      ListedField field;
      field.name = desc.FieldName;
      field.typeWord = desc.TypeWord;
      field.flags = desc.FieldFlags;
      field.level = level;
      if (rc = ReadAttributes(&field.attributes); rc != DS_OK) return rc;
      // Taken before the push below, so the size is the index the new field is about to get.
      listing_.levels[level].fields.push_back(listing_.fields.size());
      listing_.fields.push_back(std::move(field));
      if (TypeCode(desc.TypeWord) == PT_NESTED) {
        // The new level's number is the count before it is added. Levels are reached by number
        // throughout, since emplace_back may move them and leave a kept reference dangling.
        const int child = static_cast<int>(listing_.levels.size());
        listing_.levels.emplace_back();
        childOf_.emplace_back(listing_.fields.size() - 1, child);
        // The reader gives the nested fields straight after their parent, so the child level is
        // read to its end, attributes included, before this level's next field.
        if (rc = ReadLevel(child); rc != DS_OK) return rc;
      }
    }
    return ReadAttributes(&listing_.levels[level].attributes);
  }

  // Attributes until the list ends. A value of length 0 is still read, or
  // the list would not move on.
  DSResult ReadAttributes(std::vector<ListedAttribute>* attributes) {
    for (;;) {
      uint32_t length = 0;
      DSResult rc = reader_.GetAttributeLength(&length);
      if (rc == ERR_AT_END) return DS_OK;
      if (rc != DS_OK) return rc;
      std::array<uint8_t, kSmallValue> small;
      ByteArray large;
      uint8_t* buffer = small.data();
      uint32_t capacity = kSmallValue;
      // A value of 128 bytes still fits the stack buffer; one of 129 takes the other.
      if (length > kSmallValue) {
        large.resize(length);
        buffer = large.data();
        capacity = length;
      }
      char name[kAttributeNameSize];
      ListedAttribute attribute;
      if (rc = reader_.GetNextAttribute(name, &attribute.typeWord, &capacity, buffer); rc != DS_OK) return rc;
      attribute.name = name;
      // capacity went in as the room available and now holds the value's size.
      attribute.value.assign(buffer, buffer + capacity);
      attributes->push_back(std::move(attribute));
    }
  }

  DSResult BuildColumns() {
    // Starts every field with child level -1, meaning none; the next loop fills in the nested
    // ones.
    std::vector<std::vector<LevelField>> levelFields(listing_.levels.size());
    for (size_t level = 0; level < listing_.levels.size(); ++level) {
      for (size_t index : listing_.levels[level].fields) {
        levelFields[level].push_back({listing_.fields[index].typeWord, -1});
      }
    }
    for (const auto& [fieldIndex, child] : childOf_) {
      const ListedField& field = listing_.fields[fieldIndex];
      const auto& indexes = listing_.levels[field.level].fields;
      for (size_t i = 0; i < indexes.size(); ++i) {
        // childOf_ holds indexes into all fields, while the column builder wants positions within
        // a level, so the position is searched for. With level fields 0, 1, 3, index 3 is at
        // position 2.
        if (indexes[i] == fieldIndex) levelFields[field.level][i].childLevel = child;
      }
    }
    for (size_t level = 0; level < listing_.levels.size(); ++level) {
      if (DSResult rc = BuildColumnList(levelFields[level], kMaxLevelColumns, &listing_.levels[level].columns);
          rc != DS_OK) {
        return rc;
      }
    }
    return DS_OK;
  }

 private:
  IPacketReader& reader_;
  PacketListing& listing_;
  std::vector<std::pair<size_t, int>> childOf_;  // nested field index, its level
};

class RowReader {
 public:
  RowReader(IPacketReader& reader, const PacketListing& listing) : reader_(reader), listing_(listing) {}

  // Up to `count` rows of `level`; ERR_AT_END from the reader ends them.
  DSResult ReadRows(int level, uint64_t count, std::vector<ListedRow>* rows) {
    for (uint64_t i = 0; i < count; ++i) {
      ListedRow row;
      // Each row begins with its one-byte status, read as a value of its own before the columns.
      int32_t length = 1;
      uint32_t state = 0;
      DSResult rc = reader_.GetNextValue(&length, &row.status, &state);
      // The end is normal only here, between rows; met inside a row by ReadValue, it is returned
      // as an error.
      if (rc == ERR_AT_END) return DS_OK;
      if (rc != DS_OK) return rc;
      for (const PacketColumn& column : listing_.levels[level].columns) {
        ListedValue value;
        if (rc = ReadValue(&value); rc != DS_OK) return rc;
        // A nested dataset's value is a 4-byte row count, and its rows follow at once. They must
        // be read before the next column, or the reader would take them for it. A count of zero or
        // less leaves the rows empty.
        if (value.state == VS_VALUE && column.childLevel >= 0 && value.bytes.size() == 4) {
          const int32_t nestedCount = static_cast<int32_t>(LoadU32(value.bytes.data()));
          if (nestedCount > 0) {
            if (rc = ReadRows(column.childLevel, static_cast<uint64_t>(nestedCount), &value.rows); rc != DS_OK) {
              return rc;
            }
          }
        }
        row.values.push_back(std::move(value));
      }
      rows->push_back(std::move(row));
    }
    return DS_OK;
  }

 private:
  // Asks the length first, then reads the value into a buffer that fits.
  DSResult ReadValue(ListedValue* value) {
    int32_t length = 0;
    DSResult rc = reader_.GetValueLength(&length);
    if (rc != DS_OK) return rc;
    std::array<uint8_t, kSmallValue> small;
    ByteArray large;
    uint8_t* buffer = small.data();
    int32_t capacity = kSmallValue;
    // The comparison is signed, so a negative length, a blob without its bytes, stays with the
    // stack buffer.
    if (length > static_cast<int32_t>(kSmallValue)) {
      large.resize(static_cast<size_t>(length));
      buffer = large.data();
      capacity = length;
    }
    rc = reader_.GetNextValue(&capacity, buffer, &value->state);
    // A blank value is no failure; its state tells the printer.
    if (rc != DS_OK && rc != ERR_FIELD_BLANK) return rc;
    // Kept even when negative, since that is how the printer knows the bytes were not delivered.
    value->length = capacity;
    if (value->state == VS_VALUE && capacity > 0) value->bytes.assign(buffer, buffer + capacity);
    return DS_OK;
  }

  IPacketReader& reader_;
  const PacketListing& listing_;
};

}  // namespace

DSResult ReadPacketListing(IPacketReader& reader, const ByteArray& packet, PacketListing* listing) {
  *listing = PacketListing();
  DSResult rc = reader.OpenPacket(&packet);
  if (rc != DS_OK) return rc;
  // An XML document's rows run to its end; a binary header of 24 bytes has
  // passed the reader's checks and counts them.
  listing->xml = reader.GetModeFlags() != 0;
  if (!listing->xml) listing->header = HeaderOf(packet);
  // ReadLevel(0) indexes the top level, so it must exist first.
  listing->levels.emplace_back();
  ListingReader metadata(reader, listing);
  if (rc = metadata.ReadLevel(0); rc != DS_OK) return rc;
  if (listing->fields.empty()) return ERR_PACKET_MISMATCH;
  if (rc = metadata.BuildColumns(); rc != DS_OK) return rc;
  // Without a count, only the reader's ERR_AT_END stops the rows.
  const uint64_t rows = listing->xml ? UINT64_MAX : listing->header.recordCount;
  // The listing is both source and target here, which works because the row reader looks only at
  // its levels.
  return ReadListedRows(reader, *listing, rows, &listing->rows);
}

DSResult ReadListedRows(IPacketReader& reader, const PacketListing& listing, uint64_t count,
                        std::vector<ListedRow>* rows) {
  // Nothing is kept between calls but the reader's own position, so a later call goes on from
  // there.
  RowReader rowReader(reader, listing);
  return rowReader.ReadRows(0, count, rows);
}

}  // namespace ds
