// Any bytes as a text typed into the search box (the first byte picks name
// or phone), looked for in a small book through the index and by the rules
// alone: the index's candidates hold every entry the rules find, those it
// is sure of are found, and the answer from an entry's search forms is the
// rules' answer. And as the next letter typed after the text without its
// last byte, whose rows' names were read ahead: the rows it keeps of those
// are the ones the rules find; and every text it narrows (SearchNarrows)
// finds what it finds. A name text of several words, one that names
// written in Latin letters hold, and digits in name mode (found in phones
// too) are among what it types.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/locale_services.h"
#include "search/next_letters.h"
#include "search/search_corpus.h"
#include "search/search_index.h"

namespace {

using zorkan::SearchField;

// Names and phones in Windows-1251: ё, ь and ъ, Latin names, a soft hyphen
// the collation skips, №, blanks, two-letter words, and phones written as
// numbers in several ways and not.
struct Book {
  Book() {
    const std::pair<const char*, const char*> entries[] = {
        {"\xC8\xE2\xE0\xED\xEE\xE2 \xCF\xB8\xF2\xF0", "+7 (916) 123-45-67"},  // Иванов Пётр
        {"\xA8\xEB\xEA\xE8\xED\xE0", "8 916 765 43 21"},                      // Ёлкина
        {"\xC8\xE3\xEE\xF0\xFC \xC2\xE0\xF1\xE8\xEB\xFC\xE5\xE2", "103"},     // Игорь Васильев
        {"\xCF\xEE\xE4\xFA\xFF\xF7\xE5\xE2", "+7 495 000-00-00"},             // Подъячев
        {"\xD9\xF3\xEA\xE8\xED \xD6\xEE\xE9", "8 (401) 222-33-44"},           // Щукин Цой
        {"\xCB\xE8 \xDE\xED", "42"},                                          // Ли Юн
        {"\xD1\xE8\xE4\xEE\xAD\xF0\xEE\xE2", "\xE4\xEE\xE1. 916"},            // Сидо­ров, доб. 916
        {"John Smith", ""},
        {"Ivanova Anna", "+1 212 555 0100"},
        {"\xB9 5 \xEE\xF2\xE4\xE5\xEB", "79161234567"},                       // № 5 отдел
        {"\xDF\xEA\xEE\xE2\xEB\xE5\xE2\xE0 \xDE\xEB\xE8\xFF", "9161112233"},  // Яковлева Юлия
        {"\xC5\xE2\xE3\xE5\xED\xE8\xE9", "+7 916 000 00 00 x"},               // Евгений
        {"Tsoi Viktor", "8 (812) 555-01-00"},
        {"Alexey Mihailov-Tzoy", "916 12"},
        {"Yulia \xC4\xE0\xF0\xFC\xFF 916", "+7 495 123 45 67"},  // Yulia Дарья 916
    };
    uint32_t record = 0;
    for (const auto& [name, phone] : entries) {
      values[++record] = {name, phone};
      corpus.Hold(record);
    }
    index.Build(corpus);
  }

  std::map<uint32_t, std::pair<std::string, std::string>> values;
  zorkan::SearchCorpus corpus{ds::kDefaultLcid, [this](uint32_t record, SearchField field) -> std::string_view {
                                const auto& [name, phone] = values.at(record);
                                return field == SearchField::Name ? name : phone;
                              }};
  zorkan::SearchIndex index;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Book book;
  if (size < 1) return 0;
  const SearchField field = (data[0] & 1) != 0 ? SearchField::Phone : SearchField::Name;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  zorkan::SearchQuery query(field, text, ds::kDefaultLcid);
  zorkan::SearchQuery plain(field, text, ds::kDefaultLcid);
  std::vector<uint32_t> candidates;
  std::vector<uint32_t> unsure;
  const bool indexed = book.index.Candidates(query, field, book.corpus, SIZE_MAX, &candidates, &unsure);
  if (!indexed && !candidates.empty()) std::abort();
  for (const auto& [record, entry] : book.values) {
    const bool found = plain.MatchesEntry(entry.first, entry.second);
    if (book.corpus.Matches(query, field, record) != found) std::abort();
    if (!indexed) continue;
    const bool candidate = std::binary_search(candidates.begin(), candidates.end(), record);
    const bool sure = candidate && !std::binary_search(unsure.begin(), unsure.end(), record);
    if ((found && !candidate) || (sure && !found)) std::abort();
  }

  if (text.empty()) return 0;
  const std::string shorterText = text.substr(0, text.size() - 1);
  zorkan::SearchQuery shorter(field, shorterText, ds::kDefaultLcid);
  std::vector<uint32_t> rows;
  std::vector<uint32_t> expected;
  for (const auto& [record, entry] : book.values) {
    if (shorter.MatchesEntry(entry.first, entry.second)) rows.push_back(record);
    if (plain.MatchesEntry(entry.first, entry.second)) expected.push_back(record);
  }
  if (zorkan::SearchNarrows(field, shorterText, text) &&
      !std::includes(rows.begin(), rows.end(), expected.begin(), expected.end())) {
    std::abort();
  }
  zorkan::NextLetters ahead;
  ahead.Start(field, shorterText, ds::kDefaultLcid, rows.size());
  while (!ahead.done()) ahead.Read(book.corpus, rows, 3);
  std::vector<uint32_t> narrowed;
  if (ahead.Narrow(query, book.corpus, rows, &narrowed) && narrowed != expected) std::abort();
  return 0;
}
