// PhoneBook's contacts import and export: the rules and the file formats are
// those of contacts/; this part reads and writes the files and stores the
// entries through the book's cursor.
#include <cerrno>
#include <chrono>
#include <algorithm>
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

ContactsImport PhoneBook::importContacts(const QString& path,
                                         const std::function<void(size_t done, size_t total)>& progress) {
  ContactsImport outcome;
  changes_.forgetLast();
  if (!isOpen()) return outcome;
  finishSearch();
  std::vector<BookEntry> existing;
  const ds::DSResult read = ReadEveryEntry(dataset_.get(), schema_, &existing);
  if (read != ds::DS_OK) {
    outcome.status = engineFailure(read);
    return outcome;
  }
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
    outcome.plan = PlanImport(existing, read.entries, schema_.nameWidth, schema_.phoneWidth);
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
  search_.Settle();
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
    status = changes_.add(cursor_.get(), added[done], 0);
  }
  forgetCachedRow();
  if (!status.ok()) {
    // The entries added before the failure are taken back: the import is one
    // change or none.
    // Should taking one back fail, the rest stay in memory, and the failure
    // reported below says the import did not go through.
    for (size_t undone = 0; undone + 1 < done; ++undone) {
      if (cursor_->UndoLatest(false) != ds::DS_OK) break;
    }
    search_.Refresh();
    outcome.status = status;
    outcome.plan.added.clear();
    return outcome;
  }
  // Kept so that a save over a file another program changed makes them
  // again, and so that an undo takes them back; they went to the end of the
  // file's order.
  ds::Ref<ds::IDSCursor> all;
  uint32_t place = 0;
  if (OpenCursorOnAll(dataset_.get(), &all) != ds::DS_OK || all->CountRows(&place) != ds::DS_OK) place = 0;
  place -= std::min(place, static_cast<uint32_t>(added.size()));
  all.reset();
  std::vector<EntryChange> made;
  made.reserve(added.size());
  for (Entry& entry : added) made.push_back({EntryChange::Kind::Add, {}, std::move(entry), ++place});
  changes_.record(std::move(made));
  // Saved first, so that the search's data of the new book is built
  // while the window shows it (unless a search in force needs it now).
  if (!added.empty()) outcome.status = save();
  search_.Refresh();
  if (progress) progress(added.size(), added.size());
  return outcome;
}

Status PhoneBook::exportContacts(const QString& path) {
  if (!isOpen()) return Status::Ok();
  const std::optional<ContactFormat> format = FormatFromFileName(path.toStdString());
  if (!format) return Status::Failure(texts::exportNeedsExtension());
  std::vector<BookEntry> entries;
  const ds::DSResult read = ReadEveryEntry(dataset_.get(), schema_, &entries);
  if (read != ds::DS_OK) return engineFailure(read);
  const std::string text = WriteContacts(entries, *format);
  int error = 0;
  if (!ds::ReplaceWholeFile(LocalPath(path), ds::ByteArray(text.begin(), text.end()), &error, ds::AtLink::Replace)) {
    return Status::Failure(texts::cannotWriteContacts().arg(path, SystemReason(error)));
  }
  return Status::Ok();
}

}  // namespace zorkan
