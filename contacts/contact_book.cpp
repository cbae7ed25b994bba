#include "contacts/contact_book.h"

#include <algorithm>
#include <cstring>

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
    const size_t length = strnlen(own, sizeof fields[i].FieldName);
    if (length == std::strlen(name) && strncasecmp(own, name, length) == 0) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

}  // namespace

std::string ContactBook::EngineMessage(ds::DSResult code) const {
  char text[ds::kErrorTextSize] = {};
  const ds::DSResult found = dataset_ ? dataset_->GetErrorText(code, text) : ds::CopyErrorText(code, text);
  if (found != ds::DS_OK || text[0] == '\0') return "engine error " + std::to_string(ds::ResultCode(code));
  return ds::Windows1251ToUtf8(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

std::string ContactBook::Open(const ds::ByteArray& packet) {
  ds::ByteArray bytes = packet;
  if (bytes.empty()) bytes.assign(kInitialPacket.begin(), kInitialPacket.end());
  ds::DSResult rc = ds::CreateEngineObject(ds::CLSID_Dataset, ds::IID_IDSBase, &dataset_);
  if (rc == ds::DS_OK) rc = dataset_->LoadPacket(&bytes, true);
  if (rc == ds::DS_OK) rc = dataset_->SetProperty(ds::PROP_DEFINED_FIELDS, 1);
  ds::DatasetInfo info{};
  if (rc == ds::DS_OK) rc = dataset_->GetDatasetInfo(&info);
  if (rc == ds::DS_OK) fields_.assign(info.FieldCount, ds::FieldDescriptor{});
  if (rc == ds::DS_OK && !fields_.empty()) rc = dataset_->CopyFieldDescriptors(fields_.data());
  if (rc == ds::DS_OK) rc = ds::CreateEngineObject(ds::CLSID_Cursor, ds::IID_IDSCursor, &cursor_);
  if (rc == ds::DS_OK) rc = cursor_->Attach(dataset_.get());
  ds::DatasetInfo described{};
  if (rc == ds::DS_OK) rc = cursor_->DescribeCursor(&described);
  if (rc != ds::DS_OK) return EngineMessage(rc);
  recordSize_ = described.RecordSize;
  nameField_ = FindField(fields_, "NAME");
  phoneField_ = FindField(fields_, "PHONE");
  // Field numbers of the cursor are those of the defined list only while no
  // field is a group or an array.
  const bool flat = std::none_of(fields_.begin(), fields_.end(),
                                 [](const ds::FieldDescriptor& field) { return ds::IsGroupOrArray(field); });
  if (!flat || nameField_ == 0 || phoneField_ == 0 || fields_[nameField_ - 1].FieldType != ds::FT_STRING ||
      fields_[phoneField_ - 1].FieldType != ds::FT_STRING) {
    return "not a phone book: it has no string fields NAME and PHONE";
  }
  nameWidth_ = fields_[nameField_ - 1].Units1;
  phoneWidth_ = fields_[phoneField_ - 1].Units1;
  return std::string();
}

std::string ContactBook::ReadEntries(std::vector<BookEntry>* entries) {
  entries->clear();
  std::vector<uint8_t> record(recordSize_, 0);
  std::vector<char> value;
  ds::DSResult rc = cursor_->ToStart();
  while (rc == ds::DS_OK && (rc = cursor_->Step(1)) == ds::DS_OK) {
    rc = cursor_->ReadCurrent(record.data());
    BookEntry entry;
    for (const uint32_t field : {nameField_, phoneField_}) {
      if (rc != ds::DS_OK) break;
      value.assign(fields_[field - 1].FieldLength + 1, '\0');
      uint8_t flag = ds::NF_BLANK;
      rc = cursor_->ReadField(record.data(), field, value.data(), &flag);
      if (rc == ds::DS_OK && flag == ds::NF_VALUE) {
        (field == nameField_ ? entry.name : entry.phone) =
            ds::Windows1251ToUtf8(reinterpret_cast<const uint8_t*>(value.data()), value.size() - 1);
      }
    }
    if (rc == ds::DS_OK) entries->push_back(std::move(entry));
  }
  return rc == ds::ERR_AT_END ? std::string() : EngineMessage(rc);
}

std::string ContactBook::Add(const std::vector<ContactEntry>& entries) {
  std::vector<uint8_t> record(recordSize_, 0);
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
    if (rc == ds::DS_OK) rc = cursor_->BlankRecord(record.data());
    if (rc == ds::DS_OK) rc = cursor_->WriteField(record.data(), nameField_, name.c_str());
    if (rc == ds::DS_OK) rc = cursor_->WriteField(record.data(), phoneField_, phone.c_str());
    if (rc == ds::DS_OK) rc = cursor_->AddRecord(record.data());
  }
  if (rc == ds::DS_OK) rc = dataset_->MergeLog();
  return rc == ds::DS_OK ? std::string() : EngineMessage(rc);
}

std::string ContactBook::Save(ds::ByteArray* packet) {
  const ds::DSResult rc = dataset_->SavePacket(packet);
  return rc == ds::DS_OK ? std::string() : EngineMessage(rc);
}

}  // namespace zorkan
