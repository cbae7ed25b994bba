// The phone book as a data packet holds it, for every program that opens
// one (the window, cdstool, the command-line search): a dataset whose
// defined fields are flat (no groups or arrays, so that a cursor's field
// numbers are theirs) and include the strings NAME and PHONE, matched
// without regard to case. Their values are Windows-1251 text.
//
// Each function here is the one way of its step: loading a book's packet,
// telling whether the dataset is a phone book, reading an entry or every
// entry, wording an engine failure, and telling an XML file by its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_array.h"
#include "base/engine_object.h"
#include "contacts/contact_files.h"
#include "cursor/ids_cursor.h"
#include "dataset/ids_base.h"

namespace zorkan {

struct BookSchema {
  std::vector<ds::FieldDescriptor> fields;  // the defined list
  uint32_t nameField = 0;                   // 1-based field numbers
  uint32_t phoneField = 0;
  uint32_t nameWidth = 0;  // the most characters each holds
  uint32_t phoneWidth = 0;
  uint32_t locale = 0;      // the dataset's
  uint32_t recordSize = 0;  // of a cursor's record buffer
};

// Loads `packet` (empty bytes stand for the empty book) into a new dataset
// made by the engine, and describes it into `schema`. DS_OK with
// *isPhoneBook false for a dataset that lacks the string fields NAME and
// PHONE; an engine result for a packet that does not load.
[[nodiscard]] ds::DSResult OpenBookDataset(const ds::ByteArray& packet, ds::Ref<ds::IDSBase>* dataset,
                                           BookSchema* schema, bool* isPhoneBook);

// The same for a dataset that is loaded already (its defined fields are
// switched on).
[[nodiscard]] ds::DSResult DescribeBook(ds::IDSBase* dataset, BookSchema* schema, bool* isPhoneBook);

// A cursor of its own on every record of `dataset`, in the stored order.
[[nodiscard]] ds::DSResult OpenCursorOnAll(ds::IDSBase* dataset, ds::Ref<ds::IDSCursor>* cursor);

// The name and phone of the current record of `on` (Windows-1251; empty
// for a blank value), read through `record` (schema.recordSize bytes).
[[nodiscard]] ds::DSResult ReadCurrentEntry(ds::IDSCursor* on, const BookSchema& schema, std::vector<uint8_t>* record,
                                            std::string* name, std::string* phone);

// Writes `name` and `phone` (Windows-1251, each within its width) into
// `record`, a record buffer of `on`.
[[nodiscard]] ds::DSResult WriteEntry(ds::IDSCursor* on, const BookSchema& schema, const std::string& name,
                                      const std::string& phone, std::vector<uint8_t>* record);

// Every entry of `dataset` in the stored order, as UTF-8, through a cursor
// of its own (so that no cursor's search or order hides one).
[[nodiscard]] ds::DSResult ReadEveryEntry(ds::IDSBase* dataset, const BookSchema& schema,
                                          std::vector<BookEntry>* entries);

// The engine's own message for `result` (as `dataset`, when given, words
// it), in UTF-8; empty when the engine has none.
std::string EngineMessage(ds::IDSBase* dataset, ds::DSResult result);

// Whether `path` names an XML packet: its name ends in ".xml", in any case.
bool NamesXmlFile(std::string_view path);

}  // namespace zorkan
