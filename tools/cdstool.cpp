// cdstool: the command-line tool for data packets.
//
//   cdstool dump FILE          a readable listing of the packet
//   cdstool dump --json FILE   the same as one JSON object
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/result_codes.h"
#include "packet/packet_reader.h"
#include "tools/listing_output.h"
#include "tools/packet_listing.h"

namespace {

int Usage() {
  std::fputs("usage: cdstool dump [--json] FILE\n", stderr);
  return 2;
}

bool ReadFile(const char* path, ds::ByteArray* bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

int Dump(const char* path, bool json) {
  ds::ByteArray packet;
  if (!ReadFile(path, &packet)) {
    std::fprintf(stderr, "cdstool: cannot read %s\n", path);
    return 1;
  }
  ds::PacketReader reader;
  ds::PacketListing listing;
  const ds::DSResult rc = ds::ReadPacketListing(reader, packet, &listing);
  if (rc != ds::DS_OK) {
    char text[ds::kErrorTextSize];
    if (ds::CopyErrorText(rc, text) != ds::DS_OK) std::snprintf(text, sizeof text, "error 0x%04X", rc & 0xFFFF);
    std::fprintf(stderr, "cdstool: %s: %s\n", path, text);
    return 1;
  }
  const std::string out = json ? ds::ListingJson(listing) : ds::ListingText(listing);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "dump") != 0) return Usage();
  if (argc == 3) return Dump(argv[2], false);
  if (argc == 4 && std::strcmp(argv[2], "--json") == 0) return Dump(argv[3], true);
  return Usage();
}
