// Folding for search: names are compared in lower case with ё written as е,
// and a text typed in the other keyboard layout is switched key for key.
// Both are byte tables over Windows-1251, made once from ICU's case mapping
// and the key rows of a PC keyboard, so that a value is folded with one
// look-up per byte.
#include <unicode/uchar.h>

#include <string_view>

#include "base/code_page.h"
#include "base/collation.h"
#include "search/search_rules.h"
#include "search/search_rules_internal.h"

namespace zorkan {
namespace {

// The Windows-1251 byte of a Unicode character, or 0 when it has none.
uint8_t ByteOf(char16_t character) {
  uint8_t byte = 0;
  return ds::UnicodeToWindows1251(character, &byte) ? byte : 0;
}

// Keys of a PC keyboard: what each gives in the English and in the Russian
// layout, unshifted and shifted.
constexpr std::u16string_view kEnglishKeys = u"qwertyuiop[]asdfghjkl;'zxcvbnm,.`QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>~";
constexpr std::u16string_view kRussianKeys = u"йцукенгшщзхъфывапролджэячсмитьбюёЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁ";
static_assert(kEnglishKeys.size() == kRussianKeys.size());

const ByteTable& LayoutTable() {
  static const ByteTable table = [] {
    ByteTable t{};
    for (int byte = 0; byte < 256; ++byte) t[byte] = static_cast<uint8_t>(byte);
    for (size_t i = 0; i < kEnglishKeys.size(); ++i) {
      const uint8_t english = static_cast<uint8_t>(kEnglishKeys[i]);
      const uint8_t russian = ByteOf(kRussianKeys[i]);
      t[english] = russian;
      t[russian] = english;
    }
    return t;
  }();
  return table;
}

}  // namespace

const ByteTable& FoldTable() {
  static const ByteTable table = [] {
    ByteTable t{};
    for (int byte = 0; byte < 256; ++byte) {
      const char16_t lower = static_cast<char16_t>(u_tolower(ds::Windows1251ToUnicode(static_cast<uint8_t>(byte))));
      const uint8_t folded = ByteOf(lower);
      t[byte] = folded != 0 ? folded : static_cast<uint8_t>(byte);
    }
    t[ByteOf(u'ё')] = kSmallIe;
    t[ByteOf(u'Ё')] = kSmallIe;
    return t;
  }();
  return table;
}

std::string FoldForSearch(std::string_view text) {
  const ByteTable& fold = FoldTable();
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(fold[static_cast<uint8_t>(c)]);
  return folded;
}

// Ё and ё are е with a diaeresis to the collation, two elements; but no
// Windows-1251 text holds the diaeresis alone, so the plain rule finds ё
// only where the text has a letter equal to it, ё or (ignoring accents) е,
// and the folded name, where ё is е, shows the same place.
bool FoldedFormShows(const ds::Collation& collation, uint8_t byte) {
  return collation.IsSingleElement(byte) || byte == ByteOf(u'Ё') || byte == ByteOf(u'ё');
}

std::string SwitchKeyboardLayout(std::string_view text) {
  const ByteTable& layout = LayoutTable();
  std::string switched(text);
  for (char& c : switched) c = static_cast<char>(layout[static_cast<uint8_t>(c)]);
  return switched;
}

}  // namespace zorkan
