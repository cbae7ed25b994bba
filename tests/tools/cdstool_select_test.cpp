// `cdstool select` run as a program on phone-book packets.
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

// The packet is written anew for each test, with the rows in the order Иванов, Петров, ИВАНОВА,
// Сливина, abc; the expected listings depend on that order.
class Select : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows-1251: Иванов, ИВАНОВА, Сливина, Петров.
    const ByteArray packet = testing::WritePhoneBook({
        {"\xC8\xE2\xE0\xED\xEE\xE2", "111"},
        {"\xCF\xE5\xF2\xF0\xEE\xE2", "212"},
        {"\xC8\xC2\xC0\xCD\xCE\xC2\xC0", std::nullopt},
        {"\xD1\xEB\xE8\xE2\xE8\xED\xE0", "312"},
        {"abc", "it's"},
    });
    path_ = testing::WritePacketFile("numera.cds", packet);
  }

  std::string path_;
};

// Without --ignore-case the pattern '%ив%' finds only Сливина, since the other two names begin
// with a capital И. A trailing * in an = comparison matches by prefix, so 'Ив*' finds Иванов; with
// --no-partial the star loses that meaning and no row passes, which is still a success with empty
// output.
TEST_F(Select, PrintsThePassingRowsInStoredOrder) {
  struct Case {
    std::string arguments;
    std::string out;
  } cases[] = {
      {"--ignore-case " + path_ + " \"name like '%ив%'\"",
       "[\"Иванов\",\"111\"]\n[\"ИВАНОВА\",null]\n[\"Сливина\",\"312\"]\n"},
      {path_ + " \"name like '%ив%'\"", "[\"Сливина\",\"312\"]\n"},
      {path_ + " \"phone like '%12%'\"", "[\"Петров\",\"212\"]\n[\"Сливина\",\"312\"]\n"},
      {path_ + " \"PHONE = NULL\"", "[\"ИВАНОВА\",null]\n"},
      {path_ + " \"phone = 'it''s'\"", "[\"abc\",\"it's\"]\n"},
      {path_ + " \"name = 'Ив*'\"", "[\"Иванов\",\"111\"]\n"},
      {"--no-partial " + path_ + " \"name = 'Ив*'\"", ""},
      {"--ignore-case --no-partial " + path_ + " \"NAME = 'иванова'\"", "[\"ИВАНОВА\",null]\n"},
      {path_ + " \"name > 'Я'\"", "[\"abc\",\"it's\"]\n"},  // Latin after Cyrillic in the Russian order
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool("select " + c.arguments);
    EXPECT_EQ(run.exitCode, 0) << c.arguments << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.arguments;
    EXPECT_EQ(run.err, "") << c.arguments;
  }
}

// Ordering by name moves Петров from second place to third, behind ИВАНОВА. Ordering by phone puts
// the null first and the text it's after the digits. The filter still decides which rows appear,
// and --ignore-case can be combined with --order.
TEST_F(Select, OrdersTheListingByAFieldNamedInAnyCase) {
  struct Case {
    std::string arguments;
    std::string out;
  } cases[] = {
      {"--order name " + path_ + " \"name like '%'\"",
       "[\"Иванов\",\"111\"]\n[\"ИВАНОВА\",null]\n[\"Петров\",\"212\"]\n[\"Сливина\",\"312\"]\n[\"abc\",\"it's\"]\n"},
      {"--order PHONE " + path_ + " \"name like '%'\"",
       "[\"ИВАНОВА\",null]\n[\"Иванов\",\"111\"]\n[\"Петров\",\"212\"]\n[\"Сливина\",\"312\"]\n[\"abc\",\"it's\"]\n"},
      {"--ignore-case --order Phone " + path_ + " \"name like '%ив%'\"",
       "[\"ИВАНОВА\",null]\n[\"Иванов\",\"111\"]\n[\"Сливина\",\"312\"]\n"},
      {"--order phone " + path_ + " \"phone like '%12%'\"", "[\"Петров\",\"212\"]\n[\"Сливина\",\"312\"]\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool("select " + c.arguments);
    EXPECT_EQ(run.exitCode, 0) << c.arguments << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.arguments;
  }
  const ToolRun unknown = RunTool("select --order nosuch " + path_ + " \"name like '%'\"");
  // The command line is well formed here, so an unknown field is a failure with code 1, not a
  // usage error.
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("no field named nosuch"), std::string::npos) << unknown.err;
  // With no field given, --order takes the path as its value, which leaves one argument where two
  // are needed, hence code 2.
  EXPECT_EQ(RunTool("select --order " + path_ + " \"name like '%'\"").exitCode, 2);
}

// Positions count from 1: "name like" has 9 characters, so the missing pattern is reported at
// position 10, just past the end. An unknown field and a text field compared with a number give
// the same type mismatch message.
TEST_F(Select, AFilterThatDoesNotCompileExitsWithItsMessage) {
  struct Case {
    std::string filter;
    std::string message;
  } cases[] = {
      {"\"name like\"", "position 10"},
      {"\"(name = 'a'\"", "')' expected"},
      {"\"nosuch = 1\"", "Type mismatch in expression."},
      {"\"name = 1\"", "Type mismatch in expression."},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool("select " + path_ + " " + c.filter);
    EXPECT_EQ(run.exitCode, 1) << c.filter;
    // Nothing may reach the standard output, so a caller reading the rows never takes part of a
    // listing for a result.
    EXPECT_EQ(run.out, "") << c.filter;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.filter << ": " << run.err;
  }
  EXPECT_EQ(RunTool("select --bad " + path_ + " \"name = 'a'\"").exitCode, 2);
  EXPECT_EQ(RunTool("select " + path_).exitCode, 2);
  // A valid filter on an absent file fails with code 1, while the two malformed command lines
  // above give 2.
  const ToolRun missing = RunTool("select " + TempPath("none.cds") + " \"name = 'a'\"");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace ds
