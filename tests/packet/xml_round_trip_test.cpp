#include <gtest/gtest.h>

#include <string>

#include "cursor/class_factory.h"
#include "dataset/ids_base.h"
#include "packet/packet_reader.h"
#include "sample_packets.h"
#include "tools/listing_output.h"
#include "tools/packet_listing.h"
#include "xml_test_support.h"

namespace ds::testing {
namespace {

// Loads `packet` into a new dataset and saves it in `mode`.
DSResult Convert(const ByteArray& packet, uint32_t mode, ByteArray* out) {
  void* object = nullptr;
  DSResult rc = CreateEngineObject(CLSID_Dataset, IID_IDSBase, &object);
  if (rc != DS_OK) return rc;
  IDSBase* dataset = static_cast<IDSBase*>(object);
  Ref<IDSBase> heldDataset(dataset);
  ByteArray copy = packet;
  rc = dataset->LoadPacket(&copy, true);
  if (rc == DS_OK) rc = dataset->SetProperty(PROP_PACKET_MODE, mode);
  if (rc == DS_OK) rc = dataset->SavePacket(out);
  heldDataset.reset();
  return rc;
}

TEST(XmlRoundTrip, BinaryToXmlToBinaryKeepsEveryByte) {
  const struct {
    const char* what;
    ByteArray packet;
  } packets[] = {
      {"empty phone book", Hex(kEmptyPhoneBookHex)},
      {"phone book", WritePhoneBook({{"Ann", "555"}, {"\xC8\xEC\xFF <&>\"'", std::nullopt}, {"", "1\t2\r\n"}})},
  };
  for (const auto& sample : packets) {
    ByteArray binary;
    ASSERT_EQ(Convert(sample.packet, kModeBinary, &binary), DS_OK) << sample.what;
    for (uint32_t mode : {kModeXml, kModeXmlUtf8}) {
      ByteArray xml, back;
      ASSERT_EQ(Convert(binary, mode, &xml), DS_OK) << sample.what << " mode " << mode;
      EXPECT_TRUE(WellFormed(AsText(xml))) << sample.what;
      ASSERT_EQ(Convert(xml, kModeBinary, &back), DS_OK) << sample.what << "\n" << AsText(xml);
      EXPECT_EQ(back, binary) << sample.what << " mode " << mode;
    }
  }
}

// A packet of an i4 field and one field of `typeWord`, with one row.
ByteArray TwoFieldPacket(uint32_t typeWord, const void* value, int32_t length) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  const PacketFieldDesc descs[] = {Desc("ID", kI32TypeWord), Desc("X", typeWord)};
  MustSucceed(writer->BeginPacket(3, 2));
  for (const PacketFieldDesc& desc : descs) MustSucceed(writer->WriteFieldDesc(&desc));
  MustSucceed(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
  const uint8_t status = 0;
  const int32_t id = 1;
  MustSucceed(writer->PutValue(VS_VALUE, 1, &status));
  MustSucceed(writer->PutValue(VS_VALUE, 4, &id));
  MustSucceed(writer->PutValue(VS_VALUE, length, value));
  ByteArray packet;
  MustSucceed(writer->GetPacket(&packet));
  return packet;
}

TEST(XmlRoundTrip, FieldsWithoutAnXmlNameAreRefused) {
  const uint64_t big = 0xFFFFFFFFFFFFFFFFull;
  const uint8_t extended[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};  // 1.0
  const struct {
    const char* what;
    ByteArray packet;
  } cases[] = {
      {"unsigned 8-byte integer", TwoFieldPacket(0x00020008, &big, 8)},
      {"10-byte float", TwoFieldPacket(0x0004000A, extended, 10)},
  };
  for (const auto& c : cases) {
    ByteArray binary, xml;
    ASSERT_EQ(Convert(c.packet, kModeBinary, &binary), DS_OK) << c.what;
    EXPECT_EQ(Convert(binary, kModeXml, &xml), ERR_XML_FIELD_TYPE) << c.what;
    EXPECT_TRUE(xml.empty()) << c.what;
    EXPECT_EQ(Convert(binary, kModeXmlUtf8, &xml), ERR_XML_FIELD_TYPE) << c.what;
  }
}

// A stored string attribute holding a zero followed by more text (found by
// fuzzing) was written to XML up to the zero, losing the rest: XML cannot
// carry the zero, so the save is refused and the dataset stays whole.
// (XML text can no longer bring the zero in, so the packet is binary.)
TEST(XmlRoundTrip, TextAfterAZeroIsRefusedNotCut) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  const PacketFieldDesc name = Desc("NAME", kStringTypeWord);
  const uint16_t width = 9;
  const uint8_t note[] = {3, 'a', 0, 'b'};
  MustSucceed(writer->BeginPacket(3, 1));
  MustSucceed(writer->WriteFieldDesc(&name));
  MustSucceed(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &width));
  MustSucceed(writer->WriteAttribute(1, "NOTE", kStringTypeWord, sizeof note, note));
  ByteArray packet;
  MustSucceed(writer->GetPacket(&packet));
  ByteArray binary, xml, again;
  ASSERT_EQ(Convert(packet, kModeBinary, &binary), DS_OK);
  EXPECT_EQ(Convert(binary, kModeXml, &xml), ERR_INVALID_PARAMETER);
  EXPECT_EQ(Convert(binary, kModeBinary, &again), DS_OK);
  EXPECT_EQ(again, binary);
}

// A known attribute name whose value the known XML type cannot hold (found
// by fuzzing: a string named WIDTH became the number 1) travels as a PARAM
// with its own type; a name with a control character in it is refused.
TEST(XmlRoundTrip, KnownNamesOfOtherTypesKeepTheirType) {
  const std::string text =
      "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"9\"/></FIELDS>"
      "<PARAMS><PARAM Name=\"WIDTH\" Value=\"1\"/><PARAM Name=\"DECIMALS\" Value=\"70000\" Type=\"i4\"/>"
      "<PARAM Name=\"CALCULATED\" Value=\"1\" Type=\"ui2\"/></PARAMS></METADATA><ROWDATA/></DATAPACKET>";
  ByteArray binary, xml, back;
  ASSERT_EQ(Convert(AsBytes(text), kModeBinary, &binary), DS_OK);
  ASSERT_EQ(Convert(binary, kModeXml, &xml), DS_OK);
  const std::string written = AsText(xml);
  for (const char* part :
       {"<PARAM Name=\"WIDTH\" Value=\"1\"/>", "<PARAM Name=\"DECIMALS\" Value=\"70000\" Type=\"i4\"/>",
        "<PARAM Name=\"CALCULATED\" Value=\"1\" Type=\"ui2\"/>"}) {
    EXPECT_NE(written.find(part), std::string::npos) << part << "\n" << written;
  }
  ASSERT_EQ(Convert(xml, kModeBinary, &back), DS_OK);
  EXPECT_EQ(back, binary);

  std::string nameWithZero = text;
  nameWithZero.replace(nameWithZero.find("<ROWDATA/>"), 10, "<ROWDATA><ROW NAME=\"a\"/></ROWDATA>");
  nameWithZero.insert(nameWithZero.find("=\"a\""), 1, '\0');
  const Ref<IPacketReader> reader = NewPacketReader();
  ByteArray bytes = AsBytes(nameWithZero);
  EXPECT_EQ(reader->OpenPacket(&bytes), DS_OK);  // the rows are read as they are asked for
  EXPECT_EQ(Convert(bytes, kModeBinary, &back), ERR_PACKET_MISMATCH);
  std::string paramsWithZero = text;
  paramsWithZero.insert(paramsWithZero.find("Name=\"WIDTH\""), std::string("X\0 ", 3));
  bytes = AsBytes(paramsWithZero);
  const Ref<IPacketReader> refusing = NewPacketReader();
  EXPECT_EQ(refusing->OpenPacket(&bytes), ERR_PACKET_MISMATCH);
}

// Rows-only XML documents append to a dataset whose first packet was XML;
// a document that is no data packet is refused and the rows stay as they were.
TEST(XmlRoundTrip, RowsOnlyDocumentsAppendRows) {
  const std::string first =
      "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"9\"/></FIELDS>"
      "<PARAMS/></METADATA><ROWDATA><ROW NAME=\"a\"/></ROWDATA></DATAPACKET>";
  const ByteArray packets[] = {AsBytes(first), AsBytes("<DATAPACKET><ROWDATA><ROW NAME=\"b\"/></ROWDATA></DATAPACKET>"),
                               AsBytes("<ROWDATA><ROW NAME=\"c\"/><ROW/></ROWDATA>"), AsBytes("no packet")};
  void* object = nullptr;
  ASSERT_EQ(CreateEngineObject(CLSID_Dataset, IID_IDSBase, &object), DS_OK);
  IDSBase* dataset = static_cast<IDSBase*>(object);
  Ref<IDSBase> heldDataset(dataset);
  EXPECT_EQ(dataset->LoadPacket(&packets[0], false), DS_OK);
  EXPECT_EQ(dataset->LoadPacket(&packets[1], false), DS_OK);
  EXPECT_EQ(dataset->LoadPacket(&packets[2], false), DS_OK);
  EXPECT_NE(dataset->LoadPacket(&packets[3], true), DS_OK);
  EXPECT_EQ(dataset->SetProperty(PROP_PACKET_MODE, kModeBinary), DS_OK);
  ByteArray binary;
  EXPECT_EQ(dataset->SavePacket(&binary), DS_OK);
  heldDataset.reset();
  const Ref<IPacketReader> reader = NewPacketReader();
  PacketListing listing;
  ASSERT_EQ(ReadPacketListing(*reader, binary, &listing), DS_OK);
  ASSERT_EQ(listing.rows.size(), 4u);
  const char* names[] = {"a", "b", "c"};
  for (size_t row = 0; row < 3; ++row) {
    const ByteArray& name = listing.rows[row].values[0].bytes;
    EXPECT_EQ(std::string(name.begin(), name.end()), names[row]);
  }
  EXPECT_EQ(listing.rows[3].values[0].state, VS_BLANK);
}

// Two fields of one name load from a packet, but their row values would
// share one XML attribute (found by fuzzing): the XML save is refused.
TEST(XmlRoundTrip, TwoColumnsOfOneNameAreRefused) {
  const std::string text =
      "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"9\"/>"
      "<FIELD attrname=\"NAME\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA><ROW NAME=\"1\"/></ROWDATA>"
      "</DATAPACKET>";
  ByteArray binary, xml;
  ASSERT_EQ(Convert(AsBytes(text), kModeBinary, &binary), DS_OK);
  EXPECT_EQ(Convert(binary, kModeXml, &xml), ERR_NAME_NOT_UNIQUE);
  EXPECT_TRUE(xml.empty());
}

// A wide string cut at an odd width keeps whole units (found by fuzzing: the
// half unit left by the cut was dropped by the XML save, so the value came
// back blank). The document has no PARAMS, whose absence once lost the rows.
TEST(XmlRoundTrip, WideStringsAreCutToWholeUnits) {
  const std::string text =
      "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"W\" fieldtype=\"string.uni\" WIDTH=\"3\"/></FIELDS>"
      "</METADATA><ROWDATA><ROW W=\"Boris\"/><ROW W=\"B\"/></ROWDATA></DATAPACKET>";
  ByteArray binary, xml, back;
  ASSERT_EQ(Convert(AsBytes(text), kModeBinary, &binary), DS_OK);
  const Ref<IPacketReader> reader = NewPacketReader();
  PacketListing listing;
  ASSERT_EQ(ReadPacketListing(*reader, binary, &listing), DS_OK);
  ASSERT_EQ(listing.rows.size(), 2u);
  for (const ListedRow& row : listing.rows) {
    EXPECT_EQ(row.values[0].bytes, (ByteArray{'B', 0})) << ListingJson(listing);
  }
  ASSERT_EQ(Convert(binary, kModeXml, &xml), DS_OK);
  ASSERT_EQ(Convert(xml, kModeBinary, &back), DS_OK);
  EXPECT_EQ(back, binary);
}

// XML has no "unchanged" of its own: an absent attribute loads as blank,
// except for fixed bytes, and for a blob in a modified row. A Text memo's
// string form brings no terminating zero into the blob.
TEST(XmlRoundTrip, AbsentValuesLoadAsBlankOrUnchangedByRow) {
  const std::string text =
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"10\"/>"
      "<FIELD attrname=\"B\" fieldtype=\"bin.hex\" WIDTH=\"4\"/>"
      "<FIELD attrname=\"M\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
      "<ROW S=\"x\" M=\"memo\"/><ROW RowState=\"8\"/><ROW RowState=\"4\"/><ROW M=\"\"/></ROWDATA></DATAPACKET>";
  ByteArray binary;
  ASSERT_EQ(Convert(AsBytes(text), kModeBinary, &binary), DS_OK);
  const Ref<IPacketReader> reader = NewPacketReader();
  PacketListing listing;
  ASSERT_EQ(ReadPacketListing(*reader, binary, &listing), DS_OK);
  ASSERT_EQ(listing.rows.size(), 4u);
  const uint32_t expected[4][3] = {
      {VS_VALUE, VS_UNCHANGED, VS_VALUE},
      {VS_BLANK, VS_UNCHANGED, VS_UNCHANGED},  // modified: the memo is kept
      {VS_BLANK, VS_UNCHANGED, VS_BLANK},
      {VS_BLANK, VS_UNCHANGED, VS_BLANK},  // an empty memo is blank
  };
  for (size_t row = 0; row < 4; ++row) {
    ASSERT_EQ(listing.rows[row].values.size(), 3u);
    for (size_t column = 0; column < 3; ++column) {
      EXPECT_EQ(listing.rows[row].values[column].state, expected[row][column]) << row << " " << column;
    }
  }
  const ByteArray memo = listing.rows[0].values[2].bytes;
  EXPECT_EQ(std::string(memo.begin(), memo.end()), "memo");
}

// In a delta, a modified row's absent values stay unchanged: they are the
// values the change left alone. Other rows' absent values are blank.
TEST(XmlRoundTrip, AModifiedDeltaRowKeepsItsUnchangedValues) {
  const std::string text =
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"10\"/>"
      "<FIELD attrname=\"N\" fieldtype=\"i4\"/></FIELDS><PARAMS DATASET_DELTA=\"TRUE\"/></METADATA><ROWDATA>"
      "<ROW RowState=\"1\" S=\"old\" N=\"1\"/><ROW RowState=\"8\" S=\"new\"/><ROW RowState=\"4\" N=\"2\"/>"
      "</ROWDATA></DATAPACKET>";
  ByteArray binary;
  ASSERT_EQ(Convert(AsBytes(text), kModeBinary, &binary), DS_OK);
  const Ref<IPacketReader> reader = NewPacketReader();
  PacketListing listing;
  ASSERT_EQ(ReadPacketListing(*reader, binary, &listing), DS_OK);
  ASSERT_EQ(listing.rows.size(), 3u);
  const uint32_t expected[3][2] = {{VS_VALUE, VS_VALUE}, {VS_VALUE, VS_UNCHANGED}, {VS_BLANK, VS_VALUE}};
  for (size_t row = 0; row < 3; ++row) {
    ASSERT_EQ(listing.rows[row].values.size(), 2u);
    for (size_t column = 0; column < 2; ++column) {
      EXPECT_EQ(listing.rows[row].values[column].state, expected[row][column]) << row << " " << column;
    }
  }
}

TEST(XmlReader, DocumentsThatAreNoDataPacket) {
  const struct {
    const char* text;
    DSResult expect;
  } cases[] = {
      {"", ERR_PACKET_MISMATCH},
      {"hello", ERR_PACKET_MISMATCH},
      {"<OTHER/>", ERR_PACKET_MISMATCH},
      {"<DATAPACKET><METADATA><X/></METADATA></DATAPACKET>", ERR_PACKET_MISMATCH},
      {"<DATAPACKET><METADATA><FIELDS></METADATA></DATAPACKET>", ERR_PACKET_MISMATCH},
      {"<!DOCTYPE x><DATAPACKET/>", ERR_PACKET_MISMATCH},
      {"<DATAPACKET><METADATA><FIELDS><FIELD fieldtype=\"i4\"/></FIELDS></METADATA></DATAPACKET>", ERR_PACKET_MISMATCH},
      {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"blob\"/></FIELDS></METADATA></DATAPACKET>",
       ERR_INVALID_FIELD_TYPE},
      {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS><PARAM Name=\"X\"/>"
       "</PARAMS></METADATA></DATAPACKET>",
       ERR_PACKET_MISMATCH},
  };
  for (const auto& c : cases) {
    const Ref<IPacketReader> reader = NewPacketReader();
    const ByteArray bytes = AsBytes(c.text);
    EXPECT_EQ(reader->OpenPacket(&bytes), c.expect) << c.text;
  }
  std::string deep = "<DATAPACKET>";
  for (int i = 0; i < 70; ++i) deep += "<A>";
  const Ref<IPacketReader> reader = NewPacketReader();
  const ByteArray bytes = AsBytes(deep);
  EXPECT_EQ(reader->OpenPacket(&bytes), ERR_PACKET_MISMATCH);
}

TEST(XmlReader, ReadsFieldsAttributesAndRows) {
  const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD fieldname=\"Unit Price\" attrname=\"Unit_Price\" fieldtype=\"r10\"/>"
      "<FIELD attrname=\"W\" fieldtype=\"string.uni\" WIDTH=\"10\"/></FIELDS>"
      "<PARAMS DEFAULT_ORDER=\"32769 2\"/></METADATA><ROWDATA>"
      "<ROW RowState=\"4\" Unit_Price=\"1.5\" W=\"Ж&#x1F600;&lt;\"/><ROW/></ROWDATA></DATAPACKET>";
  const Ref<IPacketReader> reader = NewPacketReader();
  const ByteArray bytes = AsBytes(text);
  ASSERT_EQ(reader->OpenPacket(&bytes), DS_OK);
  EXPECT_EQ(reader->GetModeFlags(), 128u);
  PacketFieldDesc desc{};
  ASSERT_EQ(reader->GetNextField(&desc), DS_OK);
  EXPECT_STREQ(desc.FieldName, "Unit Price");
  EXPECT_EQ(desc.TypeWord, 0x4000Au);
  uint32_t length = 0;
  EXPECT_EQ(reader->GetAttributeLength(&length), ERR_AT_END);
  ASSERT_EQ(reader->GetNextField(&desc), DS_OK);
  EXPECT_EQ(desc.TypeWord, 0x4A0001u);
  char name[kAttributeNameSize];
  uint32_t typeWord = 0;
  uint8_t value[64];
  length = sizeof value;
  ASSERT_EQ(reader->GetNextAttribute(name, &typeWord, &length, value), DS_OK);
  EXPECT_STREQ(name, "WIDTH");
  EXPECT_EQ(reader->GetAttributeLength(&length), ERR_AT_END);
  EXPECT_EQ(reader->GetNextField(&desc), ERR_AT_END);
  length = sizeof value;
  ASSERT_EQ(reader->GetNextAttribute(name, &typeWord, &length, value), DS_OK);
  EXPECT_STREQ(name, "DEFAULT_ORDER");
  EXPECT_EQ(typeWord, 0x820004u);
  const uint8_t order[] = {2, 0, 0, 0, 0x01, 0x80, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(value, value + length), std::vector<uint8_t>(order, order + sizeof order));
  EXPECT_EQ(reader->GetAttributeLength(&length), ERR_AT_END);

  int32_t itemLength = sizeof value;
  uint32_t state = 9;
  ASSERT_EQ(reader->GetNextValue(&itemLength, value, &state), DS_OK);
  EXPECT_EQ(value[0], 4);
  itemLength = sizeof value;
  ASSERT_EQ(reader->GetNextValue(&itemLength, value, &state), DS_OK);
  EXPECT_EQ(itemLength, 10);
  int32_t needed = 0;
  ASSERT_EQ(reader->GetValueLength(&needed), DS_OK);
  EXPECT_EQ(needed, 8);
  itemLength = 4;
  EXPECT_EQ(reader->GetNextValue(&itemLength, value, &state), ERR_INVALID_PARAMETER);
  itemLength = sizeof value;
  ASSERT_EQ(reader->GetNextValue(&itemLength, value, &state), DS_OK);
  const uint8_t wide[] = {0x16, 0x04, 0x3D, 0xD8, 0x00, 0xDE, '<', 0};
  EXPECT_EQ(std::vector<uint8_t>(value, value + itemLength), std::vector<uint8_t>(wide, wide + sizeof wide));
  itemLength = sizeof value;
  ASSERT_EQ(reader->GetNextValue(&itemLength, value, &state), DS_OK);  // second row's status
  itemLength = sizeof value;
  ASSERT_EQ(reader->GetNextValue(&itemLength, value, &state), DS_OK);
  EXPECT_EQ(state, VS_UNCHANGED);  // an absent attribute
  EXPECT_EQ(itemLength, 0);
  // The length given back is the next call's buffer size unless reset.
  EXPECT_EQ(reader->GetNextValue(&itemLength, value, &state), ERR_INVALID_PARAMETER);
  itemLength = sizeof value;
  ASSERT_EQ(reader->GetNextValue(&itemLength, value, &state), DS_OK);
  itemLength = sizeof value;
  EXPECT_EQ(reader->GetNextValue(&itemLength, value, &state), ERR_AT_END);
  EXPECT_EQ(reader->GetNextValue(&itemLength, value, &state), ERR_AT_END);
}

TEST(XmlReader, CodePageTextAndRowsOnlyPackets) {
  // A Windows-1251 name; in a UTF-8 document a name outside the code page is
  // refused rather than changed.
  const std::string cp1251 =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><DATAPACKET><METADATA><FIELDS>"
      "<FIELD attrname=\"\xC8\xEC\xFF\" fieldtype=\"string\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>";
  const Ref<IPacketReader> reader = NewPacketReader();
  ByteArray bytes = AsBytes(cp1251);
  ASSERT_EQ(reader->OpenPacket(&bytes), DS_OK);
  PacketFieldDesc desc{};
  ASSERT_EQ(reader->GetNextField(&desc), DS_OK);
  EXPECT_STREQ(desc.FieldName, "\xC8\xEC\xFF");

  const std::string foreign =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET><METADATA><FIELDS>"
      "<FIELD attrname=\"\xC7\x84\" fieldtype=\"string\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>";
  const Ref<IPacketReader> refusing = NewPacketReader();
  bytes = AsBytes(foreign);
  EXPECT_EQ(refusing->OpenPacket(&bytes), ERR_PACKET_MISMATCH);

  const Ref<IPacketReader> rowsOnly = NewPacketReader();
  bytes = AsBytes("<DATAPACKET Version=\"2.0\"><ROWDATA><ROW A=\"1\"/></ROWDATA></DATAPACKET>");
  ASSERT_EQ(rowsOnly->OpenPacket(&bytes), DS_OK);
  EXPECT_EQ(rowsOnly->GetNextField(&desc), ERR_NO_METADATA);
  char name[kAttributeNameSize];
  uint32_t typeWord = 0, length = 0;
  EXPECT_EQ(rowsOnly->GetNextAttribute(name, &typeWord, &length, nullptr), ERR_NO_METADATA);
  // A dataset cannot begin with rows alone, in either form.
  void* object = nullptr;
  ASSERT_EQ(CreateEngineObject(CLSID_Dataset, IID_IDSBase, &object), DS_OK);
  IDSBase* dataset = static_cast<IDSBase*>(object);
  Ref<IDSBase> heldDataset(dataset);
  EXPECT_EQ(dataset->LoadPacket(&bytes, true), ERR_NO_METADATA);
}

}  // namespace
}  // namespace ds::testing
