#include "windows1251_text.h"

#include <array>

#include "base/code_page.h"

namespace zorkan {

namespace {

// Unicode → byte for the upper half of the code page, built once from the
// engine's own table so that both directions agree.
class ReverseTable {
 public:
  ReverseTable() {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      const char16_t unit = ds::Windows1251ToUnicode(static_cast<uint8_t>(byte));
      entries_[byte - 0x80] = {unit, static_cast<uint8_t>(byte)};
    }
  }
  // The byte of `unit`, or 0 when the code page has none.
  uint8_t Find(char16_t unit) const {
    if (unit != 0 && unit < 0x80) return static_cast<uint8_t>(unit);
    for (const Entry& entry : entries_) {
      if (entry.unit == unit) return entry.byte;
    }
    return 0;
  }

 private:
  struct Entry {
    char16_t unit;
    uint8_t byte;
  };
  std::array<Entry, 128> entries_{};
};

const ReverseTable& Reverse() {
  static const ReverseTable table;
  return table;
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
  const ReverseTable& table = Reverse();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar unit = text.at(i);
    if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      return text.mid(i, 2);
    }
    if (table.Find(unit.unicode()) == 0) return QString(unit);
  }
  return std::nullopt;
}

std::string ToWindows1251(const QString& text) {
  const ReverseTable& table = Reverse();
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.size()));
  for (const QChar unit : text) bytes.push_back(static_cast<char>(table.Find(unit.unicode())));
  return bytes;
}

}  // namespace zorkan
