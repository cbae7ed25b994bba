// The contact readers, the import rules and the writers, on small files in
// the shapes that phones, Google, Apple, Outlook and spreadsheets write.
#include "contacts/contact_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorkan {
namespace {

using Entries = std::vector<ContactEntry>;

}  // namespace

// Both printers stand in zorkan itself, not in the unnamed namespace, because GoogleTest finds
// PrintTo by argument-dependent lookup, which does not look into an unnamed namespace nested in
// the type's own.
void PrintTo(const ContactEntry& entry, std::ostream* out) {
  *out << "{\"" << entry.name << "\", \"" << entry.phone << "\", " << entry.line << "}";
}
void PrintTo(const BookEntry& entry, std::ostream* out) {
  *out << "{\"" << entry.name << "\", \"" << entry.phone << "\"}";
}

namespace {

// Uses EXPECT, since ASSERT cannot be used in a function that returns a value; after a failed read
// the caller still gets the result. Keep that result alive while its entries are in use, because
// their names point into storage it holds.
ContactReadResult ReadOk(const std::string& text, ContactFormat format) {
  ContactReadResult result = ReadContacts(text, format);
  EXPECT_TRUE(result.ok) << result.message << " at line " << result.line;
  return result;
}

// A file read whole: the entries it gives and the cards or rows without phone.
struct ReadCase {
  const char* what;
  std::string text;
  // The last member of an entry is its line in the file, counted from 1: the line where the TEL
  // property starts in a vCard, or where the row starts in a CSV file.
  Entries entries;
  size_t withoutPhone;
};

void ExpectReads(const std::vector<ReadCase>& cases, ContactFormat format) {
  for (const ReadCase& c : cases) {
    // Names the failing case in the output, as the cases of a table share the checks below.
    SCOPED_TRACE(c.what);
    const ContactReadResult result = ReadOk(c.text, format);
    EXPECT_EQ(result.entries, c.entries);
    EXPECT_EQ(result.withoutPhone, c.withoutPhone);
  }
}

// A file refused whole: the line where reading stopped and a part of the message.
struct RefusalCase {
  std::string text;
  // Counted from 1, like the lines of entries.
  size_t line;
  std::string message;
};

void ExpectRefusals(const std::vector<RefusalCase>& cases, ContactFormat format) {
  for (const RefusalCase& c : cases) {
    const ContactReadResult result = ReadContacts(c.text, format);
    EXPECT_FALSE(result.ok) << c.text;
    EXPECT_EQ(result.line, c.line) << c.text;
    // Only a part of the message is looked for, so a case can leave out the wording around it.
    EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
    EXPECT_NE(result.problem, ReadProblem::None);
  }
}

TEST(VCardReader, ReadsTheShapesThatPhonesAndServicesWrite) {
  ExpectReads(
      {
          {"Android 2.1: quoted-printable Cyrillic with a soft break, bare types, a photo in BASE64",
           "BEGIN:VCARD\r\nVERSION:2.1\r\n"
           "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D0=B5=D1=82=D1=80=D0=BE=D0=B2;=D0=9F=D0=B5=D1=82=D1=\r\n"
           "=80;;;\r\n"
           "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D0=B5=D1=82=D1=80 =D0=9F=D0=B5=D1=82=D1=80=D0=BE=\r\n"
           "=D0=B2\r\n"
           "TEL;CELL;PREF:+7 916 123-45-67\r\n"
           "PHOTO;ENCODING=BASE64;JPEG:/9j/4AAQSkZJRgABAQ\r\n"
           " AAAQABAAD/2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYI\r\n"
           "DAoMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUVDA8XGBYUGBIUFRT\r\n"
           "\r\n"
           "TEL;HOME:8 (495) 111-22-33\r\n"
           "END:VCARD\r\n",
           {{"Петр Петров", "+7 916 123-45-67", 7}, {"Петр Петров", "8 (495) 111-22-33", 12}},
           0},
          {"2.1 in Windows-1251 named by CHARSET, and a card with no phone",
           "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=windows-1251:\xC8\xE2\xE0\xED\xEE\xE2\xE0;\xC0\xED\xED\xE0\n"
           "TEL;WORK;VOICE:123\nEND:VCARD\nBEGIN:VCARD\nVERSION:2.1\nFN:Nobody\nEND:VCARD\n",
           {{"Иванова Анна", "123", 4}},
           1},
          {"Google 3.0: groups, folded lines, lower-case parameters, escapes",
           "\xEF\xBB\xBF"
           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Smith\\, John \\\\ Jr\\;\r\n  the Third\r\n"
           "N:Smith;John;;;\r\nitem1.TEL;type=cell;type=pref:+1 555 0100\r\n"
           "item1.X-ABLabel:work\r\nitem2.tel;TYPE=HOME:555\r\n 0101\r\nEND:VCARD\r\n",
           {{"Smith, John \\ Jr; the Third", "+1 555 0100", 6}, {"Smith, John \\ Jr; the Third", "5550101", 8}},
           0},
          {"Apple 3.0 without FN: the parts of N in Russian order, blank parts left out, a photo in b",
           "BEGIN:VCARD\nVERSION:3.0\nN:Сидоров;Иван;Ильич;г-н;\nPHOTO;ENCODING=b;TYPE=JPEG:AAAA\n BBBB\n"
           "TEL;type=CELL;type=VOICE;type=pref:+7 (903) 000-00-00\nEND:VCARD\n"
           "BEGIN:VCARD\nVERSION:3.0\nN:;Ольга;;;\nTEL:1\nEND:VCARD\n",
           {{"Сидоров Иван Ильич", "+7 (903) 000-00-00", 6}, {"Ольга", "1", 11}},
           0},
          {"4.0: tel: URIs taken off",
           "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Анна\r\nTEL;VALUE=uri;TYPE=\"voice,cell\":tel:+7-916-555-01-02\r\n"
           "TEL;VALUE=uri:TEL:+7-495-000\r\nEND:VCARD\r\n",
           {{"Анна", "+7-916-555-01-02", 4}, {"Анна", "+7-495-000", 5}},
           0},
          {"a value that is not UTF-8 and names no charset is Windows-1251; a line break in a name is a blank",
           "BEGIN:VCARD\nVERSION:3.0\nFN:\xCE\xEB\xE5\xE3\\nPetrov\nTEL:  7 \nTEL:\nEND:VCARD\n",
           {{"Олег Petrov", "7", 4}},
           0},
      },
      ContactFormat::VCard);
}

TEST(VCardReader, RefusesWholeFilesItCannotReadWithTheLineWhereReadingStopped) {
  ExpectRefusals(
      {
          {"BEGIN:VCARD\nVERSION:3.0\nFN:A\nTEL:1\n", 4, "the card begun on line 1 has no END:VCARD"},
          {"BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\nBEGIN:VCARD\nEND:VCARD\n", 6,
           "the card begun on line 4 has no END:VCARD"},
          {"Name,Phone\nA,1\n", 1, "not a vCard file"},
          {"\n\n", 2, "not a vCard file"},
          {"BEGIN:VCARD\nEND:VCARD\nstray\n", 3, "text outside a card"},
      },
      ContactFormat::VCard);
  // The line where the open card began is also given as a number, so a caller need not take it out
  // of the message.
  EXPECT_EQ(ReadVCard("BEGIN:VCARD\n\nFN:A\n").since, 1u);
}

TEST(CsvReader, ReadsTheShapesThatServicesAndSpreadsheetsWrite) {
  ExpectReads(
      {
          {"Google: a whole name, several numbers in one cell, a type column that is not a phone",
           "Name,Given Name,Family Name,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value\r\n"
           "Иван Петров,Иван,Петров,Mobile,+7 916 000 ::: 8 495 111,Home,222\r\n"
           ",Ольга,Смирнова,Mobile,333,,\r\n"
           "Без телефона,,,,,,\r\n",
           {{"Иван Петров", "+7 916 000", 2},
            {"Иван Петров", "8 495 111", 2},
            {"Иван Петров", "222", 2},
            {"Смирнова Ольга", "333", 3}},
           1},
          {"Outlook: name parts in Russian order, several phone columns",
           "First Name,Middle Name,Last Name,Business Phone,Home Phone,Mobile Phone,E-mail Address\n"
           "John,Q,Public,1,,3,j@example.org\n",
           {{"Public John Q", "1", 2}, {"Public John Q", "3", 2}},
           0},
          {"a Russian spreadsheet: Windows-1251, semicolons, Имя beside Фамилия is the given name",
           "\xD4\xE0\xEC\xE8\xEB\xE8\xFF;\xC8\xEC\xFF;\xCE\xF2\xF7\xE5\xF1\xF2\xE2\xEE;\xD2\xE5\xEB\xE5\xF4\xEE\xED\r\n"
           "\xC8\xE2\xE0\xED\xEE\xE2;\xC8\xE2\xE0\xED;\xC8\xE2\xE0\xED\xEE\xE2\xE8\xF7;8 (912) 345-67-89\r\n",
           {{"Иванов Иван Иванович", "8 (912) 345-67-89", 2}},
           0},
          {"Имя alone is the whole name; tabs; quotes with separators, doubled quotes and line breaks",
           "\xEF\xBB\xBF\xD0\x98\xD0\xBC\xD1\x8F\tТелефон\n"
           "\"ООО \"\"Рога\"\"\tи\nкопыта\"\t\"1\n2\"\n"
           "Анна\t5\n",
           {{"ООО \"Рога\"\tи копыта", "1 2", 2}, {"Анна", "5", 5}},
           0},
          {"ФИО wins over the parts; headers in any case; short rows; blank rows skipped",
           "фамилия;ФИО;ТЕЛЕФОН\nИванов;Иванов Иван;\"1\"\n\n;;\nПетров\n",
           {{"Иванов Иван", "1", 2}},
           1},
      },
      ContactFormat::Csv);
}

TEST(CsvReader, RefusesFilesWithoutTheColumnsOrWithAQuoteNeverClosed) {
  ExpectRefusals(
      {
          {"E-mail,Phone\na@b,1\n", 1, "no name column in the header; its columns: \"E-mail\", \"Phone\""},
          {"Name;Company\nA;B\n", 1, "no phone column in the header; its columns: \"Name\", \"Company\""},
          {"Name,Phone\nA,1\nB,\"2\n3\n", 3, "a quote opened on line 3 is never closed"},
          {std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), 3, "not a text file"},
          {"", 1, "the file is empty"},
      },
      ContactFormat::Csv);
  // The header's columns are also given apart from the message, quoted and in file order.
  EXPECT_EQ(ReadCsv("Name;Company\nA;B\n").columns, "\"Name\", \"Company\"");
}

// The extension is matched in any letter case and taken from the last part of the path only, so
// the dot in "dir.csv/b" does not count. An unknown extension gives no format, which leaves the
// choice to the content. There a byte order mark, line breaks and blanks before BEGIN:VCARD are
// skipped.
TEST(ContactFormat, ComesFromTheExtensionOrTheContent) {
  EXPECT_EQ(FormatFromFileName("a/b.VCF"), ContactFormat::VCard);
  EXPECT_EQ(FormatFromFileName("b.vcard"), ContactFormat::VCard);
  EXPECT_EQ(FormatFromFileName("b.Csv"), ContactFormat::Csv);
  EXPECT_EQ(FormatFromFileName("b.txt"), std::nullopt);
  EXPECT_EQ(FormatFromFileName("dir.csv/b"), std::nullopt);
  EXPECT_EQ(SniffFormat("\xEF\xBB\xBF\r\n begin:vcard\r\n"), ContactFormat::VCard);
  EXPECT_EQ(SniffFormat("Name,Phone\n"), ContactFormat::Csv);
}

TEST(ImportRules, SkipDuplicatesAndRefuseWhatTheBookCannotHold) {
  // Phones are compared by digits alone: this one is 79161234567, equal to "7 916 123 45 67" but
  // not to 8-916-1234567.
  const std::vector<BookEntry> book = {{"Иванов Иван", "+7 (916) 123-45-67"}};
  // The entries point at their names, which the file's reading keeps.
  const std::string longName(101, 'x'), fullName(100, 'y');
  // The limits are tried from both sides: a name of 101 characters is refused for its name, one of
  // exactly 100 passes and is refused only for its phone of 21 digits, and a phone of 20 digits is
  // accepted.
  const Entries read = {
      {"  иванов ИВАН ", "8-916-1234567", 2},  // other digits: not a duplicate
      {"ИВАНОВ иван", "7 916 123 45 67", 3},   // same name ignoring case, same digits
      {"Петров", "1", 4},
      {"петров", "(1)", 5},  // equal to an earlier entry of the file
      {"Emoji 😀", "2", 6},
      {longName, "3", 7},
      {fullName, "123456789012345678901", 8},
      {"Nul",
       std::string("4\0"
                   "5",
                   3),
       9},
      {"Ok", "12345678901234567890", 10},
  };
  const ImportPlan plan = PlanImport(book, read);
  // Accepted entries keep the file's order and the letter case of the first one seen, with the
  // blanks around a name removed.
  EXPECT_EQ(
      AsBookEntries(plan.added),
      (std::vector<BookEntry>{{"иванов ИВАН", "8-916-1234567"}, {"Петров", "1"}, {"Ok", "12345678901234567890"}}));
  EXPECT_EQ(plan.duplicates, 2u);
  // ASSERT stops the test here, as the checks below index the four elements.
  ASSERT_EQ(plan.refused.size(), 4u);
  EXPECT_EQ(plan.refused[0].line, 6u);
  EXPECT_EQ(plan.refused[0].reason, RefusalReason::Character);
  // The whole code point is reported, not a byte of its UTF-8 form.
  EXPECT_EQ(plan.refused[0].character, U'\U0001F600');
  EXPECT_EQ(RefusalText(plan.refused[0]),
            "\"Emoji 😀\": has U+1F600, which the book cannot hold (it keeps Windows-1251 text)");
  EXPECT_EQ(plan.refused[1].line, 7u);
  // Shown shortened, and a control character written out, not cut at.
  EXPECT_EQ(RefusalText(plan.refused[1]),
            std::string("\"") + std::string(60, 'x') + "…\": a name longer than 100 characters");
  EXPECT_EQ(plan.refused[2].reason, RefusalReason::LongPhone);
  EXPECT_EQ(plan.refused[2].value, "123456789012345678901");
  EXPECT_EQ(plan.refused[3].line, 9u);
  EXPECT_EQ(plan.refused[3].character, U'\0');
  // The value is already in its shown form: the zero byte is written as \x00, and the 5 after it
  // is the next character of the phone.
  EXPECT_EQ(plan.refused[3].value, "4\\x005");
  EXPECT_EQ(plan.refusedCount, 4u);
}

// However many entries are refused, the plan keeps the first few for the
// report and counts the rest; the entries of a card share one name.
TEST(ImportRules, KeepTheFirstRefusalsAndCountTheRest) {
  // A name of 1100 letters is over the limit of 100, so all thousand entries made from this card
  // are refused.
  std::string cards = "BEGIN:VCARD\nFN:" + std::string(1100, 'n') + "\n";
  for (int phone = 0; phone < 1000; ++phone) cards += "TEL:" + std::to_string(phone) + "\n";
  cards += "END:VCARD\n";
  const ContactReadResult read = ReadOk(cards, ContactFormat::VCard);
  ASSERT_EQ(read.entries.size(), 1000u);
  EXPECT_EQ(read.names.size(), 1u);
  // The same address proves that the entries share one stored name instead of holding a thousand
  // copies.
  EXPECT_EQ(read.entries.front().name.data(), read.entries.back().name.data());
  const ImportPlan plan = PlanImport({}, read.entries);
  EXPECT_EQ(plan.refused.size(), kRefusalsKept);
  EXPECT_EQ(plan.refusedCount, 1000u);
  EXPECT_EQ(plan.refused.back().line, 2 + kRefusalsKept);

  // The cut comes after 60 characters, not bytes: "Я" takes two bytes but counts once, so 59
  // letters follow it. A value of exactly 60 gets no ellipsis. The sample with a zero byte needs
  // its explicit length of 6, or it would end after the "a".
  struct Case {
    std::string value;
    std::string shown;
  } cases[] = {
      {"Иванов\nИван", "Иванов\\nИван"},
      {std::string("a\0b\tc\r", 6), "a\\x00b\\tc\\r"},
      {std::string(60, 'z'), std::string(60, 'z')},
      {std::string(61, 'z'), std::string(60, 'z') + "…"},
      {"Я" + std::string(70, 'z'), "Я" + std::string(59, 'z') + "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownValue(c.value), c.shown) << c.value;
}

TEST(ContactReaders, CutHugeValuesSoThatTheyAreRefusedNotKept) {
  const std::string name(5000, 'a');
  const ContactReadResult result = ReadOk("BEGIN:VCARD\nFN:" + name + "\nTEL:1\nEND:VCARD\n", ContactFormat::VCard);
  ASSERT_EQ(result.entries.size(), 1u);
  // The cut value may be up to three bytes longer than the limit.
  EXPECT_LE(result.entries[0].name.size(), kMaxReadValueBytes + 3);
  // What is left after the cut must still be too long for the book; otherwise a shortened name
  // would be imported as if it were the real one.
  EXPECT_EQ(PlanImport({}, result.entries).refused.size(), 1u);
}

TEST(ContactWriters, WriteVCardThreeFoldedAndCsvWithABom) {
  const std::vector<BookEntry> entries = {{"Иванов Иван Иванович", "+7 916"}, {"Solo", ""}};
  // The first word of a name becomes the family part of N and the rest the given part, so joining
  // them in the reader's order gives the name back. An entry with an empty phone gets no TEL line.
  EXPECT_EQ(WriteVCard(entries),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Иванов Иван Иванович\r\nN:Иванов;Иван Иванович;;;\r\n"
            "TEL;TYPE=VOICE:+7 916\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Solo\r\nN:Solo;;;;\r\nEND:VCARD\r\n");
  // A cell is quoted only when its content needs it, and quotes inside it are doubled.
  EXPECT_EQ(WriteCsv({{"A, \"B\"", "1"}, {"C", "2"}}), "\xEF\xBB\xBFИмя,Телефон\r\n\"A, \"\"B\"\"\",1\r\nC,2\r\n");

  // No line over 75 octets, and no fold inside a character.
  const std::string vcard =
      WriteVCard({{std::string(40, 'x') + std::string(100, 'z') + "Ж" + "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", "1"}});
  size_t start = 0;
  while (start < vcard.size()) {
    const size_t end = vcard.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 75u);
    // An empty line has no last byte to look at.
    if (end > start) {
      // A UTF-8 lead byte has both top bits set. "Ж" is D0 96, so a fold between its bytes would
      // leave D0 at the end of the line, and D0 & C0 is C0; a whole "Ж" ends in 96, which gives
      // 80.
      EXPECT_NE(static_cast<unsigned char>(vcard[end - 1]) & 0xC0, 0xC0u) << "cut inside a character";
    }
    // Steps over the line break; as the last line ends with one too, start lands exactly on the
    // size and the loop ends.
    start = end + 2;
  }
}

TEST(ContactWriters, ExportThenImportIntoAnEmptyBookGivesTheSameEntries) {
  // Values that break a writer which does not escape: separators, quotes, and a backslash at the
  // very end, which would otherwise swallow the separator after it. The fourth name is 50 + 1 + 1
  // + 48 = 100 characters but 101 bytes, so it passes only if characters are counted. The last
  // entry looks like a CSV header.
  const std::vector<BookEntry> book = {
      {"O'Brien \"Quote\"", "+7 (916) 000-00-00"},
      {"Comma, Semicolon; Backslash\\", "1,2;3"},
      {"Ёлкин Пётр Семёнович", "8 800 555-35-35"},
      {std::string(50, 'L') + " " + "Ш" + std::string(48, 'M'), "12345678901234567890"},
      {"Trailing\\", "\\"},
      {"Name,Phone", "42"},
  };
  for (const ContactFormat format : {ContactFormat::VCard, ContactFormat::Csv}) {
    const std::string file = WriteContacts(book, format);
    // A written file must also be recognized without its name, by content alone.
    EXPECT_EQ(SniffFormat(file), format);
    const ContactReadResult read = ReadOk(file, format);
    // Planned against an empty book, so a duplicate could only come from two entries that became
    // equal on the way.
    const ImportPlan plan = PlanImport({}, read.entries);
    EXPECT_EQ(AsBookEntries(plan.added), book) << (format == ContactFormat::VCard ? "vCard" : "CSV");
    EXPECT_EQ(plan.duplicates, 0u);
    EXPECT_TRUE(plan.refused.empty());
  }
}

}  // namespace
}  // namespace zorkan
