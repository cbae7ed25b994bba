/*
 * Runs the command line tool at CDSTOOL_PATH as a separate process and judges it by exit code,
 * standard output and standard error. A test writes a packet to a temporary file with
 * WritePacketFile, names that file in the arguments of RunTool and inspects the ToolRun it gets
 * back. The expected exit codes are 0 for a listed packet, 1 for a file that cannot be read or
 * parsed, and 2 for wrong usage.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "packet/coding.h"
#include "tests/packet/sample_packets.h"

namespace ds {
namespace {

struct ToolRun {
  int exitCode = -1;  // -1: ended by a signal
  std::string out;
  std::string err;
};

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Files of this test, apart from those of tests running beside it.
std::string TempPath(const std::string& name) {
  // current_test_info() is null outside a running test, so this and its callers may be used only
  // from test bodies, not from static initialisers.
  return ::testing::TempDir() + "cdstool_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
         name;
}

std::string WritePacketFile(const std::string& name, const ByteArray& bytes) {
  const std::string path = TempPath(name);
  // The stream's destructor flushes and closes the file on return, so the tool finds all the bytes
  // when it starts.
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

ToolRun RunTool(const std::string& arguments) {
  const std::string out = TempPath("stdout"), err = TempPath("stderr");
  // The shell splits the arguments at spaces and nothing here is quoted.
  const std::string command = std::string(CDSTOOL_PATH) + " " + arguments + " >" + out + " 2>" + err;
  const int status = std::system(command.c_str());
  ToolRun run;
  // WEXITSTATUS means something only when WIFEXITED holds; otherwise exitCode keeps -1, which no
  // test expects.
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  // The next RunTool of the same test overwrites both files, so their text is copied into the
  // result now.
  run.out = ReadText(out);
  run.err = ReadText(err);
  return run;
}

const char kEmptyJson[] =
    R"({"header":{"magic":3672119702,"version":1,"version2":0,"headerSize":24,"fieldCount":2,"recordCount":0,)"
    R"("flags":3,"rowOffset":77},"fields":[{"name":"NAME","typeWord":4784129,"flags":0,"level":0,"attributes":)"
    R"([{"name":"WIDTH","typeWord":131074,"value":100}]},{"name":"PHONE","typeWord":4784129,"flags":0,"level":0,)"
    R"("attributes":[{"name":"WIDTH","typeWord":131074,"value":20}]}],"levelAttributes":{"0":[]},"rows":[]})"
    "\n";

std::string WithRecordCountAndRows(std::string json, const std::string& rows) {
  // The lengths 15 and 9 are those of the searched texts. The count is set to 1 whatever the rows
  // are, so pass exactly one row. A text that is not found would make replace throw.
  json.replace(json.find("\"recordCount\":0"), 15, "\"recordCount\":1");
  json.replace(json.find("\"rows\":[]"), 9, "\"rows\":" + rows);
  return json;
}

TEST(CdsTool, JsonOfThePhoneBookPackets) {
  struct Case {
    std::vector<testing::PhoneEntry> entries;
    std::string json;
  };
  // An empty name stays "" while a missing phone becomes null. The name bytes C8 EC FF are
  // Windows-1251 and must come out as UTF-8, with the quotes escaped.
  const Case cases[] = {
      {{}, kEmptyJson},
      {{{"Ann", "555"}}, WithRecordCountAndRows(kEmptyJson, R"([{"status":0,"values":["Ann","555"]}])")},
      {{{"", std::nullopt}}, WithRecordCountAndRows(kEmptyJson, R"([{"status":0,"values":["",null]}])")},
      {{{"\xC8\xEC\xFF \"q\"", "1"}}, WithRecordCountAndRows(kEmptyJson, R"([{"status":0,"values":["Имя \"q\"","1"]}])")},
  };
  for (const Case& c : cases) {
    const ByteArray packet = testing::WritePhoneBook(c.entries);
    const ToolRun run = RunTool("dump --json " + WritePacketFile("phone.cds", packet));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.json);
  }
  // 77 bytes of header and metadata plus 10 of row: status, state byte, and two strings of 1 + 3
  // bytes.
  EXPECT_EQ(testing::WritePhoneBook({{"Ann", "555"}}).size(), 87u);
}

TEST(CdsTool, JsonValuesOfEveryKind) {
  const ToolRun run = RunTool("dump --json " + WritePacketFile("rich.cds", testing::WriteRichPacket()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Literals without a comma between them join into one part, so each part must appear in the
  // output as one unbroken piece.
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

TEST(CdsTool, EveryTruncationExitsWithTheEngineMessage) {
  for (const ByteArray& whole : {testing::WritePhoneBook({}), testing::WritePhoneBook({{"Ann", "555"}})}) {
    // Size 0, an empty file, is included; the whole packet is not.
    for (size_t size = 0; size < whole.size(); ++size) {
      const std::string path = WritePacketFile("cut.cds", ByteArray(whole.begin(), whole.begin() + size));
      for (const char* form : {"dump --json ", "dump "}) {
        const ToolRun run = RunTool(form + path);
        EXPECT_EQ(run.exitCode, 1) << form << size;
        // Nothing may be printed before the whole packet has been read, or a late cut would leave
        // half a listing.
        EXPECT_EQ(run.out, "") << size;
        EXPECT_NE(run.err.find("Mismatch in datapacket."), std::string::npos) << size << run.err;
      }
    }
  }
}

TEST(CdsTool, ReadableListingAndUsage) {
  const ToolRun listing = RunTool("dump " + WritePacketFile("one.cds", testing::WritePhoneBook({{"Ann", "555"}})));
  EXPECT_EQ(listing.exitCode, 0);
  for (const char* part : {"0xDAE01996", "NAME  string prefix 1 (0x00490001)", "WIDTH = 100", "NAME = \"Ann\""}) {
    EXPECT_NE(listing.out.find(part), std::string::npos) << part << "\n" << listing.out;
  }
  // Wrong usage gives 2, which keeps it apart from the 1 of an unreadable file below.
  EXPECT_EQ(RunTool("").exitCode, 2);
  EXPECT_EQ(RunTool("dump --xml x").exitCode, 2);
  const ToolRun missing = RunTool("dump " + ::testing::TempDir() + "no-such-file.cds");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace ds
