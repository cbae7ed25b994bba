#include "windows1251_text.h"

#include "base/code_page.h"

namespace zorkan {

namespace {

// The byte of one UTF-16 unit of the window's text, or 0 when the code page
// has none. A NUL has none either: it would end the string.
uint8_t ByteOf(QChar unit) {
  uint8_t byte = 0;
  return ds::UnicodeToWindows1251(unit.unicode(), &byte) ? byte : 0;
}

}  // namespace

QString FromWindows1251(const char* bytes, size_t length) {
  QString text;
  text.reserve(static_cast<qsizetype>(length));
  for (size_t i = 0; i < length; ++i) {
    text.append(QChar(ds::Windows1251ToUnicode(static_cast<uint8_t>(bytes[i]))));
  }
  return text;
}

QString FromWindows1251(const std::string& bytes) { return FromWindows1251(bytes.data(), bytes.size()); }

std::optional<QString> FirstUnstorableCharacter(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar unit = text.at(i);
    if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      return text.mid(i, 2);
    }
    if (ByteOf(unit) == 0) return QString(unit);
  }
  return std::nullopt;
}

std::string ToWindows1251(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.size()));
  for (const QChar unit : text) bytes.push_back(static_cast<char>(ByteOf(unit)));
  return bytes;
}

}  // namespace zorkan
