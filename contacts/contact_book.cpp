/*
 * Carries contacts between UTF-8 entries and a phone book packet by way of one dataset and one
 * cursor. Open has to succeed first, because it fills the dataset, cursor and schema that the
 * later calls use unchecked. Add inserts through the held cursor, ReadEntries leaves that cursor
 * alone, and Save writes out the dataset as it then stands. The operations report failure as a
 * non-empty string.
 */
#include "contacts/contact_book.h"

#include "base/code_page.h"
#include "base/result_codes.h"
#include "cursor/class_factory.h"

namespace zorkan {

std::string ContactBook::Failure(ds::DSResult code) {
  std::string message = EngineMessage(dataset_.get(), code);
  return message.empty() ? "engine error " + std::to_string(ds::ResultCode(code)) : message;
}

std::string ContactBook::Open(const ds::ByteArray& packet) {
  bool isPhoneBook = false;
  ds::DSResult rc = OpenBookDataset(packet, &dataset_, &schema_, &isPhoneBook);
  if (rc == ds::DS_OK && isPhoneBook) rc = OpenCursorOnAll(dataset_.get(), &cursor_);
  // The code is tested before isPhoneBook, so an engine failure is told in the engine's words and
  // not as missing fields.
  if (rc != ds::DS_OK) return Failure(rc);
  if (!isPhoneBook) return "not a phone book: it has no string fields NAME and PHONE";
  return std::string();
}

std::string ContactBook::ReadEntries(std::vector<BookEntry>* entries) {
  const ds::DSResult rc = ReadEveryEntry(dataset_.get(), schema_, entries);
  return rc == ds::DS_OK ? std::string() : Failure(rc);
}

std::string ContactBook::Add(const std::vector<ContactEntry>& entries) {
  std::vector<uint8_t> record(schema_.recordSize, 0);
  std::string name, phone;
  ds::DSResult rc = ds::DS_OK;
  for (size_t i = 0; i < entries.size() && rc == ds::DS_OK; ++i) {
    name.clear();
    phone.clear();
    if (!ds::AppendUtf8AsWindows1251(entries[i].name, &name) ||
        !ds::AppendUtf8AsWindows1251(entries[i].phone, &phone)) {
      std::string message = "\"";
      message += ShownValue(entries[i].name);
      return message + "\": text the book cannot hold";
    }
    // Off its record the cursor gives the engine no place to insert at, so
    // each entry goes to the end of the stored order, after the one before.
    rc = cursor_->SetCursorOption(ds::CURSOR_OPTION_LEAVE_RECORD, 0);
    // One buffer serves every entry, so it is blanked before WriteEntry to keep the previous
    // entry's values out.
    if (rc == ds::DS_OK) rc = cursor_->BlankRecord(record.data());
    if (rc == ds::DS_OK) rc = WriteEntry(cursor_.get(), schema_, name, phone, &record);
    if (rc == ds::DS_OK) rc = cursor_->AddRecord(record.data());
  }
  // A failed step ends the loop with its code still in rc, which skips the merge and reaches
  // Failure.
  if (rc == ds::DS_OK) rc = dataset_->MergeLog();
  return rc == ds::DS_OK ? std::string() : Failure(rc);
}

std::string ContactBook::Save(ds::ByteArray* packet) {
  const ds::DSResult rc = dataset_->SavePacket(packet);
  return rc == ds::DS_OK ? std::string() : Failure(rc);
}

}  // namespace zorkan
