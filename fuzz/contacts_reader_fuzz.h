// The body both contact-reader targets share: the reader must take any
// bytes; whatever entries the import rules accept must come back the same
// through the writer of the format and the reader again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contacts/contact_files.h"

namespace zorkan {

inline void FuzzContactReader(const uint8_t* data, size_t size, ContactFormat format) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ContactReadResult read = ReadContacts(bytes, format);
  if (!read.ok) {
    if (read.message.empty() || read.line == 0) std::abort();
    return;
  }
  for (const ContactEntry& entry : read.entries) {
    if (entry.line == 0 || entry.phone.empty() || entry.name.size() > kMaxReadValueBytes + 3 ||
        entry.phone.size() > kMaxReadValueBytes + 3) {
      std::abort();
    }
  }
  const ImportPlan plan = PlanImport({}, read.entries);
  if (plan.added.size() + plan.duplicates + plan.refusedCount != read.entries.size()) std::abort();
  // Values that the file itself would read otherwise: a phone written as a
  // tel: URI loses the prefix, and " ::: " splits a CSV phone cell.
  std::vector<BookEntry> written;
  for (const BookEntry& entry : AsBookEntries(plan.added)) {
    const bool telUri = entry.phone.size() >= 4 && (entry.phone[0] | 0x20) == 't' && (entry.phone[1] | 0x20) == 'e' &&
                        (entry.phone[2] | 0x20) == 'l' && entry.phone[3] == ':';
    if (!telUri && entry.phone.find(":::") == std::string::npos) written.push_back(entry);
  }
  if (written.empty()) return;  // an empty vCard file is no contact file
  const std::string file = WriteContacts(written, format);
  const ContactReadResult again = ReadContacts(file, format);
  if (!again.ok) std::abort();
  const ImportPlan replanned = PlanImport({}, again.entries);
  if (AsBookEntries(replanned.added) != written || replanned.duplicates != 0 || replanned.refusedCount != 0)
    std::abort();
}

}  // namespace zorkan
