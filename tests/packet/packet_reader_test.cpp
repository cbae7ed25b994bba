/*
 * Feeds packets to IPacketReader and checks the values, the result codes and the order of calls it
 * accepts. A reader is opened on a packet, then gives each field followed by that field's
 * attributes, then the level attributes, and only after that the row values: a status and then one
 * value per column. Some tests make these calls directly, others go through ReadPacketListing,
 * which walks the whole packet. Input comes from the sample packets, from the writer, or from
 * Bytes, which lays down packets the writer would refuse to make. Malformed input must end in a
 * result code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/unaligned.h"
#include "packet/packet_reader.h"
#include "tests/packet/sample_packets.h"
#include "tools/packet_listing.h"

namespace ds {
namespace {

using testing::Hex;
using testing::NewPacketReader;
using testing::NewPacketWriter;
using testing::WritePhoneBook;

// 77 bytes that end with the metadata. Tests patch copies of it, so offsets and sizes below are
// relative to this length.
const ByteArray kEmptyPhoneBook = Hex(testing::kEmptyPhoneBookHex);

// Hand-made packet bytes.
class Bytes {
 public:
  // Each call returns the object itself, so a packet reads as one chain in the order of its bytes.
  Bytes& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  // Low byte first, as the packet stores its numbers: U32(0xDAE01996) gives 96 19 E0 DA.
  Bytes& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  Bytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Bytes& Raw(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  // The length takes one byte, so a name longer than 255 characters would get a wrong length.
  Bytes& Name(const std::string& name) { return U8(static_cast<uint8_t>(name.size())).Raw(name); }
  // Writes the 24 header bytes: 4 + 2 + 2 + 4 + 2 + 4 + 4 + 2. The row offset at the end is 0 and
  // its flag is not set by default, so the reader can find the rows only by reading through the
  // metadata.
  Bytes& Header(uint16_t fields, uint32_t records, uint32_t flags = kPacketHasMetadata) {
    return U32(kPacketMagic).U16(1).U16(0).U32(kHeaderSize).U16(fields).U32(records).U32(flags).U16(0);
  }
  // Nothing checks the count here: the caller must append that many attribute records next. After
  // the last field of each level comes a 16-bit count of level attributes, which is what the many
  // closing U16(0) calls write.
  Bytes& Field(const std::string& name, uint32_t typeWord, uint16_t attributes = 0) {
    return Name(name).U32(typeWord).U16(0).U16(attributes);
  }
  const ByteArray& bytes() const { return bytes_; }

 private:
  ByteArray bytes_;
};

// The next attribute of the list, consumed.
struct Attribute {
  std::string name;
  uint32_t typeWord = 0;
  ByteArray value;
};

DSResult NextAttribute(const Ref<IPacketReader>& reader, Attribute* attribute) {
  uint32_t length = 0;
  // ERR_AT_END arrives here when the list is exhausted, which is how the loops over attributes
  // stop.
  if (DSResult rc = reader->GetAttributeLength(&length); rc != DS_OK) return rc;
  char name[kAttributeNameSize];
  // One byte more than needed, so that a value of length 0 still has a buffer to point to; the
  // resize below takes it off again.
  attribute->value.assign(length + 1, 0);
  DSResult rc = reader->GetNextAttribute(name, &attribute->typeWord, &length, attribute->value.data());
  attribute->value.resize(length);
  attribute->name = name;
  return rc;
}

TEST(PacketReaderPhoneBook, ReadsTheBuiltInEmptyPhoneBook) {
  const Ref<IPacketReader> reader = NewPacketReader();
  ASSERT_EQ(reader->OpenPacket(&kEmptyPhoneBook), DS_OK);
  EXPECT_EQ(reader->GetModeFlags(), 0u);
  // Each field is followed by its own attributes, and the end of its list has to be reached before
  // the next field or the level attributes are asked for.
  for (const auto& [name, width] : {std::pair{"NAME", 100}, std::pair{"PHONE", 20}}) {
    PacketFieldDesc desc;
    ASSERT_EQ(reader->GetNextField(&desc), DS_OK);
    EXPECT_STREQ(desc.FieldName, name);
    EXPECT_EQ(desc.TypeWord, 0x00490001u);
    EXPECT_EQ(desc.FieldFlags, 0);
    Attribute attribute;
    ASSERT_EQ(NextAttribute(reader, &attribute), DS_OK);
    EXPECT_EQ(attribute.name, "WIDTH");
    EXPECT_EQ(attribute.typeWord, kU16TypeWord);
    // The attribute length counts the value alone, here the 2 bytes of a 16-bit number.
    ASSERT_EQ(attribute.value.size(), 2u);
    EXPECT_EQ(LoadU16(attribute.value.data()), width);
    EXPECT_EQ(NextAttribute(reader, &attribute), ERR_AT_END);
  }
  PacketFieldDesc desc;
  EXPECT_EQ(reader->GetNextField(&desc), ERR_AT_END);
  uint32_t attributeLength = 0;
  EXPECT_EQ(reader->GetAttributeLength(&attributeLength), ERR_AT_END);  // no level attributes
  int32_t length = 1;
  uint8_t status;
  uint32_t state;
  // With a record count of 0 not even a row status can be read.
  EXPECT_EQ(reader->GetNextValue(&length, &status, &state), ERR_AT_END);
  // Once everything is read, the metadata calls keep answering ERR_AT_END instead of complaining
  // about the order.
  EXPECT_EQ(reader->GetNextField(&desc), ERR_AT_END);
  EXPECT_EQ(reader->GetAttributeLength(&attributeLength), ERR_AT_END);
}

// Reads the metadata of a phone book packet the way the dataset does.
void SkipPhoneBookMetadata(const Ref<IPacketReader>& reader) {
  PacketFieldDesc desc;
  Attribute attribute;
  // Both loops stop at any code other than DS_OK, so a real error is not reported here and shows
  // up only in the caller's next read.
  while (reader->GetNextField(&desc) == DS_OK) {
    while (NextAttribute(reader, &attribute) == DS_OK) {
    }
  }
  // The level attributes must be consumed too: values are refused until the metadata has been read
  // through.
  while (NextAttribute(reader, &attribute) == DS_OK) {
  }
}

TEST(PacketReaderPhoneBook, ReadsRowsItemByItem) {
  const ByteArray packet = WritePhoneBook({{"Ann", "555"}, {"Bo", std::nullopt}});
  const Ref<IPacketReader> reader = NewPacketReader();
  ASSERT_EQ(reader->OpenPacket(&packet), DS_OK);
  SkipPhoneBookMetadata(reader);

  char value[16];
  // The length goes in as the size of the buffer and comes back as the size of the value. It must
  // be set again before each call, or the last value's length would be taken as the room
  // available.
  int32_t length = sizeof value;
  uint32_t state = 9;
  ASSERT_EQ(reader->GetNextValue(&length, value, &state), DS_OK);  // status
  EXPECT_EQ(length, 1);
  EXPECT_EQ(value[0], 0);
  length = sizeof value;
  ASSERT_EQ(reader->GetNextValue(&length, value, &state), DS_OK);
  EXPECT_EQ(std::string(value, length), "Ann");
  EXPECT_EQ(state, VS_VALUE);
  length = sizeof value;
  ASSERT_EQ(reader->GetNextValue(&length, value, &state), DS_OK);
  EXPECT_EQ(std::string(value, length), "555");

  length = sizeof value;
  // Past the last column of row 1 the next item is the status byte of row 2; no call is needed to
  // move between rows.
  ASSERT_EQ(reader->GetNextValue(&length, value, &state), DS_OK);  // row 2
  length = sizeof value;
  ASSERT_EQ(reader->GetNextValue(&length, value, &state), DS_OK);
  EXPECT_EQ(std::string(value, length), "Bo");
  ASSERT_EQ(reader->GetValueLength(&length), DS_OK);  // a blank gives 0 and success
  EXPECT_EQ(length, 0);
  length = sizeof value;
  // A blank is reported by its own code rather than DS_OK. It counts as read all the same, so a
  // caller must not ask for it again.
  EXPECT_EQ(reader->GetNextValue(&length, value, &state), ERR_FIELD_BLANK);  // and is consumed
  EXPECT_EQ(state, VS_BLANK);
  EXPECT_EQ(length, 0);
  length = sizeof value;
  // The header announced two records, so the reader is at its end after the second one's last
  // column.
  EXPECT_EQ(reader->GetNextValue(&length, value, &state), ERR_AT_END);
}

TEST(PacketReaderPhoneBook, TooSmallBuffersConsumeNothing) {
  const ByteArray packet = WritePhoneBook({{"Alexandria", "1"}});
  const Ref<IPacketReader> reader = NewPacketReader();
  ASSERT_EQ(reader->OpenPacket(&packet), DS_OK);

  PacketFieldDesc desc;
  ASSERT_EQ(reader->GetNextField(&desc), DS_OK);
  char name[kAttributeNameSize];
  uint8_t small[1];
  uint32_t attributeLength = 1;
  EXPECT_EQ(reader->GetNextAttribute(name, nullptr, &attributeLength, small), ERR_INVALID_PARAMETER);
  EXPECT_EQ(attributeLength, 2u);                              // the length needed
  // A failed read leaves the attribute pending, and a pending attribute blocks the next field.
  EXPECT_EQ(reader->GetNextField(&desc), ERR_NOT_APPLICABLE);  // WIDTH not read yet
  Attribute width;
  ASSERT_EQ(NextAttribute(reader, &width), DS_OK);
  SkipPhoneBookMetadata(reader);

  char value[16];
  int32_t length = sizeof value;
  uint32_t state;
  // The row status has to be read before the name can be tried.
  ASSERT_EQ(reader->GetNextValue(&length, value, &state), DS_OK);
  length = 4;
  EXPECT_EQ(reader->GetNextValue(&length, value, &state), ERR_INVALID_PARAMETER);
  // Unlike GetNextAttribute, GetNextValue leaves the length as it was; the size needed has to be
  // asked for with GetValueLength.
  EXPECT_EQ(length, 4);
  ASSERT_EQ(reader->GetValueLength(&length), DS_OK);
  EXPECT_EQ(length, 10);
  length = 0;
  // A zero length and a null length pointer are refused in the same way. The read that follows
  // succeeds with exactly 10 bytes, which proves that none of the failed calls moved past the
  // name.
  EXPECT_EQ(reader->GetNextValue(&length, value, &state), ERR_INVALID_PARAMETER);
  EXPECT_EQ(reader->GetNextValue(nullptr, value, &state), ERR_INVALID_PARAMETER);
  length = 10;
  ASSERT_EQ(reader->GetNextValue(&length, value, &state), DS_OK);
  EXPECT_EQ(std::string(value, length), "Alexandria");
}

TEST(PacketReaderHeader, BinaryCheckAndXmlFallback) {
  struct Case {
    uint32_t magic;
    uint16_t version, version2;
    DSResult rc;
  };
  // Under the current magic each of the two version fields is checked by itself, and 3 is the
  // highest accepted: 0 with 3 passes, while 4 in either field fails.
  const Case cases[] = {
      {kPacketMagic, 1, 0, DS_OK},
      {kPacketMagic, 0, 3, DS_OK},
      {kPacketMagic, 3, 3, DS_OK},
      {kOldPacketMagic, 7, 7, DS_OK},  // the older magic: versions not looked at
      {kPacketMagic, 4, 0, ERR_PACKET_MISMATCH},
      {kPacketMagic, 1, 4, ERR_PACKET_MISMATCH},
      {0x3C3F786D, 1, 0, ERR_PACKET_MISMATCH},  // "<?xm": the XML path
      {0, 0, 0, ERR_PACKET_MISMATCH},
  };
  for (const Case& c : cases) {
    ByteArray packet = kEmptyPhoneBook;
    StoreU32(packet.data() + kMagicOffset, c.magic);
    StoreU16(packet.data() + kVersionOffset, c.version);
    StoreU16(packet.data() + kVersion2Offset, c.version2);
    const Ref<IPacketReader> reader = NewPacketReader();
    EXPECT_EQ(reader->OpenPacket(&packet), c.rc) << std::hex << c.magic << " " << c.version << " " << c.version2;
    PacketListing listing;
    const Ref<IPacketReader> walker = NewPacketReader();
    // The listing must hand on the code of the header check unchanged, so both routes are compared
    // with the same expectation.
    EXPECT_EQ(ReadPacketListing(*walker, packet, &listing), c.rc);
  }
}

TEST(PacketReaderHeader, MalformedHeadersAreRefused) {
  // Overwrites four bytes of a copy; kEmptyPhoneBook itself stays as it is for the other tests.
  auto patched = [](size_t offset, uint32_t value) {
    ByteArray packet = kEmptyPhoneBook;
    StoreU32(packet.data() + offset, value);
    return packet;
  };
  struct Case {
    const char* what;
    ByteArray packet;
    DSResult rc;
  };
  // 23 bytes is one short of the header, and a header size of 78 points one byte past the 77-byte
  // packet. The XML flag gets a code of its own, since such a packet is not damaged but simply not
  // handled.
  const Case cases[] = {
      {"empty", {}, ERR_PACKET_MISMATCH},
      {"23 bytes", ByteArray(kEmptyPhoneBook.begin(), kEmptyPhoneBook.begin() + 23), ERR_PACKET_MISMATCH},
      {"header size 0", patched(kHeaderSizeOffset, 0), ERR_PACKET_MISMATCH},
      {"header size past the end", patched(kHeaderSizeOffset, 78), ERR_PACKET_MISMATCH},
      {"XML manner", patched(kFlagsOffset, kPacketHasMetadata | kPacketXmlManner), ERR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    const Ref<IPacketReader> reader = NewPacketReader();
    EXPECT_EQ(reader->OpenPacket(&c.packet), c.rc) << c.what;
  }
  const Ref<IPacketReader> reader = NewPacketReader();
  // A missing packet is told apart from an empty one, which gives ERR_PACKET_MISMATCH above.
  EXPECT_EQ(reader->OpenPacket(nullptr), ERR_NOT_APPLICABLE);
}

TEST(PacketReaderMetadata, LongFieldNameIsCutTo31) {
  const std::string longName(40, 'L');
  const ByteArray packet = Bytes()
                               .Header(2, 0)
                               .Field(longName, kI32TypeWord, 1)
                               .Name("A")
                               .U32(kU16TypeWord)
                               .U16(5)
                               .Field("NEXT", kStringTypeWord)
                               .U16(0)
                               .bytes();
  const Ref<IPacketReader> reader = NewPacketReader();
  ASSERT_EQ(reader->OpenPacket(&packet), DS_OK);
  PacketFieldDesc desc;
  ASSERT_EQ(reader->GetNextField(&desc), DS_OK);
  // The descriptor keeps 31 of the 40 characters, but the reader must still step over all 40. If
  // it advanced by the shortened length, the type word, the attribute "A" and the field NEXT would
  // all be read from the wrong place.
  EXPECT_EQ(std::string(desc.FieldName), longName.substr(0, 31));
  Attribute attribute;
  ASSERT_EQ(NextAttribute(reader, &attribute), DS_OK);
  EXPECT_EQ(attribute.name, "A");
  EXPECT_EQ(NextAttribute(reader, &attribute), ERR_AT_END);
  ASSERT_EQ(reader->GetNextField(&desc), DS_OK);
  EXPECT_STREQ(desc.FieldName, "NEXT");
}

TEST(PacketReaderMetadata, ZeroLengthAttributesMustBeConsumed) {
  // Attribute E is a string with a 1-byte prefix of 0, so its record ends right at that prefix and
  // G follows. A length of 0 is therefore a real attribute, not the end of the list.
  const ByteArray packet = Bytes()
                               .Header(1, 0)
                               .Field("F", kI32TypeWord, 2)
                               .Name("E")
                               .U32(0x00490001)
                               .U8(0)
                               .Name("G")
                               .U32(kU16TypeWord)
                               .U16(7)
                               .U16(0)
                               .bytes();
  const Ref<IPacketReader> reader = NewPacketReader();
  ASSERT_EQ(reader->OpenPacket(&packet), DS_OK);
  PacketFieldDesc desc;
  ASSERT_EQ(reader->GetNextField(&desc), DS_OK);
  uint32_t length = 99;
  ASSERT_EQ(reader->GetAttributeLength(&length), DS_OK);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(reader->GetAttributeLength(&length), DS_OK);  // still E: nothing consumed
  char name[kAttributeNameSize];
  uint8_t value[4];
  length = sizeof value;
  // Only this read moves on to G. A caller that skipped attributes of length 0 without reading
  // them would get E again and again.
  ASSERT_EQ(reader->GetNextAttribute(name, nullptr, &length, value), DS_OK);
  EXPECT_STREQ(name, "E");
  Attribute attribute;
  ASSERT_EQ(NextAttribute(reader, &attribute), DS_OK);
  EXPECT_EQ(attribute.name, "G");
}

// A packet with the listing of the rich sample: every kind of field, nested
// rows of known and unknown length, undelivered blob, blanks and unchanged.
TEST(PacketReaderRows, ReadsTheRichPacket) {
  const ByteArray packet = testing::WriteRichPacket();
  const Ref<IPacketReader> reader = NewPacketReader();
  PacketListing listing;
  ASSERT_EQ(ReadPacketListing(*reader, packet, &listing), DS_OK);
  ASSERT_EQ(listing.fields.size(), 18u);
  ASSERT_EQ(listing.levels.size(), 2u);
  EXPECT_EQ(listing.levels[0].columns.size(), 18u);
  EXPECT_EQ(listing.levels[1].columns.size(), 2u);
  ASSERT_EQ(listing.rows.size(), 3u);
  // Column positions in the top level of the sample.
  const size_t kPhoto = 6, kItems = 15;
  EXPECT_EQ(listing.rows[0].values[kItems].rows.size(), 2u);
  EXPECT_EQ(listing.rows[1].values[kItems].rows.size(), 3u);  // the count -1 patched to 3
  // The stored bytes are checked as well as the number of rows listed, so the count in the packet
  // itself must have been replaced.
  EXPECT_EQ(LoadU32(listing.rows[1].values[kItems].bytes.data()), 3u);
  EXPECT_EQ(listing.rows[2].values[kItems].rows.size(), 0u);
  // The high bit marks a blob whose contents are not in the packet and the remaining bits hold its
  // length, here 5. As a signed number such a length is negative.
  EXPECT_EQ(listing.rows[1].values[kPhoto].length, static_cast<int32_t>(0x80000005));
  EXPECT_EQ(listing.rows[1].values[2].state, VS_UNCHANGED);
  EXPECT_EQ(listing.rows[1].status, 4);
  int32_t length = 0;
  // The listing used up every value, so the same reader has none left to measure.
  EXPECT_EQ(reader->GetValueLength(&length), ERR_AT_END);
}

TEST(PacketReaderRows, EndsAfterTheRecordCount) {
  const ByteArray packet = WritePhoneBook({{"A", "1"}, {"B", "2"}, {"C", "3"}});
  const Ref<IPacketReader> reader = NewPacketReader();
  PacketListing listing;
  ASSERT_EQ(ReadPacketListing(*reader, packet, &listing), DS_OK);
  EXPECT_EQ(listing.rows.size(), 3u);
  int32_t length = 4;
  char value[4];
  uint32_t state;
  // The end comes from the record count, so a reader already used for a listing keeps reporting
  // it.
  EXPECT_EQ(reader->GetNextValue(&length, value, &state), ERR_AT_END);
}

TEST(PacketReaderRows, CallsOutOfOrder) {
  const Ref<IPacketReader> reader = NewPacketReader();
  PacketFieldDesc desc;
  int32_t length = 4;
  uint32_t attributeLength = 0;
  // Before OpenPacket every read is a call out of order, not a mismatch, as no packet has been
  // looked at yet.
  EXPECT_EQ(reader->GetNextField(&desc), ERR_NOT_APPLICABLE);
  EXPECT_EQ(reader->GetAttributeLength(&attributeLength), ERR_NOT_APPLICABLE);
  EXPECT_EQ(reader->GetValueLength(&length), ERR_NOT_APPLICABLE);
  ASSERT_EQ(reader->OpenPacket(&kEmptyPhoneBook), DS_OK);
  EXPECT_EQ(reader->GetValueLength(&length), ERR_NOT_APPLICABLE);  // metadata not read through
  EXPECT_EQ(reader->GetNextField(nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(reader->GetAttributeLength(nullptr), ERR_INVALID_PARAMETER);
  // Rows can be attached only when the metadata has been read through, because the fields decide
  // how the rows are to be read.
  EXPECT_EQ(reader->AttachRows(&kEmptyPhoneBook), ERR_NOT_APPLICABLE);
}

TEST(PacketReaderRows, AttachRowsReadsFurtherPackets) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  const PacketFieldDesc descs[] = {testing::Desc("NAME", kStringTypeWord), testing::Desc("PHONE", kStringTypeWord)};
  // BeginPacketWithFields takes the descriptions without writing them, so this packet holds just
  // the header and rows.
  ASSERT_EQ(writer->BeginPacketWithFields(3, 2, descs), DS_OK);
  const uint8_t status = 4;
  ASSERT_EQ(writer->PutValue(VS_VALUE, 1, &status), DS_OK);
  ASSERT_EQ(writer->PutValue(VS_VALUE, 3, "Bob"), DS_OK);
  ASSERT_EQ(writer->PutValue(VS_BLANK, 0, nullptr), DS_OK);
  ByteArray rowsOnly;
  ASSERT_EQ(writer->GetPacket(&rowsOnly), DS_OK);
  // With neither flag set the reader has to take the rows as starting right after the header,
  // which is where they are.
  ByteArray noOffset = rowsOnly;  // flags 0: rows at the header size
  StoreU32(noOffset.data() + kFlagsOffset, 0);
  StoreU16(noOffset.data() + kRowOffsetOffset, 0);
  const ByteArray withRows = WritePhoneBook({{"Bob", std::nullopt}});
  ByteArray metadataNoOffset = withRows;
  // With metadata but no offset, AttachRows has no position for the rows, and the packet is
  // refused.
  StoreU32(metadataNoOffset.data() + kFlagsOffset, kPacketHasMetadata);
  ByteArray offsetPastEnd = rowsOnly;
  // The offset is one more than the packet's size; an offset equal to the size is fine, as the
  // packet without rows shows.
  StoreU16(offsetPastEnd.data() + kRowOffsetOffset, static_cast<uint16_t>(rowsOnly.size() + 1));

  struct Case {
    const char* what;
    const ByteArray* packet;
    DSResult rc;
    size_t rows;
  };
  const Case cases[] = {
      {"rows only, offset", &rowsOnly, DS_OK, 1},
      {"rows only, flags 0", &noOffset, DS_OK, 1},
      {"full packet with offset", &withRows, DS_OK, 1},
      {"no rows", &kEmptyPhoneBook, DS_OK, 0},
      {"metadata and rows, no offset", &metadataNoOffset, ERR_PACKET_MISMATCH, 0},
      {"offset past the end", &offsetPastEnd, ERR_PACKET_MISMATCH, 0},
  };
  for (const Case& c : cases) {
    const Ref<IPacketReader> reader = NewPacketReader();
    PacketListing listing;
    // The fields always come from the empty phone book. Only the rows are taken from the attached
    // packet, even when that one has metadata of its own.
    ASSERT_EQ(ReadPacketListing(*reader, kEmptyPhoneBook, &listing), DS_OK);
    ASSERT_EQ(reader->AttachRows(c.packet), c.rc) << c.what;
    std::vector<ListedRow> rows;
    // This must succeed after a refused attach too: the reader then stays at the end of its first
    // packet and gives no rows.
    ASSERT_EQ(ReadListedRows(*reader, listing, 10, &rows), DS_OK) << c.what;
    ASSERT_EQ(rows.size(), c.rows) << c.what;
    if (c.rows == 0) continue;
    // The rows-only packets were written with status 4 and the full one with 0, so the status
    // shows which packet the row came from.
    EXPECT_EQ(rows[0].status, c.packet == &withRows ? 0 : 4) << c.what;
    EXPECT_EQ(std::string(rows[0].values[0].bytes.begin(), rows[0].values[0].bytes.end()), "Bob");
    EXPECT_EQ(rows[0].values[1].state, VS_BLANK);
  }
  const Ref<IPacketReader> reader = NewPacketReader();
  // The null pointer is found before the order of calls is checked: no packet is open here, yet
  // the code is not ERR_NOT_APPLICABLE.
  EXPECT_EQ(reader->AttachRows(nullptr), ERR_INVALID_PARAMETER);
}

// Every cut of a packet short of its end is refused, and nothing is read
// past the cut (the sanitizer builds check the second half).
TEST(PacketReaderHardening, EveryTruncationIsAMismatch) {
  for (const ByteArray& whole : {kEmptyPhoneBook, WritePhoneBook({{"Ann", "555"}}), testing::WriteRichPacket()}) {
    for (size_t size = 0; size < whole.size(); ++size) {
      // The cut is copied into a vector of exactly that size, so that a read beyond it leaves the
      // allocation instead of finding the rest of the packet.
      const ByteArray cut(whole.begin(), whole.begin() + size);
      const Ref<IPacketReader> reader = NewPacketReader();
      PacketListing listing;
      EXPECT_EQ(ReadPacketListing(*reader, cut, &listing), ERR_PACKET_MISMATCH) << size << " of " << whole.size();
    }
  }
}

// Builds a chain in which each nested field contains all the fields after it. The count in a
// nested type word covers the deeper descriptions too: with 3 fields the counts are 2, 1 and 0.
// The top level adds one more, so there are levels + 1 attribute counts at the end.
ByteArray DeepNesting(int levels) {
  Bytes bytes;
  bytes.Header(static_cast<uint16_t>(levels), 0);
  for (int i = 0; i < levels; ++i) bytes.Field("N", 0x050E0000 | static_cast<uint32_t>(levels - 1 - i));
  for (int i = 0; i < levels + 1; ++i) bytes.U16(0);
  return bytes.bytes();
}

TEST(PacketReaderHardening, CorruptMetadataGivesACode) {
  // One row of an integer column: status 0, state byte 0, value 1.
  const ByteArray row = Bytes().U8(0).U8(0).U32(1).bytes();
  // Takes the builder by value, so appending the row leaves the caller's bytes alone.
  auto withRow = [&](Bytes bytes) {
    ByteArray packet = bytes.bytes();
    packet.insert(packet.end(), row.begin(), row.end());
    return packet;
  };
  struct Case {
    const char* what;
    ByteArray packet;
    DSResult rc;
  };
  // Counts in these packets must be held against the bytes that are left, not trusted. For the
  // array attribute, 0xFFFFFFFF elements of 2 bytes make 8589934590 bytes, which no longer fits in
  // 32 bits. With elements of size 0 any count would seem to fit, so the type itself is refused.
  // For the counts of rows, reading has to stop where the bytes do.
  const Case cases[] = {
      {"empty field name", Bytes().Header(1, 0).Field("", kI32TypeWord).U16(0).bytes(), ERR_EMPTY_FIELD_NAME},
      {"type code 19", Bytes().Header(1, 0).Field("F", 0x00130004).U16(0).bytes(), ERR_INVALID_FIELD_TYPE},
      {"array of values as a field", Bytes().Header(1, 0).Field("F", 0x00810004).U16(0).bytes(),
       ERR_INVALID_FIELD_TYPE},
      {"string prefix 3", Bytes().Header(1, 0).Field("F", 0x00490003).U16(0).bytes(), ERR_INVALID_FIELD_TYPE},
      {"float of 4 bytes", Bytes().Header(1, 0).Field("F", 0x00040004).U16(0).bytes(), ERR_INVALID_FIELD_TYPE},
      {"attribute type code 20",
       Bytes().Header(1, 0).Field("F", kI32TypeWord, 1).Name("A").U32(0x00140002).U16(0).bytes(),
       ERR_INVALID_FIELD_TYPE},
      {"nested sub-fields past the count", Bytes().Header(2, 0).Field("N", 0x050E0005).bytes(), ERR_PACKET_MISMATCH},
      {"ADT claims more than follow",
       Bytes().Header(2, 0).Field("G", 0x010C0003).Field("X", kI32TypeWord).U16(0).bytes(), ERR_PACKET_MISMATCH},
      {"array without element", Bytes().Header(1, 0).Field("A", 0x030D0004).U16(0).bytes(), ERR_PACKET_MISMATCH},
      {"no fields", Bytes().Header(0, 0).U16(0).bytes(), ERR_PACKET_MISMATCH},
      {"64 levels", DeepNesting(63), ERR_NOT_APPLICABLE},
      {"no metadata", Bytes().Header(1, 1, 0).U8(0).U8(0).bytes(), ERR_NO_METADATA},
      {"array attribute count past the end",
       Bytes().Header(1, 0).Field("F", kI32TypeWord, 1).Name("A").U32(0x00820002).U32(0xFFFFFFFF).U16(1).bytes(),
       ERR_PACKET_MISMATCH},
      {"array attribute of empty elements",
       Bytes().Header(1, 0).Field("F", kI32TypeWord, 1).Name("A").U32(0x00800000).U32(0xFFFFFFFF).U16(0).bytes(),
       ERR_INVALID_FIELD_TYPE},
      {"string attribute longer than the packet",
       Bytes().Header(1, 0).Field("F", kI32TypeWord, 1).Name("A").U32(0x00490002).U16(500).Raw("ab").bytes(),
       ERR_PACKET_MISMATCH},
      {"attribute with an undelivered length",
       Bytes().Header(1, 0).Field("F", kI32TypeWord, 1).Name("A").U32(0x004B0004).U32(0x80000001).U16(0).bytes(),
       ERR_PACKET_MISMATCH},
      {"record count far beyond the rows", withRow(Bytes().Header(1, 0xFFFFFFFF).Field("F", kI32TypeWord).U16(0)),
       ERR_PACKET_MISMATCH},
      {"nested count far beyond the rows",
       Bytes()
           .Header(2, 1)
           .Field("N", 0x050E0001)
           .Field("X", kI32TypeWord)
           .U16(0)
           .U16(0)
           .U8(0)
           .U8(0)
           .U32(0x7FFFFFFF)
           .U8(0)
           .U8(0)
           .U32(5)
           .bytes(),
       ERR_PACKET_MISMATCH},
      {"huge array of huge arrays",
       Bytes().Header(3, 0).Field("A", 0x030DFFFF).Field("B", 0x030DFFFF).Field("C", kI32TypeWord).U16(0).bytes(),
       ERR_PACKET_MISMATCH},
  };
  for (const Case& c : cases) {
    const Ref<IPacketReader> reader = NewPacketReader();
    PacketListing listing;
    EXPECT_EQ(ReadPacketListing(*reader, c.packet, &listing), c.rc) << c.what;
  }
  const Ref<IPacketReader> reader = NewPacketReader();
  PacketListing listing;
  // 62 nested fields make 63 levels with the top one, the deepest accepted; the "64 levels" case
  // above is one deeper.
  EXPECT_EQ(ReadPacketListing(*reader, DeepNesting(62), &listing), DS_OK);
  EXPECT_EQ(listing.levels.size(), 63u);
}

TEST(PacketReaderObject, FactoryAndReferenceCount) {
  const long before = LiveObjects::Count();
  void* out = nullptr;
  // The object arrives with one reference, owned by the caller, so AddRef gives 2.
  ASSERT_EQ(CreatePacketReaderObject(IID_IPacketReader, &out), DS_OK);
  auto* reader = static_cast<IPacketReader*>(out);
  EXPECT_EQ(reader->AddRef(), 2u);
  EXPECT_EQ(reader->Release(), 1u);
  EXPECT_EQ(reader->OpenPacket(&kEmptyPhoneBook), DS_OK);
  char text[kErrorTextSize];
  EXPECT_EQ(reader->GetErrorText(ERR_AT_END, text), DS_OK);
  EXPECT_STREQ(text, "At end of table.");
  EXPECT_EQ(reader->Release(), 0u);
  // The last Release must destroy the object, and the count of live objects returns to where it
  // started.
  EXPECT_EQ(LiveObjects::Count(), before);
}

}  // namespace
}  // namespace ds
