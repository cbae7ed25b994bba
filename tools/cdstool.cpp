// cdstool: the command-line tool for data packets.
//
//   cdstool dump FILE          a readable listing of the packet
//   cdstool dump --json FILE   the same as one JSON object
//   cdstool convert [--utf8] IN OUT
//                              loads IN (binary or XML) into a dataset and
//                              saves it to OUT: as XML when OUT ends in
//                              ".xml" (in UTF-8 with --utf8), else binary
//   cdstool select [--ignore-case] [--no-partial] [--order FIELD] FILE FILTER
//                              the rows of FILE that pass the filter text,
//                              one JSON array of values per line, ordered
//                              by FIELD when given
//   cdstool aggregate FILE EXPRESSION [--group FIELD]
//                              the value of an aggregate expression such as
//                              max(PHONE) over the rows of FILE, or one JSON
//                              array of the group's FIELD value and the
//                              aggregate's value per group of equal FIELD
//   cdstool import BOOK IN     adds the contacts of a vCard or CSV file to
//                              a phone book, skipping those it holds
//   cdstool export BOOK OUT    writes a phone book as vCard or CSV
//   cdstool --help             this usage, on standard output
#include <cstdio>
#include <cstring>
#include <string>

#include "base/result_codes.h"
#include "cursor/class_factory.h"
#include "dataset/ids_base.h"
#include "expr/filter_text.h"
#include "packet/packet_interfaces.h"
#include "tools/contacts_command.h"
#include "tools/listing_output.h"
#include "tools/output_form.h"
#include "tools/packet_listing.h"
#include "tools/select_command.h"
#include "tools/tool_support.h"

namespace {

using ds::Fail;
using ds::MessageFor;

constexpr char kUsage[] =
    "usage: cdstool dump [--json] FILE\n"
    "       cdstool convert [--utf8] IN OUT\n"
    "       cdstool select [--ignore-case] [--no-partial] [--order FIELD] FILE FILTER\n"
    "       cdstool aggregate FILE EXPRESSION [--group FIELD]\n"
    "       cdstool import BOOK IN\n"
    "       cdstool export BOOK OUT\n"
    "       cdstool --help\n";

// A wrong command line: the usage on standard error, status 2.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Asked for: the usage on standard output, status 0.
int Help() {
  std::fputs(kUsage, stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Dump(const char* path, bool json) {
  ds::ByteArray packet;
  std::string error;
  if (!ds::ReadWholeFile(path, &packet, &error)) return Fail(error);
  ds::Ref<ds::IPacketReader> reader;
  ds::DSResult rc = ds::CreatePacketReader(&reader);
  if (rc != ds::DS_OK) return Fail(std::string(path) + ": " + MessageFor(rc, nullptr));
  ds::PacketListing listing;
  rc = ds::ReadPacketListing(*reader.get(), packet, &listing);
  if (rc != ds::DS_OK) return Fail(std::string(path) + ": " + MessageFor(rc, nullptr));
  const std::string out = json ? ds::ListingJson(listing) : ds::ListingText(listing);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The packet in `in` goes through a dataset as one final packet, so that OUT
// holds what the dataset itself writes, in the form `mode` names.
int Convert(const std::string& in, const std::string& out, uint32_t mode) {
  ds::ByteArray packet;
  std::string error;
  if (!ds::ReadWholeFile(in, &packet, &error)) return Fail(error);
  ds::Ref<ds::IDSBase> dataset;
  ds::DSResult rc = ds::CreateEngineObject(ds::CLSID_Dataset, ds::IID_IDSBase, &dataset);
  if (rc != ds::DS_OK) return Fail(MessageFor(rc, nullptr));
  rc = dataset->LoadPacket(&packet, true);
  if (rc != ds::DS_OK) return Fail(in + ": " + MessageFor(rc, dataset.get()));
  ds::ByteArray saved;
  rc = dataset->SetProperty(ds::PROP_PACKET_MODE, mode);
  if (rc == ds::DS_OK) rc = dataset->SavePacket(&saved);
  if (rc != ds::DS_OK) return Fail("cannot save " + in + ": " + MessageFor(rc, dataset.get()));
  ds::WriteLock lock;
  if (!ds::LockForWriting(out, &lock, &error) || !ds::ReplaceFile(out, saved, &error)) return Fail(error);
  return 0;
}

// select [--ignore-case] [--no-partial] [--order FIELD] FILE FILTER
int Select(int argc, char** argv) {
  unsigned options = 0;
  std::string orderField;
  int at = 0;
  for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
    if (std::strcmp(argv[at], "--ignore-case") == 0) {
      options |= ds::foCaseInsensitive;
    } else if (std::strcmp(argv[at], "--no-partial") == 0) {
      options |= ds::foNoPartialCompare;
    } else if (std::strcmp(argv[at], "--order") == 0 && at + 1 < argc && argv[at + 1][0] != '\0') {
      orderField = argv[++at];
    } else {
      return Usage();
    }
  }
  if (argc - at != 2) return Usage();
  return ds::SelectRows(argv[at], argv[at + 1], options, orderField);
}

// aggregate FILE EXPRESSION [--group FIELD]
int Aggregate(int argc, char** argv) {
  std::string groupField;
  const char* positional[2] = {};
  int count = 0;
  for (int at = 0; at < argc; ++at) {
    if (std::strcmp(argv[at], "--group") == 0) {
      if (at + 1 >= argc || argv[at + 1][0] == '\0' || !groupField.empty()) return Usage();
      groupField = argv[++at];
    } else if (std::strncmp(argv[at], "--", 2) == 0 || count == 2) {
      return Usage();
    } else {
      positional[count++] = argv[at];
    }
  }
  if (count != 2) return Usage();
  return ds::AggregateRows(positional[0], positional[1], groupField);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Help();
  if (std::strcmp(argv[1], "dump") == 0) {
    if (argc == 3) return Dump(argv[2], false);
    if (argc == 4 && std::strcmp(argv[2], "--json") == 0) return Dump(argv[3], true);
  }
  if (std::strcmp(argv[1], "convert") == 0 && (argc == 4 || argc == 5)) {
    const bool utf8 = argc == 5;
    if (utf8 && std::strcmp(argv[2], "--utf8") != 0) return Usage();
    uint32_t mode = 0;
    if (!ds::PacketModeForOutput(argv[argc - 1], utf8, &mode))
      return Fail("--utf8 is for an output file ending in .xml");
    return Convert(argv[argc - 2], argv[argc - 1], mode);
  }
  if (std::strcmp(argv[1], "select") == 0) return Select(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "aggregate") == 0) return Aggregate(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "import") == 0 && argc == 4) return ds::ImportContacts(argv[2], argv[3]);
  if (std::strcmp(argv[1], "export") == 0 && argc == 4) return ds::ExportContacts(argv[2], argv[3]);
  return Usage();
}
