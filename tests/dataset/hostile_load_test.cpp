// Small packets that ask for huge record storage: a header or a nested row
// count that claims billions of rows, over fields whose records are close to
// the 1 MB cap. A load sizes its room by what the bytes can hold and never
// builds more storage than its limit, so such a file is refused quickly and
// leaves nothing behind.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build_kind.h"
#include "dataset/dataset_fixture.h"
#include "tests/packet/sample_packets.h"

namespace ds {
namespace {

using testing::kSanitized;
using testing::kSlowdown;
using testing::MustSucceed;
using testing::NewDataset;
using testing::NewPacketWriter;
using testing::Property;

constexpr uint32_t kArrayOf4000 = 0x030D0000 + 4000;
constexpr uint32_t kFixedBytes65000 = 0x000B0000 + 65000;
constexpr uint32_t kNestedOf2 = 0x050E0002;
constexpr uint32_t kNestedOf16 = 0x050E0010;

PacketFieldDesc Desc(const char* name, uint32_t typeWord) {
  PacketFieldDesc desc{};
  std::strncpy(desc.FieldName, name, sizeof desc.FieldName - 1);
  desc.TypeWord = typeWord;
  return desc;
}

// Field descriptions of one level: either an array of 4000 strings of 250
// characters (a record of about 1 MB whose rows, made of zero bytes, read as
// rows of empty strings) or sixteen fixed 65 000-byte values (whose rows can
// be five bytes each when every value is blank).
enum class Shape { kStringArray, kBlankBytes };

void WriteLevel(IPacketWriter* writer, Shape shape) {
  const uint16_t width = 250;
  if (shape == Shape::kStringArray) {
    const PacketFieldDesc array = Desc("LINES", kArrayOf4000), line = Desc("LINE", kStringTypeWord);
    MustSucceed(writer->WriteFieldDesc(&array));
    MustSucceed(writer->WriteFieldDesc(&line));
    MustSucceed(writer->WriteAttribute(0, "WIDTH", kU16TypeWord, 2, &width));
  } else {
    for (int i = 0; i < 16; ++i) {
      std::string name = "B";
      name += std::to_string(i);
      const PacketFieldDesc bytes = Desc(name.c_str(), kFixedBytes65000);
      MustSucceed(writer->WriteFieldDesc(&bytes));
    }
  }
}

uint16_t DescriptionCount(Shape shape) { return shape == Shape::kStringArray ? 2 : 16; }

// Metadata only: the fields of `shape`, at the top or under one nested field.
ByteArray Metadata(Shape shape, bool nested) {
  const Ref<IPacketWriter> writer = NewPacketWriter();
  MustSucceed(writer->BeginPacket(3, DescriptionCount(shape) + (nested ? 1 : 0)));
  if (nested) {
    const PacketFieldDesc calls = Desc("CALLS", shape == Shape::kStringArray ? kNestedOf2 : kNestedOf16);
    MustSucceed(writer->WriteFieldDesc(&calls));
  }
  WriteLevel(writer.get(), shape);
  if (nested) MustSucceed(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
  MustSucceed(writer->WriteAttribute(1, nullptr, 0, 0, nullptr));
  ByteArray packet;
  MustSucceed(writer->GetPacket(&packet));
  return packet;
}

// Row bytes of one level of `shape`: zero bytes, or rows whose every value is
// blank.
void AppendRowBytes(ByteArray* packet, Shape shape, size_t size) {
  if (shape == Shape::kStringArray) {
    packet->resize(size, 0);
    return;
  }
  const uint8_t blankRow[] = {0x00, 0x55, 0x55, 0x55, 0x55};  // status, 16 blank columns
  while (packet->size() + sizeof blankRow <= size)
    packet->insert(packet->end(), std::begin(blankRow), std::end(blankRow));
}

// A whole packet of about `size` bytes whose header claims 0xFFFFFFFF rows;
// nested: one top row whose nested count claims 0x7FFFFFFF rows.
ByteArray Hostile(Shape shape, bool nested, size_t size) {
  ByteArray packet = Metadata(shape, nested);
  std::memset(&packet[kRecordCountOffset], 0xFF, 4);
  if (nested) {
    packet[kRecordCountOffset] = 1;
    std::memset(&packet[kRecordCountOffset + 1], 0, 3);
    const uint8_t master[] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F};  // status, states, row count
    packet.insert(packet.end(), std::begin(master), std::end(master));
  }
  AppendRowBytes(&packet, shape, size);
  return packet;
}

struct Case {
  const char* what;
  Shape shape;
  bool nested;
  size_t size;
  DSResult expected;
};

// Rows of empty strings run out of bytes long before any limit; blank rows of
// megabyte records reach the limit of 256 MiB. Either way the load fails fast
// and leaves the dataset empty, ready for a good packet.
TEST(HostileLoad, ClaimedRowsAreRefusedWithinTheLimit) {
  const Case cases[] = {
      {"strings, 2 KB", Shape::kStringArray, false, 2 << 10, ERR_PACKET_MISMATCH},
      {"strings, 20 KB", Shape::kStringArray, false, 20 << 10, ERR_PACKET_MISMATCH},
      {"strings, 200 KB", Shape::kStringArray, false, 200 << 10, ERR_PACKET_MISMATCH},
      {"nested strings, 20 KB", Shape::kStringArray, true, 20 << 10, ERR_PACKET_MISMATCH},
      {"blank bytes, 2 KB", Shape::kBlankBytes, false, 2 << 10, ERR_NO_MEMORY},
      {"nested blank bytes, 2 KB", Shape::kBlankBytes, true, 2 << 10, ERR_NO_MEMORY},
  };
  for (const Case& c : cases) {
    Ref<DSBASE> dataset = NewDataset();
    const ByteArray packet = Hostile(c.shape, c.nested, c.size);
    EXPECT_EQ(dataset->LoadPacket(&packet, true), c.expected) << c.what;
    EXPECT_EQ(dataset->state(), STATE_EMPTY) << c.what;
    EXPECT_EQ(dataset->storage().capacity(), 0u) << c.what;
    const ByteArray good = Metadata(c.shape, c.nested);
    EXPECT_EQ(dataset->LoadPacket(&good, true), DS_OK) << c.what;
  }
}

// A limit set on the dataset replaces the default one: a real packet that
// needs more storage than it allows is refused, and loads with a higher one.
TEST(HostileLoad, TheLoadLimitIsADatasetProperty) {
  ByteArray packet = Metadata(Shape::kBlankBytes, false);
  packet[kRecordCountOffset] = 20;
  AppendRowBytes(&packet, Shape::kBlankBytes, packet.size() + 20 * 5);  // 20 blank rows, about 20 MB

  Ref<DSBASE> dataset = NewDataset();
  ASSERT_EQ(dataset->SetProperty(PROP_LOAD_LIMIT_MB, 8), DS_OK);
  EXPECT_EQ(dataset->LoadPacket(&packet, true), ERR_NO_MEMORY);
  EXPECT_EQ(dataset->state(), STATE_EMPTY);
  ASSERT_EQ(dataset->SetProperty(PROP_LOAD_LIMIT_MB, 64), DS_OK);
  ASSERT_EQ(dataset->LoadPacket(&packet, true), DS_OK);
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 20u);
}

// An appended packet is held to the same rules; one that fails, for want of
// room or half-way through its rows, is taken back whole and the rows loaded
// before it stay.
TEST(HostileLoad, AFailedAppendKeepsTheRowsBeforeIt) {
  ByteArray first = Metadata(Shape::kBlankBytes, false);
  first[kRecordCountOffset] = 3;
  AppendRowBytes(&first, Shape::kBlankBytes, first.size() + 3 * 5);
  Ref<DSBASE> dataset = NewDataset();
  ASSERT_EQ(dataset->SetProperty(PROP_LOAD_LIMIT_MB, 16), DS_OK);
  ASSERT_EQ(dataset->LoadPacket(&first, false), DS_OK);
  ASSERT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 3u);

  ByteArray truncated = Metadata(Shape::kBlankBytes, false);
  truncated[kRecordCountOffset] = 11;
  AppendRowBytes(&truncated, Shape::kBlankBytes, truncated.size() + 10 * 5);
  truncated.push_back(0);  // the eleventh row has its status and no state bytes
  const struct {
    const char* what;
    ByteArray packet;
    DSResult expected;
  } appends[] = {
      {"claims 0xFFFFFFFF blank rows", Hostile(Shape::kBlankBytes, false, 2 << 10), ERR_NO_MEMORY},
      {"ends inside its eleventh row", truncated, ERR_PACKET_MISMATCH},
  };
  for (const auto& append : appends) {
    EXPECT_EQ(dataset->LoadPacket(&append.packet, false), append.expected) << append.what;
    EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), 3u) << append.what;
    EXPECT_EQ(dataset->nextRecordNumber(), 4u) << append.what;
  }
  ASSERT_EQ(dataset->LoadPacket(nullptr, true), DS_OK);
  ByteArray saved;
  ASSERT_EQ(dataset->SavePacket(&saved), DS_OK);
  EXPECT_EQ(saved[kRecordCountOffset], 3);
}

// `count` rows, then a modified version of each that leaves its blob
// unchanged, under a change log that lists the modifications newest first.
// Replaying such a log, and finding each row's earlier version, once searched
// the whole log and the whole change index for every row.
std::string ReversedLogDocument(uint32_t count) {
  std::string text =
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\"/>"
      "<FIELD attrname=\"PHOTO\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/></FIELDS><PARAMS CHANGE_LOG=\"";
  for (uint32_t row = count; row >= 1; --row) {
    text += std::to_string(count + row) + " " + std::to_string(row) + " 8 ";
  }
  text += "\"/></METADATA><ROWDATA>";
  for (uint32_t row = 1; row <= count; ++row)
    text += "<ROW RowState=\"1\" NAME=\"n" + std::to_string(row) + "\" PHOTO=\"AAEC\"/>";
  for (uint32_t row = 1; row <= count; ++row) text += "<ROW RowState=\"8\" NAME=\"m" + std::to_string(row) + "\"/>";
  return text + "</ROWDATA></DATAPACKET>";
}

TEST(HostileLoad, ALongChangeLogLoadsInLinearTime) {
  constexpr uint32_t kRows = 80000;
  const std::string text = ReversedLogDocument(kRows);
  const ByteArray packet(text.begin(), text.end());
  Ref<DSBASE> dataset = NewDataset();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(dataset->LoadPacket(&packet, true), DS_OK);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0 * kSlowdown);
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), kRows);
  // Each modified row took the blob of the version it replaced.
  for (uint32_t row : {1u, 2u, kRows / 2, kRows}) {
    EXPECT_EQ(std::memcmp(dataset->storage().Value(kRows + row, 2), dataset->storage().Value(row, 2), 4), 0) << row;
  }
}

// Merging such a log (the window does at its first change) once searched the
// rest of the log for every entry, and moved the whole log to take each out.
TEST(HostileLoad, ALongChangeLogMergesInLinearTime) {
  constexpr uint32_t kRows = 80000;
  const std::string text = ReversedLogDocument(kRows);
  const ByteArray packet(text.begin(), text.end());
  Ref<DSBASE> dataset = NewDataset();
  ASSERT_EQ(dataset->LoadPacket(&packet, true), DS_OK);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0 * kSlowdown);
  EXPECT_EQ(Property(dataset.get(), PROP_RECORD_COUNT), kRows);
  EXPECT_TRUE(dataset->changeLog()->empty());
  // The modified versions stay, with the blobs of the versions they replaced.
  ASSERT_EQ(dataset->SetProperty(PROP_PACKET_MODE, kModeXml), DS_OK);
  ByteArray saved;
  ASSERT_EQ(dataset->SavePacket(&saved), DS_OK);
  const std::string xml(saved.begin(), saved.end());
  for (uint32_t row : {1u, kRows}) {
    EXPECT_NE(xml.find("<ROW NAME=\"m" + std::to_string(row) + "\" PHOTO=\"AAEC\"/>"), std::string::npos) << row;
  }
  EXPECT_EQ(xml.find("NAME=\"n"), std::string::npos);
}

// Blank rows of one wide column: record storage up to a 64 MiB budget. Each
// growth copied the whole column while its old array still existed, so the
// load held up to 1.9 times its budget. The budget now pays for that copy:
// the peak stays within it (and the packet and a little more).
TEST(HostileLoad, PeakMemoryOfALoadStaysWithinItsBudget) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's own memory hides the load's peak";
  std::string text =
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"B\" fieldtype=\"bin.hex\" WIDTH=\"4000\"/>"
      "</FIELDS></METADATA><ROWDATA>";
  for (int row = 0; row < 40000; ++row) text += "<ROW/>";
  text += "</ROWDATA></DATAPACKET>";
  const ByteArray packet(text.begin(), text.end());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Measured alone, in a process of its own.
    struct rusage before {
    }, after{};
    ::getrusage(RUSAGE_SELF, &before);
    Ref<DSBASE> dataset = NewDataset();
    if (dataset->SetProperty(PROP_LOAD_LIMIT_MB, 64) != DS_OK) ::_exit(2);
    const DSResult rc = dataset->LoadPacket(&packet, true);
    ::getrusage(RUSAGE_SELF, &after);
    const long grownMiB = (after.ru_maxrss - before.ru_maxrss) / 1024;
    std::fprintf(stderr, "load %x, peak grew by %ld MiB\n", rc, grownMiB);
    ::_exit(rc == ERR_NO_MEMORY && grownMiB <= 64 + 8 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Documents whose load builds more than record storage: long texts (a text
// heap) under a sorted order (the sort's entries and collation keys), a
// document in KOI8-R (its decoded copy) and blobs (the blob store).
std::string LongTextsSorted() {
  std::string text =
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"T\" fieldtype=\"string\" WIDTH=\"4000\"/>"
      "</FIELDS><PARAMS DEFAULT_ORDER=\"1\"/></METADATA><ROWDATA>";
  for (int row = 0; row < 3000; ++row) text += "<ROW T=\"" + std::to_string(row) + std::string(2000, 'a') + "\"/>";
  return text + "</ROWDATA></DATAPACKET>";
}

std::string Koi8Texts() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"T\" fieldtype=\"string\" WIDTH=\"4000\"/></FIELDS></METADATA><ROWDATA>";
  for (int row = 0; row < 2000; ++row) text += "<ROW T=\"" + std::string(2000, '\xC9') + "\"/>";  // и
  return text + "</ROWDATA></DATAPACKET>";
}

std::string Blobs() {
  std::string text =
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"B\" fieldtype=\"bin.hex\" "
      "SUBTYPE=\"Binary\"/></FIELDS></METADATA><ROWDATA>";
  const std::string blob(136000, 'Q');  // 102 000 bytes in Base64
  for (int row = 0; row < 200; ++row) text += "<ROW B=\"" + blob + "\"/>";
  return text + "</ROWDATA></DATAPACKET>";
}

// Resident memory of this process in KiB, as /proc/self/status gives it
// under `key` ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
long StatusKiB(const char* key) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long value = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, key, std::strlen(key)) == 0) value = std::atol(line + std::strlen(key));
  }
  std::fclose(status);
  return value;
}

// How far the resident memory of this process rose above where it stood
// while `run` ran, in MiB. Free heap memory is given back and the
// high-water mark set back to the present first, so that what the process
// held before does not hide the rise.
template <class Run>
long PeakGrowthMiB(Run run) {
  ::malloc_trim(0);
  if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
  const long before = StatusKiB("VmRSS:");
  run();
  return (StatusKiB("VmHWM:") - before) / 1024;
}

// Each load's peak memory stays within its limit (and a little more), also
// when what it builds beside record storage is what fills it. A load that
// its limit cannot pay for is refused with the usual message, leaves the
// dataset empty, and the same packet loads under a higher limit.
TEST(HostileLoad, TextBlobsIndexesAndDecodingAreInTheBudget) {
  const struct {
    const char* what;
    std::string (*text)();
    uint32_t limitMiB;
  } cases[] = {
      {"long texts under a sorted order", LongTextsSorted, 8},
      {"a document in KOI8-R", Koi8Texts, 4},
      {"blobs", Blobs, 8},
  };
  for (const auto& c : cases) {
    const std::string text = c.text();
    const ByteArray packet(text.begin(), text.end());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Measured alone, in a process of its own.
      Ref<DSBASE> dataset = NewDataset();
      if (dataset->SetProperty(PROP_LOAD_LIMIT_MB, c.limitMiB) != DS_OK) ::_exit(2);
      DSResult rc = DS_OK;
      const long grownMiB = PeakGrowthMiB([&] { rc = dataset->LoadPacket(&packet, true); });
      std::fprintf(stderr, "%s: load %x, peak grew by %ld MiB\n", c.what, rc, grownMiB);
      if (!kSanitized && grownMiB > long{c.limitMiB} + 8) ::_exit(3);
      if (rc != DS_OK) {
        char message[kErrorTextSize] = {};
        if (rc != ERR_NO_MEMORY || dataset->GetErrorText(rc, message) != DS_OK) ::_exit(4);
        if (std::strcmp(message, "Insufficient memory for this operation.") != 0) ::_exit(5);
        if (dataset->state() != STATE_EMPTY) ::_exit(6);
        if (dataset->SetProperty(PROP_LOAD_LIMIT_MB, 1024) != DS_OK) ::_exit(2);
        if (dataset->LoadPacket(&packet, true) != DS_OK) ::_exit(7);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
  }
}

}  // namespace
}  // namespace ds
