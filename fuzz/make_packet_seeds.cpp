// Writes the seed corpus of the fuzz targets: small packets made by
// PacketWriter, and packets saved by datasets.
//
//   make_packet_seeds DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/dataset_seeds.h"
#include "tests/packet/sample_packets.h"

namespace {

bool Save(const std::string& path, const ds::ByteArray& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

// The rows of the phone book again, as a rows-only packet.
ds::ByteArray RowsOnlyPhoneBook() {
  using namespace ds::testing;
  ds::PacketWriter writer;
  const ds::PacketFieldDesc descs[] = {Desc("NAME", kStringType), Desc("PHONE", kStringType)};
  writer.BeginPacketWithFields(3, 2, descs);
  const uint8_t status = 4;
  writer.PutValue(ds::VS_VALUE, 1, &status);
  PutString(writer, std::string("Bob"));
  PutString(writer, std::nullopt);
  ds::ByteArray packet;
  writer.GetPacket(&packet);
  return packet;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_packet_seeds DIR\n", stderr);
    return 2;
  }
  using namespace ds::testing;
  const std::string dir = argv[1];
  ds::ByteArray old = WritePhoneBook({{"Ann", "555"}});
  old[0] = 0xCD, old[1] = 0xAB, old[2] = 0, old[3] = 0;  // the older magic
  bool ok = Save(dir + "/empty_phone_book.cds", WritePhoneBook({})) &&
            Save(dir + "/phone_book.cds", WritePhoneBook({{"Ann", "555"}, {"Boris", std::nullopt}, {"", "1"}})) &&
            Save(dir + "/old_magic.cds", old) && Save(dir + "/rows_only.cds", RowsOnlyPhoneBook()) &&
            Save(dir + "/rich.cds", WriteRichPacket());
  for (const auto& [name, bytes] : ds::DatasetSeeds()) {
    if (bytes.empty()) std::fprintf(stderr, "make_packet_seeds: the dataset could not make %s\n", name.c_str());
    ok = !bytes.empty() && Save(dir + "/" + name, bytes) && ok;
  }
  return ok ? 0 : 1;
}
