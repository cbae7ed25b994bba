/*
 * Picks the packet mode by file name, setting *mode even when the answer is false.
 */
#include "tools/output_form.h"

#include "contacts/book_schema.h"
#include "packet/packet_interfaces.h"

namespace ds {

bool PacketModeForOutput(std::string_view path, bool utf8, uint32_t* mode) {
  if (!zorkan::NamesXmlFile(path)) {
    *mode = kModeBinary;
    return !utf8;
  }
  *mode = utf8 ? kModeXmlUtf8 : kModeXml;
  return true;
}

}  // namespace ds
