/*
 * Turns edits of entries into engine calls made through a cursor, and keeps two lists of finished
 * edits: those not yet saved and those of the last step. An edit goes through make(), which
 * locates its record with find() and then writes by add() or replaceCurrent(); both use encode()
 * to check the text and convert it to Windows-1251. make() leaves the lists alone, so the caller
 * passes what succeeded to record(). attach() must come before any work on records, because the
 * schema and dataset are used there without a null check.
 */
#include "book_changes.h"

#include "base/result_codes.h"
#include "dataset/records_view.h"
#include "ui_texts.h"
#include "windows1251_text.h"

namespace zorkan {

// Order matters because each place was noted with the step's earlier changes already in effect.
// Adding X at 5 and then removing Y at 2 becomes adding Y at 2, which moves X from 4 back to 5,
// and then removing X at 5.
std::vector<EntryChange> Reversed(const std::vector<EntryChange>& changes) {
  std::vector<EntryChange> reversed;
  reversed.reserve(changes.size());
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    switch (change->kind) {
      case EntryChange::Kind::Add:
        reversed.push_back({EntryChange::Kind::Remove, change->after, {}, change->place});
        break;
      case EntryChange::Kind::Update:
        reversed.push_back({EntryChange::Kind::Update, change->after, change->before, change->place});
        break;
      case EntryChange::Kind::Remove:
        reversed.push_back({EntryChange::Kind::Add, {}, change->before, change->place});
        break;
    }
  }
  return reversed;
}

QString UnstorableCharacterMessage(const QString& character) {
  // A character outside the basic plane arrives as two UTF-16 units: D83D DE00 is reported as
  // 1F600. A control character is left out of the text and appears by its code alone, a tab as
  // 0009.
  char32_t code = character.at(0).unicode();
  if (character.size() == 2) code = QChar::surrogateToUcs4(character.at(0), character.at(1));
  const QString shown = code < 32 ? QString() : character;
  return texts::unstorableCharacter().arg(
      shown, QString::number(static_cast<uint32_t>(code), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

QString WithoutTrailingBlanks(QString value) {
  while (value.endsWith(QLatin1Char(' '))) value.chop(1);
  return value;
}

// Only the pointers are kept, so both objects must live until detach() or the next attach().
void BookChanges::attach(ds::IDSBase* dataset, const BookSchema* schema) {
  dataset_ = dataset;
  schema_ = schema;
  record_.assign(schema->recordSize, 0);
}

void BookChanges::detach() {
  dataset_ = nullptr;
  schema_ = nullptr;
  unsaved_.clear();
  last_.clear();
}

Status BookChanges::validate(const Entry& entry) const {
  for (const QString* value : {&entry.name, &entry.phone}) {
    if (const auto character = FirstUnstorableCharacter(*value)) {
      return Status::Failure(UnstorableCharacterMessage(*character));
    }
  }
  // Without a book nothing fits.
  static const BookSchema kNoBook;
  const BookSchema& schema = schema_ != nullptr ? *schema_ : kNoBook;
  // The characters were checked first, so each one takes exactly one byte here and the string's
  // length can be compared with the field's width.
  if (entry.name.size() > static_cast<qsizetype>(schema.nameWidth)) {
    return Status::Failure(texts::nameTooLong().arg(schema.nameWidth));
  }
  if (entry.phone.size() > static_cast<qsizetype>(schema.phoneWidth)) {
    return Status::Failure(texts::phoneTooLong().arg(schema.phoneWidth));
  }
  return Status::Ok();
}

bool BookChanges::read(ds::IDSCursor* on, Entry* entry) {
  if (ReadCurrentEntry(on, *schema_, &record_, &name_, &phone_) != ds::DS_OK) return false;
  entry->name = FromWindows1251(name_);
  entry->phone = FromWindows1251(phone_);
  return true;
}

Status BookChanges::encode(ds::IDSCursor* on, const Entry& entry, std::vector<uint8_t>* record) {
  const Status status = validate(entry);
  if (!status.ok()) return status;
  const ds::DSResult result = WriteEntry(on, *schema_, ToWindows1251(entry.name), ToWindows1251(entry.phone), record);
  return result == ds::DS_OK ? Status::Ok() : failure(result);
}

Status BookChanges::add(ds::IDSCursor* on, const Entry& entry, uint32_t place) {
  std::vector<uint8_t> record(schema_->recordSize, 0);
  ds::DSResult result = on->BlankRecord(record.data());
  if (result != ds::DS_OK) return failure(result);
  const Status status = encode(on, entry, &record);
  if (!status.ok()) return status;
  // Off its record, the cursor gives the engine no place to insert at; on
  // one, the new record takes that record's place.
  if (place == 0 || on->ToOrdinal(place) != ds::DS_OK) result = on->SetCursorOption(ds::CURSOR_OPTION_LEAVE_RECORD, 0);
  if (result == ds::DS_OK) result = on->AddRecord(record.data());
  return result == ds::DS_OK ? Status::Ok() : failure(result);
}

Status BookChanges::replaceCurrent(ds::IDSCursor* on, const Entry& entry) {
  std::vector<uint8_t> record(schema_->recordSize, 0);
  // Starts from the stored record, so that whatever encode() does not set keeps its value.
  ds::DSResult result = on->ReadCurrent(record.data());
  if (result != ds::DS_OK) return failure(result);
  const Status status = encode(on, entry, &record);
  if (!status.ok()) return status;
  result = on->ReplaceCurrent(record.data());
  return result == ds::DS_OK ? Status::Ok() : failure(result);
}

uint32_t BookChanges::placeOf(ds::IDSCursor* on, const Entry& entry) {
  // A second cursor over all records takes the position by bookmark, so `on` stays where it is and
  // its own order does not affect the number. Reading the entry back catches a bookmark that led
  // to another record.
  ds::CursorBookmark mark{};
  ds::Ref<ds::IDSCursor> all;
  uint32_t ordinal = 0;
  Entry read;
  if (on->TakeBookmark(&mark) != ds::DS_OK || OpenCursorOnAll(dataset_, &all) != ds::DS_OK ||
      all->ToBookmark(&mark) != ds::DS_OK || all->GetOrdinal(&ordinal) != ds::DS_OK ||
      !this->read(all.get(), &read) || read != entry) {
    return 0;
  }
  return ordinal;
}

uint32_t BookChanges::nextRecord() const { return ds::RecordsOf(*dataset_).nextRecordNumber(); }

// With the log on, the new version takes the next slot; without it, the
// old one's.
uint32_t BookChanges::versionAfterReplace(uint32_t old, uint32_t slot) const {
  const ds::RecordTable& table = ds::RecordsOf(*dataset_);
  // If `slot` was 41 and the replace used it, the next number is now 42 and 41 is the answer; if
  // nothing was appended, 41 is not below 41 and `old` still holds the entry.
  return slot < table.nextRecordNumber() && ds::IsCurrentState(table.RecordState(slot)) ? slot : old;
}

Status BookChanges::make(ds::IDSCursor* on, EntryChange* change, TouchedRecords* touched) {
  uint32_t count = 0;
  if (on->CountRows(&count) != ds::DS_OK) count = 0;
  // Must be read before the change, which may use this number up.
  const uint32_t slot = nextRecord();
  switch (change->kind) {
    case EntryChange::Kind::Add: {
      // With 10 entries, place 4 inserts before the fourth and stays 4, while 0, 11 or 15 appends
      // and is noted as 11.
      const uint32_t place = change->place >= 1 && change->place <= count ? change->place : 0;
      const Status status = add(on, change->after, place);
      if (!status.ok()) return status;
      change->place = place != 0 ? place : count + 1;
      touched->added = slot;
      return status;
    }
    case EntryChange::Kind::Update: {
      if (!find(on, change->before, change->place)) {
        // The caller's change itself becomes an Add, so reversing it later removes the new entry
        // instead of looking for the old values. The call repeats only once, since an Add never
        // gets here.
        change->kind = EntryChange::Kind::Add;
        change->place = 0;
        return make(on, change, touched);
      }
      uint32_t ordinal = 0;
      uint32_t old = 0;
      ds::DSResult result = on->GetOrdinal(&ordinal);
      if (result == ds::DS_OK) result = on->GetRecordId(&old);
      if (result != ds::DS_OK) return failure(result);
      change->place = ordinal;
      const Status status = replaceCurrent(on, change->after);
      if (!status.ok()) return status;
      *touched = {old, versionAfterReplace(old, slot)};
      return Status::Ok();
    }
    case EntryChange::Kind::Remove: {
      // One that is gone already has nothing left to delete.
      if (!find(on, change->before, change->place)) return Status::Ok();
      // Place and record number are taken while the record is still current; after the removal the
      // cursor no longer stands on it.
      uint32_t ordinal = 0;
      uint32_t old = 0;
      ds::DSResult result = on->GetOrdinal(&ordinal);
      if (result == ds::DS_OK) result = on->GetRecordId(&old);
      if (result == ds::DS_OK) result = on->RemoveCurrent();
      change->place = ordinal;
      if (result != ds::DS_OK) return failure(result);
      touched->removed = old;
      return Status::Ok();
    }
  }
  return Status::Ok();
}

// Puts `on` on the record at `place` when it holds `entry`, else on the
// first record holding it; false when none does.
bool BookChanges::find(ds::IDSCursor* on, const Entry& entry, uint32_t place) {
  Entry read;
  if (place != 0 && on->ToOrdinal(place) == ds::DS_OK && this->read(on, &read) && read == entry) return true;
  // Each record is read after a step, which relies on the start being before the first record. A
  // failed search leaves the cursor moved.
  if (on->ToStart() != ds::DS_OK) return false;
  while (on->Step(1) == ds::DS_OK) {
    if (this->read(on, &read) && read == entry) return true;
  }
  return false;
}

void BookChanges::record(std::vector<EntryChange> made) {
  // Copies before the move below empties `made`. An empty step clears the last one but leaves the
  // unsaved changes.
  unsaved_.insert(unsaved_.end(), made.begin(), made.end());
  last_ = std::move(made);
}

Status BookChanges::reapplyUnsaved(ds::IDSCursor* on) {
  for (const EntryChange& change : unsaved_) {
    // Works on a copy, because make() rewrites kind and place; the unsaved list stays as it was
    // until saved(). A failure stops the loop with the earlier changes already made.
    EntryChange again = change;
    again.place = 0;
    TouchedRecords touched;
    const Status status = make(on, &again, &touched);
    if (!status.ok()) return status;
  }
  return Status::Ok();
}

}  // namespace zorkan
