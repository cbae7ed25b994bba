/*
 * Drives IPacketWriter call by call and compares the finished packets with expected bytes, mostly
 * written out in hex. A packet is begun with a version limit and a field count; then come the
 * field descriptions with their attributes, the level attributes, and rows as a status followed by
 * one value per column, until GetPacket hands over the result. BeginPacketWithFields leaves the
 * metadata out, and IPacketRowWriter puts whole rows. Calls out of order or with unfit values must
 * be refused with a code, and several tests check that the packet has not grown. The growth rule
 * of the buffer keeps state between packets, so bytes must not depend on it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/unaligned.h"
#include "dataset/type_mapping.h"
#include "packet/buffer_growth.h"
#include "packet/packet_writer.h"
#include "storage/field_descriptor.h"
#include "tests/packet/sample_packets.h"

namespace ds {
namespace {

using testing::Desc;
using testing::Hex;
using testing::MustSucceed;
using testing::NewPacketWriter;
using testing::RowWriterOf;
using testing::WritePhoneBook;

// The reference for the phone book tests; packets with rows are expected to be these bytes with
// the record count changed and the rows appended.
const ByteArray kEmptyPhoneBook = testing::Hex(testing::kEmptyPhoneBookHex);

// Takes its first argument by value and returns it extended, so calls can be nested to join
// several pieces.
ByteArray Concat(ByteArray a, const ByteArray& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Rows change nothing else in the header: the flags and the row offset of 77 are the same with and
// without them.
ByteArray WithRecordCount(ByteArray packet, uint32_t count) {
  StoreU32(packet.data() + kRecordCountOffset, count);
  return packet;
}

TEST(PacketWriterPhoneBook, EmptyPhoneBookIsTheBuiltInPacket) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  // The 3 is the highest version the caller accepts, not the one written: the finished packet
  // carries version 1, as the expected bytes show.
  ASSERT_EQ(writer->BeginPacket(3, 2), DS_OK);
  const uint16_t widths[] = {100, 20};
  const char* names[] = {"NAME", "PHONE"};
  for (int i = 0; i < 2; ++i) {
    const PacketFieldDesc desc = Desc(names[i], kStringTypeWord);
    ASSERT_EQ(writer->WriteFieldDesc(&desc), DS_OK);
    // A first argument of 0 attaches the attribute to the field just described; 1 means the level.
    ASSERT_EQ(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &widths[i]), DS_OK);
  }
  // A null name adds no attribute and closes the level's list.
  ASSERT_EQ(writer->WriteAttribute(1, nullptr, 0, 0, nullptr), DS_OK);
  uint32_t size = 0;
  ASSERT_EQ(writer->GetPacketSize(&size), DS_OK);
  EXPECT_EQ(size, 77u);

  ByteArray packet;
  ASSERT_EQ(writer->GetPacket(&packet), DS_OK);
  EXPECT_EQ(packet, kEmptyPhoneBook);
  EXPECT_EQ(LoadU16(packet.data() + kRowOffsetOffset), 77);
}

TEST(PacketWriterPhoneBook, RowsFollowTheMetadata) {
  struct Case {
    std::vector<testing::PhoneEntry> entries;
    std::string rows;
  };
  const Case cases[] = {
      {{{"Ann", "555"}}, "00 00 03 41 6E 6E 03 35 35 35"},  // the 87-byte packet
      {{{"Ann", std::nullopt}}, "00 04 03 41 6E 6E"},       // blank PHONE: state bits 04, no value
      {{{"", "1"}}, "00 00 01 00 01 31"},                   // an empty name is one zero byte
      {{{"A", "1"}, {"B", "2"}}, "00 00 01 41 01 31 00 00 01 42 01 32"},
  };
  for (const Case& c : cases) {
    // Each row is a status byte, the state byte and then the values. A blank value takes no bytes
    // at all: for PHONE, column 1, only bit 2 of the state byte is set.
    const ByteArray expected =
        Concat(WithRecordCount(kEmptyPhoneBook, static_cast<uint32_t>(c.entries.size())), Hex(c.rows));
    EXPECT_EQ(WritePhoneBook(c.entries), expected) << c.rows;
  }
  // 77 bytes of metadata and 10 of row.
  EXPECT_EQ(WritePhoneBook({{"Ann", "555"}}).size(), 87u);
}

// A size hint only decides the buffer: too small, right or absurd, the
// packet is the same.
TEST(PacketWriterPhoneBook, ASizeHintChangesNoByte) {
  std::vector<testing::PhoneEntry> entries;
  for (int i = 0; i < 20000; ++i) entries.push_back({"Name " + std::to_string(i), std::to_string(i * 7)});
  const ByteArray plain = WritePhoneBook(entries);
  // Makes sure the buffer had to grow in the run without a hint; otherwise the comparison would
  // say nothing about growing.
  ASSERT_GT(plain.size(), kInitialPacketCapacity);
  // The hints cover one far below the packet's size, the exact size, three times the size, and one
  // so large that it cannot be taken literally.
  for (uint64_t hint : {uint64_t{100}, uint64_t{plain.size()}, uint64_t{plain.size() * 3}, uint64_t{1} << 40}) {
    EXPECT_EQ(WritePhoneBook(entries, kModeBinary, hint), plain) << hint;
  }
}

// A writer that has written `fields` (no attributes; a nested field last)
// and closed the attribute lists.
class RowWriter : public ::testing::Test {
 protected:
  void Begin(const std::vector<PacketFieldDesc>& fields) {
    ASSERT_EQ(writer_->BeginPacket(3, static_cast<uint16_t>(fields.size())), DS_OK);
    for (const PacketFieldDesc& desc : fields) ASSERT_EQ(writer_->WriteFieldDesc(&desc), DS_OK);
    // Close a nested level that ends the list, then the top level.
    ASSERT_EQ(writer_->WriteAttribute(1, nullptr, 0, 0, nullptr), DS_OK);
    // Each successful call closes one level, so the loop ends at the first refusal, when none is
    // left open. The number of levels need not be known.
    while (writer_->WriteAttribute(1, nullptr, 0, 0, nullptr) == DS_OK) {
    }
    // Taken after the lists are closed, since their counts belong to the metadata; Rows cuts the
    // packet at this position.
    ASSERT_EQ(writer_->GetPacketSize(&metadataSize_), DS_OK);
  }
  void Status(uint8_t status = 0) { ASSERT_EQ(writer_->PutValue(VS_VALUE, 1, &status), DS_OK); }
  void Int(int32_t value) { ASSERT_EQ(writer_->PutValue(VS_VALUE, 4, &value), DS_OK); }
  void Blank() { ASSERT_EQ(writer_->PutValue(VS_BLANK, 0, nullptr), DS_OK); }
  // The bytes after the metadata.
  ByteArray Rows() {
    ByteArray packet;
    EXPECT_EQ(writer_->GetPacket(&packet), DS_OK);
    // Keeps the whole packet for checks of the header, so packet_ is valid only after Rows has
    // been called.
    packet_ = packet;
    return ByteArray(packet.begin() + metadataSize_, packet.end());
  }

  const Ref<IPacketWriter> writer_ = NewPacketWriter();
  uint32_t metadataSize_ = 0;
  ByteArray packet_;
};

TEST_F(RowWriter, FiveColumnsTakeTwoStateBytes) {
  Begin(std::vector<PacketFieldDesc>(5, Desc("F", kI32TypeWord)));
  Status(8);
  for (int i = 0; i < 4; ++i) Int(i);
  Blank();  // column 4: bit 0 of the second state byte
  // Four columns fill one state byte, so the fifth opens a second one: 00 for columns 0 to 3, then
  // 01 for the blank column 4. Both state bytes come before the first value.
  EXPECT_EQ(Rows(), Hex("08 00 01 00000000 01000000 02000000 03000000"));
  EXPECT_EQ(LoadU32(packet_.data() + kRecordCountOffset), 1u);
}

TEST_F(RowWriter, BlankOrUnchangedAsRowStatusIsRefused) {
  Begin({Desc("A", kI32TypeWord)});
  uint32_t before = 0, after = 0;
  MustSucceed(writer_->GetPacketSize(&before));
  // The first item of a row is its status, which must be a real value with a pointer to it.
  EXPECT_EQ(writer_->PutValue(VS_BLANK, 0, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(writer_->PutValue(VS_UNCHANGED, 0, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(writer_->PutValue(VS_VALUE, 1, nullptr), ERR_INVALID_PARAMETER);
  MustSucceed(writer_->GetPacketSize(&after));
  EXPECT_EQ(after, before);
  // The refusals left no row begun, so the same writer can go on with a normal one. Its state byte
  // 02 is the unchanged bit of column 0.
  Status();
  ASSERT_EQ(writer_->PutValue(VS_UNCHANGED, 0, nullptr), DS_OK);
  EXPECT_EQ(Rows(), Hex("00 02"));
}

TEST_F(RowWriter, VariableValuesTakeTheCallersLength) {
  Begin({Desc("S", kStringTypeWord), Desc("B", 0x004B0004), Desc("W", 0x004A0002)});
  Status();
  ASSERT_EQ(writer_->PutValue(VS_VALUE, 0, "x"), DS_OK);            // written as length 0
  // The high bit says that the contents are not included. The length, mark and all, goes into the
  // 4-byte prefix as 07 00 00 80, and the two bytes offered are not copied.
  ASSERT_EQ(writer_->PutValue(VS_VALUE, 0x80000007, "xx"), DS_OK);  // a blob not included: prefix only
  ASSERT_EQ(writer_->PutValue(VS_VALUE, 2, "hi"), DS_OK);
  EXPECT_EQ(Rows(), Hex("00 00 00 07000080 0200 6869"));
}

TEST_F(RowWriter, VariableLengthsThePrefixCannotHoldAreRefused) {
  Begin({Desc("S", kStringTypeWord), Desc("W", 0x004A0002)});
  const std::string text(300, 'a');
  Status();
  // A 1-byte prefix holds at most 255. If the length were merely cut down, 256 would be written as
  // 0 and a reader would lose its place.
  EXPECT_EQ(writer_->PutValue(VS_VALUE, 256, text.data()), ERR_INVALID_PARAMETER);
  // As an unsigned number -5 is 0xFFFFFFFB, which has the high bit set. That mark does not let it
  // through here, where the prefix is a single byte.
  EXPECT_EQ(writer_->PutValue(VS_VALUE, static_cast<uint32_t>(-5), text.data()), ERR_INVALID_PARAMETER);
  // A refused value does not use up its column, so this one still goes into S. The next call is
  // for W, whose 2-byte prefix ends at 65535.
  ASSERT_EQ(writer_->PutValue(VS_VALUE, 255, text.data()), DS_OK);
  EXPECT_EQ(writer_->PutValue(VS_VALUE, 0x10000, text.data()), ERR_INVALID_PARAMETER);
}

// A whole row put in one call gives the bytes the same values give put one
// by one, blanks, unchanged values and a string of length 0 included; a row
// the level cannot take is refused before a byte is written.
TEST(PacketRowWriter, WholeRowsWriteWhatValueByValueWrites) {
  const std::vector<PacketFieldDesc> fields = {Desc("S", kStringTypeWord), Desc("I", kI32TypeWord),
                                               Desc("W", 0x004A0002)};
  const int32_t number = 42;
  const std::string longest(255, 'a');
  const std::string tooLongText(256, 'a');
  // Between them the rows hold plain, empty, blank and unchanged values, the longest string a
  // 1-byte prefix takes, and a value whose pointer is null. What counts is that both ways of
  // writing treat each of them alike.
  const std::vector<std::vector<PacketValue>> rows = {
      {{VS_VALUE, 4, "Anna"}, {VS_VALUE, 4, &number}, {VS_VALUE, 2, "hi"}},
      {{VS_BLANK, 0, nullptr}, {VS_UNCHANGED, 0, nullptr}, {VS_VALUE, 0, "x"}},
      {{VS_VALUE, 255, longest.c_str()}, {VS_VALUE, 4, nullptr}, {VS_BLANK, 0, nullptr}},
  };
  // Writes the same fields and rows on a fresh writer; only the way the rows are put differs, so
  // any difference in the packets comes from PutRow.
  auto write = [&](bool wholeRows) {
    const Ref<IPacketWriter> writer = NewPacketWriter();
    const Ref<IPacketRowWriter> rowWriter = RowWriterOf(writer);
    EXPECT_EQ(writer->BeginPacket(3, static_cast<uint16_t>(fields.size())), DS_OK);
    for (const PacketFieldDesc& desc : fields) EXPECT_EQ(writer->WriteFieldDesc(&desc), DS_OK);
    EXPECT_EQ(writer->WriteAttribute(1, nullptr, 0, 0, nullptr), DS_OK);
    for (const std::vector<PacketValue>& row : rows) {
      const uint8_t status = 4;
      if (wholeRows) {
        EXPECT_EQ(rowWriter->PutRow(status, static_cast<uint32_t>(row.size()), row.data()), DS_OK);
        continue;
      }
      // Value by value, the status is an item of its own; PutRow takes it as an argument instead.
      EXPECT_EQ(writer->PutValue(VS_VALUE, 1, &status), DS_OK);
      for (const PacketValue& value : row) EXPECT_EQ(writer->PutValue(value.kind, value.length, value.value), DS_OK);
    }
    ByteArray packet;
    EXPECT_EQ(writer->GetPacket(&packet), DS_OK);
    return packet;
  };
  EXPECT_EQ(write(true), write(false));

  const Ref<IPacketWriter> writer = NewPacketWriter();
  const Ref<IPacketRowWriter> rowWriter = RowWriterOf(writer);
  ASSERT_EQ(writer->BeginPacket(3, static_cast<uint16_t>(fields.size())), DS_OK);
  for (const PacketFieldDesc& desc : fields) ASSERT_EQ(writer->WriteFieldDesc(&desc), DS_OK);
  ASSERT_EQ(writer->WriteAttribute(1, nullptr, 0, 0, nullptr), DS_OK);
  uint32_t before = 0, after = 0;
  ASSERT_EQ(writer->GetPacketSize(&before), DS_OK);
  const std::vector<PacketValue>& row = rows[0];
  // The count must match the columns of the level exactly; two values for three columns are not
  // filled up with blanks.
  EXPECT_EQ(rowWriter->PutRow(0, 2, row.data()), ERR_INVALID_PARAMETER);  // one value short
  const PacketValue tooLong[] = {{VS_VALUE, 256, tooLongText.c_str()}, row[1], row[2]};
  EXPECT_EQ(rowWriter->PutRow(0, 3, tooLong), ERR_INVALID_PARAMETER);
  // The bad kind stands second, behind a good string. A writer that checked each value only while
  // writing it would already have written the status and "Anna" when it failed.
  const PacketValue badKind[] = {row[0], {7, 0, nullptr}, row[2]};
  EXPECT_EQ(rowWriter->PutRow(0, 3, badKind), ERR_INVALID_PARAMETER);
  ASSERT_EQ(writer->GetPacketSize(&after), DS_OK);
  // Covers all three refusals at once, as the size was taken before the first.
  EXPECT_EQ(after, before);
}

TEST_F(RowWriter, NestedCountOfUnknownLengthIsPatched) {
  // ID, then KIDS {X}: the nested column ends the parent row.
  Begin({Desc("ID", kI32TypeWord), Desc("KIDS", 0x050E0001), Desc("X", kI32TypeWord)});
  Status();
  Int(7);
  // A count of -1 says that the number of nested rows is not known yet. The rows that follow
  // belong to KIDS until EndNestedRows.
  Int(-1);
  for (int i = 0; i < 3; ++i) {
    Status(4);
    Int(10 + i);
  }
  ASSERT_EQ(writer_->EndNestedRows(), DS_OK);
  // With no nested rows open any more there is nothing to end.
  EXPECT_EQ(writer_->EndNestedRows(), ERR_NOT_APPLICABLE);
  // The count written as -1 now reads 3. It sits after the parent's status, state byte and ID, and
  // each child row has a status and state byte of its own.
  EXPECT_EQ(Rows(), Hex("00 00 07000000 03000000 04 00 0A000000 04 00 0B000000 04 00 0C000000"));
  // The header counts only top-level rows; the three children are not in it.
  EXPECT_EQ(LoadU32(packet_.data() + kRecordCountOffset), 1u);
}

TEST_F(RowWriter, NestedCountsOpenTheirRows) {
  Begin({Desc("Y", kI32TypeWord), Desc("KIDS", 0x050E0001), Desc("X", kI32TypeWord)});
  // A known count of 2, then 0 and another negative count, which have no rows.
  Status();
  Int(1);
  // A known count closes itself: after two rows of X the next status belongs to a new parent, and
  // EndNestedRows is not called.
  Int(2);
  Status();
  Int(2);
  Status();
  Int(3);
  Status();
  Int(4);
  Int(0);
  Status();
  Int(5);
  // Only -1 announces rows of unknown number. This negative count is stored as given, 00 00 00 80,
  // and the parent row is complete.
  Int(static_cast<int32_t>(0x80000000));
  EXPECT_EQ(Rows(), Hex("00 00 01000000 02000000 00 00 02000000 00 00 03000000"
                        " 00 00 04000000 00000000 00 00 05000000 00000080"));
  EXPECT_EQ(LoadU32(packet_.data() + kRecordCountOffset), 3u);
}

TEST(PacketWriterVersion, TypeCodes12To18MakeVersion2) {
  struct Case {
    uint32_t typeWord;
    uint16_t version;
  };
  // The type code stands in the low bits of the upper half of the word: 0x004B0004 has code 11 and
  // stays at version 1, 0x010C0000 has code 12 and needs version 2. The other bits, such as the
  // 0x40 of a variable length, do not affect the version.
  const Case cases[] = {
      {kStringTypeWord, 1}, {0x00040008, 1}, {0x00050008, 1}, {0x004B0004, 1}, {0x00080008, 1}, {0x010C0000, 2},
      {0x030D0000, 2},      {0x050E0000, 2}, {0x010F0004, 2}, {0x00100004, 2}, {0x00110010, 2}, {0x00120008, 2},
  };
  for (const Case& c : cases) {
    const Ref<IPacketWriter> writer = NewPacketWriter();
    ASSERT_EQ(writer->BeginPacket(3, 1), DS_OK);
    const PacketFieldDesc desc = Desc("F", c.typeWord);
    ASSERT_EQ(writer->WriteFieldDesc(&desc), DS_OK);
    // A nested field leaves two levels to close and the other types one; the loop serves both.
    while (writer->WriteAttribute(1, nullptr, 0, 0, nullptr) == DS_OK) {
    }
    ByteArray packet;
    ASSERT_EQ(writer->GetPacket(&packet), DS_OK) << std::hex << c.typeWord;
    EXPECT_EQ(LoadU16(packet.data() + kVersionOffset), c.version) << std::hex << c.typeWord;
  }
}

TEST(PacketWriterVersion, VersionLimitAbove3IsRefused) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  EXPECT_EQ(writer->BeginPacket(4, 2), ERR_PACKET_MISMATCH);
  const PacketFieldDesc desc = Desc("A", kI32TypeWord);
  // A refused BeginPacket starts nothing, so field descriptions remain out of order until a later
  // begin succeeds, as the last line shows it can.
  EXPECT_EQ(writer->WriteFieldDesc(&desc), ERR_NOT_APPLICABLE);
  EXPECT_EQ(writer->BeginPacketWithFields(4, 1, &desc), ERR_PACKET_MISMATCH);
  EXPECT_EQ(writer->BeginPacket(3, 2), DS_OK);
}

TEST(PacketTypeWords, EngineTypesTravelUnderTheirWords) {
  struct Case {
    uint32_t fieldType, fieldLength, units1, typeWord;
  };
  // What the low 16 bits hold depends on the type: the prefix size for variable lengths, the value
  // size for fixed ones, and the number of children or elements for groups, arrays and nested
  // tables, taken from units1. A string of length 254 still gets a 1-byte prefix and one of 255 a
  // 2-byte prefix. FT_INT8 shows that the field length is not simply copied: length 2 gives size
  // 1.
  const Case cases[] = {
      {FT_STRING, 254, 253, 0x00490001}, {FT_STRING, 255, 254, 0x00490002},
      {FT_STRING, 101, 100, 0x00490001}, {FT_WIDE_STRING, 256, 254, 0x004A0002},
      {FT_VARBYTES, 22, 20, 0x004B0001}, {FT_VARBYTES, 300, 298, 0x004B0002},
      {FT_BLOB, 4, 0, 0x004B0004},       {FT_BYTES, 16, 16, 0x000B0010},
      {FT_INT8, 2, 0, 0x00010001},       {FT_INT16, 2, 0, 0x00010002},
      {FT_INT32, 4, 0, 0x00010004},      {FT_INT64, 8, 0, 0x00010008},
      {FT_UINT8, 2, 0, 0x00020001},      {FT_UINT16, 2, 0, 0x00020002},
      {FT_UINT32, 4, 0, 0x00020004},     {FT_UINT64, 8, 0, 0x00020008},
      {FT_BOOL8, 2, 0, 0x00030001},      {FT_BOOL16, 2, 0, 0x00030002},
      {FT_BOOL32, 4, 0, 0x00030004},     {FT_FLOAT, 8, 0, 0x00040008},
      {FT_FLOAT80, 10, 0, 0x0004000A},   {FT_BCD, 6, 8, 0x00050006},
      {FT_DATE, 4, 0, 0x00060004},       {FT_TIME, 4, 0, 0x00070004},
      {FT_TIMESTAMP, 8, 0, 0x00080008},  {FT_GROUP, 0, 2, 0x010C0002},
      {FT_ARRAY, 0, 3, 0x030D0003},      {FT_NESTED_TABLE, 4, 5, 0x050E0005},
      {FT_REFERENCE, 8, 2, 0x010F0002},  {FT_SQL_TIMESTAMP, 16, 0, 0x00110010},
      {FT_FMT_BCD, 6, 8, 0x00120006},    {FT_UNKNOWN, 12, 0, 0x0000000C},
  };
  for (const Case& c : cases) {
    uint32_t typeWord = 0;
    ASSERT_EQ(PacketTypeWordFor(c.fieldType, c.fieldLength, c.units1, &typeWord), DS_OK) << c.fieldType;
    EXPECT_EQ(typeWord, c.typeWord) << c.fieldType;
    uint32_t fieldType = 99;
    ASSERT_EQ(EngineFieldTypeFor(typeWord, &fieldType), DS_OK) << std::hex << typeWord;
    // The way back is not exact for references: their word reads as FT_UNKNOWN, while the other
    // types here return as they were.
    const uint32_t readBack = c.fieldType == FT_REFERENCE ? FT_UNKNOWN : c.fieldType;
    EXPECT_EQ(fieldType, readBack) << std::hex << typeWord;
  }
  uint32_t word = 0, type = 0;
  EXPECT_EQ(PacketTypeWordFor(FT_CURSOR, 4, 0, &word), ERR_INVALID_FIELD_TYPE);
  EXPECT_EQ(EngineFieldTypeFor(0x000B0004 | kTypeVariable, &type), DS_OK);  // code 11 prefix 4: blob
  EXPECT_EQ(type, FT_BLOB);
  // Several words can lead to one engine type, so a packet read and written again need not carry
  // the same word.
  EXPECT_EQ(EngineFieldTypeFor(0x00100003, &type), DS_OK);  // code 16 reads as 11
  EXPECT_EQ(type, FT_BYTES);
  EXPECT_EQ(EngineFieldTypeFor(0x00820002, &type), ERR_INVALID_FIELD_TYPE);
  EXPECT_EQ(EngineFieldTypeFor(0x00130004, &type), ERR_INVALID_FIELD_TYPE);
}

TEST(PacketWriterMetadata, RowOffsetIsRecordedBelow65536Only) {
  struct Case {
    uint32_t attributeBytes;
    bool recorded;
  };
  // The rows start at 48 + the attribute's size: 65 535 and 65 536 in the middle cases.
  for (const Case& c : {Case{1000, true}, Case{65487, true}, Case{65488, false}, Case{70000, false}}) {
    const Ref<IPacketWriter> writer = NewPacketWriter();
    ASSERT_EQ(writer->BeginPacket(3, 1), DS_OK);
    const PacketFieldDesc desc = Desc("A", kI32TypeWord);
    ASSERT_EQ(writer->WriteFieldDesc(&desc), DS_OK);
    // The caller's value starts with its own 4-byte length. The 48 bytes around the contents are
    // 24 of header, 10 of field record, 12 for the attribute's name, type and length, and 2 for
    // the level attribute count.
    ByteArray blob(4 + c.attributeBytes, 0x55);
    StoreU32(blob.data(), c.attributeBytes);
    ASSERT_EQ(writer->WriteAttribute(0, "BIG", 0x004B0004, static_cast<uint32_t>(blob.size()), blob.data()), DS_OK);
    const uint8_t status = 0;
    const int32_t value = 1;
    ASSERT_EQ(writer->PutValue(VS_VALUE, 1, &status), DS_OK);
    ASSERT_EQ(writer->PutValue(VS_VALUE, 4, &value), DS_OK);
    ByteArray packet;
    ASSERT_EQ(writer->GetPacket(&packet), DS_OK);
    // The single row is 6 bytes long: status, state byte and a 4-byte integer.
    const size_t rowStart = packet.size() - 6;
    const uint32_t flags = LoadU32(packet.data() + kFlagsOffset);
    EXPECT_EQ((flags & kPacketHasRowOffset) != 0, c.recorded) << c.attributeBytes;
    // The offset field has 16 bits, so 65535 is the last start it can express. Beyond that both
    // flag and field stay 0; a shortened offset would send a reader into the middle of the
    // metadata.
    EXPECT_EQ(LoadU16(packet.data() + kRowOffsetOffset), c.recorded ? rowStart : 0) << c.attributeBytes;
  }
}

TEST(PacketWriterMetadata, AttributeValuesAreEncodedByTheirTypeWord) {
  struct Case {
    uint32_t typeWord;
    std::string value;    // as the caller hands it over
    std::string encoded;  // the value part of the record
  };
  // A variable value arrives with a prefix, but the length written comes from the size passed in:
  // 7 bytes less the 2-byte prefix is 5, whatever the prefix says. An array starts with a 4-byte
  // element count, and that count decides how much is copied: one element of 4 bytes in the fourth
  // case, so the trailing FFFF is dropped.
  const Case cases[] = {
      {0x00490002, "0700 54657874 00", "0500 54657874 00"},  // own prefix skipped, the writer's put
      {0x00490001, "00 414243", "03 414243"},                // 1-byte prefix
      {0x00820002, "02000000 0100 0280", "02000000 0100 0280"},
      {0x00820004, "01000000 05000000 FFFF", "01000000 05000000"},  // bytes past the count left out
      {0x00020002, "6400", "6400"},
      {0x80020004, "01000000", "01000000"},  // the round-trip mark travels in the type word
  };
  for (const Case& c : cases) {
    const Ref<IPacketWriter> writer = NewPacketWriter();
    ASSERT_EQ(writer->BeginPacket(3, 1), DS_OK);
    const PacketFieldDesc desc = Desc("A", kI32TypeWord);
    ASSERT_EQ(writer->WriteFieldDesc(&desc), DS_OK);
    const ByteArray value = Hex(c.value);
    ASSERT_EQ(writer->WriteAttribute(1, "N", c.typeWord, static_cast<uint32_t>(value.size()), value.data()), DS_OK);
    ByteArray packet;
    ASSERT_EQ(writer->GetPacket(&packet), DS_OK);
    // Field record (1 + 1 + 4 + 2 + 2), its level attribute count, then the record.
    ByteArray type(4);
    StoreU32(type.data(), c.typeWord);
    const ByteArray record = Concat(Concat(Hex("0100 01 4E"), type), Hex(c.encoded));
    // Offset 34 is the 24-byte header plus the 10-byte field record. The comparison runs to the
    // end of the packet, so nothing may follow the attribute.
    EXPECT_EQ(ByteArray(packet.begin() + 34, packet.end()), record) << c.value;
  }
}

TEST(PacketWriterMetadata, RefusedAttributes) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  ASSERT_EQ(writer->BeginPacket(3, 1), DS_OK);
  const uint16_t v = 1;
  EXPECT_EQ(writer->WriteAttribute(0, "W", kU16TypeWord, 2, &v), ERR_NOT_APPLICABLE);  // no field yet
  const PacketFieldDesc desc = Desc("A", kI32TypeWord);
  ASSERT_EQ(writer->WriteFieldDesc(&desc), DS_OK);
  EXPECT_EQ(writer->WriteAttribute(0, "W", 0x00130002, 2, &v), ERR_INVALID_FIELD_TYPE);   // code 19
  EXPECT_EQ(writer->WriteAttribute(0, "W", 0x00C20002, 2, &v), ERR_INVALID_FIELD_TYPE);   // array of prefixed
  EXPECT_EQ(writer->WriteAttribute(0, "W", kU16TypeWord, 1, &v), ERR_INVALID_PARAMETER);  // shorter than the type
  EXPECT_EQ(writer->WriteAttribute(0, nullptr, kU16TypeWord, 2, &v), ERR_INVALID_PARAMETER);
  // The name's length is stored in one byte, so 256 characters cannot be written.
  EXPECT_EQ(writer->WriteAttribute(0, std::string(256, 'n').c_str(), kU16TypeWord, 2, &v), ERR_INVALID_PARAMETER);
  const uint8_t array[] = {3, 0, 0, 0, 1, 0};
  // The array claims 3 elements of 2 bytes, which needs 4 + 6 = 10 bytes, but only 6 are given.
  // Accepting it would mean reading past the caller's buffer.
  EXPECT_EQ(writer->WriteAttribute(1, "L", 0x00820002, sizeof array, array), ERR_INVALID_PARAMETER);
  ASSERT_EQ(writer->WriteAttribute(1, "L", kU16TypeWord, 2, &v), DS_OK);
  // A field's attributes are written directly after its description, so none can be added once the
  // level's list has begun.
  EXPECT_EQ(writer->WriteAttribute(0, "W", kU16TypeWord, 2, &v), ERR_NOT_APPLICABLE);  // level list begun

  const uint8_t status = 0;
  const int32_t value = 5;
  // The top level's list needs no closing call: the first row status ends it. After that,
  // attributes of either kind are too late, since they would land among the rows.
  ASSERT_EQ(writer->PutValue(VS_VALUE, 1, &status), DS_OK);
  ASSERT_EQ(writer->PutValue(VS_VALUE, 4, &value), DS_OK);
  EXPECT_EQ(writer->WriteAttribute(1, "L", kU16TypeWord, 2, &v), ERR_NOT_APPLICABLE);  // after a complete row
  EXPECT_EQ(writer->WriteAttribute(1, nullptr, 0, 0, nullptr), ERR_NOT_APPLICABLE);
}

TEST(PacketWriterMetadata, RefusedFieldDescriptions) {
  struct Case {
    PacketFieldDesc desc;
    DSResult rc;
  };
  // The name RowState is not available to callers. The last case claims 2 sub-fields although only
  // one of the two declared fields is left after it.
  const Case cases[] = {
      {Desc("RowState", kI32TypeWord), ERR_NOT_APPLICABLE},
      {Desc("F", 0x00130004), ERR_NOT_APPLICABLE},  // type code above 18
      {Desc("", kI32TypeWord), ERR_EMPTY_FIELD_NAME},
      {Desc("F", 0x00810002), ERR_INVALID_FIELD_TYPE},  // an array of values is no field type
      {Desc("F", 0x050E0002), ERR_NOT_APPLICABLE},      // more sub-fields than the count leaves
  };
  for (const Case& c : cases) {
    const Ref<IPacketWriter> writer = NewPacketWriter();
    ASSERT_EQ(writer->BeginPacket(3, 2), DS_OK);
    EXPECT_EQ(writer->WriteFieldDesc(&c.desc), c.rc) << c.desc.FieldName;
    // Starts at 9 so that the 0 must come from the call: a refused description is not counted.
    uint32_t count = 9;
    MustSucceed(writer->GetFieldCount(&count));
    EXPECT_EQ(count, 0u);
  }
  const Ref<IPacketWriter> writer = NewPacketWriter();
  ASSERT_EQ(writer->BeginPacket(3, 1), DS_OK);
  const PacketFieldDesc desc = Desc("A", kI32TypeWord);
  ASSERT_EQ(writer->WriteFieldDesc(&desc), DS_OK);
  // The writer holds the caller to the number of fields given to BeginPacket, as the header
  // already depends on it.
  EXPECT_EQ(writer->WriteFieldDesc(&desc), ERR_NOT_APPLICABLE);  // more than declared
  EXPECT_EQ(writer->WriteFieldDesc(nullptr), ERR_INVALID_PARAMETER);
}

TEST(PacketWriterMetadata, NestedLevelsCloseWithAnEmptyAttributeCall) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  ASSERT_EQ(writer->BeginPacket(3, 3), DS_OK);
  const PacketFieldDesc id = Desc("ID", kI32TypeWord), kids = Desc("KIDS", 0x050E0001), x = Desc("X", kI32TypeWord);
  ASSERT_EQ(writer->WriteFieldDesc(&id), DS_OK);
  ASSERT_EQ(writer->WriteFieldDesc(&kids), DS_OK);
  const uint16_t v = 3;
  ASSERT_EQ(writer->WriteAttribute(0, "K", kU16TypeWord, 2, &v), DS_OK);               // an attribute of KIDS
  // Level attributes follow the last field of their level, and KIDS still waits for X.
  EXPECT_EQ(writer->WriteAttribute(1, "L", kU16TypeWord, 2, &v), ERR_NOT_APPLICABLE);  // nested level not full
  ASSERT_EQ(writer->WriteFieldDesc(&x), DS_OK);
  // After X this goes to the nested level, the innermost one open, and not to the top level.
  ASSERT_EQ(writer->WriteAttribute(1, "L", kU16TypeWord, 2, &v), DS_OK);  // nested level attribute
  const uint8_t status = 0;
  // Unlike the top level, a nested level is not closed by starting a row; without the explicit
  // call neither rows nor the packet can be had.
  EXPECT_EQ(writer->PutValue(VS_VALUE, 1, &status), ERR_ROWS_NOT_READY);  // nested level still open
  ByteArray packet;
  EXPECT_EQ(writer->GetPacket(&packet), ERR_NOT_APPLICABLE);
  ASSERT_EQ(writer->WriteAttribute(1, nullptr, 0, 0, nullptr), DS_OK);
  ASSERT_EQ(writer->GetPacket(&packet), DS_OK);
  // Version 2 because of the nested field. The row offset 4E00 is 78, the length of the whole
  // packet, as no rows follow. Attributes stand right behind their owner, and the inner level's
  // list comes before the outer one's.
  const ByteArray expected = Concat(Hex("96 19 E0 DA 0200 0000 18000000 0300 00000000 03000000"),
                                    Hex("4E00 02 4944 04000100 0000 0000"  // ID
                                        "04 4B494453 0100 0E05 0000 0100"  // KIDS, 1 attribute
                                        "01 4B 02000200 0300"              //   K = 3
                                        "01 58 04000100 0000 0000"         //   X
                                        "0100 01 4C 02000200 0300"         //   level 1: L = 3
                                        "0000"));                          // level 0: none
  EXPECT_EQ(packet, expected);
}

TEST(PacketWriterModes, ModesWithoutAnXmlBitAreRefused) {
  for (uint32_t mode : {4u, 8u, 12u}) {
    const Ref<IPacketWriter> writer = NewPacketWriter();
    EXPECT_EQ(writer->SetModeFlags(mode), ERR_NOT_SUPPORTED);
    // The refused mode is stored nevertheless, so both ways of beginning a packet go on failing
    // until another mode is set.
    EXPECT_EQ(writer->GetModeFlags(), mode);
    EXPECT_EQ(writer->BeginPacket(3, 1), ERR_NOT_SUPPORTED);
    const PacketFieldDesc desc = Desc("A", kI32TypeWord);
    EXPECT_EQ(writer->BeginPacketWithFields(3, 1, &desc), ERR_NOT_SUPPORTED);
    ByteArray packet;
    EXPECT_EQ(writer->GetPacket(&packet), ERR_NOT_APPLICABLE);
    EXPECT_TRUE(packet.empty());
  }
  for (uint32_t mode : {kModeBinary, kModeXml, kModeXmlUtf8, 1u}) {
    const Ref<IPacketWriter> writer = NewPacketWriter();
    EXPECT_EQ(writer->SetModeFlags(mode), DS_OK);
    EXPECT_EQ(writer->GetModeFlags(), mode);
  }
}

TEST(PacketWriterGrowth, TheRuleAlternatesBetweenItsSettings) {
  // The rule switches between two settings at each call and remembers its place across writers, so
  // earlier tests would otherwise decide which step comes first.
  ResetPacketGrowth();
  struct Step {
    size_t need, capacity, growth;
  };
  // Calls 1, 3 and 5 grow by the present capacity, at most 1 024 000 unless more is needed; calls
  // 2, 4 and 6 grow by the need. Neither goes below 32 768. The order of the steps matters:
  // exchanging two of them would test the other setting.
  const Step steps[] = {
      {100, 32768, 32768},        // doubling
      {100, 65536, 32768},        // at least 32 768
      {2000000, 65536, 2000000},  // doubling, but the need is larger
      {40000, 4000000, 40000},    // the need
      {100, 4000000, 1024000},    // doubling, at most 1 024 000
      {5, 100, 32768},
  };
  for (const Step& step : steps) EXPECT_EQ(NextPacketGrowth(step.need, step.capacity), step.growth) << step.need;
  // Leaves the rule at its start for the tests that run after this one.
  ResetPacketGrowth();
}

TEST(PacketWriterGrowth, ManyGrowthsGiveTheSameBytes) {
  // 1 000 rows of 250-byte names: the buffer grows several times, by either
  // setting of the rule depending on where the previous packet left it.
  std::vector<testing::PhoneEntry> entries;
  ByteArray rows;
  for (int i = 0; i < 1000; ++i) {
    const std::string name(250, static_cast<char>('a' + i % 26));
    entries.push_back({name, std::to_string(i)});
    // Status, state byte and the name's length prefix. The expected rows are built by hand,
    // independently of the writer: 256 890 bytes in all.
    rows.insert(rows.end(), {0, 0, 250});
    rows.insert(rows.end(), name.begin(), name.end());
    rows.push_back(static_cast<uint8_t>(std::to_string(i).size()));
    for (char c : std::to_string(i)) rows.push_back(static_cast<uint8_t>(c));
  }
  const ByteArray expected = Concat(WithRecordCount(kEmptyPhoneBook, 1000), rows);
  // The growth rule is not reset between the runs, so they may grow the buffer by different steps
  // and must still agree.
  for (int run = 0; run < 3; ++run) EXPECT_EQ(WritePhoneBook(entries), expected) << run;
}

TEST(PacketWriterRowsOnly, RestartWritesTheRowsOfTheSameFields) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  const PacketFieldDesc descs[] = {Desc("NAME", kStringTypeWord), Desc("ADDR", 0x010C0001), Desc("NO", kI32TypeWord)};
  // The descriptions are only remembered, not written: flags are 2 and the rows start at 0x18,
  // right after the header.
  ASSERT_EQ(writer->BeginPacketWithFields(3, 3, descs), DS_OK);
  const uint8_t status = 0;
  const int32_t no = 9;
  auto putRow = [&] {
    ASSERT_EQ(writer->PutValue(VS_VALUE, 1, &status), DS_OK);
    ASSERT_EQ(writer->PutValue(VS_VALUE, 2, "Al"), DS_OK);
    // The ADT has a column, and so needs a value, but it puts no bytes into the row: 02 41 6C is
    // followed directly by the number.
    ASSERT_EQ(writer->PutValue(VS_VALUE, 0, ""), DS_OK);
    ASSERT_EQ(writer->PutValue(VS_VALUE, 4, &no), DS_OK);
  };
  putRow();
  ByteArray first;
  ASSERT_EQ(writer->GetPacket(&first), DS_OK);
  const ByteArray expected = Hex("96 19 E0 DA 0200 0000 18000000 0300 01000000 02000000 1800  00 00 02 416C 09000000");
  EXPECT_EQ(first, expected);

  // Starts a new packet with the same fields. The first row must be gone and the record count must
  // begin again, so that the second packet equals the first.
  ASSERT_EQ(writer->RestartRowsOnly(), DS_OK);
  putRow();
  ByteArray second;
  ASSERT_EQ(writer->GetPacket(&second), DS_OK);
  EXPECT_EQ(second, expected);

  uint32_t count = 0;
  ASSERT_EQ(writer->GetFieldCount(&count), DS_OK);
  ASSERT_EQ(count, 3u);
  PacketFieldDesc copies[3];
  ASSERT_EQ(writer->CopyWrittenFieldDescs(copies), DS_OK);
  // Compares the descriptors in full, unused bytes of the names included, so the writer has to
  // keep them exactly as given.
  EXPECT_EQ(std::memcmp(copies, descs, sizeof descs), 0);
}

TEST(PacketWriterRowsOnly, RestartNeedsFields) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  EXPECT_EQ(writer->RestartRowsOnly(), ERR_NOT_APPLICABLE);
  ASSERT_EQ(writer->BeginPacket(3, 0), DS_OK);
  // A packet begun with 0 fields is no better than none at all: there is nothing a row could
  // consist of.
  EXPECT_EQ(writer->RestartRowsOnly(), ERR_NOT_APPLICABLE);
}

TEST(PacketWriterObject, FactoryAndReferenceCount) {
  const long before = LiveObjects::Count();
  void* out = nullptr;
  ASSERT_EQ(CreatePacketWriterObject(IID_IPacketWriter, &out), DS_OK);
  auto* writer = static_cast<IPacketWriter*>(out);
  EXPECT_EQ(LiveObjects::Count(), before + 1);
  void* base = nullptr;
  ASSERT_EQ(writer->QueryInterface(IID_IEngineObject, &base), DS_OK);
  // QueryInterface added a reference for base, so the object survives this Release and writer may
  // still be used below.
  EXPECT_EQ(writer->Release(), 1u);
  // Set to something other than null, so that the check shows the failed query clearing it.
  void* none = &base;
  EXPECT_EQ(writer->QueryInterface(IID_IPacketReader, &none), E_NO_INTERFACE);
  EXPECT_EQ(none, nullptr);
  char text[kErrorTextSize];
  EXPECT_EQ(writer->GetErrorText(ERR_PACKET_MISMATCH, text), DS_OK);
  EXPECT_STREQ(text, "Mismatch in datapacket.");
  // Gives up the reference taken through base; both pointers refer to the same object, so neither
  // may be used afterwards.
  EXPECT_EQ(writer->Release(), 0u);
  EXPECT_EQ(LiveObjects::Count(), before);
  // Asking the factory for the wrong interface must not leave an object behind, hence the second
  // look at the count.
  EXPECT_EQ(CreatePacketWriterObject(IID_IPacketReader, &out), E_NO_INTERFACE);
  EXPECT_EQ(LiveObjects::Count(), before);
}

}  // namespace
}  // namespace ds
