// Contacts in and out of the phone book: reading vCard and CSV files into
// (name, phone) entries, the rules that decide which of them the book takes,
// and writing the book as vCard or CSV. No widgets and no engine: the window
// and cdstool both bring the bytes and store the result (contact_book.h).
//
// Every text here is UTF-8. The readers take any bytes: a file of n bytes
// gives at most one entry per line, each value at most kMaxReadValueBytes
// long, and nothing they are given makes them crash or read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorkan {

// One (name, phone) pair as a file gives it, with the line it stands on (the
// line of the TEL property, or the first line of the CSV record; from 1).
// The entries of one card or row share their name: it is kept once, in the
// ContactReadResult's `names`, so that a card of many phones under a long
// name takes no more memory than its lines.
struct ContactEntry {
  std::string_view name;
  std::string phone;
  size_t line = 0;
  friend bool operator==(const ContactEntry&, const ContactEntry&) = default;
};

// Why a whole file is refused, for a front end to say in its own words.
enum class ReadProblem {
  None,
  NotVCard,        // no BEGIN:VCARD where a card should begin
  CardNotEnded,    // a card without END:VCARD; `since` is its first line
  OutsideCard,     // text between cards
  NotText,         // a zero byte
  Empty,           // nothing but blanks
  QuoteNotClosed,  // `since` is the line of the opening quote
  NoNameColumn,    // `columns` lists the header's columns
  NoPhoneColumn,
};

// What a reader found in a whole file. When `ok` is false the file is refused
// whole: `message` says why (in English, for the tools), `problem` names the
// case, and `line` is where reading stopped; the entries read so far are not
// to be used.
struct ContactReadResult {
  ContactReadResult() = default;
  // Moved only: the entries point into `names`, which a copy would not take
  // along.
  ContactReadResult(ContactReadResult&&) = default;
  ContactReadResult& operator=(ContactReadResult&&) = default;
  ContactReadResult(const ContactReadResult&) = delete;
  ContactReadResult& operator=(const ContactReadResult&) = delete;

  // Keeps `name` for the entries that follow and gives it (a deque, so that
  // a name stays where it is as more come).
  std::string_view KeepName(std::string name) { return names.emplace_back(std::move(name)); }

  bool ok = true;
  std::string message;
  size_t line = 0;
  ReadProblem problem = ReadProblem::None;
  size_t since = 0;
  std::string columns;
  std::deque<std::string> names;
  std::vector<ContactEntry> entries;
  size_t withoutPhone = 0;  // cards or rows with no phone at all
};

// A value longer than this is cut here (at a character's start) and "…"
// added: far more than the book holds, so it is still refused as too long,
// but a file of many phones under one huge name cannot take memory without
// bound.
inline constexpr size_t kMaxReadValueBytes = 1024;

enum class ContactFormat { VCard, Csv };

// The format a file name's extension names (.vcf, .vcard, .csv in any case).
std::optional<ContactFormat> FormatFromFileName(std::string_view name);

// The format of the bytes: vCard when the first thing in them (after a byte
// order mark and blank lines) is BEGIN:VCARD, else CSV.
ContactFormat SniffFormat(std::string_view bytes);

// A file refused whole: `problem` at `line` (and `since`, `columns` where
// the problem has them), with `message`.
ContactReadResult RefusedRead(ReadProblem problem, std::string message, size_t line, size_t since = 0,
                              std::string columns = std::string());

// vCard 2.1, 3.0 and 4.0: every TEL of a card gives an entry with the card's
// name (FN, else the parts of N: family, given, additional). A card with no
// TEL gives none and is counted in withoutPhone.
ContactReadResult ReadVCard(std::string_view bytes);

// CSV (RFC 4180) in UTF-8 or Windows-1251 with ",", ";" or tab between
// fields, whose header names a name column (or name parts) and phone
// columns.
ContactReadResult ReadCsv(std::string_view bytes);

ContactReadResult ReadContacts(std::string_view bytes, ContactFormat format);

// ---- Import rules ------------------------------------------------------------

// An entry of the book, in UTF-8.
struct BookEntry {
  std::string name;
  std::string phone;
  friend bool operator==(const BookEntry&, const BookEntry&) = default;
};

// Entries with names of their own, and entries pointing at the names of
// `entries` (used while `entries` is there), with no line.
std::vector<BookEntry> AsBookEntries(const std::vector<ContactEntry>& entries);
std::vector<ContactEntry> AsContactEntries(const std::vector<BookEntry>& entries);

enum class RefusalReason {
  Character,  // a character the book cannot hold (outside Windows-1251, or NUL)
  LongName,   // more characters than the name field holds
  LongPhone,  // more characters than the phone field holds
};

struct Refusal {
  size_t line = 0;
  std::string value;  // the value refused (name or phone), cut to kShownValueCharacters
  RefusalReason reason = RefusalReason::Character;
  char32_t character = 0;  // for Character: the first one the book lacks
  size_t limit = 0;        // for LongName and LongPhone: the field's width
};

// An import keeps the first kRefusalsKept refusals for its report and
// counts the rest, and shows at most kShownValueCharacters of a refused
// value (then "…"): a file of many refused entries takes no more memory
// than its size.
inline constexpr size_t kRefusalsKept = 100;
inline constexpr size_t kShownValueCharacters = 60;

struct ImportPlan {
  ImportPlan() = default;
  // Moved only, as a ContactReadResult.
  ImportPlan(ImportPlan&&) = default;
  ImportPlan& operator=(ImportPlan&&) = default;
  ImportPlan(const ImportPlan&) = delete;
  ImportPlan& operator=(const ImportPlan&) = delete;

  // In the file's order, trimmed. Their names are those of the entries
  // read where they needed no trimming (a reader's never do), else in
  // `names`: the plan is used while the entries it was made from are there.
  std::vector<ContactEntry> added;
  std::deque<std::string> names;
  size_t duplicates = 0;
  std::vector<Refusal> refused;  // the first kRefusalsKept, in the file's order
  size_t refusedCount = 0;       // all of them
};

// Which of the entries read go into a book that already holds `existing`:
// each is trimmed; one equal to an entry of the book or to an earlier one of
// the file (the same name ignoring case, the same digits in the phone) is a
// duplicate; one the book cannot hold is refused with its reason.
ImportPlan PlanImport(const std::vector<BookEntry>& existing, const std::vector<ContactEntry>& read,
                      size_t nameWidth = 100, size_t phoneWidth = 20);

// The text of a refusal for the tool's error output, e.g.
// `"…" has U+1F600, which the book cannot hold`.
std::string RefusalText(const Refusal& refusal);

// `value` as a message shows it: cut to kShownValueCharacters (then "…"),
// with every control character written as \n, \r, \t or \xHH, so that a
// line break or a NUL neither breaks the message nor ends it.
std::string ShownValue(std::string_view value);

// The name in the form duplicates are compared in: lower case (Latin and
// Cyrillic letters).
std::string FoldNameCase(std::string_view name);
// The digits of a phone; the whole phone when it has none.
std::string PhoneKey(std::string_view phone);

// ---- Writers -----------------------------------------------------------------

// vCard 3.0, CRLF, lines folded at 75 octets: FN, N (the first word as the
// family name, the rest as given names) and TEL;TYPE=VOICE (left out for an
// empty phone), one card per entry.
std::string WriteVCard(const std::vector<BookEntry>& entries);

// CSV in UTF-8 with a byte order mark, "," between fields, CRLF, quoted as
// RFC 4180 asks, under the header Имя,Телефон.
std::string WriteCsv(const std::vector<BookEntry>& entries);

std::string WriteContacts(const std::vector<BookEntry>& entries, ContactFormat format);

}  // namespace zorkan
