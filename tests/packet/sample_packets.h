// Packets written through the packet writer for tests and fuzz seeds: the phone
// book as the dataset saves it, and one packet that uses every kind of field,
// attribute and row item.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_array.h"
#include "packet/packet_interfaces.h"

namespace ds::testing {

// A step of building a sample packet or dataset that must succeed: the
// samples take only steps the engine accepts, so a refusal is a fault in the
// engine or in the sample, and the program stops at it.
inline void MustSucceed(DSResult result) {
  if (result != DS_OK) std::abort();
}

// A packet reader or writer held by its one reference, made as the engine
// makes them; only running out of memory stops it.
inline Ref<IPacketReader> NewPacketReader() {
  Ref<IPacketReader> reader;
  if (CreatePacketReader(&reader) != DS_OK) std::abort();
  return reader;
}

inline Ref<IPacketWriter> NewPacketWriter() {
  Ref<IPacketWriter> writer;
  if (CreatePacketWriter(&writer) != DS_OK) std::abort();
  return writer;
}

// The whole-row interface of a packet writer.
inline Ref<IPacketRowWriter> RowWriterOf(const Ref<IPacketWriter>& writer) {
  void* object = nullptr;
  if (writer->QueryInterface(IID_IPacketRowWriter, &object) != DS_OK) std::abort();
  return Ref<IPacketRowWriter>(static_cast<IPacketRowWriter*>(object));
}

// "96 19 E0 DA ..." to bytes; spaces are ignored.
inline ByteArray Hex(const std::string& text) {
  ByteArray bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The built-in empty phone book packet, as the main window carries it.
inline const char kEmptyPhoneBookHex[] =
    "96 19 E0 DA 01 00 00 00 18 00 00 00 02 00 00 00 00 00 03 00 00 00 4D 00 04 4E 41 4D 45 01 00 49 00"
    " 00 00 01 00 05 57 49 44 54 48 02 00 02 00 64 00 05 50 48 4F 4E 45 01 00 49 00 00 00 01 00 05 57 49"
    " 44 54 48 02 00 02 00 14 00 00 00";

inline PacketFieldDesc Desc(const char* name, uint32_t typeWord, uint16_t flags = 0) {
  PacketFieldDesc desc;
  std::memset(&desc, 0, sizeof desc);
  std::strncpy(desc.FieldName, name, sizeof desc.FieldName - 1);
  desc.TypeWord = typeWord;
  desc.FieldFlags = flags;
  return desc;
}

struct PhoneEntry {
  std::string name;
  std::optional<std::string> phone;  // none: blank
};

// A string column's value as the dataset hands it over: an empty string as
// its one zero byte.
inline DSResult PutString(const Ref<IPacketWriter>& writer, const std::optional<std::string>& text) {
  if (!text) return writer->PutValue(VS_BLANK, 0, nullptr);
  if (text->empty()) return writer->PutValue(VS_VALUE, 1, "");
  return writer->PutValue(VS_VALUE, static_cast<uint32_t>(text->size()), text->data());
}

// Drives the writer as the dataset's save does for the phone book, in
// `mode` (binary, or one of the XML modes).
// `expectedBytes`: a size hint for the writer, 0 for none.
inline ByteArray WritePhoneBook(const std::vector<PhoneEntry>& entries, uint32_t mode = kModeBinary,
                                uint64_t expectedBytes = 0) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  ByteArray packet;
  if (expectedBytes != 0) {
    void* object = nullptr;
    if (writer->QueryInterface(IID_IPacketWriteSize, &object) == DS_OK) {
      const Ref<IPacketWriteSize> size(static_cast<IPacketWriteSize*>(object));
      size->ExpectBytes(expectedBytes);
    }
  }
  MustSucceed(writer->SetModeFlags(mode));
  MustSucceed(writer->BeginPacket(3, 2));
  const uint16_t widths[] = {100, 20};
  const char* names[] = {"NAME", "PHONE"};
  for (int i = 0; i < 2; ++i) {
    const PacketFieldDesc desc = Desc(names[i], kStringTypeWord);
    MustSucceed(writer->WriteFieldDesc(&desc));
    MustSucceed(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &widths[i]));
  }
  MustSucceed(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
  const uint8_t status = 0;
  for (const PhoneEntry& entry : entries) {
    MustSucceed(writer->PutValue(VS_VALUE, 1, &status));
    PutString(writer, entry.name);
    PutString(writer, entry.phone);
  }
  MustSucceed(writer->GetPacket(&packet));
  return packet;
}

// Fields of the rich packet, depth first:
//   ID int32 (required), NAME string (WIDTH, SUBTYPE), NOTE wide string,
//   PRICE BCD (DECIMALS), WHEN date-and-time, DAY date, PHOTO blob,
//   FLAG boolean, ADDR ADT {STREET string, NO uint16},
//   TAGS array of 3 {TAG int16}, ITEMS nested {QTY int32, LABEL string},
//   STAMP SQL timestamp, RATIO float.
// Level attributes: top DEFAULT_ORDER, AUTOINCVALUE, a user string and a
// round-trip u32; nested "LVL".
// Rows: 1 full with 2 nested rows; 2 with blanks, unchanged, an undelivered
// blob and a nested list of unknown length (3 rows); 3 with an empty string,
// no nested rows and a blank array.
inline ByteArray WriteRichPacket() {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  ByteArray packet;
  const PacketFieldDesc descs[] = {
      Desc("ID", kI32TypeWord, 4),     Desc("NAME", kStringTypeWord), Desc("NOTE", 0x004A0002),
      Desc("PRICE", 0x00050008),       Desc("WHEN", 0x00080008),      Desc("DAY", 0x00060004),
      Desc("PHOTO", 0x004B0004),       Desc("FLAG", 0x00030002),      Desc("ADDR", 0x010C0002),
      Desc("STREET", kStringTypeWord), Desc("NO", kU16TypeWord),      Desc("TAGS", 0x030D0003),
      Desc("TAG", 0x00010002),         Desc("ITEMS", 0x050E0002),     Desc("QTY", kI32TypeWord),
      Desc("LABEL", kStringTypeWord),  Desc("STAMP", 0x00110010),     Desc("RATIO", 0x00040008),
  };
  const uint16_t count = sizeof descs / sizeof descs[0];
  MustSucceed(writer->BeginPacket(3, count));
  const uint16_t width = 30, decimals = 2, level = 9;
  const uint8_t subtype[] = {10, 0, 'F', 'i', 'x', 'e', 'd', 'C', 'h', 'a', 'r', 0};
  for (const PacketFieldDesc& desc : descs) {
    MustSucceed(writer->WriteFieldDesc(&desc));
    const std::string name = desc.FieldName;
    if (name == "NAME") {
      MustSucceed(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &width));
      MustSucceed(writer->WriteAttribute(0, "SUBTYPE", 0x00490002, sizeof subtype, subtype));
    }
    if (name == "PRICE") MustSucceed(writer->WriteAttribute(0, "DECIMALS", kU16TypeWord, 2, &decimals));
    if (name == "LABEL") {
      MustSucceed(writer->WriteAttribute(1, "LVL", kU16TypeWord, 2, &level));
      MustSucceed(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
    }
  }
  const uint8_t order[] = {2, 0, 0, 0, 1, 0, 0x02, 0x40};  // ID, NAME case-insensitive
  const int32_t autoinc = 7;
  const uint8_t greeting[] = {6, 0, 0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2};  // "Привет"
  const uint32_t mark = 5;
  MustSucceed(writer->WriteAttribute(1, "DEFAULT_ORDER", 0x00820002, sizeof order, order));
  MustSucceed(writer->WriteAttribute(1, "AUTOINCVALUE", kI32TypeWord, 4, &autoinc));
  MustSucceed(writer->WriteAttribute(1, "GREETING", 0x00490002, sizeof greeting, greeting));
  MustSucceed(writer->WriteAttribute(1, "MARK", 0x80020004, 4, &mark));

  uint8_t bcd[18] = {5, 2, 0x12, 0x34, 0x50};  // 123.45
  const double when = 63800000000000.0, ratio = 0.5;
  const int32_t day = 738000;
  uint8_t stamp[16] = {0xE8, 0x07, 1, 0, 2, 0};
  const uint16_t yes = 1, number = 12;
  const int16_t tags[] = {-1, 2, 3};
  const int32_t ids[] = {1, 2, 3}, qty[] = {10, 20, 30, 40, 50};
  const uint8_t note[] = {0x1F, 0x04, 0x40, 0x04};  // "Пр" in UTF-16LE
  const uint8_t photo[] = {0x89, 'P', 'N', 'G', 0};
  const int32_t two = 2, unknown = -1, none = 0;
  uint8_t status;

  // Row 1: every value present.
  status = 0;
  MustSucceed(writer->PutValue(VS_VALUE, 1, &status));
  MustSucceed(writer->PutValue(VS_VALUE, 4, &ids[0]));
  PutString(writer, std::string("Ann"));
  MustSucceed(writer->PutValue(VS_VALUE, sizeof note, note));
  MustSucceed(writer->PutValue(VS_VALUE, 18, bcd));
  MustSucceed(writer->PutValue(VS_VALUE, 8, &when));
  MustSucceed(writer->PutValue(VS_VALUE, 4, &day));
  MustSucceed(writer->PutValue(VS_VALUE, sizeof photo, photo));
  MustSucceed(writer->PutValue(VS_VALUE, 2, &yes));
  MustSucceed(writer->PutValue(VS_VALUE, 0, ""));  // ADDR
  PutString(writer, std::string("Main"));
  MustSucceed(writer->PutValue(VS_VALUE, 2, &number));
  MustSucceed(writer->PutValue(VS_VALUE, 0, ""));  // TAGS
  for (const int16_t& tag : tags) MustSucceed(writer->PutValue(VS_VALUE, 2, &tag));
  MustSucceed(writer->PutValue(VS_VALUE, 4, &two));
  for (int i = 0; i < 2; ++i) {
    status = 0;
    MustSucceed(writer->PutValue(VS_VALUE, 1, &status));
    MustSucceed(writer->PutValue(VS_VALUE, 4, &qty[i]));
    PutString(writer, std::string(i == 0 ? "pen" : "ink"));
  }
  MustSucceed(writer->PutValue(VS_VALUE, 16, stamp));
  MustSucceed(writer->PutValue(VS_VALUE, 8, &ratio));

  // Row 2: blanks, unchanged values, an undelivered blob, nested rows of
  // unknown length.
  status = 4;
  MustSucceed(writer->PutValue(VS_VALUE, 1, &status));
  MustSucceed(writer->PutValue(VS_VALUE, 4, &ids[1]));
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));      // NAME
  MustSucceed(writer->PutValue(VS_UNCHANGED, 0, nullptr));  // NOTE
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));      // PRICE
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));      // WHEN
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));      // DAY
  MustSucceed(writer->PutValue(VS_VALUE, 0x80000005, photo));
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));  // FLAG
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));  // ADDR
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));
  MustSucceed(writer->PutValue(VS_VALUE, 0, ""));  // TAGS
  for (const int16_t& tag : tags) MustSucceed(writer->PutValue(VS_VALUE, 2, &tag));
  MustSucceed(writer->PutValue(VS_VALUE, 4, &unknown));
  for (int i = 2; i < 5; ++i) {
    status = 4;
    MustSucceed(writer->PutValue(VS_VALUE, 1, &status));
    MustSucceed(writer->PutValue(VS_VALUE, 4, &qty[i]));
    MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));
  }
  MustSucceed(writer->EndNestedRows());
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));  // STAMP
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));  // RATIO

  // Row 3: an empty string, no nested rows, a blank array.
  status = 8;
  MustSucceed(writer->PutValue(VS_VALUE, 1, &status));
  MustSucceed(writer->PutValue(VS_VALUE, 4, &ids[2]));
  PutString(writer, std::string());
  for (int i = 0; i < 7; ++i) MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));  // NOTE .. ADDR
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));
  for (int i = 0; i < 4; ++i) MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));  // TAGS
  MustSucceed(writer->PutValue(VS_VALUE, 4, &none));
  MustSucceed(writer->PutValue(VS_BLANK, 0, nullptr));
  MustSucceed(writer->PutValue(VS_VALUE, 8, &ratio));

  MustSucceed(writer->GetPacket(&packet));
  return packet;
}

}  // namespace ds::testing
