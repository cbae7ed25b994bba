#include "tools/output_form.h"

#include "packet/packet_interfaces.h"

namespace ds {

bool NamesXmlFile(std::string_view path) {
  constexpr std::string_view kSuffix = ".xml";
  if (path.size() < kSuffix.size()) return false;
  const std::string_view tail = path.substr(path.size() - kSuffix.size());
  for (size_t i = 0; i < kSuffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

bool PacketModeForOutput(std::string_view path, bool utf8, uint32_t* mode) {
  if (!NamesXmlFile(path)) {
    *mode = kModeBinary;
    return !utf8;
  }
  *mode = utf8 ? kModeXmlUtf8 : kModeXml;
  return true;
}

}  // namespace ds
