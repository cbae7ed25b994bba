// The import rules, the writers and the choice of format.
#include "contacts/contact_files.h"

#include <cstdio>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/code_page.h"
#include "contacts/contact_text.h"

namespace zorkan {

using contact_text::EqualsIgnoringAsciiCase;

std::optional<ContactFormat> FormatFromFileName(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A dot with a slash after it belongs to a directory: "my.csv/list" has no extension and gives
  // no format.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (EqualsIgnoringAsciiCase(extension, "vcf") || EqualsIgnoringAsciiCase(extension, "vcard")) {
    return ContactFormat::VCard;
  }
  if (EqualsIgnoringAsciiCase(extension, "csv")) return ContactFormat::Csv;
  return std::nullopt;
}

ContactFormat SniffFormat(std::string_view bytes) {
  // The mark goes first, since the search for the first non-blank byte would otherwise stop on it
  // and BEGIN:VCARD would not be seen.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const size_t start = bytes.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return ContactFormat::Csv;
  return contact_text::StartsWithIgnoringAsciiCase(bytes.substr(start), "BEGIN:VCARD") ? ContactFormat::VCard
                                                                                       : ContactFormat::Csv;
}

ContactReadResult RefusedRead(ReadProblem problem, std::string message, size_t line, size_t since,
                              std::string columns) {
  ContactReadResult result;
  result.ok = false;
  result.problem = problem;
  result.message = std::move(message);
  result.line = line;
  result.since = since;
  result.columns = std::move(columns);
  return result;
}

ContactReadResult ReadContacts(std::string_view bytes, ContactFormat format) {
  return format == ContactFormat::VCard ? ReadVCard(bytes) : ReadCsv(bytes);
}

// ---- Import rules ------------------------------------------------------------

std::string FoldNameCase(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t pos = 0;
  while (pos < name.size()) {
    char32_t cp = 0;
    if (!ds::NextUtf8(name, &pos, &cp)) {
      // A byte that does not decode is copied as it stands, and the increment keeps the loop
      // moving past it.
      out.push_back(name[pos++]);
      continue;
    }
    ds::AppendUtf8(contact_text::LowerCase(cp), &out);
  }
  return out;
}

// Keeps ASCII digits alone, so "+7 (495) 12" and "749512" share the key "749512". A phone without
// digits is keyed by its folded text after "=": "Office" and "office" both give "=office", and an
// empty phone gives "=".
std::string PhoneKey(std::string_view phone) {
  std::string digits;
  for (const char c : phone) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (!digits.empty()) return digits;
  std::string folded = "=";
  folded.append(FoldNameCase(phone));
  return folded;
}

namespace {

// The first character of `value` the book cannot hold: one outside
// Windows-1251, or NUL, which would end the stored string. 0 for none; sets
// *length to the number of characters.
bool FindUnstorable(std::string_view value, char32_t* character, size_t* length) {
  size_t pos = 0;
  *length = 0;
  while (pos < value.size()) {
    char32_t cp = 0;
    uint8_t byte = 0;
    // Malformed UTF-8 has no code point to report, so the replacement character U+FFFD stands for
    // it.
    if (!ds::NextUtf8(value, &pos, &cp)) {
      *character = 0xFFFD;
      return true;
    }
    // Counted before the test, so the refused character is included. The count covers the whole
    // value only when the function returns false.
    ++*length;
    if (cp == 0 || !ds::UnicodeToWindows1251(cp, &byte)) {
      *character = cp;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<BookEntry> AsBookEntries(const std::vector<ContactEntry>& entries) {
  std::vector<BookEntry> out;
  out.reserve(entries.size());
  for (const ContactEntry& entry : entries) out.push_back({std::string(entry.name), entry.phone});
  return out;
}

std::vector<ContactEntry> AsContactEntries(const std::vector<BookEntry>& entries) {
  std::vector<ContactEntry> out;
  out.reserve(entries.size());
  for (const BookEntry& entry : entries) out.push_back({entry.name, entry.phone, 0});
  return out;
}

std::string ShownValue(std::string_view value) {
  std::string shown;
  size_t characters = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(value[i]);
    const bool starts = (byte & 0xC0) != 0x80;
    // Only bytes that start a character count, so the cut cannot split a UTF-8 sequence. The old
    // count is compared: 60 characters are shown whole, and the start of a 61st brings the
    // ellipsis.
    if (starts && characters++ == kShownValueCharacters) {
      shown += "…";
      break;
    }
    if (byte >= 0x20 && byte != 0x7F) {
      shown.push_back(static_cast<char>(byte));
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\t') {
      shown += "\\t";
    } else {
      char escaped[8];
      // Always two hex digits, so a NUL shows as \x00; with the terminator that is five of the
      // eight bytes.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

ImportPlan PlanImport(const std::vector<BookEntry>& existing, const std::vector<ContactEntry>& read, size_t nameWidth,
                      size_t phoneWidth) {
  ImportPlan plan;
  // Each folded name is kept once, however many phones it has: the pairs
  // seen hold its number.
  std::unordered_map<std::string, uint32_t> nameNumbers;
  std::set<std::pair<uint32_t, std::string>> seen;
  const auto numberOf = [&](std::string folded) {
    // The size is read before the insertion, so the first new name gets 0 and the next 1. A name
    // already there keeps its number and the map is unchanged.
    return nameNumbers.try_emplace(std::move(folded), static_cast<uint32_t>(nameNumbers.size())).first->second;
  };
  for (const BookEntry& entry : existing) {
    // The book's entries pass through the same trimming and folding as those read, or a stored
    // trailing blank would hide a duplicate.
    seen.emplace(numberOf(FoldNameCase(contact_text::EntryValue(entry.name))),
                 PhoneKey(contact_text::EntryValue(entry.phone)));
  }
  // Entries of one card come one after another with the same name: it is
  // trimmed and folded once for all of them.
  std::string_view lastName;
  std::string_view trimmedName;
  uint32_t nameNumber = 0;
  for (const ContactEntry& entry : read) {
    // Compares the address and size of the view, not its text. Equal names kept in two places are
    // merely folded again, and numberOf gives them the same number.
    if (entry.name.data() != lastName.data() || entry.name.size() != lastName.size()) {
      lastName = entry.name;
      std::string trimmed = contact_text::EntryValue(entry.name);
      // `trimmed` dies with this block, so a name that trimming changed moves into the plan's
      // deque, whose elements stay put as more are added. An unchanged name keeps pointing at the
      // caller's text.
      trimmedName = trimmed == entry.name ? entry.name : std::string_view(plan.names.emplace_back(std::move(trimmed)));
      nameNumber = numberOf(FoldNameCase(trimmedName));
    }
    std::string phone = contact_text::EntryValue(entry.phone);
    bool refused = false;
    // The name is tested first and the loop stops at the first fault, so an entry with a bad name
    // and a bad phone counts as one refusal.
    for (const bool isName : {true, false}) {
      const std::string_view value = isName ? trimmedName : std::string_view(phone);
      Refusal refusal;
      refusal.line = entry.line;
      size_t length = 0;
      // The character test also measures the value for the width test after it. Length is in
      // characters, not UTF-8 bytes: with a width of 100, a name of 100 Cyrillic letters (200
      // bytes) passes and one of 101 is refused.
      if (FindUnstorable(value, &refusal.character, &length)) {
        refusal.reason = RefusalReason::Character;
      } else if (length > (isName ? nameWidth : phoneWidth)) {
        refusal.reason = isName ? RefusalReason::LongName : RefusalReason::LongPhone;
        refusal.limit = isName ? nameWidth : phoneWidth;
      } else {
        continue;
      }
      // Only the stored list is capped: 250 refusals leave 100 here and 250 in refusedCount.
      if (plan.refused.size() < kRefusalsKept) {
        refusal.value = ShownValue(value);
        plan.refused.push_back(std::move(refusal));
      }
      ++plan.refusedCount;
      refused = true;
      break;
    }
    if (refused) continue;
    // The insertion is itself the duplicate test: it fails when the pair of name number and phone
    // key is already there. Refused entries do not get this far, so a repeated one is refused
    // again and not counted as a duplicate.
    if (!seen.emplace(nameNumber, PhoneKey(phone)).second) {
      ++plan.duplicates;
      continue;
    }
    plan.added.push_back({trimmedName, std::move(phone), entry.line});
  }
  return plan;
}

std::string RefusalText(const Refusal& refusal) {
  std::string text = "\"" + refusal.value + "\": ";
  switch (refusal.reason) {
    case RefusalReason::Character: {
      char code[16];
      // Pads to at least four digits and lets longer codes grow: NUL gives U+0000, an emoji
      // U+1F600.
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(refusal.character));
      text += std::string("has ") + code + ", which the book cannot hold (it keeps Windows-1251 text)";
      break;
    }
    case RefusalReason::LongName:
      text += "a name longer than " + std::to_string(refusal.limit) + " characters";
      break;
    case RefusalReason::LongPhone:
      text += "a phone longer than " + std::to_string(refusal.limit) + " characters";
      break;
  }
  return text;
}

// ---- Writers -----------------------------------------------------------------

namespace {

// Escapes a vCard text value: backslash, comma, semicolon and line breaks.
std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == ',' || c == ';') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      // A line break becomes the two characters \n, as a raw one would end the content line. CRLF
      // gives a single \n because CR is dropped below.
      out += "\\n";
    } else if (c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

// Appends one content line, folded so that no line is longer than 75
// octets (a continuation's leading blank included), never inside a UTF-8
// sequence, with CRLF after each piece.
void AppendFolded(std::string_view line, std::string* out) {
  // Later pieces get 74 octets, since the blank before them takes one: 200 ASCII bytes go out as
  // 75, 74 and 51.
  size_t limit = 75;
  while (line.size() > limit) {
    // line[cut] would be the first byte of the next piece, so the cut moves back while that byte
    // continues a character. After "N:", two-byte letters start at even offsets; offset 75 is
    // inside one, and the cut becomes 74.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out->append(line.substr(0, cut));
    out->append("\r\n ");
    line.remove_prefix(cut);
    limit = 74;
  }
  out->append(line);
  out->append("\r\n");
}

}  // namespace

std::string WriteVCard(const std::vector<BookEntry>& entries) {
  std::string out;
  for (const BookEntry& entry : entries) {
    out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    AppendFolded("FN:" + EscapeText(entry.name), &out);
    const size_t space = entry.name.find(' ');
    // Without a space the position is npos and substr takes the whole name as the family name.
    // "Иванов Пётр Ильич" splits into "Иванов" and "Пётр Ильич".
    const std::string family = entry.name.substr(0, space);
    const std::string given =
        space == std::string::npos ? std::string() : contact_text::EntryValue(entry.name.substr(space + 1));
    // The parts are escaped one by one, before joining, so that the semicolons between the five
    // parts of N stay separators while one inside a name does not.
    AppendFolded("N:" + EscapeText(family) + ";" + EscapeText(given) + ";;;", &out);
    if (!entry.phone.empty()) AppendFolded("TEL;TYPE=VOICE:" + EscapeText(entry.phone), &out);
    out += "END:VCARD\r\n";
  }
  return out;
}

namespace {

void AppendCsvField(std::string_view value, std::string* out) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    out->append(value);
    return;
  }
  out->push_back('"');
  for (const char c : value) {
    // A quote inside a quoted field is written twice: a"b comes out as "a""b".
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

}  // namespace

std::string WriteCsv(const std::vector<BookEntry>& entries) {
  std::string out =
      "\xEF\xBB\xBF"
      "Имя,Телефон\r\n";  // the byte order mark, then the header
  for (const BookEntry& entry : entries) {
    AppendCsvField(entry.name, &out);
    out.push_back(',');
    AppendCsvField(entry.phone, &out);
    out += "\r\n";
  }
  return out;
}

std::string WriteContacts(const std::vector<BookEntry>& entries, ContactFormat format) {
  return format == ContactFormat::VCard ? WriteVCard(entries) : WriteCsv(entries);
}

}  // namespace zorkan
