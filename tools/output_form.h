// Which form cdstool convert writes: XML when the output file's name ends in
// ".xml" (in any case), in UTF-8 when asked; else the binary packet.
#pragma once

#include <cstdint>
#include <string_view>

namespace ds {

// The dataset's packet mode (kModeBinary, kModeXml or kModeXmlUtf8) for
// writing `path`; false when UTF-8 is asked for a file that is not XML.
bool PacketModeForOutput(std::string_view path, bool utf8, uint32_t* mode);

}  // namespace ds
