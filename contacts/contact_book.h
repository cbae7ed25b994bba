// A phone book packet opened for contacts to go in and out: its entries as
// UTF-8 text, the adding of a whole import as one change, and the packet to
// write back. The window keeps its own book (app/phonebook.h); this serves
// cdstool and anything else that works on a book file without a window.
#pragma once

#include <string>
#include <vector>

#include "base/byte_array.h"
#include "base/engine_object.h"
#include "contacts/book_schema.h"
#include "contacts/contact_files.h"
#include "cursor/ids_cursor.h"
#include "dataset/ids_base.h"

namespace zorkan {

class ContactBook {
 public:
  // Loads a phone book packet (empty bytes stand for the empty book). An
  // empty string on success, else the reason it is not a phone book.
  std::string Open(const ds::ByteArray& packet);

  // Every entry, in the stored order.
  std::string ReadEntries(std::vector<BookEntry>* entries);

  // Adds the entries (each one the book can hold; see PlanImport) and merges
  // them into the dataset as one change.
  std::string Add(const std::vector<ContactEntry>& entries);

  std::string Save(ds::ByteArray* packet);

  size_t nameWidth() const { return schema_.nameWidth; }
  size_t phoneWidth() const { return schema_.phoneWidth; }

 private:
  std::string Failure(ds::DSResult code);

  ds::Ref<ds::IDSBase> dataset_;
  ds::Ref<ds::IDSCursor> cursor_;
  BookSchema schema_;
};

}  // namespace zorkan
