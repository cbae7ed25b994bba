#include "tools/contacts_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/whole_file.h"
#include "contacts/contact_book.h"
#include "contacts/contact_files.h"
#include "tools/tool_support.h"

namespace ds {

namespace {

// Opens the book at `path`; a missing file is the empty book when
// `missingIsEmpty`, and *created says so.
bool OpenBook(const std::string& path, bool missingIsEmpty, zorkan::ContactBook* book, bool* created,
              std::string* error) {
  ByteArray packet;
  int reason = 0;
  *created = false;
  if (!ReadWholeFile(path, &packet, &reason)) {
    if (reason != ENOENT || !missingIsEmpty) {
      *error = "cannot read " + path + ": " + FileErrorText(reason);
      return false;
    }
    packet.clear();
    *created = true;
  }
  const std::string message = book->Open(packet);
  if (!message.empty()) {
    *error = path + ": " + message;
    return false;
  }
  return true;
}

bool SaveBook(const std::string& path, zorkan::ContactBook* book, std::string* error) {
  ByteArray packet;
  const std::string message = book->Save(&packet);
  if (!message.empty()) {
    *error = "cannot save " + path + ": " + message;
    return false;
  }
  return ReplaceFile(path, packet, error);
}

}  // namespace

int ImportContacts(const std::string& bookPath, const std::string& inPath) {
  ByteArray bytes;
  std::string error;
  int reason = 0;
  // Read as it is: a contacts file is no data packet.
  if (!ReadWholeFile(inPath, &bytes, &reason)) return Fail("cannot read " + inPath + ": " + FileErrorText(reason));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const zorkan::ContactFormat format = zorkan::FormatFromFileName(inPath).value_or(zorkan::SniffFormat(text));
  zorkan::ContactReadResult read = zorkan::ReadContacts(text, format);
  ByteArray().swap(bytes);  // the entries hold what they need of it
  if (!read.ok) {
    return Fail(inPath + ":" + std::to_string(read.line) + ": " + read.message + "; the book is unchanged");
  }

  // From the read of the book to its replacement no other program writes
  // it, so the duplicates are weighed against what it holds and nothing
  // another program added is written over.
  WriteLock lock;
  if (!LockForWriting(bookPath, &lock, &error)) return Fail(error + "; the book is unchanged");
  zorkan::ContactBook book;
  bool created = false;
  if (!OpenBook(bookPath, true, &book, &created, &error)) return Fail(error);
  std::vector<zorkan::BookEntry> existing;
  std::string message = book.ReadEntries(&existing);
  if (!message.empty()) return Fail(bookPath + ": " + message);
  zorkan::ImportPlan plan = zorkan::PlanImport(existing, read.entries, book.nameWidth(), book.phoneWidth());
  const size_t added = plan.added.size();
  if (added != 0) {
    message = book.Add(plan.added);
    if (!message.empty()) return Fail(bookPath + ": " + message + "; the book is unchanged");
  }
  // What was read is in the book now: its memory goes before the save
  // makes the packet.
  decltype(existing)().swap(existing);
  decltype(plan.added)().swap(plan.added);
  decltype(read.entries)().swap(read.entries);
  if ((created || added != 0) && !SaveBook(bookPath, &book, &error)) return Fail(error);
  lock.Unlock();

  for (const zorkan::Refusal& refusal : plan.refused) {
    std::fprintf(stderr, "cdstool: %s:%zu: not imported: %s\n", inPath.c_str(), refusal.line,
                 zorkan::RefusalText(refusal).c_str());
  }
  if (plan.refusedCount > plan.refused.size()) {
    std::fprintf(stderr, "cdstool: %s: %zu more entries not imported\n", inPath.c_str(),
                 plan.refusedCount - plan.refused.size());
  }
  std::printf("added %zu, duplicates %zu, without phone %zu, refused %zu\n", added, plan.duplicates, read.withoutPhone,
              plan.refusedCount);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int ExportContacts(const std::string& bookPath, const std::string& outPath) {
  const std::optional<zorkan::ContactFormat> format = zorkan::FormatFromFileName(outPath);
  if (!format) return Fail(outPath + ": give a file name ending in .vcf, .vcard or .csv");
  zorkan::ContactBook book;
  bool created = false;
  std::string error;
  if (!OpenBook(bookPath, false, &book, &created, &error)) return Fail(error);
  std::vector<zorkan::BookEntry> entries;
  const std::string message = book.ReadEntries(&entries);
  if (!message.empty()) return Fail(bookPath + ": " + message);
  const std::string text = zorkan::WriteContacts(entries, *format);
  // A link at OUT is replaced by the file, never written through: in a
  // shared folder it may lead to another user's file.
  if (!ReplaceFile(outPath, ByteArray(text.begin(), text.end()), &error, AtLink::Replace)) return Fail(error);
  return 0;
}

}  // namespace ds
