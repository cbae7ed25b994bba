// The CSV reader (RFC 4180: fields in double quotes may hold separators,
// line breaks and doubled quotes). The first record is the header; it names
// the columns the entries come from.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_page.h"
#include "contacts/contact_files.h"
#include "contacts/contact_text.h"

namespace zorkan {

namespace {

// One record as the parser leaves it: quotes are undone, but blanks around the text are kept, so
// readers pass cells through EntryValue.
struct Record {
  std::vector<std::string> cells;
  size_t line = 0;  // the line it begins on
};

// Works through the text one record per Next call. Position and line number carry over between
// calls, so the header is simply the first record read and the entries follow. It holds only a
// view: the text must outlive the parser.
class CsvParser {
 public:
  CsvParser(std::string_view text, char separator) : text_(text), separator_(separator) {}

  // A line break at the very end is consumed with its record, so it does not produce an extra
  // empty record.
  bool AtEnd() const { return pos_ >= text_.size(); }

  // Reads the next record; false (with *openLine) for a quote never closed.
  bool Next(Record* record, size_t* openLine) {
    // Cleared here so that callers can reuse one Record; after a false return it holds just the
    // cells finished before the open quote.
    record->cells.clear();
    record->line = line_;
    std::string cell;
    while (true) {
      cell.clear();
      if (pos_ < text_.size() && text_[pos_] == '"') {
        // Remembered because line_ moves on with each line break inside the quotes, while the
        // error must name the line of the opening quote.
        const size_t quoteLine = line_;
        ++pos_;
        while (true) {
          if (pos_ >= text_.size()) {
            *openLine = quoteLine;
            return false;
          }
          const char c = text_[pos_++];
          if (c == '"') {
            // A doubled quote stands for one quote and keeps the field open: "a""b" in quotes
            // gives a"b. A single one ends the quoted part.
            if (pos_ < text_.size() && text_[pos_] == '"') {
              cell.push_back('"');
              ++pos_;
              continue;
            }
            break;
          }
          // Breaks inside quotes count too, so that later records still report their physical
          // line.
          if (c == '\n') ++line_;
          cell.push_back(c);
        }
      }
      // Unquoted text, or what follows a closing quote, up to the separator
      // or the end of the line, taken as it stands.
      while (pos_ < text_.size() && text_[pos_] != separator_ && text_[pos_] != '\n') {
        // A carriage return is dropped only before a line feed or at the end of the text;
        // elsewhere it belongs to the cell.
        if (!(text_[pos_] == '\r' && (pos_ + 1 == text_.size() || text_[pos_ + 1] == '\n')))
          cell.push_back(text_[pos_]);
        ++pos_;
      }
      record->cells.push_back(cell);
      // Tested after the cell is stored, so a text ending in a separator, such as "a,", still
      // gives two cells, the second empty.
      if (pos_ >= text_.size()) return true;
      // The loop above stopped at a separator or a line feed. Either is consumed here, but only
      // the line feed ends the record.
      if (text_[pos_++] == '\n') {
        ++line_;
        return true;
      }
    }
  }

 private:
  std::string_view text_;
  char separator_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

// The separator of the header line: the most frequent of , ; and tab outside
// quotes (a comma on a tie or when there is none).
char FindSeparator(std::string_view text) {
  size_t counts[3] = {};
  const char separators[3] = {',', ';', '\t'};
  bool quoted = false;
  for (const char c : text) {
    // A doubled quote flips the state twice and so changes nothing. A line break inside quotes
    // does not end the header.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n') break;
    for (int s = 0; s < 3; ++s) counts[s] += c == separators[s];
  }
  int best = 0;
  for (int s = 1; s < 3; ++s) {
    // Strictly greater, so the earlier candidate wins a tie: counts of 0, 2 and 2 choose the
    // semicolon over the tab.
    if (counts[s] > counts[best]) best = s;
  }
  return separators[best];
}

// What a column supplies. GivenOrWhole cannot be settled from its own header; ReadCsv decides it
// once all columns are known.
enum class Role { None, Whole, Family, Given, Additional, GivenOrWhole, Phone };

bool OneOf(std::string_view header, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), header) != names.end();
}

// Whether a header names a phone column: Телефон, Phone, Мобильный, and
// "… Phone" or "… Phone 2" (Mobile, Home, Business, Other), and Google's
// "Phone 1 - Value".
bool IsPhoneHeader(std::string_view h) {
  // The header must already be case-folded, since the literals are lower-case.
  if (h.starts_with("телефон") || h.starts_with("мобильный")) return true;
  while (!h.empty() && h.back() >= '0' && h.back() <= '9') h.remove_suffix(1);
  if (h.ends_with(" - value") && h.starts_with("phone ")) return true;
  while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
  // With digits and then blanks stripped, "home phone 2" has become "home phone", and "phone 2"
  // plain "phone", which has no leading blank and needs its own test.
  return h == "phone" || h.ends_with(" phone");
}

// Name headers must match in full; only phone headers are matched by pattern, after the names have
// been ruled out.
Role RoleOf(const std::string& folded) {
  if (OneOf(folded, {"фио", "name", "full name", "display name"})) return Role::Whole;
  if (folded == "имя") return Role::GivenOrWhole;
  if (OneOf(folded, {"фамилия", "last name", "family name"})) return Role::Family;
  if (OneOf(folded, {"first name", "given name"})) return Role::Given;
  if (OneOf(folded, {"отчество", "middle name", "additional name"})) return Role::Additional;
  if (IsPhoneHeader(folded)) return Role::Phone;
  return Role::None;
}

// Builds the quoted column list for the refusal message, bounded to 20 columns so that a wide
// header stays readable.
std::string ColumnList(const std::vector<std::string>& header) {
  std::string list;
  size_t shown = 0;
  for (const std::string& cell : header) {
    if (shown == 20) {
      list += ", …";
      break;
    }
    if (shown++ > 0) list += ", ";
    std::string value = contact_text::EntryValue(cell);
    // The limit is in bytes: 60 of them hold 30 Cyrillic letters in UTF-8.
    if (value.size() > 60) value = contact_text::EntryValue(value.substr(0, 60)) + "…";
    list.push_back('"');
    list.append(contact_text::AsUtf8(value)).push_back('"');
  }
  return list.empty() ? "none" : list;
}

// A column of -1 (not in the header) and a row shorter than the header both give the empty string.
// It is static because a reference to it is returned.
const std::string& Cell(const Record& record, int column) {
  static const std::string kEmpty;
  return column >= 0 && static_cast<size_t>(column) < record.cells.size() ? record.cells[column] : kEmpty;
}

}  // namespace

ContactReadResult ReadCsv(std::string_view bytes) {
  bool bom = false;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    // The mark is removed so that it does not stick to the first column's name, and it settles the
    // encoding without the check below.
    bom = true;
  }
  std::string text;
  if (bom || ds::IsUtf8(bytes)) {
    text = contact_text::AsUtf8(bytes);
  } else {
    ds::AppendWindows1251AsUtf8(bytes, &text);
  }
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) {
    return RefusedRead(ReadProblem::NotText, "not a text file: a zero byte",
                       1 + std::count(text.begin(), text.begin() + zero, '\n'));
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return RefusedRead(ReadProblem::Empty, "the file is empty", 1);

  // The parser views `text`, which must stay unchanged until the last record is read. The
  // separator found in the header serves the whole file.
  CsvParser parser(text, FindSeparator(text));
  Record header;
  size_t openLine = 0;
  if (!parser.Next(&header, &openLine)) {
    return RefusedRead(ReadProblem::QuoteNotClosed,
                       "a quote opened on line " + std::to_string(openLine) + " is never closed", openLine, openLine);
  }
  // Column indexes, -1 for none. The first column of a name role wins over later ones, while every
  // phone column is kept.
  int whole = -1, family = -1, given = -1, additional = -1, givenOrWhole = -1;
  std::vector<int> phones;
  for (size_t c = 0; c < header.cells.size(); ++c) {
    const int column = static_cast<int>(c);
    const std::string folded = FoldNameCase(contact_text::EntryValue(header.cells[c]));
    switch (RoleOf(folded)) {
      case Role::Whole:
        whole = whole < 0 ? column : whole;
        break;
      case Role::Family:
        family = family < 0 ? column : family;
        break;
      case Role::Given:
        given = given < 0 ? column : given;
        break;
      case Role::Additional:
        additional = additional < 0 ? column : additional;
        break;
      case Role::GivenOrWhole:
        givenOrWhole = givenOrWhole < 0 ? column : givenOrWhole;
        break;
      case Role::Phone:
        phones.push_back(column);
        break;
      case Role::None:
        break;
    }
  }
  // Имя is the given name beside a family name, else the whole name.
  if (givenOrWhole >= 0) {
    // With "Фамилия;Имя;Телефон" column 1 becomes the given name; with "Имя;Телефон" column 0
    // becomes the whole name. An explicit first-name or full-name column takes precedence.
    if (family >= 0) {
      if (given < 0) given = givenOrWhole;
    } else if (whole < 0) {
      whole = givenOrWhole;
    }
  }
  const bool haveName = whole >= 0 || family >= 0 || given >= 0 || additional >= 0;
  if (!haveName || phones.empty()) {
    const std::string columns = ColumnList(header.cells);
    return RefusedRead(
        !haveName ? ReadProblem::NoNameColumn : ReadProblem::NoPhoneColumn,
        std::string(!haveName ? "no name column" : "no phone column") + " in the header; its columns: " + columns,
        header.line, 0, columns);
  }

  ContactReadResult result;
  Record record;
  while (!parser.AtEnd()) {
    if (!parser.Next(&record, &openLine)) {
      return RefusedRead(ReadProblem::QuoteNotClosed,
                         "a quote opened on line " + std::to_string(openLine) + " is never closed", openLine, openLine);
    }
    // A blank line parses as one empty cell and is skipped here, so it does not count as an entry
    // without a phone.
    if (std::all_of(record.cells.begin(), record.cells.end(),
                    [](const std::string& cell) { return contact_text::EntryValue(cell).empty(); })) {
      continue;
    }
    std::string name = contact_text::EntryValue(Cell(record, whole));
    // Decided row by row: the parts are used when the whole-name cell is blank, even if that
    // column exists.
    if (name.empty()) {
      for (const int part : {family, given, additional}) {
        const std::string piece = contact_text::EntryValue(Cell(record, part));
        if (piece.empty()) continue;
        if (!name.empty()) name.push_back(' ');
        name += piece;
      }
      name = contact_text::EntryValue(name);
    }
    bool anyPhone = false;
    std::string_view keptName;
    for (const int column : phones) {
      // Google puts several numbers of one kind in one cell, with " ::: "
      // between them.
      const std::string_view cell = Cell(record, column);
      size_t start = 0;
      // In "1 ::: 2" the first piece ends at 2 and the next starts at 5; that one ends at the
      // size, 7, which moves start to 10 and ends the loop.
      while (start <= cell.size()) {
        size_t end = cell.find(":::", start);
        if (end == std::string_view::npos) end = cell.size();
        std::string phone = contact_text::EntryValue(cell.substr(start, end - start));
        start = end + 3;
        if (phone.empty()) continue;
        // The name is moved out once, at the row's first number; further numbers share keptName. A
        // row without numbers stores no name.
        if (!anyPhone) keptName = result.KeepName(std::move(name));
        anyPhone = true;
        result.entries.push_back({keptName, std::move(phone), record.line});
      }
    }
    if (!anyPhone) ++result.withoutPhone;
  }
  return result;
}

}  // namespace zorkan
