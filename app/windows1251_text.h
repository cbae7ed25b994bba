// Text as the data file holds it: 8-bit Windows-1251. The window works in
// Unicode; these turn its text into the bytes the engine stores and back,
// and find the characters that the code page has no byte for.
#pragma once

#include <QString>

#include <optional>
#include <string>

namespace zorkan {

// The Unicode text of Windows-1251 bytes.
QString FromWindows1251(const char* bytes, size_t length);
QString FromWindows1251(const std::string& bytes);

// The first character of `text` that Windows-1251 cannot hold (a whole
// surrogate pair counts as one character), or nothing when every character
// has a byte. A NUL cannot be stored either: it would end the string.
std::optional<QString> FirstUnstorableCharacter(const QString& text);

// The Windows-1251 bytes of `text`.
// REQUIRES: FirstUnstorableCharacter(text) is empty.
std::string ToWindows1251(const QString& text);

}  // namespace zorkan
