/*
 * Runs the built cdstool through the shell and checks the exit status, standard output, standard
 * error and files left behind by its dump and convert commands. The input packets come from the
 * packet writer, from a live dataset or from a hex constant; they are saved in the running test's
 * own folder and the tool gets their paths. Status 0 means success, 1 that a well-formed request
 * failed, and 2 a wrong command line. Converted packets with rows are judged by their JSON listing
 * and by a second conversion, because the dataset writes its own form of what it loads; only the
 * empty phone book is compared with its input bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/unaligned.h"
#include "cursor/class_factory.h"
#include "dataset/dsbase.h"
#include "tests/packet/sample_packets.h"
#include "tools/tool_run.h"

namespace ds {
namespace {

using testing::ReadText;
using testing::RunTool;
using testing::TempPath;
using testing::ToolRun;
using testing::WritePacketFile;

// The exact listing of a phone book without rows, final newline included, so a change in key order
// or spacing fails the tests that compare with it. The numbers are decimal forms of packet words:
// 3672119702 is 0xDAE01996 and typeWord 4784129 is 0x00490001. The rowOffset of 77 equals the size
// of the empty packet, as rows would start right where it ends.
const char kEmptyJson[] =
    R"({"header":{"magic":3672119702,"version":1,"version2":0,"headerSize":24,"fieldCount":2,"recordCount":0,)"
    R"("flags":3,"rowOffset":77},"fields":[{"name":"NAME","typeWord":4784129,"flags":0,"level":0,"attributes":)"
    R"([{"name":"WIDTH","typeWord":131074,"value":100}]},{"name":"PHONE","typeWord":4784129,"flags":0,"level":0,)"
    R"("attributes":[{"name":"WIDTH","typeWord":131074,"value":20}]}],"levelAttributes":{"0":[]},"rows":[]})"
    "\n";

// Serves one-row listings only, since the count is always set to 1. The text is taken by value, so
// the shared constant stays as it is. The lengths 15 and 9 are those of the two search texts and
// must change with them; if a text is not found, replace() throws std::out_of_range.
std::string WithRecordCountAndRows(std::string json, const std::string& rows) {
  json.replace(json.find("\"recordCount\":0"), 15, "\"recordCount\":1");
  json.replace(json.find("\"rows\":[]"), 9, "\"rows\":" + rows);
  return json;
}

TEST(CdsTool, JsonOfThePhoneBookPackets) {
  struct Case {
    std::vector<testing::PhoneEntry> entries;
    std::string json;
  };
  // An empty string and a missing value must stay apart: the third case lists "" for the name and
  // null for the phone. In the last case the bytes C8 EC FF are code page 1251 for "Имя", which
  // must come out as UTF-8 with the inner quotes escaped.
  const Case cases[] = {
      {{}, kEmptyJson},
      {{{"Ann", "555"}}, WithRecordCountAndRows(kEmptyJson, R"([{"status":0,"values":["Ann","555"]}])")},
      {{{"", std::nullopt}}, WithRecordCountAndRows(kEmptyJson, R"([{"status":0,"values":["",null]}])")},
      {{{"\xC8\xEC\xFF \"q\"", "1"}},
       WithRecordCountAndRows(kEmptyJson, R"([{"status":0,"values":["Имя \"q\"","1"]}])")},
  };
  for (const Case& c : cases) {
    const ByteArray packet = testing::WritePhoneBook(c.entries);
    const ToolRun run = RunTool("dump --json " + WritePacketFile("phone.cds", packet));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.json);
  }
  // The row adds 10 bytes to the 77 of the empty packet. The size is pinned because the cut
  // packets in later tests depend on where the row lies.
  EXPECT_EQ(testing::WritePhoneBook({{"Ann", "555"}}).size(), 87u);
}

TEST(CdsTool, JsonValuesOfEveryKind) {
  const ToolRun run = RunTool("dump --json " + WritePacketFile("rich.cds", testing::WriteRichPacket()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Each element is searched for by itself, so the order of the parts is not checked. Neighbouring
  // literals without a comma between them join into one element: the three lines of row 1 must
  // therefore be found as one unbroken text. Row 2 is matched only up to its undelivered blob, and
  // shows the three ways a value can be absent: null, unchanged and undelivered.
  const char* expected[] = {
      R"("headerSize":24,"fieldCount":18,"recordCount":3)",
      R"({"name":"SUBTYPE","typeWord":4784130,"value":"FixedChar"})",
      R"({"name":"QTY","typeWord":65540,"flags":0,"level":1,"attributes":[]})",
      R"("levelAttributes":{"0":[{"name":"DEFAULT_ORDER","typeWord":8519682,"value":[1,16386]},)",
      R"({"name":"GREETING","typeWord":4784130,"value":"Привет"},{"name":"MARK","typeWord":2147614724,"value":5}],)",
      R"("1":[{"name":"LVL","typeWord":131074,"value":9}]})",
      // Row 1: integer, strings, BCD, date-and-time, date, blob, boolean, ADT
      // and array columns, nested rows, SQL timestamp, float.
      R"({"status":0,"values":[1,"Ann","Пр",{"hex":"050212345000000000000000000000000000"},6.38e+13,738000,)"
      R"({"hex":"89504e4700"},1,true,"Main",12,true,-1,2,3,{"rows":[{"status":0,"values":[10,"pen"]},)"
      R"({"status":0,"values":[20,"ink"]}]},{"hex":"e8070100020000000000000000000000"},0.5]})",
      R"({"status":4,"values":[2,null,{"unchanged":true},null,null,null,{"undelivered":2147483653},)",
      R"({"status":8,"values":[3,"",null,null,null,null,null,null,null,null,null,null,null,null,null,{"rows":[]},null,0.5]})",
  };
  for (const char* part : expected) EXPECT_NE(run.out.find(part), std::string::npos) << part;
}

// For the 87-byte packet the cuts run from 0 to 86 bytes. A cut at 77 keeps the whole description
// of the fields and loses only the row, and must still fail, because the header promises one
// record. Standard output must stay empty, so nothing may be printed before the whole packet has
// been read.
TEST(CdsTool, EveryTruncationExitsWithTheEngineMessage) {
  for (const ByteArray& whole : {testing::WritePhoneBook({}), testing::WritePhoneBook({{"Ann", "555"}})}) {
    for (size_t size = 0; size < whole.size(); ++size) {
      const std::string path = WritePacketFile("cut.cds", ByteArray(whole.begin(), whole.begin() + size));
      for (const char* form : {"dump --json ", "dump "}) {
        const ToolRun run = RunTool(form + path);
        EXPECT_EQ(run.exitCode, 1) << form << size;
        EXPECT_EQ(run.out, "") << size;
        EXPECT_NE(run.err.find("Mismatch in datapacket."), std::string::npos) << size << run.err;
      }
    }
  }
}

// A pipe without a writer blocked cdstool for good, and /dev/zero made it grow
// until memory ran out: anything but a regular file is refused at once.
TEST(CdsTool, WhatIsNotARegularFileIsRefusedAtOnce) {
  const std::string fifo = TempPath("fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // RunTool waits for the program to end, so a tool that opened the pipe and waited for a writer
  // would show up as a hanging test, not as a failed check.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    const ToolRun run = RunTool("dump " + path);
    EXPECT_EQ(run.exitCode, 1) << path;
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
  }
  ::unlink(fifo.c_str());
}

TEST(CdsTool, ReadableListingAndUsage) {
  const ToolRun listing = RunTool("dump " + WritePacketFile("one.cds", testing::WritePhoneBook({{"Ann", "555"}})));
  EXPECT_EQ(listing.exitCode, 0);
  // The readable form gives in hex what the JSON form gives in decimal: 0x00490001 here is the
  // typeWord 4784129 there.
  for (const char* part : {"0xDAE01996", "NAME  string prefix 1 (0x00490001)", "WIDTH = 100", "NAME = \"Ann\""}) {
    EXPECT_NE(listing.out.find(part), std::string::npos) << part << "\n" << listing.out;
  }
  EXPECT_EQ(RunTool("").exitCode, 2);
  // Asked for, the usage goes to standard output with success; a wrong
  // command line keeps it on standard error with status 2.
  for (const char* asked : {"--help", "-h"}) {
    const ToolRun help = RunTool(asked);
    EXPECT_EQ(help.exitCode, 0) << asked;
    EXPECT_NE(help.out.find("usage: cdstool dump"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "") << asked;
  }
  // Help is given only when the option is the sole argument and matches exactly, so a longer word
  // or a further argument counts as a wrong command line.
  for (const char* wrong : {"--helpme", "--help dump"}) {
    const ToolRun run = RunTool(wrong);
    EXPECT_EQ(run.exitCode, 2) << wrong;
    EXPECT_EQ(run.out, "") << wrong;
  }
  EXPECT_EQ(RunTool("dump --xml x").exitCode, 2);
  // Too few and too many arguments. The last one has as many arguments as the --utf8 form and is
  // refused because the first of them is not that option. The files need not exist, since the
  // command line is judged before any file is opened.
  for (const char* arguments : {"convert", "convert in.cds", "convert in.cds out.cds more"}) {
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 2) << arguments;
    EXPECT_NE(run.err.find("cdstool convert [--utf8] IN OUT"), std::string::npos) << run.err;
  }
  // The command line is right and only the file is missing, hence status 1 and not 2.
  const ToolRun missing = RunTool("dump " + TempPath("no-such-file.cds"));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

// The phone book as another program might write it: rows out of their
// default order, a field attribute and level attributes of its own.
ByteArray PhoneBookWithAttributes() {
  using namespace testing;
  // The calls follow the layout of the packet: the header, each field with its attributes straight
  // after it, the level attributes, then the rows. The 3 and 2 given to BeginPacket agree with the
  // three entries and two fields written below.
  const Ref<IPacketWriter> writer = NewPacketWriter();
  MustSucceed(writer->BeginPacket(3, 2));
  const uint16_t widths[] = {100, 20};
  const char* names[] = {"NAME", "PHONE"};
  // A two-byte little-endian length, 5, and then the five letters: 7 bytes in all. The type word
  // 0x00490002 goes with that two-byte prefix, where the NAME and PHONE columns use 0x00490001 and
  // a prefix of one byte.
  const uint8_t label[] = {5, 0, 'l', 'a', 'b', 'e', 'l'};
  for (int i = 0; i < 2; ++i) {
    const PacketFieldDesc desc = Desc(names[i], kStringTypeWord);
    MustSucceed(writer->WriteFieldDesc(&desc));
    MustSucceed(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &widths[i]));
    if (i == 0) MustSucceed(writer->WriteAttribute(0, "LABEL", 0x00490002, sizeof label, label));
  }
  // A key list in little-endian form: a four-byte count of 1, then the two-byte field number 1,
  // which is NAME. This is what makes the dataset put the rows in order of name when it saves
  // them.
  const uint8_t byName[] = {1, 0, 0, 0, 1, 0};
  const uint32_t colour = 7;
  MustSucceed(writer->WriteAttribute(1, "DEFAULT_ORDER", 0x00820002, sizeof byName, byName));
  MustSucceed(writer->WriteAttribute(1, "Colour", 0x80020004, 4, &colour));
  // Deliberately not in order of name: after a conversion the rows are expected as "", Anna, Vera.
  const PhoneEntry entries[] = {{"Vera", "3"}, {"Anna", std::nullopt}, {"", "1"}};
  const uint8_t status = 0;
  for (const PhoneEntry& entry : entries) {
    MustSucceed(writer->PutValue(VS_VALUE, 1, &status));
    PutString(writer, entry.name);
    PutString(writer, entry.phone);
  }
  ByteArray packet;
  MustSucceed(writer->GetPacket(&packet));
  return packet;
}

// The phone book saved by a dataset with an unmerged log: Anna changed, Boris
// deleted, Vera inserted.
ByteArray PhoneBookWithChangeLog() {
  void* object = nullptr;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be used
  // in a function that returns a packet.
  EXPECT_EQ(CreateEngineObject(CLSID_Dataset, IID_IDSBase, &object), DS_OK);
  // The pointer came back as void* for the IDSBase interface, so it is cast to that type first;
  // going straight to DSBASE* could give a wrong address if the interface is not at the start of
  // the object.
  const Ref<DSBASE> held(static_cast<DSBASE*>(static_cast<IDSBase*>(object)));
  DSBASE* book = held.get();
  const ByteArray empty = testing::Hex(testing::kEmptyPhoneBookHex);
  EXPECT_EQ(book->LoadPacket(&empty, true), DS_OK);
  // Builds a record buffer in the dataset's own layout, so it can be used only after LoadPacket
  // has set up the fields. The text has room for the 100 characters of NAME and a terminator.
  // strncpy fills the rest of its 100 bytes with zeros, so nothing of "Boris" is left behind the
  // "2" that follows, and the last byte is never written and stays zero.
  auto entry = [book](const char* name, const char* phone) {
    std::vector<uint8_t> record(book->recordSize());
    char text[101] = {};
    std::strncpy(text, name, 100);
    PutFieldValue(book->fields(), record.data(), 1, text);
    std::strncpy(text, phone, 100);
    PutFieldValue(book->fields(), record.data(), 2, text);
    return record;
  };
  uint32_t anna = 0, boris = 0;
  EXPECT_EQ(book->StoreNewRecord(entry("Anna", "1").data(), &anna), DS_OK);
  EXPECT_EQ(book->StoreNewRecord(entry("Boris", "2").data(), &boris), DS_OK);
  // Makes Anna and Boris settled rows before the edits. The calls after it are then logged as a
  // change, a deletion and an insertion, which the listing shows as status 1 and 8 for the old and
  // new Anna, 2 for Boris and 4 for Vera.
  EXPECT_EQ(book->MergeLog(), DS_OK);
  EXPECT_EQ(book->StoreChangedRecord(anna, entry("Anna", "11").data(), nullptr), DS_OK);
  EXPECT_EQ(book->MarkRecordDeleted(boris), DS_OK);
  EXPECT_EQ(book->StoreNewRecord(entry("Vera", "3").data(), nullptr), DS_OK);
  ByteArray packet;
  EXPECT_EQ(book->SavePacket(&packet), DS_OK);
  return packet;
}

// Names of the files in `dir` that begin with `prefix`.
std::set<std::string> FilesStartingWith(const std::filesystem::path& dir, const std::string& prefix) {
  std::set<std::string> names;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Matches at position 0 only. An empty prefix fits every name, which gives the whole content
    // of the folder.
    if (name.rfind(prefix, 0) == 0) names.insert(name);
  }
  return names;
}

// The names of temporary files the tool would leave beside `out` start so.
std::string TemporaryPrefix(const std::filesystem::path& out) {
  // For "out.cds" this is ".out.cds", which does not match the output file itself.
  std::string prefix = ".";
  prefix += out.filename().string();
  return prefix;
}

TEST(CdsToolConvert, TheEmptyPhoneBookComesOutByteForByte) {
  const ByteArray empty = testing::Hex(testing::kEmptyPhoneBookHex);
  ASSERT_EQ(empty.size(), 77u);
  const std::string out = TempPath("out.cds");
  // The output exists beforehand, so the test also covers replacing a file. The unnamed stream is
  // closed at the end of the statement, before the tool starts.
  std::ofstream(out, std::ios::binary) << "old bytes";
  const ToolRun run = RunTool("convert " + WritePacketFile("in.cds", empty) + " " + out);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  const std::string written = ReadText(out);
  EXPECT_EQ(ByteArray(written.begin(), written.end()), empty);
  const std::filesystem::path outPath = out;
  EXPECT_EQ(FilesStartingWith(outPath.parent_path(), TemporaryPrefix(outPath)), std::set<std::string>{});
}

// The first conversion gives the dataset's own form of the packet; converting
// that again changes nothing, and the rows, attributes and log are all there.
TEST(CdsToolConvert, RowsAttributesAndLogSurviveASecondConversion) {
  struct Case {
    const char* name;
    ByteArray packet;
    std::vector<std::string> parts;  // in the JSON listing of the conversion
  };
  const Case cases[] = {
      {"attributes",
       PhoneBookWithAttributes(),
       {R"({"name":"LABEL","typeWord":4784130,"value":"label"})",
        R"({"name":"Colour","typeWord":2147614724,"value":7})", R"("name":"DEFAULT_ORDER")",
        R"("rows":[{"status":0,"values":["","1"]},{"status":0,"values":["Anna",null]},)"
        R"({"status":0,"values":["Vera","3"]}])"}},
      {"log",
       PhoneBookWithChangeLog(),
       {R"("name":"CHANGE_LOG")", R"({"status":1,"values":["Anna","1"]})", R"({"status":2,"values":["Boris","2"]})",
        R"({"status":8,"values":["Anna","11"]})", R"({"status":4,"values":["Vera","3"]})"}},
  };
  for (const Case& c : cases) {
    const std::string first = TempPath(std::string(c.name) + "1.cds"), second = TempPath(std::string(c.name) + "2.cds");
    const ToolRun once = RunTool("convert " + WritePacketFile(std::string(c.name) + ".cds", c.packet) + " " + first);
    ASSERT_EQ(once.exitCode, 0) << c.name << once.err;
    const ToolRun twice = RunTool("convert " + first + " " + second);
    ASSERT_EQ(twice.exitCode, 0) << c.name << twice.err;
    // Compared with the first conversion and not with the input, whose rows may be in another
    // order.
    EXPECT_EQ(ReadText(second), ReadText(first)) << c.name;

    const ToolRun listing = RunTool("dump --json " + first);
    ASSERT_EQ(listing.exitCode, 0) << c.name;
    for (const std::string& part : c.parts) {
      EXPECT_NE(listing.out.find(part), std::string::npos) << c.name << ": " << part << "\n" << listing.out;
    }
  }
}

TEST(CdsToolConvert, FailuresLeaveTheOutputAsItWas) {
  namespace fs = std::filesystem;
  // A folder of its own, because the test's main folder also holds the inputs and the captured
  // output. Here exactly one file, out.cds, may be found after each failure.
  const fs::path dir = TempPath("dir");
  fs::remove_all(dir);
  fs::create_directory(dir);
  const ByteArray phoneBook = testing::WritePhoneBook({{"Ann", "555"}});
  // The same bytes with one flag cleared in the header, so the packet is refused for lacking
  // metadata and not for its length.
  ByteArray rowsOnly = phoneBook;
  rowsOnly[kFlagsOffset] &= ~kPacketHasMetadata;
  struct Case {
    std::string in;
    std::string out;
    const char* message;
  };
  const std::string kept = (dir / "out.cds").string();
  const Case cases[] = {
      {WritePacketFile("garbage.cds", {'h', 'e', 'l', 'l', 'o'}), kept, "Mismatch in datapacket."},
      {WritePacketFile("cut.cds", ByteArray(phoneBook.begin(), phoneBook.end() - 2)), kept, "Mismatch in datapacket."},
      {WritePacketFile("rows.cds", rowsOnly), kept, "Datapacket contains no meta data."},
      {(dir / "missing.cds").string(), kept, "cannot read"},
      {WritePacketFile("good.cds", phoneBook), (dir / "no-such-dir" / "out.cds").string(), "cannot write"},
      {WritePacketFile("good.cds", phoneBook), dir.string(), "Is a directory"},
  };
  for (const Case& c : cases) {
    // Written afresh for each case, so damage done by one case cannot show up in the next. The
    // last two cases name another output, yet this file must survive them too.
    std::ofstream(kept, std::ios::binary) << "old bytes";
    const ToolRun run = RunTool("convert " + c.in + " " + c.out);
    EXPECT_EQ(run.exitCode, 1) << c.in;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.in << ": " << run.err;
    EXPECT_EQ(ReadText(kept), "old bytes") << c.in;
    EXPECT_EQ(FilesStartingWith(dir, ""), std::set<std::string>{"out.cds"}) << c.in;
    // Nor a temporary file beside the output.
    const fs::path out = c.out;
    // The folder is missing in the "no-such-dir" case, and listing a missing folder would throw.
    if (fs::exists(out.parent_path())) {
      EXPECT_EQ(FilesStartingWith(out.parent_path(), TemporaryPrefix(out)), std::set<std::string>{}) << c.in;
    }
  }
}

// The rows part of the JSON listing of `path`.
std::string ListedRows(const std::string& path) {
  const ToolRun listing = RunTool("dump --json " + path);
  EXPECT_EQ(listing.exitCode, 0) << path << listing.err;
  // Leaves out the header and the attributes, which may differ after a trip through XML. If there
  // are no rows to find, the whole listing is returned, so the failed comparison shows what the
  // tool printed.
  const size_t at = listing.out.find("\"rows\":");
  return at == std::string::npos ? listing.out : listing.out.substr(at);
}

// An output name ending in .xml, in any case, gives the XML form, in UTF-8
// with --utf8. Converted back, either form gives the same rows as the binary
// packet, and a second trip changes nothing. (Attribute type words may
// widen: XML gives each attribute one type, e.g. WIDTH "i2" and key lists of
// 4-byte elements.) dump lists an XML file, reporting an absent value as
// unchanged, as the reader does.
TEST(CdsToolConvert, XmlOutputAndBack) {
  const struct {
    const char* name;
    ByteArray packet;
    const char* xmlPart;  // in the XML of the code-page form
    const char* listed;   // in the JSON listing of the XML file
  } cases[] = {
      {"attributes", PhoneBookWithAttributes(), R"(<PARAM Name="Colour" Value="7" Type="ui4" Roundtrip="True"/>)",
       R"({"status":0,"values":["Anna",{"unchanged":true}]})"},
      {"log", PhoneBookWithChangeLog(), R"(<ROW RowState="8" NAME="Anna" PHONE="11"/>)",
       R"({"status":2,"values":["Boris","2"]})"},
      {"cyrillic", testing::WritePhoneBook({{"\xC8\xEC\xFF <&>", "1"}}), "NAME=\"\xC8\xEC\xFF &lt;&amp;&gt;\"",
       R"({"status":0,"values":["Имя <&>","1"]})"},
  };
  for (const auto& c : cases) {
    const std::string in = WritePacketFile(std::string(c.name) + ".cds", c.packet);
    // This is the same path as `in`, so the packet is converted in place. That works because
    // cdstool reads the whole input before it replaces the output; the conversions below then
    // start from the dataset's own form.
    const std::string binary = TempPath(std::string(c.name) + ".cds");
    ASSERT_EQ(RunTool("convert " + in + " " + binary).exitCode, 0) << c.name;
    for (const std::string option : {"", "--utf8 "}) {
      const std::string what = c.name + (" " + option);
      // The mixed case of the two endings checks that the XML form is chosen whatever the case of
      // the letters.
      const std::string xml = TempPath(std::string(c.name) + (option.empty() ? ".XML" : "-utf8.Xml"));
      const ToolRun run = RunTool("convert " + option + in + " " + xml);
      ASSERT_EQ(run.exitCode, 0) << what << run.err;
      const std::string text = ReadText(xml);
      EXPECT_EQ(text.rfind("<?xml version=\"1.0\"", 0), 0u) << what << "\n" << text;
      // Both sides are truth values: the UTF-8 declaration must be there with --utf8 and must not
      // be there without it.
      EXPECT_EQ(text.find("encoding=\"UTF-8\"") != std::string::npos, !option.empty()) << what;
      EXPECT_NE(text.find("?>  <DATAPACKET Version=\"2.0\"><METADATA>"), std::string::npos) << what;
      if (option.empty()) {
        EXPECT_NE(text.find(c.xmlPart), std::string::npos) << what << "\n" << text;
      }

      const std::string back = TempPath(std::string(c.name) + "-back.cds");
      const std::string again = TempPath(std::string(c.name) + "-again.xml");
      const std::string backAgain = TempPath(std::string(c.name) + "-back-again.cds");
      ASSERT_EQ(RunTool("convert " + xml + " " + back).exitCode, 0) << what;
      // Only the rows are compared here, as the attribute types may have widened. Anna's absent
      // phone, listed as unchanged from the XML file itself, must be null again once a dataset has
      // loaded it.
      EXPECT_EQ(ListedRows(back), ListedRows(binary)) << what;
      ASSERT_EQ(RunTool("convert " + option + back + " " + again).exitCode, 0) << what;
      ASSERT_EQ(RunTool("convert " + again + " " + backAgain).exitCode, 0) << what;
      // By now any widening has happened, so the second trip must give the same file byte for
      // byte.
      EXPECT_EQ(ReadText(backAgain), ReadText(back)) << what;

      const ToolRun listing = RunTool("dump --json " + xml);
      EXPECT_EQ(listing.exitCode, 0) << what << listing.err;
      EXPECT_EQ(listing.out.rfind(R"({"header":{"xml":true},"fields":[{"name":"NAME")", 0), 0u) << listing.out;
      EXPECT_NE(listing.out.find(c.listed), std::string::npos) << what << "\n" << listing.out;
      const ToolRun readable = RunTool("dump " + xml);
      EXPECT_EQ(readable.out.rfind("form         XML data packet\n", 0), 0u) << readable.out;
    }
  }
  // UTF-8 is a form of XML only: asked for a binary file it is refused and
  // nothing is written.
  const std::string out = TempPath("utf8.cds");
  // The name does not end in .xml, so the request is turned down before the input is read; the
  // status is 1 and not the 2 of a usage error.
  const ToolRun refused =
      RunTool("convert --utf8 " + WritePacketFile("in.cds", testing::WritePhoneBook({})) + " " + out);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("--utf8"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace ds
