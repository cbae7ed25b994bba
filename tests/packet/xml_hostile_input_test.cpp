// XML packets built to hurt the reader: huge tags, odd encodings, and values
// that must come back from an XML save exactly as they went in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cursor/class_factory.h"
#include "dataset/ids_base.h"
#include "packet/packet_reader.h"
#include "xml_test_support.h"

namespace ds::testing {
namespace {

// Loads `packet` into a new dataset; with `mode` set, saves it in that mode.
DSResult LoadAndSave(const ByteArray& packet, uint32_t mode, ByteArray* out) {
  void* object = nullptr;
  DSResult rc = CreateEngineObject(CLSID_Dataset, IID_IDSBase, &object);
  if (rc != DS_OK) return rc;
  IDSBase* dataset = static_cast<IDSBase*>(object);
  ByteArray copy = packet;
  rc = dataset->LoadPacket(&copy, true);
  if (rc == DS_OK && out != nullptr) rc = dataset->SetProperty(PROP_PACKET_MODE, mode);
  if (rc == DS_OK && out != nullptr) rc = dataset->SavePacket(out);
  dataset->Release();
  return rc;
}

double SecondsToLoad(const std::string& text, DSResult* rc) {
  const auto start = std::chrono::steady_clock::now();
  *rc = LoadAndSave(AsBytes(text), kModeBinary, nullptr);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char kOneStringField[] =
    "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "</FIELDS></METADATA><ROWDATA>";

TEST(XmlHostileInput, ManyAttributesOfOneRowTakeLinearTime) {
  // 160 000 distinct attributes in one row (1.6 MB) once took 19 s: every
  // pair was compared. A duplicate among many is still found.
  std::string row = "<ROW A=\"x\"";
  for (int i = 0; i < 160000; ++i) row += " b" + std::to_string(i) + "=\"\"";
  const std::string distinct = kOneStringField + row + "/></ROWDATA></DATAPACKET>";
  DSResult rc = DS_OK;
  EXPECT_LT(SecondsToLoad(distinct, &rc), 2.0);
  EXPECT_EQ(rc, DS_OK);
  const std::string twice = kOneStringField + row + " b77777=\"\"/></ROWDATA></DATAPACKET>";
  EXPECT_LT(SecondsToLoad(twice, &rc), 2.0);
  EXPECT_EQ(rc, ERR_PACKET_MISMATCH);
}

}  // namespace
}  // namespace ds::testing
