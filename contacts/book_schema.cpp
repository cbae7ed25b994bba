/*
 * Opens a dataset packet as a phone book and moves names and phones between its records and
 * strings. OpenBookDataset loads the packet and passes it to DescribeBook, whose BookSchema gives
 * the later calls their field numbers and record size, so it must be filled before an entry is
 * read or written. ReadCurrentEntry leaves text in the engine's bytes, while ReadEveryEntry and
 * EngineMessage convert it from Windows-1251 to UTF-8. Engine failures come back as result codes;
 * whether the dataset has a phone book's shape is told separately, through isPhoneBook.
 */
#include "contacts/book_schema.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "base/code_page.h"
#include "base/result_codes.h"
#include "contacts/initial_packet.h"
#include "cursor/class_factory.h"

namespace zorkan {

namespace {

// The field named `name` (ASCII, matched without regard to case); 0 when
// there is none.
uint32_t FindField(const std::vector<ds::FieldDescriptor>& fields, const char* name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const char* own = fields[i].FieldName;
    // The bound keeps the scan inside the array when a name fills it with no terminator.
    const size_t length = strnlen(own, sizeof fields[i].FieldName);
    // Equal lengths are required first, so "NAMES" does not match "NAME". Field numbers start at
    // 1: a match at index 0 returns 1, which leaves 0 free to mean none.
    if (length == std::strlen(name) && strncasecmp(own, name, length) == 0) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

std::string Utf8Of(const std::string& windows1251) {
  return ds::Windows1251ToUtf8(reinterpret_cast<const uint8_t*>(windows1251.data()), windows1251.size());
}

}  // namespace

ds::DSResult OpenBookDataset(const ds::ByteArray& packet, ds::Ref<ds::IDSBase>* dataset, BookSchema* schema,
                             bool* isPhoneBook) {
  *isPhoneBook = false;
  ds::ByteArray bytes = packet;
  // An empty packet means a new book, so the built-in initial packet is loaded instead.
  if (bytes.empty()) bytes.assign(kInitialPacket.begin(), kInitialPacket.end());
  ds::DSResult result = ds::CreateEngineObject(ds::CLSID_Dataset, ds::IID_IDSBase, dataset);
  if (result == ds::DS_OK) result = (*dataset)->LoadPacket(&bytes, true);
  if (result != ds::DS_OK) return result;
  return DescribeBook(dataset->get(), schema, isPhoneBook);
}

// A dataset of another shape is no error: the result is DS_OK with isPhoneBook false, and the
// fields, locale and record size are still filled in while the name and phone numbers keep their
// defaults.
ds::DSResult DescribeBook(ds::IDSBase* dataset, BookSchema* schema, bool* isPhoneBook) {
  *isPhoneBook = false;
  *schema = BookSchema{};
  ds::DSResult result = dataset->SetProperty(ds::PROP_DEFINED_FIELDS, 1);
  ds::DatasetInfo info{};
  if (result == ds::DS_OK) result = dataset->GetDatasetInfo(&info);
  if (result != ds::DS_OK) return result;
  // CopyFieldDescriptors receives no count, so the array must already hold FieldCount elements.
  schema->fields.assign(info.FieldCount, ds::FieldDescriptor{});
  if (!schema->fields.empty()) result = dataset->CopyFieldDescriptors(schema->fields.data());
  // The size of a cursor's record buffer is the cursor's to tell.
  ds::Ref<ds::IDSCursor> cursor;
  if (result == ds::DS_OK) result = OpenCursorOnAll(dataset, &cursor);
  ds::DatasetInfo described{};
  if (result == ds::DS_OK) result = cursor->DescribeCursor(&described);
  if (result != ds::DS_OK) return result;
  schema->locale = info.Locale;
  schema->recordSize = described.RecordSize;

  const std::vector<ds::FieldDescriptor>& fields = schema->fields;
  const uint32_t name = FindField(fields, "NAME");
  const uint32_t phone = FindField(fields, "PHONE");
  const bool flat = std::none_of(fields.begin(), fields.end(),
                                 [](const ds::FieldDescriptor& field) { return ds::IsGroupOrArray(field); });
  // The tests for 0 come before the lookups, since fields[name - 1] would index out of range for a
  // missing field.
  if (!flat || name == 0 || phone == 0 || fields[name - 1].FieldType != ds::FT_STRING ||
      fields[phone - 1].FieldType != ds::FT_STRING) {
    return ds::DS_OK;
  }
  schema->nameField = name;
  schema->phoneField = phone;
  schema->nameWidth = fields[name - 1].Units1;
  schema->phoneWidth = fields[phone - 1].Units1;
  *isPhoneBook = true;
  return ds::DS_OK;
}

ds::DSResult OpenCursorOnAll(ds::IDSBase* dataset, ds::Ref<ds::IDSCursor>* cursor) {
  const ds::DSResult result = ds::CreateEngineObject(ds::CLSID_Cursor, ds::IID_IDSCursor, cursor);
  return result == ds::DS_OK ? (*cursor)->Attach(dataset) : result;
}

ds::DSResult ReadCurrentEntry(ds::IDSCursor* on, const BookSchema& schema, std::vector<uint8_t>* record,
                              std::string* name, std::string* phone) {
  // A buffer of the right size is reused as it is, so a loop over records allocates it once.
  if (record->size() != schema.recordSize) record->assign(schema.recordSize, 0);
  ds::DSResult result = on->ReadCurrent(record->data());
  // Each value is read into its own string, whose room the caller keeps
  // from one entry to the next.
  for (const uint32_t field : {schema.nameField, schema.phoneField}) {
    if (result != ds::DS_OK) break;
    std::string* text = field == schema.nameField ? name : phone;
    text->assign(schema.fields[field - 1].FieldLength + 1, '\0');
    // Starting as blank makes a read that sets no flag give an empty string.
    uint8_t flag = ds::NF_BLANK;
    result = on->ReadField(record->data(), field, text->data(), &flag);
    // Cuts the padded room back to the text before its terminator; a field without a value becomes
    // empty.
    text->resize(flag == ds::NF_VALUE ? std::strlen(text->c_str()) : 0);
  }
  return result;
}

// Changes only the caller's record buffer, which must already have the schema's record size. The
// strings go in unconverted, and a failed name write skips the phone.
ds::DSResult WriteEntry(ds::IDSCursor* on, const BookSchema& schema, const std::string& name, const std::string& phone,
                        std::vector<uint8_t>* record) {
  const ds::DSResult result = on->WriteField(record->data(), schema.nameField, name.c_str());
  return result == ds::DS_OK ? on->WriteField(record->data(), schema.phoneField, phone.c_str()) : result;
}

ds::DSResult ReadEveryEntry(ds::IDSBase* dataset, const BookSchema& schema, std::vector<BookEntry>* entries) {
  entries->clear();
  ds::Ref<ds::IDSCursor> all;
  ds::DSResult result = OpenCursorOnAll(dataset, &all);
  if (result == ds::DS_OK) result = all->ToStart();
  std::vector<uint8_t> record;
  std::string name;
  std::string phone;
  // Step comes before each read, the first included, because ToStart leaves the cursor ahead of
  // the first record.
  while (result == ds::DS_OK && (result = all->Step(1)) == ds::DS_OK) {
    result = ReadCurrentEntry(all.get(), schema, &record, &name, &phone);
    if (result == ds::DS_OK) entries->push_back({Utf8Of(name), Utf8Of(phone)});
  }
  // Running off the end is the normal way out; after another failure, entries keeps what was read
  // so far.
  return result == ds::ERR_AT_END ? ds::DS_OK : result;
}

std::string EngineMessage(ds::IDSBase* dataset, ds::DSResult result) {
  char text[ds::kErrorTextSize] = {};
  const ds::DSResult found = dataset != nullptr ? dataset->GetErrorText(result, text) : ds::CopyErrorText(result, text);
  if (found != ds::DS_OK) return std::string();
  return ds::Windows1251ToUtf8(reinterpret_cast<const uint8_t*>(text), strnlen(text, sizeof text));
}

bool NamesXmlFile(std::string_view path) {
  constexpr std::string_view kSuffix = ".xml";
  // Keeps the suffix's start inside the path: "a.XML" is compared from offset 5 - 4 = 1.
  if (path.size() < kSuffix.size()) return false;
  return strncasecmp(path.data() + path.size() - kSuffix.size(), kSuffix.data(), kSuffix.size()) == 0;
}

}  // namespace zorkan
