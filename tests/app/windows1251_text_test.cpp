// Windows-1251 text of the data file against Unicode text of the window.
#include <gtest/gtest.h>

#include "windows1251_text.h"

namespace zorkan {
namespace {

TEST(Windows1251Text, EveryByteButNulRoundTrips) {
  for (int byte = 1; byte <= 0xFF; ++byte) {
    const std::string bytes(1, static_cast<char>(byte));
    const QString text = FromWindows1251(bytes);
    EXPECT_FALSE(FirstUnstorableCharacter(text).has_value()) << byte;
    EXPECT_EQ(ToWindows1251(text), bytes) << byte;
  }
}

TEST(Windows1251Text, FindsTheFirstCharacterWithoutAByte) {
  struct Case {
    QString text;
    QString found;  // empty: every character has a byte
  } cases[] = {
      {QStringLiteral("Привет, мир! Ёё №€"), ""},    {QStringLiteral("ab李c😀"), QStringLiteral("李")},
      {QStringLiteral("x😀李"), QStringLiteral("😀")}, {QStringLiteral("Straße"), QStringLiteral("ß")},
      {QString("a") + QChar(0), QString(QChar(0))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstUnstorableCharacter(c.text).value_or(QString()), c.found) << c.text.toStdString();
  }
}

}  // namespace
}  // namespace zorkan
