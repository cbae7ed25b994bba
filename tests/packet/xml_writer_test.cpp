/*
 * Checks the XML form of data packets against exact text, and has xmllint parse most of the
 * documents that are accepted. Phone books go through WritePhoneBook in one call; the other tests
 * drive an IPacketWriter step by step. That order is fixed: mode flags, BeginPacket, field
 * descriptors with their attributes, packet attributes ended by a call with a null name, row
 * values, then GetPacket. Refusals are checked by the code that the writer returns.
 */
#include <gtest/gtest.h>

#include <string>

#include "packet/packet_writer.h"
#include "sample_packets.h"
#include "xml_test_support.h"

namespace ds::testing {
namespace {

// Two spaces separate the declaration from the root element, and the exact comparison makes them
// part of the format. An empty book still has ROWDATA as an open and a close tag, while the empty
// PARAMS is self-closed.
constexpr char kEmptyPhoneBookXml[] =
    "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"100\"/><FIELD attrname=\"PHONE\" fieldtype=\"string\" "
    "WIDTH=\"20\"/></FIELDS><PARAMS/></METADATA><ROWDATA></ROWDATA></DATAPACKET>";

TEST(XmlWriterPhoneBook, EmptyPhoneBookInBothModes) {
  const std::string xml = AsText(WritePhoneBook({}, kModeXml));
  EXPECT_EQ(xml, kEmptyPhoneBookXml);
  EXPECT_EQ(xml.size(), 255u);
  EXPECT_TRUE(WellFormed(xml));

  const std::string utf8 = AsText(WritePhoneBook({}, kModeXmlUtf8));
  // Only the declaration may differ between the modes: everything from the DATAPACKET tag on is
  // taken from the code page document and expected unchanged.
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";
  EXPECT_EQ(utf8, declaration + xml.substr(xml.find("<DATAPACKET")));
  EXPECT_TRUE(WellFormed(utf8));
}

TEST(XmlWriterPhoneBook, RowsCarryTheirValuesAsAttributes) {
  struct Case {
    // A phone of nullopt leaves the attribute out, whereas an empty string keeps it as an empty
    // attribute, so the two stay distinguishable. The bytes C8 EC FF pass through unchanged in
    // kModeXml and become UTF-8 letters in kModeXmlUtf8.
    std::vector<PhoneEntry> entries;
    uint32_t mode;
    std::string rows;
  } cases[] = {
      {{{"Ann", "555"}}, kModeXml, "<ROW NAME=\"Ann\" PHONE=\"555\"/>"},
      {{{"Ann", std::nullopt}}, kModeXml, "<ROW NAME=\"Ann\"/>"},
      {{{"<a & \"b\" 'c'>", "1\t2\\"}},
       kModeXml,
       "<ROW NAME=\"&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;\" PHONE=\"1&#009;2&#092;\"/>"},
      {{{"", "x"}}, kModeXml, "<ROW NAME=\"\" PHONE=\"x\"/>"},
      {{{"\xC8\xEC\xFF", "1"}}, kModeXml, "<ROW NAME=\"\xC8\xEC\xFF\" PHONE=\"1\"/>"},
      {{{"\xC8\xEC\xFF", "1"}}, kModeXmlUtf8, "<ROW NAME=\"Имя\" PHONE=\"1\"/>"},
  };
  for (const Case& c : cases) {
    const std::string xml = AsText(WritePhoneBook(c.entries, c.mode));
    // Including both ROWDATA tags in the search proves that the row is the only one, which finding
    // the row text alone would not.
    EXPECT_NE(xml.find("<ROWDATA>" + c.rows + "</ROWDATA>"), std::string::npos) << xml;
    EXPECT_TRUE(WellFormed(xml));
  }
  // A code page document that holds bytes above 0x7F says so.
  const std::string cyrillic = AsText(WritePhoneBook({{"\xC8\xEC\xFF", "1"}}, kModeXml));
  // rfind with position 0 matches only at the start of the string, so this is a prefix check.
  EXPECT_EQ(cyrillic.rfind("<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?>  ", 0), 0u);
}

// One field of `typeWord` named `name`, its attributes and one row with
// `value`; the document, or the first failure.
struct OneField {
  std::string xml;
  // Code of the first step that failed; DS_OK when every step succeeded.
  DSResult failure = DS_OK;
};

OneField WriteOneField(uint32_t mode, const char* name, uint32_t typeWord, uint32_t length, const void* value) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  OneField result;
  MustSucceed(writer->SetModeFlags(mode));
  // The second argument equals the number of field descriptors that follow: one here, four in the
  // nested test, where the fields inside ITEMS count too.
  MustSucceed(writer->BeginPacket(3, 1));
  const PacketFieldDesc desc = Desc(name, typeWord);
  // Keeps the first failure and lets the remaining calls run, so a caller sees the original
  // refusal and not a later error that follows from it.
  auto step = [&](DSResult rc) {
    if (result.failure == DS_OK) result.failure = rc;
  };
  step(writer->WriteFieldDesc(&desc));
  step(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
  // Each row starts with a status byte ahead of its field values. Zero adds nothing to the ROW
  // element; the nested test shows that 4 comes out as RowState="4".
  const uint8_t status = 0;
  step(writer->PutValue(VS_VALUE, 1, &status));
  step(writer->PutValue(VS_VALUE, length, value));
  ByteArray packet;
  step(writer->GetPacket(&packet));
  result.xml = AsText(packet);
  return result;
}

TEST(XmlWriterValues, CharactersXmlCannotCarryAreRefusedOrReferenced) {
  // Wide text is UTF-16 with the low byte first: 16 04 is 0x0416, decimal 1046, hence the
  // reference &#1046;. The pair D83D DE00 combines to 0x1F600, decimal 128512, and must give one
  // reference, not two. In the third array D83D is followed by 0041, which is no low surrogate, so
  // no character can be formed. XML 1.0 does not allow 0x01 even as a reference.
  const uint8_t zhe[] = {0x16, 0x04};
  const uint8_t pair[] = {0x3D, 0xD8, 0x00, 0xDE};  // U+1F600
  const uint8_t lone[] = {0x3D, 0xD8, 0x41, 0x00};
  const uint8_t control[] = {'a', 0x01, 'b'};
  struct Case {
    const char* what;
    uint32_t mode;
    uint32_t typeWord;
    std::vector<uint8_t> value;
    DSResult failure;
    std::string row;
  } cases[] = {
      {"U+0416 as a reference", kModeXml, 0x4A0002, {zhe, zhe + 2}, DS_OK, "<ROW W=\"&#1046;\"/>"},
      {"U+0416 in UTF-8", kModeXmlUtf8, 0x4A0002, {zhe, zhe + 2}, DS_OK, "<ROW W=\"\xD0\x96\"/>"},
      {"a pair as one reference", kModeXml, 0x4A0002, {pair, pair + 4}, DS_OK, "<ROW W=\"&#128512;\"/>"},
      {"a pair as four bytes", kModeXmlUtf8, 0x4A0002, {pair, pair + 4}, DS_OK, "<ROW W=\"\xF0\x9F\x98\x80\"/>"},
      {"a lone surrogate", kModeXmlUtf8, 0x4A0002, {lone, lone + 4}, ERR_INVALID_PARAMETER, ""},
      {"a control character", kModeXml, 0x490001, {control, control + 3}, ERR_INVALID_PARAMETER, ""},
  };
  for (const Case& c : cases) {
    const OneField result =
        WriteOneField(c.mode, "W", c.typeWord, static_cast<uint32_t>(c.value.size()), c.value.data());
    EXPECT_EQ(result.failure, c.failure) << c.what;
    // A refused value has no expected row, so the document left after the failure is not examined.
    if (c.failure != DS_OK) continue;
    EXPECT_NE(result.xml.find(c.row), std::string::npos) << c.what << "\n" << result.xml;
    EXPECT_TRUE(WellFormed(result.xml)) << c.what;
  }
}

TEST(XmlWriterMetadata, NamesAreMadeSafeAndTheDefinedNameKept) {
  const int32_t price = 12;
  // The space cannot stand in an XML attribute name, so it becomes an underscore. The defined name
  // is kept in fieldname, and rows use the changed one.
  const OneField unitPrice = WriteOneField(kModeXml, "Unit Price", kI32TypeWord, 4, &price);
  EXPECT_NE(unitPrice.xml.find("<FIELD fieldname=\"Unit Price\" attrname=\"Unit_Price\" fieldtype=\"i4\"/>"),
            std::string::npos)
      << unitPrice.xml;
  EXPECT_NE(unitPrice.xml.find("<ROW Unit_Price=\"12\"/>"), std::string::npos);
  EXPECT_TRUE(WellFormed(unitPrice.xml));
  // Both the leading digit and the slash are replaced, giving _a_b: a digit is allowed inside an
  // XML name but not as its first character.
  const OneField odd = WriteOneField(kModeXmlUtf8, "1a/b", kI32TypeWord, 4, &price);
  EXPECT_NE(odd.xml.find("fieldname=\"1a/b\" attrname=\"_a_b\""), std::string::npos) << odd.xml;
  EXPECT_TRUE(WellFormed(odd.xml));
}

TEST(XmlWriterMetadata, TypesWithoutAnXmlNameAndUndeliveredValuesAreRefused) {
  const uint8_t ten[10] = {};
  EXPECT_EQ(WriteOneField(kModeXml, "R", 0x4000A, 10, ten).failure, ERR_XML_FIELD_TYPE);
  EXPECT_EQ(WriteOneField(kModeXml, "U", 0x20008, 8, ten).failure, ERR_XML_FIELD_TYPE);
  // The length has its top bit set while the buffer holds ten bytes, so the refusal has to come
  // before the value is read at that length.
  EXPECT_EQ(WriteOneField(kModeXml, "B", 0x4B0004, 0x80000005, ten).failure, ERR_XML_DELAYED_FETCH);
}

// A field element carries four flags. A field with others (fuzzing found a
// date field with 0x2D00, which came back from XML with none) is refused.
TEST(XmlWriterMetadata, FlagsAFieldElementCannotCarryAreRefused) {
  const struct {
    uint16_t flags;
    DSResult expect;
  } cases[] = {{0x0F, DS_OK}, {0x10, ERR_XML_FIELD_TYPE}, {0x20, ERR_XML_FIELD_TYPE}, {0x2D00, ERR_XML_FIELD_TYPE}};
  for (const auto& c : cases) {
    // A new writer for each case keeps a refusal from influencing the next one.
    const Ref<IPacketWriter> writer = NewPacketWriter();
    ASSERT_EQ(writer->SetModeFlags(kModeXml), DS_OK);
    ASSERT_EQ(writer->BeginPacket(3, 1), DS_OK);
    const PacketFieldDesc when = Desc("WHEN", kDateTypeWord, c.flags);
    EXPECT_EQ(writer->WriteFieldDesc(&when), c.expect) << std::hex << c.flags;
  }
}

TEST(XmlWriterMetadata, AttributesParamsAndNestedRows) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  ASSERT_EQ(writer->SetModeFlags(kModeXml), DS_OK);
  ASSERT_EQ(writer->BeginPacket(3, 4), DS_OK);
  const PacketFieldDesc id = Desc("ID", kI32TypeWord, kFieldRequired | kFieldReadOnly);
  const PacketFieldDesc items = Desc("ITEMS", 0x050E0002);
  const PacketFieldDesc qty = Desc("QTY", kI32TypeWord);
  const PacketFieldDesc label = Desc("LABEL", kStringTypeWord);
  // The first byte is the length of the text, so 3 and "red" give Value="red".
  const uint8_t color[] = {3, 'r', 'e', 'd'};
  const uint16_t width = 10;
  // A four-byte 2 comes first, then two 16-bit numbers, low byte first: 01 80 is 0x8001, or 32769,
  // and 02 00 is 2. They are written as "32769 2".
  const uint8_t order[] = {2, 0, 0, 0, 0x01, 0x80, 2, 0};
  const uint32_t mark = 5;
  ASSERT_EQ(writer->WriteFieldDesc(&id), DS_OK);
  ASSERT_EQ(writer->WriteAttribute(0, "COLOR", 0x490001, sizeof color, color), DS_OK);
  // WIDTH belongs in the FIELD start tag although COLOR, a child element, was given before it, so
  // the writer cannot finish that tag at the first child.
  ASSERT_EQ(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &width), DS_OK);  // after a PARAM child
  ASSERT_EQ(writer->WriteFieldDesc(&items), DS_OK);
  ASSERT_EQ(writer->WriteFieldDesc(&qty), DS_OK);
  ASSERT_EQ(writer->WriteFieldDesc(&label), DS_OK);
  // The first null name ends the attributes of the nested ITEMS fields, which gives the empty
  // PARAMS inside that field. The two attributes after it belong to the packet, and the second
  // null name ends those.
  ASSERT_EQ(writer->WriteAttribute(1, nullptr, 0, 0, nullptr), DS_OK);
  ASSERT_EQ(writer->WriteAttribute(1, "DEFAULT_ORDER", 0x820002, sizeof order, order), DS_OK);
  ASSERT_EQ(writer->WriteAttribute(1, "MARK", 0x80020004, 4, &mark), DS_OK);
  ASSERT_EQ(writer->WriteAttribute(1, nullptr, 0, 0, nullptr), DS_OK);

  const uint8_t status = 0, inserted = 4;
  const int32_t one = 1, two = 2, unknown = -1, none = 0, ten = 10;
  ASSERT_EQ(writer->PutValue(VS_VALUE, 1, &status), DS_OK);
  ASSERT_EQ(writer->PutValue(VS_VALUE, 4, &one), DS_OK);
  // The value of a nested field is its row count. With 2 given, the writer returns to the outer
  // row by itself after two nested rows, so no EndNestedRows follows the loop.
  ASSERT_EQ(writer->PutValue(VS_VALUE, 4, &two), DS_OK);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(writer->PutValue(VS_VALUE, 1, &inserted), DS_OK);
    ASSERT_EQ(writer->PutValue(VS_VALUE, 4, &ten), DS_OK);
    ASSERT_EQ(writer->PutValue(VS_BLANK, 0, nullptr), DS_OK);
  }
  ASSERT_EQ(writer->PutValue(VS_VALUE, 1, &status), DS_OK);
  ASSERT_EQ(writer->PutValue(VS_VALUE, 4, &two), DS_OK);
  // A count of -1 leaves the number of nested rows open, so EndNestedRows has to mark where they
  // stop. Without it the next status byte would be taken as starting another nested row.
  ASSERT_EQ(writer->PutValue(VS_VALUE, 4, &unknown), DS_OK);
  ASSERT_EQ(writer->PutValue(VS_VALUE, 1, &status), DS_OK);
  // An unchanged value is left out of the row just as a blank one is, so only LABEL appears.
  ASSERT_EQ(writer->PutValue(VS_UNCHANGED, 0, nullptr), DS_OK);
  ASSERT_EQ(writer->PutValue(VS_VALUE, 3, "pen"), DS_OK);
  ASSERT_EQ(writer->EndNestedRows(), DS_OK);
  ASSERT_EQ(writer->PutValue(VS_VALUE, 1, &status), DS_OK);
  ASSERT_EQ(writer->PutValue(VS_BLANK, 0, nullptr), DS_OK);
  // A count of zero needs no EndNestedRows and still writes an empty ITEMS element.
  ASSERT_EQ(writer->PutValue(VS_VALUE, 4, &none), DS_OK);
  ByteArray packet;
  ASSERT_EQ(writer->GetPacket(&packet), DS_OK);
  const std::string xml = AsText(packet);
  // Comparing the whole document also fixes the order of attributes, such as readonly before
  // required, and the Type and Roundtrip that MARK carries but COLOR does not.
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
            "<FIELD attrname=\"ID\" fieldtype=\"i4\" readonly=\"true\" required=\"true\" WIDTH=\"10\">"
            "<PARAM Name=\"COLOR\" Value=\"red\"/></FIELD>"
            "<FIELD attrname=\"ITEMS\" fieldtype=\"nested\"><FIELDS><FIELD attrname=\"QTY\" fieldtype=\"i4\"/>"
            "<FIELD attrname=\"LABEL\" fieldtype=\"string\"/></FIELDS><PARAMS/></FIELD></FIELDS>"
            "<PARAMS DEFAULT_ORDER=\"32769 2\"><PARAM Name=\"MARK\" Value=\"5\" Type=\"ui4\" Roundtrip=\"True\"/>"
            "</PARAMS></METADATA><ROWDATA>"
            "<ROW ID=\"1\"><ITEMS><ROWITEMS RowState=\"4\" QTY=\"10\"/><ROWITEMS RowState=\"4\" QTY=\"10\"/></ITEMS>"
            "</ROW><ROW ID=\"2\"><ITEMS><ROWITEMS LABEL=\"pen\"/></ITEMS></ROW><ROW><ITEMS></ITEMS></ROW>"
            "</ROWDATA></DATAPACKET>");
  EXPECT_TRUE(WellFormed(xml));
}

}  // namespace
}  // namespace ds::testing
