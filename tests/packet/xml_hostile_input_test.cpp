// XML packets built to hurt the reader: huge tags, odd encodings, and values
// that must come back from an XML save exactly as they went in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "build_kind.h"
#include "cursor/class_factory.h"
#include "dataset/ids_base.h"
#include "packet/packet_reader.h"
#include "sample_packets.h"
#include "tools/packet_listing.h"
#include "xml_test_support.h"

namespace ds::testing {
namespace {

// Loads `packet` into a new dataset; with `mode` set, saves it in that mode.
DSResult LoadAndSave(const ByteArray& packet, uint32_t mode, ByteArray* out) {
  void* object = nullptr;
  DSResult rc = CreateEngineObject(CLSID_Dataset, IID_IDSBase, &object);
  if (rc != DS_OK) return rc;
  IDSBase* dataset = static_cast<IDSBase*>(object);
  ByteArray copy = packet;
  rc = dataset->LoadPacket(&copy, true);
  if (rc == DS_OK && out != nullptr) rc = dataset->SetProperty(PROP_PACKET_MODE, mode);
  if (rc == DS_OK && out != nullptr) rc = dataset->SavePacket(out);
  dataset->Release();
  return rc;
}

double SecondsToLoad(const std::string& text, DSResult* rc) {
  const auto start = std::chrono::steady_clock::now();
  *rc = LoadAndSave(AsBytes(text), kModeBinary, nullptr);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char kOneStringField[] =
    "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "</FIELDS></METADATA><ROWDATA>";

TEST(XmlHostileInput, ManyAttributesOfOneRowTakeLinearTime) {
  // 160 000 distinct attributes in one row (1.6 MB) once took 19 s: every
  // pair was compared. A duplicate among many is still found.
  std::string row = "<ROW A=\"x\"";
  for (int i = 0; i < 160000; ++i) row += " b" + std::to_string(i) + "=\"\"";
  const std::string distinct = kOneStringField + row + "/></ROWDATA></DATAPACKET>";
  DSResult rc = DS_OK;
  EXPECT_LT(SecondsToLoad(distinct, &rc), 2.0 * kSlowdown);
  EXPECT_EQ(rc, DS_OK);
  const std::string twice = kOneStringField + row + " b77777=\"\"/></ROWDATA></DATAPACKET>";
  EXPECT_LT(SecondsToLoad(twice, &rc), 2.0 * kSlowdown);
  EXPECT_EQ(rc, ERR_PACKET_MISMATCH);
}

// A packet of one field, its attributes and one row holding `value`.
ByteArray OneFieldPacket(uint32_t typeWord, uint16_t width, const std::string& value) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  const PacketFieldDesc desc = Desc("X", typeWord);
  MustSucceed(writer->BeginPacket(3, 1));
  MustSucceed(writer->WriteFieldDesc(&desc));
  if (width != 0) MustSucceed(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &width));
  MustSucceed(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
  const uint8_t status = 0;
  MustSucceed(writer->PutValue(VS_VALUE, 1, &status));
  MustSucceed(writer->PutValue(VS_VALUE, static_cast<uint32_t>(value.size()), value.data()));
  ByteArray packet;
  MustSucceed(writer->GetPacket(&packet));
  return packet;
}

// A blob without a subtype was written as a bare "bin.hex", which read back
// as bytes without a width and failed to load; a wide string with trailing
// zero units (found by fuzzing) lost them in XML only. Each now comes back
// from either XML form as the binary save has it.
TEST(XmlHostileInput, WhatTheEngineWritesAsXmlLoadsBack) {
  const struct {
    const char* what;
    ByteArray packet;
  } cases[] = {
      {"blob without subtype", OneFieldPacket(0x4B0004, 0, std::string("\x00\x01\xFF photo", 9))},
      {"wide string with trailing zeros", OneFieldPacket(0x4A0001, 10, std::string("a\0b\0\0\0\0\0", 8))},
  };
  for (const auto& c : cases) {
    ByteArray binary;
    ASSERT_EQ(LoadAndSave(c.packet, kModeBinary, &binary), DS_OK) << c.what;
    for (uint32_t mode : {kModeXml, kModeXmlUtf8}) {
      ByteArray xml, back, again;
      ASSERT_EQ(LoadAndSave(binary, mode, &xml), DS_OK) << c.what;
      ASSERT_EQ(LoadAndSave(xml, kModeBinary, &back), DS_OK) << c.what << "\n" << AsText(xml);
      ASSERT_EQ(LoadAndSave(back, kModeBinary, &again), DS_OK) << c.what;
      EXPECT_EQ(again, binary) << c.what << " mode " << mode << "\n" << AsText(xml);
    }
  }
  // The zeros after a wide string's text are padding and are not kept.
  ByteArray binary;
  ASSERT_EQ(LoadAndSave(cases[1].packet, kModeBinary, &binary), DS_OK);
  const Ref<IPacketReader> reader = NewPacketReader();
  PacketListing listing;
  ASSERT_EQ(ReadPacketListing(*reader, binary, &listing), DS_OK);
  ASSERT_EQ(listing.rows.size(), 1u);
  EXPECT_EQ(listing.rows[0].values[0].bytes, (ByteArray{'a', 0, 'b', 0}));
}

// Variable bytes without a subtype read back from XML as fixed bytes, and
// fixed bytes of a blob subtype as a blob: XML cannot carry them as they
// are, so the save is refused and the binary form stays as it was.
TEST(XmlHostileInput, BytesFieldsXmlWouldRetypeAreRefused) {
  ByteArray binary, xml;
  ASSERT_EQ(LoadAndSave(OneFieldPacket(0x4B0001, 8, "\x01\x02"), kModeBinary, &binary), DS_OK);
  EXPECT_EQ(LoadAndSave(binary, kModeXml, &xml), ERR_XML_FIELD_TYPE);
  EXPECT_EQ(LoadAndSave(binary, kModeXmlUtf8, &xml), ERR_XML_FIELD_TYPE);
}

// A packet of one row of `status` with a string column S and an i4 column
// N, put with the states given ("x" and 7 where a value is put), marked as
// a delta when `delta` is set.
ByteArray StatesPacket(bool delta, uint8_t status, uint32_t s, uint32_t n) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  MustSucceed(writer->BeginPacket(3, 2));
  const PacketFieldDesc text = Desc("S", kStringTypeWord), number = Desc("N", kI32TypeWord);
  const uint16_t width = 10;
  MustSucceed(writer->WriteFieldDesc(&text));
  MustSucceed(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &width));
  MustSucceed(writer->WriteFieldDesc(&number));
  const uint16_t on = 1;
  if (delta) MustSucceed(writer->WriteAttribute(1, "DATASET_DELTA", kBooleanTypeWord, 2, &on));
  MustSucceed(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
  const int32_t seven = 7;
  MustSucceed(writer->PutValue(VS_VALUE, 1, &status));
  MustSucceed(writer->PutValue(s, s == VS_VALUE ? 1 : 0, s == VS_VALUE ? "x" : nullptr));
  MustSucceed(writer->PutValue(n, n == VS_VALUE ? 4 : 0, n == VS_VALUE ? &seven : nullptr));
  ByteArray packet;
  MustSucceed(writer->GetPacket(&packet));
  return packet;
}

// XML leaves blank and unchanged values out alike; a reader takes a value
// left out as unchanged only in a delta's modified row (and for fixed
// bytes), else as blank. A value in the other state has no XML form, so the
// save is refused rather than written as a file that loads differently
// (the fuzzer's 168-byte packet: a modified row whose NAME is unchanged came
// back blank). What XML can carry comes back as the binary save has it.
TEST(XmlHostileInput, BlankAndUnchangedValuesComeBackOrAreRefused) {
  const struct {
    const char* what;
    ByteArray packet;
    DSResult xmlSave;
  } cases[] = {
      {"fuzzer: modified row, NAME unchanged, PHONE blank",
       Hex("9619e0da 01000000 18000000 02000400 00000300 00008400 044e414d 45010049 00000001 00055749 44544802"
           "00020064 00055048 4f4e4501 00490000 00010005 57494454 48020002 00140001 000a4348 414e4745 5f4c4f47"
           "04008200 09000000 03000000 01000000 08000000 03000000 01000000 08000000 02000000 00000000 0247455f"
           "4c000001 006e7769 6e646f77 73313235 30080004 416e6e61 02313104 00005665 72610100"),
       ERR_XML_NULL_STATE},
      {"plain row, unchanged value", StatesPacket(false, 0, VS_UNCHANGED, VS_VALUE), ERR_XML_NULL_STATE},
      {"delta, modified row, blank value", StatesPacket(true, 8, VS_BLANK, VS_UNCHANGED), ERR_XML_NULL_STATE},
      {"delta, inserted row, unchanged value", StatesPacket(true, 4, VS_VALUE, VS_UNCHANGED), ERR_XML_NULL_STATE},
      {"plain row, blank values", StatesPacket(false, 0, VS_BLANK, VS_BLANK), DS_OK},
      {"delta, modified row, unchanged values", StatesPacket(true, 8, VS_UNCHANGED, VS_UNCHANGED), DS_OK},
      {"delta, inserted row, blank value", StatesPacket(true, 4, VS_VALUE, VS_BLANK), DS_OK},
  };
  for (const auto& c : cases) {
    ByteArray binary;
    ASSERT_EQ(LoadAndSave(c.packet, kModeBinary, &binary), DS_OK) << c.what;
    for (uint32_t mode : {kModeXml, kModeXmlUtf8}) {
      ByteArray xml, back;
      ASSERT_EQ(LoadAndSave(binary, mode, &xml), c.xmlSave) << c.what << " mode " << mode;
      if (c.xmlSave != DS_OK) continue;
      ASSERT_EQ(LoadAndSave(xml, kModeBinary, &back), DS_OK) << c.what;
      EXPECT_EQ(back, binary) << c.what << " mode " << mode << "\n" << AsText(xml);
    }
  }
  char text[kErrorTextSize];
  ASSERT_EQ(CopyErrorText(ERR_XML_NULL_STATE, text), DS_OK);
  EXPECT_STREQ(text, "Blank or unchanged value not supported for XML.");
}

std::string NameDocument(const std::string& declaration, const std::string& name) {
  return declaration +
         "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"NAME\" fieldtype=\"string\" "
         "WIDTH=\"20\"/></FIELDS></METADATA><ROWDATA><ROW NAME=\"" +
         name + "\"/></ROWDATA></DATAPACKET>";
}

std::string Declaring(const char* encoding) {
  return std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>";
}

// UTF-16 little-endian with its byte order mark, from ASCII and one name.
std::string Utf16Document(const std::u16string& name) {
  const std::string ascii = NameDocument("", "@");
  std::u16string text(ascii.begin(), ascii.end());
  text.replace(text.find(u'@'), 1, name);
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// A document declaring KOI8-R was read as Windows-1251 ("Иван" became
// "йЧБО"), and so was every other encoding and undeclared UTF-8. Each is
// decoded now; an unknown name and a character the code page lacks are
// refused, and so is a zero byte, which once cut "An\0n" to "An".
TEST(XmlHostileInput, EncodingsAreDecodedOrRefused) {
  const std::string ivan1251 = "\xC8\xE2\xE0\xED";
  const struct {
    const char* what;
    std::string document;
    DSResult expect;
  } cases[] = {
      {"KOI8-R", NameDocument(Declaring("KOI8-R"), "\xE9\xD7\xC1\xCE"), DS_OK},
      {"CP866", NameDocument(Declaring("cp866"), "\x88\xA2\xA0\xAD"), DS_OK},
      {"ISO-8859-5", NameDocument(Declaring("ISO-8859-5"), "\xB8\xD2\xD0\xDD"), DS_OK},
      {"windows-1251", NameDocument(Declaring("windows-1251"), ivan1251), DS_OK},
      {"UTF-16 with a byte order mark", Utf16Document(u"\u0418\u0432\u0430\u043D"), DS_OK},
      {"undeclared UTF-8", NameDocument("<?xml version=\"1.0\"?>", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"), DS_OK},
      {"undeclared, not UTF-8", NameDocument("", ivan1251), DS_OK},
      // A character the code page lacks, as the UTF-8 path refuses it.
      {"KOI8-R box drawing", NameDocument(Declaring("KOI8-R"), "\xE9\x80"), ERR_PACKET_MISMATCH},
      {"UTF-8 box drawing", NameDocument(Declaring("UTF-8"), "\xD0\x98\xE2\x94\x80"), ERR_PACKET_MISMATCH},
      {"unknown encoding", NameDocument(Declaring("KOI9-Q"), "x"), ERR_NOT_SUPPORTED},
      {"zero byte in a value", NameDocument("", std::string("An\0n", 4)), ERR_PACKET_MISMATCH},
  };
  for (const auto& c : cases) {
    void* object = nullptr;
    ASSERT_EQ(CreateEngineObject(CLSID_Dataset, IID_IDSBase, &object), DS_OK);
    Ref<IDSBase> dataset(static_cast<IDSBase*>(object));
    const ByteArray packet = AsBytes(c.document);
    EXPECT_EQ(dataset->LoadPacket(&packet, true), c.expect) << c.what;
    if (c.expect == ERR_NOT_SUPPORTED) {
      char text[kErrorTextSize] = {};
      ASSERT_EQ(dataset->GetErrorText(c.expect, text), DS_OK);
      EXPECT_STREQ(text, "Unknown encoding \"KOI9-Q\".");
    }
    if (c.expect != DS_OK) continue;
    ByteArray binary;
    ASSERT_EQ(dataset->SavePacket(&binary), DS_OK) << c.what;
    const Ref<IPacketReader> reader = NewPacketReader();
    PacketListing listing;
    ASSERT_EQ(ReadPacketListing(*reader, binary, &listing), DS_OK) << c.what;
    ASSERT_EQ(listing.rows.size(), 1u) << c.what;
    EXPECT_EQ(AsText(listing.rows[0].values[0].bytes), ivan1251) << c.what;
  }
}

// A file is judged by its first bytes before the rest is read: a binary
// packet's magic or XML text, in any of the forms the reader takes.
TEST(XmlHostileInput, FilesAreJudgedByTheirFirstBytes) {
  const struct {
    std::string first;
    bool packet;
  } cases[] = {
      {std::string("\x96\x19\xE0\xDA\x01\x00", 6), true},
      {std::string("\xCD\xAB\x00\x00", 4), true},
      {"<?xml version=\"1.0\"?>", true},
      {" \r\n\t<DATAPACKET>", true},
      {"\xEF\xBB\xBF<DATAPACKET>", true},
      {std::string("\xFF\xFE<\0", 4), true},
      {std::string("\0<", 2), true},
      {std::string("\x96\x19", 2), true},
      {std::string(64, '\0'), false},
      {"   ", false},
      {"hello <", false},
      {"\xEF\xBB\xBFx", false},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.first.data());
    EXPECT_EQ(MayBeDataPacket(data, c.first.size()), c.packet) << c.first;
  }
}

}  // namespace
}  // namespace ds::testing
