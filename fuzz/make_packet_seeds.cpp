// Writes the seed corpus of the fuzz targets: small packets made by
// the packet writer, and packets saved by datasets. With XMLDIR, each of them
// that a dataset loads is also written there as XML, in the code page and
// in UTF-8, for the XML target.
//
//   make_packet_seeds DIR [XMLDIR]
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cursor/class_factory.h"
#include "dataset/ids_base.h"
#include "fuzz/dataset_seeds.h"
#include "packet/packet_interfaces.h"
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
  const ds::Ref<ds::IPacketWriter> writer = NewPacketWriter();
  const ds::PacketFieldDesc descs[] = {Desc("NAME", ds::kStringTypeWord), Desc("PHONE", ds::kStringTypeWord)};
  MustSucceed(writer->BeginPacketWithFields(3, 2, descs));
  const uint8_t status = 4;
  MustSucceed(writer->PutValue(ds::VS_VALUE, 1, &status));
  PutString(writer, std::string("Bob"));
  PutString(writer, std::nullopt);
  ds::ByteArray packet;
  MustSucceed(writer->GetPacket(&packet));
  return packet;
}

// `packet` loaded into a dataset and saved in XML `mode`; empty when the
// dataset cannot take it or XML cannot hold it.
ds::ByteArray AsXml(const ds::ByteArray& packet, uint32_t mode) {
  ds::Ref<ds::IDSBase> dataset;
  if (ds::CreateEngineObject(ds::CLSID_Dataset, ds::IID_IDSBase, &dataset) != ds::DS_OK) return {};
  ds::ByteArray xml;
  if (dataset->LoadPacket(&packet, true) != ds::DS_OK ||
      dataset->SetProperty(ds::PROP_PACKET_MODE, mode) != ds::DS_OK || dataset->SavePacket(&xml) != ds::DS_OK) {
    xml.clear();
  }
  return xml;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: make_packet_seeds DIR [XMLDIR]\n", stderr);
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
  if (argc == 3) {
    std::vector<std::pair<std::string, ds::ByteArray>> all = ds::DatasetSeeds();
    all.emplace_back("empty_phone_book.cds", WritePhoneBook({}));
    all.emplace_back("phone_book.cds", WritePhoneBook({{"Ann", "555"}, {"\xC8\xEC\xFF <&>", std::nullopt}, {"", "1"}}));
    all.emplace_back("rich.cds", WriteRichPacket());
    const std::string xmlDir = argv[2];
    for (const auto& [name, bytes] : all) {
      const std::string stem = name.substr(0, name.rfind('.'));
      for (uint32_t mode : {ds::kModeXml, ds::kModeXmlUtf8}) {
        const ds::ByteArray xml = AsXml(bytes, mode);
        if (!xml.empty())
          ok = Save(xmlDir + "/" + stem + (mode == ds::kModeXmlUtf8 ? "_utf8" : "") + ".xml", xml) && ok;
      }
    }
  }
  return ok ? 0 : 1;
}
