// `cdstool aggregate` run as a program on a phone-book packet.
#include <gtest/gtest.h>

#include <string>

#include "tests/packet/sample_packets.h"
#include "tools/tool_run.h"

namespace ds {
namespace {

using testing::ReadText;
using testing::RunTool;
using testing::TempPath;
using testing::ToolRun;

// Each test gets its own freshly written packet, and the tool reaches it only through path_, which
// SetUp must fill before a test builds its argument strings.
class Aggregate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows-1251: Иванов twice, Петров, and one row without a phone.
    const ByteArray packet = testing::WritePhoneBook({
        {"\xC8\xE2\xE0\xED\xEE\xE2", "311"},
        {"\xCF\xE5\xF2\xF0\xEE\xE2", "212"},
        {"\xC8\xE2\xE0\xED\xEE\xE2", "111"},
        {"abc", std::nullopt},
    });
    path_ = testing::WritePacketFile("numera.cds", packet);
  }

  std::string path_;
};

// The row without a phone separates the cases: count(*) takes it in and gives 4, count(PHONE)
// skips it and gives 3, and its group abc has null as maximum. Иванов has phones 311 and 111, so
// that group's maximum is 311. Names are stored as Windows-1251 bytes but expected as this
// source's own Cyrillic text, so the output conversion is checked too. Field names match in any
// case, and --group may stand before or after the other arguments.
TEST_F(Aggregate, PrintsTheValueOverAllRowsOrPerGroup) {
  struct Case {
    std::string arguments;
    std::string out;
  } cases[] = {
      {path_ + " \"count(*)\"", "4\n"},
      {path_ + " \"count(PHONE)\"", "3\n"},
      {path_ + " \"min(PHONE)\"", "\"111\"\n"},
      {path_ + " \"max(phone)\" --group name", "[\"Иванов\",\"311\"]\n[\"Петров\",\"212\"]\n[\"abc\",null]\n"},
      {"--group NAME " + path_ + " \"count(*)\"", "[\"Иванов\",2]\n[\"Петров\",1]\n[\"abc\",1]\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool("aggregate " + c.arguments);
    EXPECT_EQ(run.exitCode, 0) << c.arguments << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.arguments;
    EXPECT_EQ(run.err, "") << c.arguments;
  }
}

// Exit code 2 with the usage means the command line itself is malformed, such as a missing
// expression or a --group without its field. Exit code 1 means it was well formed but the
// expression, field or file failed.
TEST_F(Aggregate, BadArgumentsExitWithAMessageOrTheUsage) {
  struct Case {
    std::string arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {path_ + " \"PHONE\" ", 1, "Type mismatch in expression."},
      {path_ + " \"min(max(PHONE))\"", 1, "Capability not supported."},
      {path_ + " \"count(*)\" --group nosuch", 1, "no field named nosuch"},
      {path_ + " \"count(*\"", 1, "position"},
      {TempPath("none.cds") + " \"count(*)\"", 1, ""},
      {path_, 2, "usage"},
      {path_ + " \"count(*)\" --group", 2, "usage"},
      {path_ + " \"count(*)\" --bad", 2, "usage"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool("aggregate " + c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
    EXPECT_EQ(run.out, "") << c.arguments;
    // An empty message is found in any text, so the case of the absent file checks just the exit
    // code and the empty output.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
  }
}

}  // namespace
}  // namespace ds
