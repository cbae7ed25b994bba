// The vCard reader. A file is a run of cards, BEGIN:VCARD to END:VCARD; a
// card is a run of properties, one per logical line:
//   [group.]NAME *(;PARAM[=VALUE[,VALUE]]) : VALUE
// A physical line that starts with a blank or a tab continues the one before
// (folding); a quoted-printable value that ends in "=" goes on with the next
// line (a soft break); a 2.1 BASE64 value goes on over the lines after it up
// to a blank line. Only FN, N and TEL are kept; everything else is read past.
#include <string>
#include <string_view>
#include <vector>

#include "base/code_page.h"
#include "contacts/contact_files.h"
#include "contacts/contact_text.h"

namespace zorkan {

namespace {

using contact_text::EqualsIgnoringAsciiCase;
using contact_text::StartsWithIgnoringAsciiCase;

struct PhysicalLine {
  std::string_view text;  // without its CR LF or LF
  size_t number = 0;
};

std::vector<PhysicalLine> SplitLines(std::string_view bytes) {
  std::vector<PhysicalLine> lines;
  size_t start = 0;
  size_t number = 1;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    const size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view text = bytes.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    lines.push_back({text, number++});
    start = next;
  }
  return lines;
}

bool IsBlank(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Position of the first `c` outside double quotes; npos when none.
size_t FindUnquoted(std::string_view text, char c, size_t from = 0) {
  bool quoted = false;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (!quoted && text[i] == c) return i;
  }
  return std::string_view::npos;
}

// The head of a property: everything before the first ':' outside quotes.
std::string_view HeadOf(std::string_view line) {
  const size_t colon = FindUnquoted(line, ':');
  return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

struct Property {
  std::string_view name;  // without its group
  std::string_view value;
  bool quotedPrintable = false;
  bool base64 = false;
  std::string_view charset;
};

bool ParamSaysQuotedPrintable(std::string_view param) {
  return EqualsIgnoringAsciiCase(param, "QUOTED-PRINTABLE") ||
         EqualsIgnoringAsciiCase(param, "ENCODING=QUOTED-PRINTABLE");
}

// Splits a property's head into its name and parameters.
Property ParseProperty(std::string_view line) {
  Property property;
  const size_t colon = FindUnquoted(line, ':');
  const std::string_view head = line.substr(0, colon);
  property.value = line.substr(colon + 1);
  size_t at = 0;
  bool first = true;
  while (at <= head.size()) {
    size_t end = FindUnquoted(head, ';', at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view part = Trim(head.substr(at, end - at));
    at = end + 1;
    if (first) {
      const size_t dot = part.rfind('.');
      property.name = dot == std::string_view::npos ? part : part.substr(dot + 1);
      first = false;
      continue;
    }
    const size_t equals = part.find('=');
    const std::string_view key = equals == std::string_view::npos ? std::string_view() : Trim(part.substr(0, equals));
    std::string_view value = equals == std::string_view::npos ? part : Trim(part.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (key.empty() || EqualsIgnoringAsciiCase(key, "ENCODING")) {
      if (EqualsIgnoringAsciiCase(value, "QUOTED-PRINTABLE")) property.quotedPrintable = true;
      if (EqualsIgnoringAsciiCase(value, "BASE64") || EqualsIgnoringAsciiCase(value, "B")) property.base64 = true;
    } else if (EqualsIgnoringAsciiCase(key, "CHARSET")) {
      property.charset = value;
    }
  }
  return property;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);  // a stray "=" is kept as it stands
    }
  }
  return out;
}

// The property's value as UTF-8 text, its transfer encoding undone.
std::string DecodeValue(const Property& property) {
  const std::string bytes =
      property.quotedPrintable ? DecodeQuotedPrintable(property.value) : std::string(property.value);
  const std::string_view charset = property.charset;
  if (EqualsIgnoringAsciiCase(charset, "windows-1251") || EqualsIgnoringAsciiCase(charset, "cp1251") ||
      EqualsIgnoringAsciiCase(charset, "cp-1251")) {
    std::string out;
    ds::AppendWindows1251AsUtf8(bytes, &out);
    return out;
  }
  return contact_text::AsUtf8(bytes);
}

// Undoes the text escapes \\ \, \; \: and \n; a backslash before anything
// else is kept with it.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    if (next == 'n' || next == 'N') {
      out.push_back('\n');
    } else if (next == '\\' || next == ',' || next == ';' || next == ':') {
      out.push_back(next);
    } else {
      out.push_back('\\');
      out.push_back(next);
    }
  }
  return out;
}

// The parts of a structured value, split at the semicolons no backslash
// escapes.
std::vector<std::string_view> SplitComponents(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == ';') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The name from N: family, given and additional names, blank parts left
// out; several values of one part (split by unescaped commas) joined too.
std::string NameFromParts(std::string_view value) {
  const std::vector<std::string_view> parts = SplitComponents(value);
  std::string name;
  for (size_t p = 0; p < parts.size() && p < 3; ++p) {
    std::string_view part = parts[p];
    size_t start = 0;
    for (size_t i = 0; i <= part.size(); ++i) {
      if (i < part.size() && part[i] == '\\') {
        ++i;
        continue;
      }
      if (i < part.size() && part[i] != ',') continue;
      const std::string piece = contact_text::EntryValue(Unescape(part.substr(start, i - start)));
      start = i + 1;
      if (piece.empty()) continue;
      if (!name.empty()) name.push_back(' ');
      name += piece;
    }
  }
  return contact_text::EntryValue(name);
}

struct Card {
  size_t firstLine = 0;
  bool version21 = false;
  bool haveFullName = false;
  std::string fullName;
  std::string partsName;
  std::vector<ContactEntry> phones;
};

void FinishCard(Card& card, ContactReadResult* result) {
  if (card.phones.empty()) {
    ++result->withoutPhone;
    return;
  }
  const std::string_view name = result->KeepName(
      card.haveFullName && !card.fullName.empty() ? std::move(card.fullName) : std::move(card.partsName));
  for (ContactEntry& entry : card.phones) {
    entry.name = name;
    result->entries.push_back(std::move(entry));
  }
}

}  // namespace

ContactReadResult ReadVCard(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::vector<PhysicalLine> lines = SplitLines(bytes);
  ContactReadResult result;
  bool inCard = false;
  bool sawCard = false;
  Card card;
  std::string logical;
  for (size_t i = 0; i < lines.size(); ++i) {
    const PhysicalLine& start = lines[i];
    if (!inCard) {
      if (IsBlank(start.text)) continue;
      if (!EqualsIgnoringAsciiCase(Trim(start.text), "BEGIN:VCARD")) {
        return RefusedRead(sawCard ? ReadProblem::OutsideCard : ReadProblem::NotVCard,
                           sawCard ? "text outside a card" : "not a vCard file: it does not begin with BEGIN:VCARD",
                           start.number);
      }
      inCard = true;
      sawCard = true;
      card = Card();
      card.firstLine = start.number;
      continue;
    }
    // One logical line: the folded lines after it, and for quoted-printable
    // values the lines after a soft break.
    const std::string_view head = HeadOf(start.text);
    bool quotedPrintable = false;
    for (size_t at = 0; at < head.size() && !quotedPrintable;) {
      size_t end = FindUnquoted(head, ';', at);
      if (end == std::string_view::npos) end = head.size();
      quotedPrintable = ParamSaysQuotedPrintable(Trim(head.substr(at, end - at)));
      at = end + 1;
    }
    logical.assign(start.text);
    size_t next = i + 1;
    while (next < lines.size()) {
      const std::string_view text = lines[next].text;
      if (quotedPrintable && !logical.empty() && logical.back() == '=') {
        logical.pop_back();
        logical += text;
      } else if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        logical += card.version21 ? text : text.substr(1);
      } else {
        break;
      }
      ++next;
    }
    i = next - 1;
    if (IsBlank(logical) || FindUnquoted(logical, ':') == std::string::npos) continue;
    const Property property = ParseProperty(logical);
    if (property.base64) {
      // 2.1 writes BASE64 data on the lines after the property, up to a
      // blank line; none of them holds a colon.
      while (i + 1 < lines.size() && !IsBlank(lines[i + 1].text) &&
             lines[i + 1].text.find(':') == std::string_view::npos) {
        ++i;
      }
      if (i + 1 < lines.size() && lines[i + 1].text.empty()) ++i;
      continue;
    }
    if (EqualsIgnoringAsciiCase(property.name, "END") && EqualsIgnoringAsciiCase(Trim(property.value), "VCARD")) {
      FinishCard(card, &result);
      inCard = false;
    } else if (EqualsIgnoringAsciiCase(property.name, "BEGIN")) {
      return RefusedRead(ReadProblem::CardNotEnded,
                         "the card begun on line " + std::to_string(card.firstLine) + " has no END:VCARD", start.number,
                         card.firstLine);
    } else if (EqualsIgnoringAsciiCase(property.name, "VERSION")) {
      card.version21 = Trim(property.value) == "2.1";
    } else if (EqualsIgnoringAsciiCase(property.name, "FN")) {
      if (!card.haveFullName) {
        card.fullName = contact_text::EntryValue(Unescape(DecodeValue(property)));
        card.haveFullName = true;
      }
    } else if (EqualsIgnoringAsciiCase(property.name, "N")) {
      if (card.partsName.empty()) card.partsName = NameFromParts(DecodeValue(property));
    } else if (EqualsIgnoringAsciiCase(property.name, "TEL")) {
      std::string phone = contact_text::EntryValue(Unescape(DecodeValue(property)));
      if (StartsWithIgnoringAsciiCase(phone, "tel:")) phone = contact_text::EntryValue(phone.substr(4));
      if (!phone.empty()) card.phones.push_back({std::string_view(), std::move(phone), start.number});
    }
  }
  if (inCard) {
    return RefusedRead(ReadProblem::CardNotEnded,
                       "the card begun on line " + std::to_string(card.firstLine) + " has no END:VCARD",
                       lines.empty() ? 1 : lines.back().number, card.firstLine);
  }
  if (!sawCard)
    return RefusedRead(ReadProblem::NotVCard, "not a vCard file: it holds no card",
                       lines.empty() ? 1 : lines.back().number);
  return result;
}

}  // namespace zorkan
