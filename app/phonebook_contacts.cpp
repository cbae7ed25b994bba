// PhoneBook's contacts import and export: the rules and the file formats are
// those of contacts/; this part reads and writes the files and stores the
// entries through the book's cursor.
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <system_error>

#include "base/code_page.h"
#include "base/result_codes.h"
#include "base/whole_file.h"
#include "cursor/class_factory.h"
#include "phonebook.h"
#include "ui_texts.h"

namespace zorkan {

namespace {

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Why a contacts file was refused whole, in the window's words.
QString ReadProblemText(const ContactReadResult& read) {
  switch (read.problem) {
    case ReadProblem::NotVCard:
      return texts::notVCard();
    case ReadProblem::CardNotEnded:
      return texts::cardNotEnded().arg(read.since);
    case ReadProblem::OutsideCard:
      return texts::textOutsideCards();
    case ReadProblem::NotText:
      return texts::notTextFile();
    case ReadProblem::Empty:
      return texts::emptyFile();
    case ReadProblem::QuoteNotClosed:
      return texts::quoteNotClosed().arg(read.since);
    case ReadProblem::NoNameColumn:
      return texts::noNameColumn().arg(QString::fromStdString(read.columns));
    case ReadProblem::NoPhoneColumn:
      return texts::noPhoneColumn().arg(QString::fromStdString(read.columns));
    case ReadProblem::None:
      break;
  }
  return QString::fromStdString(read.message);
}

}  // namespace

// Every entry of the dataset through a cursor of its own, so that the
// search in force hides none.
Status PhoneBook::readAllEntries(std::vector<BookEntry>* entries) {
  entries->clear();
  ds::Ref<ds::IDSCursor> all;
  ds::DSResult result = ds::CreateEngineObject(ds::CLSID_Cursor, ds::IID_IDSCursor, &all);
  if (result == ds::DS_OK) result = all->Attach(dataset_.get());
  if (result == ds::DS_OK) result = all->ToStart();
  std::vector<uint8_t> record(recordSize_, 0);
  std::vector<char> value;
  while (result == ds::DS_OK && (result = all->Step(1)) == ds::DS_OK) {
    result = all->ReadCurrent(record.data());
    BookEntry entry;
    for (const uint32_t field : {nameField_, phoneField_}) {
      if (result != ds::DS_OK) break;
      value.assign(fields_[field - 1].FieldLength + 1, '\0');
      uint8_t flag = ds::NF_BLANK;
      result = all->ReadField(record.data(), field, value.data(), &flag);
      if (result == ds::DS_OK && flag == ds::NF_VALUE) {
        (field == nameField_ ? entry.name : entry.phone) =
            ds::Windows1251ToUtf8(reinterpret_cast<const uint8_t*>(value.data()), std::strlen(value.data()));
      }
    }
    if (result == ds::DS_OK) entries->push_back(std::move(entry));
  }
  return result == ds::ERR_AT_END ? Status::Ok() : engineFailure(result);
}

ContactsImport PhoneBook::importContacts(const QString& path,
                                         const std::function<void(size_t done, size_t total)>& progress) {
  ContactsImport outcome;
  lastChange_.clear();
  if (!isOpen()) return outcome;
  finishSearch();
  std::vector<BookEntry> existing;
  outcome.status = readAllEntries(&existing);
  if (!outcome.status.ok()) return outcome;
  // Reading, parsing and weighing a large file against the book take
  // seconds: they run beside the caller, which hears every 50 ms that the
  // import is busy (total 0) and so keeps its window painted.
  const auto readAndPlan = [&] {
    ds::ByteArray bytes;
    int error = 0;
    if (!ds::ReadWholeFile(LocalPath(path), &bytes, &error)) {
      outcome.status = Status::Failure(texts::cannotReadContacts().arg(path, SystemReason(error)));
      return;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const ContactFormat format = FormatFromFileName(path.toStdString()).value_or(SniffFormat(text));
    outcome.read = ReadContacts(text, format);
    const ContactReadResult& read = outcome.read;
    if (!read.ok) {
      outcome.status = Status::Failure(texts::contactsNotRead().arg(path).arg(read.line).arg(ReadProblemText(read)));
      return;
    }
    outcome.withoutPhone = read.withoutPhone;
    outcome.plan = PlanImport(existing, read.entries, nameWidth_, phoneWidth_);
  };
  std::future<void> reading;
  if (progress) {
    try {
      reading = std::async(std::launch::async, readAndPlan);
    } catch (const std::system_error&) {
      // No thread to be had: the work is done here, without progress.
    }
  }
  if (reading.valid()) {
    while (reading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) progress(0, 0);
    reading.get();
  } else {
    readAndPlan();
  }
  if (!outcome.status.ok()) return outcome;

  // The entries go into the records that a build of the search's data
  // may still be reading.
  settleSearchData();
  // The entries of one card share their name, and so do their texts here.
  const std::vector<ContactEntry>& planned = outcome.plan.added;
  std::vector<Entry> added;
  added.reserve(planned.size());
  for (const ContactEntry& entry : planned) {
    QString name = !added.empty() && entry.name.data() == planned[added.size() - 1].name.data()
                       ? added.back().name
                       : QString::fromUtf8(entry.name.data(), qsizetype(entry.name.size()));
    added.push_back({std::move(name), QString::fromStdString(entry.phone)});
  }
  size_t done = 0;
  Status status = Status::Ok();
  for (; done < added.size() && status.ok(); ++done) {
    if (progress && done % 1000 == 0) progress(done, added.size());
    status = addRecord(added[done]);
  }
  if (!status.ok()) {
    // The entries added before the failure are taken back: the import is one
    // change or none.
    // Should taking one back fail, the rest stay in memory, and the failure
    // reported below says the import did not go through.
    for (size_t undone = 0; undone + 1 < done; ++undone) {
      if (cursor_->UndoLatest(false) != ds::DS_OK) break;
    }
    refreshSearch();
    outcome.status = status;
    outcome.plan.added.clear();
    return outcome;
  }
  // Kept so that a save over a file another program changed makes them
  // again, and so that an undo takes them back; they went to the end of the
  // file's order.
  ds::Ref<ds::IDSCursor> all;
  uint32_t place = 0;
  if (openCursorOnAll(&all).ok()) place = recordCount(all.get()) - static_cast<uint32_t>(added.size());
  all.reset();
  lastChange_.clear();
  for (Entry& entry : added) {
    unsaved_.push_back({UnsavedChange::Kind::Add, {}, std::move(entry), ++place});
    lastChange_.push_back(unsaved_.back());
  }
  // Saved first, so that the search's data of the new book is built
  // while the window shows it (unless a search in force needs it now).
  if (!added.empty()) outcome.status = save();
  refreshSearch();
  if (progress) progress(added.size(), added.size());
  return outcome;
}

Status PhoneBook::exportContacts(const QString& path) {
  if (!isOpen()) return Status::Ok();
  const std::optional<ContactFormat> format = FormatFromFileName(path.toStdString());
  if (!format) return Status::Failure(texts::exportNeedsExtension());
  std::vector<BookEntry> entries;
  Status status = readAllEntries(&entries);
  if (!status.ok()) return status;
  const std::string text = WriteContacts(entries, *format);
  int error = 0;
  if (!ds::ReplaceWholeFile(LocalPath(path), ds::ByteArray(text.begin(), text.end()), &error, ds::AtLink::Replace)) {
    return Status::Failure(texts::cannotWriteContacts().arg(path, SystemReason(error)));
  }
  return Status::Ok();
}

}  // namespace zorkan
