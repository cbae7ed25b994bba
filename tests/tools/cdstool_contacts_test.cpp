// `cdstool import` and `cdstool export` run as a program on phone books.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/write_lock.h"
#include "build_kind.h"
#include "tools/tool_run.h"

namespace ds {
namespace {

using testing::ReadText;
using testing::RunTool;
using testing::TempPath;
using testing::ToolRun;

std::string WriteText(const std::string& name, const std::string& text) {
  return testing::WritePacketFile(name, ByteArray(text.begin(), text.end()));
}

const char kCards[] =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Иванов Иван\r\nTEL;TYPE=CELL:+7 916 000-00-01\r\n"
    "TEL;TYPE=HOME:8 495 000-00-02\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Без телефона\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Emoji 😀\r\nTEL:1\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:ИВАНОВ ИВАН\r\nTEL:+7 (916) 000-00-01\r\nEND:VCARD\r\n";

TEST(ContactsCommand, ImportsIntoANewBookThenSkipsWhatItHolds) {
  const std::string book = TempPath("numera.cds");
  std::remove(book.c_str());
  const std::string cards = WriteText("cards.VCF", kCards);

  const ToolRun first = RunTool("import " + book + " " + cards);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, "added 2, duplicates 1, without phone 1, refused 1\n");
  EXPECT_EQ(first.err, "cdstool: " + cards +
                           ":14: not imported: \"Emoji 😀\": has U+1F600, which the book cannot hold (it keeps "
                           "Windows-1251 text)\n");

  const std::string saved = ReadText(book);
  const ToolRun again = RunTool("import " + book + " " + cards);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "added 0, duplicates 3, without phone 1, refused 1\n");
  EXPECT_EQ(ReadText(book), saved);

  const std::string csv = TempPath("out.csv");
  ASSERT_EQ(RunTool("export " + book + " " + csv).exitCode, 0);
  EXPECT_EQ(ReadText(csv),
            "\xEF\xBB\xBFИмя,Телефон\r\nИванов Иван,+7 916 000-00-01\r\nИванов Иван,8 495 000-00-02\r\n");
  const std::string vcf = TempPath("out.vcard");
  ASSERT_EQ(RunTool("export " + book + " " + vcf).exitCode, 0);
  EXPECT_EQ(ReadText(vcf).substr(0, 52), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Иванов Иван\r\n");

  // A file whose name gives no format is read as what its content shows.
  const std::string other = TempPath("other.cds");
  std::remove(other.c_str());
  const std::string sheet = WriteText("contacts.txt", "Фамилия;Имя;Телефон\r\nПетров;Пётр;5\r\n");
  const ToolRun sniffed = RunTool("import " + other + " " + sheet);
  EXPECT_EQ(sniffed.out, "added 1, duplicates 0, without phone 0, refused 0\n");
  const std::string fromCards = WriteText("cards.dat", kCards);
  EXPECT_EQ(RunTool("import " + other + " " + fromCards).out, "added 2, duplicates 1, without phone 1, refused 1\n");
}

TEST(ContactsCommand, RefusesFilesAndBooksItCannotUseAndLeavesTheBookAsItWas) {
  const std::string book = TempPath("numera.cds");
  std::remove(book.c_str());
  const std::string cut = WriteText("cut.vcf", "BEGIN:VCARD\nFN:A\nTEL:1\n");
  ToolRun run = RunTool("import " + book + " " + cut);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "cdstool: " + cut + ":3: the card begun on line 1 has no END:VCARD; the book is unchanged\n");
  EXPECT_EQ(ReadText(book), "") << "no book is created for a refused file";

  ASSERT_EQ(RunTool("import " + book + " " + WriteText("a.csv", "Name,Phone\nA,1\n")).exitCode, 0);
  const std::string saved = ReadText(book);
  const std::string noName = WriteText("b.csv", "E-mail,Phone\na@b,1\n");
  run = RunTool("import " + book + " " + noName);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find(":1: no name column in the header; its columns: \"E-mail\", \"Phone\""), std::string::npos)
      << run.err;
  EXPECT_EQ(RunTool("import " + book + " " + TempPath("missing.vcf")).exitCode, 1);
  EXPECT_EQ(ReadText(book), saved);

  const std::string notBook = WriteText("not-a-book.cds", "not a packet");
  run = RunTool("import " + notBook + " " + WriteText("c.csv", "Name,Phone\nB,2\n"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(ReadText(notBook), "not a packet");
  EXPECT_EQ(RunTool("export " + notBook + " " + TempPath("x.csv")).exitCode, 1);

  run = RunTool("export " + book + " " + TempPath("out.txt"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("ending in .vcf, .vcard or .csv"), std::string::npos) << run.err;
  EXPECT_EQ(RunTool("import " + book).exitCode, 2);
}

// An import while another program writes the book waits for it, says so,
// and then adds its entries to what that program wrote.
TEST(ContactsCommand, AnImportWaitsForAnotherWriterAndSaysSo) {
  const std::string book = TempPath("numera.cds");
  std::remove(book.c_str());
  ASSERT_EQ(RunTool("import " + book + " " + WriteText("a.csv", "Name,Phone\nA,1\n")).exitCode, 0);
  WriteLock other;
  int error = 0;
  ASSERT_TRUE(other.Lock(book, {}, &error)) << FileErrorText(error);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    other.Unlock();
  });
  const ToolRun run = RunTool("import " + book + " " + WriteText("b.csv", "Name,Phone\nB,2\n"));
  release.join();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "cdstool: waiting while another program writes " + book + " (at most 30 s)\n");
  EXPECT_EQ(run.out, "added 1, duplicates 0, without phone 0, refused 0\n");
  EXPECT_EQ(RunTool("import " + book + " " + WriteText("c.csv", "Name,Phone\nA,1\nB,2\n")).out,
            "added 0, duplicates 2, without phone 0, refused 0\n");
  std::remove(book.c_str());
}

// The peak memory of a cdstool run, in kilobytes.
long PeakKilobytesOf(const std::vector<std::string>& arguments) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) {
      ::_exit(127);
    }
    ::execv(CDSTOOL_PATH, argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return -1;
  return usage.ru_maxrss;
}

// Files of a few dozen kilobytes whose larger kin once took a gigabyte:
// many phones under one long name (each entry and each refusal held the
// name), many entries refused, many short rows. Reading one, planning it and
// storing what it holds stay within 64 times its size over what the program
// takes to start. (A file whose every entry is taken costs besides the book
// it saves: that packet is as large as its entries.)
TEST(ContactsCommand, MemoryOfAnImportIsBoundedByItsFile) {
  if (testing::kSanitized) GTEST_SKIP() << "a sanitizer's own memory hides the import's peak";
  const std::string longName(1100, 'n'), fullName = [] {
    std::string name;
    for (int i = 0; i < 100; ++i) name += "Я";
    return name;
  }();
  std::string vcard = "BEGIN:VCARD\nFN:" + longName + "\n", csv = "Name,Phone 1 - Value\n" + longName + ",\"";
  std::string refusedRows = "Name,Phone\n", rows = "Name,Phone\n";
  for (int i = 0; i < 10000; ++i) {
    const std::string phone = std::to_string(i);
    vcard += "TEL:" + phone + "\n";
    csv += (i == 0 ? "" : " ::: ") + phone;
    refusedRows += fullName + "x," + phone + "\n";
    rows += "a," + phone + "\n";
  }
  vcard += "END:VCARD\n";
  csv += "\"\n";
  const long base = PeakKilobytesOf({"cdstool", "--help"});
  ASSERT_GT(base, 0);
  const struct {
    const char* name;
    const std::string& text;
  } files[] = {{"long-name.vcf", vcard}, {"long-name.csv", csv}, {"refused.csv", refusedRows}, {"rows.csv", rows}};
  for (const auto& file : files) {
    const std::string book = TempPath("numera.cds");
    std::remove(book.c_str());
    const long peak = PeakKilobytesOf({"cdstool", "import", book, WriteText(file.name, file.text)});
    ASSERT_GT(peak, 0) << file.name;
    EXPECT_LE((peak - base) * 1024, long(64 * file.text.size()))
        << file.name << ": " << peak - base << " KB over " << file.text.size() << " bytes";
    std::remove(book.c_str());
  }
}

// Export writes its output and nothing else: no book is made for it, and
// what stands at OUT is replaced (a link) or refused (a folder, a pipe),
// never written through.
TEST(ContactsCommand, ExportWritesItsOutputAndNothingElse) {
  namespace fs = std::filesystem;
  const std::string missing = TempPath("missing.cds");
  fs::remove(missing);
  const std::string out = TempPath("out.csv");
  fs::remove_all(out);
  ToolRun run = RunTool("export " + missing + " " + out);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot read " + missing), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(missing)) << "no book is made";
  EXPECT_FALSE(fs::exists(out));

  const std::string book = TempPath("numera.cds");
  fs::remove(book);
  ASSERT_EQ(RunTool("import " + book + " " + WriteText("a.csv", "Name,Phone\nA,1\n")).exitCode, 0);
  const std::string expected = "\xEF\xBB\xBFИмя,Телефон\r\nA,1\r\n";

  // A link is replaced by the export; the file or device it led to stays.
  const std::string victim = WriteText("victim.txt", "someone else's");
  for (const std::string& target : {victim, std::string("/dev/null")}) {
    fs::remove_all(out);
    fs::create_symlink(target, out);
    run = RunTool("export " + book + " " + out);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out))) << target;
    EXPECT_EQ(ReadText(out), expected);
  }
  EXPECT_EQ(ReadText(victim), "someone else's");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A folder or a pipe at OUT is refused and left as it was.
  fs::remove_all(out);
  fs::create_directory(out);
  run = RunTool("export " + book + " " + out);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_directory(out));
  fs::remove_all(out);
  ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
  run = RunTool("export " + book + " " + out);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_fifo(out));
  fs::remove_all(out);
}

}  // namespace
}  // namespace ds
