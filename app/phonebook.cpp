#include "phonebook.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "base/result_codes.h"
#include "base/whole_file.h"
#include "base/write_lock.h"
#include "contacts/initial_packet.h"
#include "cursor/class_factory.h"
#include "dataset/records_view.h"
#include "packet/packet_interfaces.h"
#include "packet/packet_reader.h"
#include "search/search_rules.h"
#include "ui_texts.h"
#include "windows1251_text.h"

namespace zorkan {

namespace {

// An undo or redo of at most this many entries updates the search entry by
// entry; a longer one reads the search's data again.
constexpr size_t kEntriesFollowedOneByOne = 64;
// A long step tells how far it got every this many changes.
constexpr size_t kChangesBetweenProgress = 1000;

// The record filter the book carries whenever it is filtered: every record
// passes.
int32_t AcceptEveryRecord(void*, const uint8_t*) { return 1; }

QString SystemReason(int error) { return QString::fromLocal8Bit(ds::FileErrorText(error).c_str()); }

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool IsBlankOrControl(QChar c) { return c.unicode() <= 32; }

// The value as the engine stores it: without trailing blanks.
QString WithoutTrailingBlanks(QString value) {
  while (value.endsWith(QLatin1Char(' '))) value.chop(1);
  return value;
}

// Field names are matched without regard to case, so "Name" finds NAME.
uint32_t FindField(const std::vector<ds::FieldDescriptor>& fields, const char* name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (QString::fromLatin1(fields[i].FieldName).compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
      return static_cast<uint32_t>(i + 1);
    }
  }
  return 0;
}

// True when the file at `path` holds at least one byte.
bool FileHasData(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

}  // namespace

FileIdentity IdentityOf(const QString& path) {
  FileIdentity identity;
  struct stat info;
  if (::stat(LocalPath(path).c_str(), &info) != 0) return identity;
  identity.exists = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return identity;
}

QString TrimmedSearchText(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlankOrControl(text.at(begin))) ++begin;
  while (end > begin && IsBlankOrControl(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

QString SearchFilterText(SearchMode mode, const QString& text) {
  QString quoted = TrimmedSearchText(text);
  if (quoted.isEmpty()) return QString();
  quoted.replace(QLatin1Char('\''), QLatin1String("''"));
  const QLatin1String field = mode == SearchMode::ByName ? QLatin1String("name") : QLatin1String("phone");
  return field + QLatin1String(" like '%") + quoted + QLatin1String("%'");
}

QString UnstorableCharacterMessage(const QString& character) {
  char32_t code = character.at(0).unicode();
  if (character.size() == 2) code = QChar::surrogateToUcs4(character.at(0), character.at(1));
  const QString shown = code < 32 ? QString() : character;
  return texts::unstorableCharacter().arg(
      shown, QString::number(static_cast<uint32_t>(code), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

PhoneBook::PhoneBook(QString dataPath) : dataPath_(std::move(dataPath)) {}

PhoneBook::~PhoneBook() {
  searchData_.Stop();
  cursor_.reset();
  dataset_.reset();
}

Status PhoneBook::engineFailure(ds::DSResult result) const {
  char text[ds::kErrorTextSize] = {};
  const ds::DSResult found = dataset_ ? dataset_->GetErrorText(result, text) : ds::CopyErrorText(result, text);
  QString message = FromWindows1251(text, std::strlen(text));
  if (found != ds::DS_OK || message.isEmpty()) {
    message = texts::engineFailureCode().arg(ds::ResultCode(result), 4, 16, QLatin1Char('0'));
  }
  return Status::Failure(message, ds::ResultCode(result));
}

Status PhoneBook::open() {
  if (isOpen()) return Status::Ok();
  ds::ByteArray packet;
  int error = 0;
  // Taken before the read: a change that slips in between makes the next
  // save read the file again, which loses nothing.
  identity_ = IdentityOf(dataPath_);
  unsaved_.clear();
  sortColumn_ = -1;
  if (!ds::ReadWholeFile(LocalPath(dataPath_), &packet, &error, ds::MayBeDataPacket)) {
    if (error == ds::kNotADataPacket) return engineFailure(ds::ERR_PACKET_MISMATCH);
    struct stat info;
    if (::stat(LocalPath(dataPath_).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      return Status::Failure(texts::isADirectory().arg(dataPath_));
    }
    if (error != ENOENT) {
      return Status::Failure(texts::cannotReadFile().arg(dataPath_, SystemReason(error)));
    }
    packet.clear();
  }
  if (packet.empty()) packet.assign(kInitialPacket.begin(), kInitialPacket.end());

  Status status = loadPacket(packet);
  if (status.ok()) status = openCursor();
  if (!status.ok()) {
    cursor_.reset();
    dataset_.reset();
    return status;
  }
  rebuildSearchData();
  return status;
}

Status PhoneBook::loadPacket(const ds::ByteArray& packet) {
  const ds::DSResult created = ds::CreateEngineObject(ds::CLSID_Dataset, ds::IID_IDSBase, &dataset_);
  if (created != ds::DS_OK) return engineFailure(created);
  const ds::DSResult loaded = dataset_->LoadPacket(&packet, true);
  if (loaded != ds::DS_OK) return engineFailure(loaded);
  return Status::Ok();
}

Status PhoneBook::openCursor() {
  ds::DSResult result = ds::CreateEngineObject(ds::CLSID_Cursor, ds::IID_IDSCursor, &cursor_);
  if (result != ds::DS_OK) return engineFailure(result);
  result = cursor_->Attach(dataset_.get());
  if (result != ds::DS_OK) return engineFailure(result);

  Status status = findFields();
  if (!status.ok()) return status;

  ds::DatasetInfo info{};
  result = cursor_->DescribeCursor(&info);
  if (result != ds::DS_OK) return engineFailure(result);
  recordSize_ = info.RecordSize;
  record_.assign(recordSize_, 0);
  ds::IndexDescriptor current{};
  result = cursor_->DescribeIndexes(true, &current);
  if (result == ds::DS_OK) result = cursor_->ToStart();
  if (result != ds::DS_OK) return engineFailure(result);

  // The book is filtered from the start, with a record filter that lets
  // every record through, so that a search only has to add its condition.
  filtered_ = false;
  filterText_.clear();
  recordFilterId_ = 0;
  status = attachRecordFilter();
  if (!status.ok()) return status;
  filtered_ = true;
  return Status::Ok();
}

Status PhoneBook::findFields() {
  ds::DSResult result = dataset_->SetProperty(ds::PROP_DEFINED_FIELDS, 1);
  ds::DatasetInfo info{};
  if (result == ds::DS_OK) result = dataset_->GetDatasetInfo(&info);
  if (result != ds::DS_OK) return engineFailure(result);
  fields_.assign(info.FieldCount, ds::FieldDescriptor{});
  if (!fields_.empty()) result = dataset_->CopyFieldDescriptors(fields_.data());
  if (result != ds::DS_OK) return engineFailure(result);

  nameField_ = FindField(fields_, "Name");
  phoneField_ = FindField(fields_, "Phone");
  // The grid reads NAME and PHONE through the cursor, whose field numbers are
  // those of the defined list only while no field is a group or an array.
  const bool flat = std::none_of(fields_.begin(), fields_.end(),
                                 [](const ds::FieldDescriptor& field) { return ds::IsGroupOrArray(field); });
  if (!flat || nameField_ == 0 || phoneField_ == 0 || fields_[nameField_ - 1].FieldType != ds::FT_STRING ||
      fields_[phoneField_ - 1].FieldType != ds::FT_STRING) {
    return Status::Failure(texts::notAPhoneBook().arg(dataPath_));
  }
  locale_ = info.Locale;
  nameWidth_ = fields_[nameField_ - 1].Units1;
  phoneWidth_ = fields_[phoneField_ - 1].Units1;
  return Status::Ok();
}

Status PhoneBook::close() {
  const Status status = saveIfNeeded();
  discard();
  return status;
}

Status PhoneBook::saveIfNeeded() {
  if (!isOpen()) return Status::Ok();
  uint32_t changes = 0;
  const ds::DSResult result = dataset_->GetProperty(ds::PROP_CHANGES_MADE, &changes);
  if (result != ds::DS_OK) return engineFailure(result);
  // A missing or empty file is written even when nothing changed, so that
  // the book exists after its first run.
  if (!FileHasData(LocalPath(dataPath_))) return save();
  // Every change made since the start has been written by the save after
  // it, unless that save failed: then the change is still unsaved. With
  // none unsaved, the file holds what a save would write (or, when another
  // program has written it since, that program's change on top, which a
  // save would take away); writing the whole book once more on the way out
  // would only cost time.
  if (changes == 0 || unsaved_.empty()) return Status::Ok();
  return save();
}

Status PhoneBook::saveAs(const QString& path) {
  if (!isOpen()) return Status::Ok();
  const QString previousPath = dataPath_;
  const FileIdentity previousIdentity = identity_;
  dataPath_ = path;
  // The other file's content is no concern of this book: it is replaced.
  identity_ = IdentityOf(path);
  const Status status = save();
  if (!status.ok()) {
    dataPath_ = previousPath;
    identity_ = previousIdentity;
  }
  return status;
}

void PhoneBook::discard() {
  searchData_.Stop();
  // A search still going on (its steps come from the event loop) has
  // nothing left to look through.
  dropRows();
  earlier_.clear();
  cursor_.reset();
  dataset_.reset();
  forgetCachedRow();
  unsaved_.clear();
}

int PhoneBook::maxLength(Column column) const {
  return static_cast<int>(column == Column::Name ? nameWidth_ : phoneWidth_);
}

int PhoneBook::rowCount() {
  if (isOpen() && rowsInForce_) return static_cast<int>(std::min<size_t>(found_.records.size(), INT32_MAX));
  uint32_t count = 0;
  if (!isOpen() || cursor_->CountRows(&count) != ds::DS_OK) return 0;
  return static_cast<int>(std::min<uint32_t>(count, INT32_MAX));
}

bool PhoneBook::entryAt(int row, Entry* entry) {
  if (!isOpen() || row < 0) return false;
  if (row == cachedRow_) {
    *entry = cachedEntry_;
    return true;
  }
  if (!toRow(row)) return false;
  Entry read_entry;
  if (!readCurrentEntry(&read_entry)) return false;
  cachedRow_ = row;
  cachedEntry_ = read_entry;
  *entry = std::move(read_entry);
  return true;
}

// The entry of the current record of `on` (the book's cursor or one on
// every record).
bool PhoneBook::readCurrentEntry(ds::IDSCursor* on, Entry* entry) {
  if (on->ReadCurrent(record_.data()) != ds::DS_OK) return false;
  std::vector<char> value;
  auto read = [&](uint32_t field, QString* text) {
    value.assign(fields_[field - 1].FieldLength + 1, '\0');
    uint8_t flag = ds::NF_BLANK;
    if (on->ReadField(record_.data(), field, value.data(), &flag) != ds::DS_OK) return false;
    *text = flag == ds::NF_VALUE ? FromWindows1251(value.data(), std::strlen(value.data())) : QString();
    return true;
  };
  return read(nameField_, &entry->name) && read(phoneField_, &entry->phone);
}

Status PhoneBook::validate(const Entry& entry) const {
  for (const QString* value : {&entry.name, &entry.phone}) {
    if (const auto character = FirstUnstorableCharacter(*value)) {
      return Status::Failure(UnstorableCharacterMessage(*character));
    }
  }
  if (entry.name.size() > static_cast<qsizetype>(nameWidth_)) {
    return Status::Failure(texts::nameTooLong().arg(nameWidth_));
  }
  if (entry.phone.size() > static_cast<qsizetype>(phoneWidth_)) {
    return Status::Failure(texts::phoneTooLong().arg(phoneWidth_));
  }
  return Status::Ok();
}

Status PhoneBook::encodeInto(const Entry& entry, std::vector<uint8_t>* record) {
  Status status = validate(entry);
  if (!status.ok()) return status;
  const std::string name = ToWindows1251(entry.name);
  const std::string phone = ToWindows1251(entry.phone);
  ds::DSResult result = cursor_->WriteField(record->data(), nameField_, name.c_str());
  if (result == ds::DS_OK) result = cursor_->WriteField(record->data(), phoneField_, phone.c_str());
  return result == ds::DS_OK ? Status::Ok() : engineFailure(result);
}

int PhoneBook::currentRow() {
  if (rowsInForce_) {
    const uint32_t record = cursorRecord();
    int row = rowOfRecord(record);
    // An entry the search finds beyond the rows found so far.
    if (row < 0 && searchUnfinished() && corpus().Holds(record) && shownBySearch(record)) {
      finishSearch();
      row = rowOfRecord(record);
    }
    return row;
  }
  uint32_t ordinal = 0;
  if (cursor_->GetOrdinal(&ordinal) != ds::DS_OK || ordinal == 0) return -1;
  return static_cast<int>(ordinal - 1);
}

ChangeOutcome PhoneBook::addEntry(const Entry& entry) {
  ChangeOutcome outcome;
  lastChange_.clear();
  if (!isOpen()) return outcome;
  finishSearch();
  settleSearchData();
  const int rowsBefore = rowCount();
  const uint32_t slot = ds::RecordsOf(*dataset_).nextRecordNumber();
  outcome.status = addRecord(entry);
  if (!outcome.status.ok()) return outcome;
  noteChange(0, slot, 0);
  // A new entry goes to the end of the file's order.
  ds::Ref<ds::IDSCursor> all;
  const uint32_t place = openCursorOnAll(&all).ok() ? recordCount(all.get()) : 0;
  unsaved_.push_back(
      {UnsavedChange::Kind::Add, {}, {WithoutTrailingBlanks(entry.name), WithoutTrailingBlanks(entry.phone)}, place});
  lastChange_ = {unsaved_.back()};
  // An entry the search does not show adds no row.
  return afterChange(-1, rowCount() > rowsBefore);
}

// `place` (from 1, 0 for none) puts the entry before the record at that
// place in the order of `on`; without one it goes to the end of the default
// order (or its sorted place).
Status PhoneBook::addRecord(ds::IDSCursor* on, const Entry& entry, uint32_t place) {
  std::vector<uint8_t> record(recordSize_, 0);
  ds::DSResult result = on->BlankRecord(record.data());
  if (result != ds::DS_OK) return engineFailure(result);
  Status status = encodeInto(entry, &record);
  if (!status.ok()) return status;
  // Off its record, the cursor gives the engine no place to insert at; on
  // one, the new record takes that record's place.
  if (place == 0 || on->ToOrdinal(place) != ds::DS_OK) result = on->SetCursorOption(ds::CURSOR_OPTION_LEAVE_RECORD, 0);
  if (result == ds::DS_OK) result = on->AddRecord(record.data());
  forgetCachedRow();
  return result == ds::DS_OK ? Status::Ok() : engineFailure(result);
}

// A cursor of its own on every record of the dataset in the default order
// (the file's), which no search filters.
Status PhoneBook::openCursorOnAll(ds::Ref<ds::IDSCursor>* all) {
  ds::DSResult result = ds::CreateEngineObject(ds::CLSID_Cursor, ds::IID_IDSCursor, all);
  if (result == ds::DS_OK) result = (*all)->Attach(dataset_.get());
  return result == ds::DS_OK ? Status::Ok() : engineFailure(result);
}

uint32_t PhoneBook::recordCount(ds::IDSCursor* on) {
  uint32_t count = 0;
  return on->CountRows(&count) == ds::DS_OK ? count : 0;
}

// The place in the file's order of the book cursor's current record, which
// must hold `entry`; 0 when it cannot be told.
uint32_t PhoneBook::placeOfCurrent(const Entry& entry) {
  ds::CursorBookmark mark{};
  ds::Ref<ds::IDSCursor> all;
  uint32_t ordinal = 0;
  Entry read;
  if (cursor_->TakeBookmark(&mark) != ds::DS_OK || !openCursorOnAll(&all).ok() || all->ToBookmark(&mark) != ds::DS_OK ||
      all->GetOrdinal(&ordinal) != ds::DS_OK || !readCurrentEntry(all.get(), &read) || read != entry) {
    return 0;
  }
  return ordinal;
}

ChangeOutcome PhoneBook::updateEntry(int row, const Entry& entry) {
  ChangeOutcome outcome;
  lastChange_.clear();
  if (!isOpen()) return outcome;
  finishSearch();
  Entry stored;
  if (!entryAt(row, &stored)) {
    outcome.status = engineFailure(ds::ERR_NO_CURRENT_RECORD);
    return outcome;
  }
  outcome.row = row;
  if (stored == Entry{WithoutTrailingBlanks(entry.name), WithoutTrailingBlanks(entry.phone)}) return outcome;
  outcome.status = validate(entry);
  if (!outcome.status.ok()) return outcome;
  settleSearchData();

  std::vector<uint8_t> record(recordSize_, 0);
  const int rowsBefore = rowCount();
  ds::DSResult result = toRow(row) ? ds::DS_OK : ds::ERR_NO_CURRENT_RECORD;
  const uint32_t place = result == ds::DS_OK ? placeOfCurrent(stored) : 0;
  if (result == ds::DS_OK && !toRow(row)) result = ds::ERR_NO_CURRENT_RECORD;
  const uint32_t old = cursorRecord();
  uint32_t oldPosition = 0;
  if (result == ds::DS_OK) result = cursor_->GetOrdinal(&oldPosition);
  const uint32_t slot = ds::RecordsOf(*dataset_).nextRecordNumber();
  if (result == ds::DS_OK) result = cursor_->ReadCurrent(record.data());
  if (result == ds::DS_OK) {
    outcome.status = encodeInto(entry, &record);
    if (!outcome.status.ok()) return outcome;
    result = cursor_->ReplaceCurrent(record.data());
  }
  forgetCachedRow();
  if (result != ds::DS_OK) {
    outcome.status = engineFailure(result);
    return outcome;
  }
  noteChange(old, versionAfterReplace(old, slot), oldPosition);
  unsaved_.push_back({UnsavedChange::Kind::Update,
                      stored,
                      {WithoutTrailingBlanks(entry.name), WithoutTrailingBlanks(entry.phone)},
                      place});
  lastChange_ = {unsaved_.back()};
  // An entry the search no longer shows takes its row away.
  return afterChange(-1, rowCount() == rowsBefore);
}

ChangeOutcome PhoneBook::removeEntry(int row) {
  ChangeOutcome outcome;
  lastChange_.clear();
  if (!isOpen()) return outcome;
  finishSearch();
  settleSearchData();
  Entry removed;
  uint32_t place = 0;
  ds::DSResult result = toRow(row) ? ds::DS_OK : ds::ERR_NO_CURRENT_RECORD;
  const uint32_t old = cursorRecord();
  if (result == ds::DS_OK && !readCurrentEntry(&removed)) result = ds::ERR_NO_CURRENT_RECORD;
  if (result == ds::DS_OK) place = placeOfCurrent(removed);
  if (result == ds::DS_OK && !toRow(row)) result = ds::ERR_NO_CURRENT_RECORD;
  if (result == ds::DS_OK) result = cursor_->RemoveCurrent();
  forgetCachedRow();
  if (result != ds::DS_OK) {
    outcome.status = engineFailure(result);
    return outcome;
  }
  noteChange(old, 0, 0);
  unsaved_.push_back({UnsavedChange::Kind::Remove, removed, {}, place});
  lastChange_ = {unsaved_.back()};
  const int count = rowCount();
  return afterChange(count == 0 ? -1 : std::min(row, count - 1));
}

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

ChangeOutcome PhoneBook::applyChanges(const std::vector<EntryChange>& changes,
                                      const std::function<void(size_t done, size_t total)>& progress) {
  ChangeOutcome outcome;
  lastChange_.clear();
  if (!isOpen() || changes.empty()) return outcome;
  finishSearch();
  settleSearchData();
  ds::Ref<ds::IDSCursor> all;
  outcome.status = openCursorOnAll(&all);
  std::vector<EntryChange> made;
  made.reserve(changes.size());
  // The book's cursor keeps an order of its own, where an entry added goes
  // to the end: when one went anywhere else in the file's order, that order
  // is built again.
  bool rebuild = false;
  std::vector<TouchedRecords> touched;
  for (size_t i = 0; outcome.status.ok() && i < changes.size(); ++i) {
    if (progress && i % kChangesBetweenProgress == 0) progress(i, changes.size());
    EntryChange change = changes[i];
    const uint32_t count = recordCount(all.get());
    TouchedRecords records;
    outcome.status = makeChange(all.get(), &change, &records);
    if (!outcome.status.ok()) break;
    rebuild = rebuild || (change.kind == EntryChange::Kind::Add && change.place <= count);
    made.push_back(std::move(change));
    touched.push_back(records);
  }
  forgetCachedRow();
  if (made.empty()) return outcome;
  if (rebuild) {
    const Status rebuilt = rebuildShownOrder();
    if (outcome.status.ok()) outcome.status = rebuilt;
  }
  // The search's data and rows follow every entry changed: one by one for
  // a step of a few entries, as for a posted row; read again whole for a
  // long one (an import taken back).
  if (touched.size() > kEntriesFollowedOneByOne) {
    refreshSearch();
  } else {
    for (const TouchedRecords& records : touched) noteChange(records.removed, records.added, 0);
    // A rebuilt order may have moved entries added earlier, which stood at
    // its end.
    if (rebuild && rowsInForce_) reorderRows();
  }
  if (!outcome.status.ok()) {
    // Part of the changes could not be made: those made are kept and saved,
    // and the failure is told.
    const Status failure = outcome.status;
    unsaved_.insert(unsaved_.end(), made.begin(), made.end());
    lastChange_ = std::move(made);
    outcome = afterChange(-1, false);
    if (outcome.status.ok()) outcome.status = failure;
    return outcome;
  }
  // The entry the last change left: found in the book's order by its
  // record, and shown only when the search lets it through.
  const EntryChange& last = made.back();
  int row = -1;
  ds::CursorBookmark mark{};
  Entry read;
  if (last.kind != EntryChange::Kind::Remove && all->ToOrdinal(last.place) == ds::DS_OK &&
      all->TakeBookmark(&mark) == ds::DS_OK && cursor_->ToBookmark(&mark) == ds::DS_OK && readCurrentEntry(&read) &&
      read == last.after) {
    row = currentRow();
  }
  unsaved_.insert(unsaved_.end(), made.begin(), made.end());
  lastChange_ = std::move(made);
  all.reset();
  ChangeOutcome changed = afterChange(row, last.kind == EntryChange::Kind::Remove || row >= 0);
  if (last.kind == EntryChange::Kind::Remove) {
    changed.hidden = false;
    if (!changed.reloaded) changed.row = -1;
  }
  return changed;
}

// Builds the order the book's cursor shows afresh from the order under it
// (the file's or the sorted one), by attaching its record filter again.
Status PhoneBook::rebuildShownOrder() {
  if (recordFilterId_ != 0) {
    const Status detached = detachFilter(&recordFilterId_);
    return detached.ok() ? attachRecordFilter() : detached;
  }
  // Unfiltered since a search was cleared: a filter comes and goes.
  Status status = attachRecordFilter();
  if (status.ok()) status = detachFilter(&recordFilterId_);
  return status;
}

// Makes one change through `on`, a cursor on every record, and notes in
// `change` the place where it was made.
Status PhoneBook::makeChange(ds::IDSCursor* on, EntryChange* change, TouchedRecords* touched) {
  TouchedRecords ignored;
  if (touched == nullptr) touched = &ignored;
  const uint32_t count = recordCount(on);
  const uint32_t slot = ds::RecordsOf(*dataset_).nextRecordNumber();
  switch (change->kind) {
    case EntryChange::Kind::Add: {
      const uint32_t place = change->place >= 1 && change->place <= count ? change->place : 0;
      const Status status = addRecord(on, change->after, place);
      if (!status.ok()) return status;
      change->place = place != 0 ? place : count + 1;
      touched->added = slot;
      return status;
    }
    case EntryChange::Kind::Update: {
      if (!findEntry(on, change->before, change->place)) {
        change->kind = EntryChange::Kind::Add;
        change->place = 0;
        return makeChange(on, change, touched);
      }
      uint32_t ordinal = 0;
      uint32_t old = 0;
      std::vector<uint8_t> record(recordSize_, 0);
      ds::DSResult result = on->GetOrdinal(&ordinal);
      if (result == ds::DS_OK) result = on->GetRecordId(&old);
      if (result == ds::DS_OK) result = on->ReadCurrent(record.data());
      if (result != ds::DS_OK) return engineFailure(result);
      const Status status = encodeInto(change->after, &record);
      if (!status.ok()) return status;
      result = on->ReplaceCurrent(record.data());
      change->place = ordinal;
      if (result != ds::DS_OK) return engineFailure(result);
      *touched = {old, versionAfterReplace(old, slot)};
      return Status::Ok();
    }
    case EntryChange::Kind::Remove: {
      // One that is gone already has nothing left to delete.
      if (!findEntry(on, change->before, change->place)) return Status::Ok();
      uint32_t ordinal = 0;
      uint32_t old = 0;
      ds::DSResult result = on->GetOrdinal(&ordinal);
      if (result == ds::DS_OK) result = on->GetRecordId(&old);
      if (result == ds::DS_OK) result = on->RemoveCurrent();
      change->place = ordinal;
      if (result != ds::DS_OK) return engineFailure(result);
      touched->removed = old;
      return Status::Ok();
    }
  }
  return Status::Ok();
}

// The record that holds an entry once `old` was replaced: with the log on,
// the new version takes the next slot (`slot`); without it, the old one's.
uint32_t PhoneBook::versionAfterReplace(uint32_t old, uint32_t slot) const {
  const ds::RecordTable& table = ds::RecordsOf(*dataset_);
  return slot < table.nextRecordNumber() && ds::IsCurrentState(table.RecordState(slot)) ? slot : old;
}

// After every accepted change: merge the log, see where the changed row
// stands now (`row`, else the cursor's row; none when it is not `shown`),
// and write the whole book.
ChangeOutcome PhoneBook::afterChange(int row, bool shown) {
  ChangeOutcome outcome;
  outcome.applied = true;
  const ds::DSResult merged = dataset_->MergeLog();
  outcome.hidden = !shown;
  outcome.row = !shown ? -1 : row >= 0 ? row : currentRow();
  forgetCachedRow();
  outcome.status = merged == ds::DS_OK ? save() : engineFailure(merged);
  if (!notice_.isEmpty()) {
    outcome.reloaded = true;
    outcome.notice = notice_;
    outcome.row = -1;
  }
  return outcome;
}

Status PhoneBook::sortBy(Column column, int keepRow, int* newRow) {
  *newRow = -1;
  if (!isOpen()) return Status::Ok();
  finishSearch();
  const char* index = column == Column::Name ? "NameInd" : "PhoneInd";
  const bool keep = toRow(keepRow);
  ds::DSResult result = cursor_->SelectIndex(index);
  if (ds::ResultCode(result) == ds::ERR_NO_SUCH_INDEX) {
    // Named indexes are not kept in the data file: the first click of a run
    // defines the index (one key field, ascending, case-sensitive).
    ds::IndexDescriptor descriptor{};
    std::strncpy(descriptor.Name, index, ds::kIndexNameSize - 1);
    descriptor.KeyFieldCount = 1;
    descriptor.KeyFields[0] = FindField(fields_, column == Column::Name ? "Name" : "Phone");
    result = dataset_->DefineIndex(&descriptor);
    if (result == ds::DS_OK) result = cursor_->SelectIndex(index);
  }
  forgetCachedRow();
  if (result != ds::DS_OK) return engineFailure(result);
  sortColumn_ = static_cast<int>(column);
  reorderRows();
  if (keep) *newRow = currentRow();
  return Status::Ok();
}

Status PhoneBook::setSearch(SearchMode mode, const QString& text, int keepRow, int* newRow) {
  *newRow = -1;
  if (!isOpen()) return Status::Ok();
  const QString filterText = SearchFilterText(mode, text);
  searchMode_ = mode;
  searchText_ = TrimmedSearchText(text);
  // The entry the grid stands on is found again by its record once the
  // filters have changed.
  ds::CursorBookmark mark{};
  const bool keep = toRow(keepRow) && cursor_->TakeBookmark(&mark) == ds::DS_OK;
  Status status = Status::Ok();
  if (filterText.isEmpty()) {
    status = switchFilteringOff();
  } else if (!filtered_) {
    status = switchFilteringOn(filterText);
  } else if (filterText != filterText_) {
    filterText_ = filterText;
    findRows();
  }
  forgetCachedRow();
  if (keep && cursor_->ToBookmark(&mark) == ds::DS_OK && cursorRecord() == mark.record) *newRow = currentRow();
  if (*newRow < 0) *newRow = firstRow();
  return status;
}

// The search's rows go. The record filter lets every record through, so
// the cursor's order is the same with it or without it: it stays, which
// spares the rebuild of that order (every record read) when the next
// letter is typed into the empty box.
Status PhoneBook::switchFilteringOff() {
  dropRows();
  filtered_ = false;
  return Status::Ok();
}

// From the start of the order: the record filter, unless it stayed, then
// the search's rows (phonebook_search.cpp; the cursor does not filter by
// the text).
Status PhoneBook::switchFilteringOn(const QString& filterText) {
  filterText_ = filterText;
  const ds::DSResult result = cursor_->ToStart();
  if (result != ds::DS_OK) return engineFailure(result);
  const Status status = recordFilterId_ != 0 ? Status::Ok() : attachRecordFilter();
  if (!status.ok()) return status;
  filtered_ = true;
  findRows();
  return Status::Ok();
}

Status PhoneBook::attachRecordFilter() {
  uint32_t id = 0;
  const ds::DSResult result = cursor_->AttachCallbackFilter(this, &AcceptEveryRecord, &id);
  if (result != ds::DS_OK) return engineFailure(result);
  recordFilterId_ = id;
  return Status::Ok();
}

// Detaches the condition `*id` names, if any, and forgets the id.
Status PhoneBook::detachFilter(uint32_t* id) {
  if (*id == 0) return Status::Ok();
  const ds::DSResult result = cursor_->DetachFilter(*id);
  *id = 0;
  return result == ds::DS_OK ? Status::Ok() : engineFailure(result);
}

// Moves the cursor to the first record; its row, or -1 when none shows.
int PhoneBook::firstRow() {
  if (rowsInForce_) return toRow(0) ? 0 : -1;
  if (cursor_->ToStart() != ds::DS_OK) return -1;
  return cursor_->Step(1) == ds::DS_OK ? 0 : -1;
}

Status PhoneBook::save() {
  notice_.clear();
  if (!isOpen()) return Status::Ok();
  settleSearchData();
  // Held from the look at the file to its replacement, so that no other
  // program writes the book in between: what it wrote before is read here
  // and kept, and what it writes after reads this save's file.
  ds::WriteLock lock;
  int error = 0;
  if (!lock.Lock(LocalPath(dataPath_), lockWaiting_, &error)) {
    if (error == ds::kLockTimedOut) {
      return Status::Failure(texts::bookKeptBusy().arg(dataPath_).arg(lockWaiting_.limitMs / 1000));
    }
    return Status::Failure(texts::cannotCreateFile().arg(dataPath_, SystemReason(error)));
  }
  // A file that went away holds nothing to keep; one that another program
  // wrote does.
  const bool reload = changedOnDisk();
  if (reload) {
    const Status reloaded = reloadAndReapply();
    if (!reloaded.ok()) return reloaded;
    notice_ = texts::fileChangedOnDisk();
  }
  // A book read again has merged its log already, and the search's data
  // of it is being built from its records: it is only read from here on.
  ds::DSResult result = reload ? ds::DS_OK : dataset_->MergeLog();
  const uint32_t mode = dataPath_.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) ? ds::kModeXml : ds::kModeBinary;
  if (result == ds::DS_OK) result = dataset_->SetProperty(ds::PROP_PACKET_MODE, mode);
  ds::ByteArray packet;
  if (result == ds::DS_OK) result = dataset_->SavePacket(&packet);
  if (result != ds::DS_OK) return engineFailure(result);
  if (!ds::ReplaceWholeFile(LocalPath(dataPath_), packet, &error)) {
    return Status::Failure(texts::cannotCreateFile().arg(dataPath_, SystemReason(error)));
  }
  identity_ = IdentityOf(dataPath_);
  unsaved_.clear();
  return Status::Ok();
}

bool PhoneBook::changedOnDisk() const {
  const FileIdentity onDisk = IdentityOf(dataPath_);
  return isOpen() && onDisk.exists && onDisk != identity_;
}

Status PhoneBook::reloadIfChanged(bool* reloaded) {
  *reloaded = false;
  if (!changedOnDisk()) return Status::Ok();
  finishSearch();
  settleSearchData();
  ds::WriteLock lock;
  int error = 0;
  if (!lock.Lock(LocalPath(dataPath_), lockWaiting_, &error)) {
    return Status::Failure(texts::cannotReadChangedFile().arg(dataPath_, SystemReason(error)));
  }
  if (!changedOnDisk()) return Status::Ok();  // as it was before the wait
  const Status status = reloadAndReapply();
  *reloaded = status.ok();
  return status;
}

// Reads the data file again into a new dataset, makes the changes not yet
// written on it, and brings back the order and the search in force. When
// the file cannot be read as a phone book, the book stays as it was and
// nothing is written.
Status PhoneBook::reloadAndReapply() {
  ds::ByteArray packet;
  int error = 0;
  const FileIdentity identity = IdentityOf(dataPath_);
  if (!ds::ReadWholeFile(LocalPath(dataPath_), &packet, &error)) {
    return Status::Failure(texts::cannotReadChangedFile().arg(dataPath_, SystemReason(error)));
  }
  if (packet.empty()) packet.assign(kInitialPacket.begin(), kInitialPacket.end());

  ds::Ref<ds::IDSBase> oldDataset = std::move(dataset_);
  ds::Ref<ds::IDSCursor> oldCursor = std::move(cursor_);
  const bool wasFiltered = filtered_;
  const QString oldFilterText = filterText_;
  const uint32_t oldRecordId = recordFilterId_;
  const int oldSortColumn = sortColumn_;
  const auto oldLayout =
      std::make_tuple(recordSize_, nameField_, phoneField_, nameWidth_, phoneWidth_, fields_, locale_);
  forgetCachedRow();
  Status status = loadPacket(packet);
  if (status.ok()) status = openCursor();
  for (size_t i = 0; status.ok() && i < unsaved_.size(); ++i) status = reapply(unsaved_[i]);
  if (status.ok()) {
    const ds::DSResult merged = dataset_->MergeLog();
    if (merged != ds::DS_OK) status = engineFailure(merged);
  }
  if (!status.ok()) {
    // The file on disk is not overwritten, and the book in memory is the one
    // the user sees.
    cursor_ = std::move(oldCursor);
    dataset_ = std::move(oldDataset);
    filtered_ = wasFiltered;
    filterText_ = oldFilterText;
    recordFilterId_ = oldRecordId;
    sortColumn_ = oldSortColumn;
    std::tie(recordSize_, nameField_, phoneField_, nameWidth_, phoneWidth_, fields_, locale_) = oldLayout;
    record_.assign(recordSize_, 0);
    return Status::Failure(texts::cannotMergeChangedFile().arg(dataPath_, status.message()));
  }
  oldCursor.reset();
  oldDataset.reset();
  identity_ = identity;
  rebuildSearchData();
  int row = -1;
  if (oldSortColumn >= 0) status = sortBy(static_cast<Column>(oldSortColumn), -1, &row);
  if (status.ok() && !(wasFiltered && oldFilterText.isEmpty())) status = switchFilteringOff();
  if (status.ok() && wasFiltered && !oldFilterText.isEmpty()) status = switchFilteringOn(oldFilterText);
  filterText_ = oldFilterText;
  forgetCachedRow();
  return status;
}

// Makes one unsaved change again on the book just read, where its places
// mean nothing. An entry changed or deleted on disk meanwhile is not found:
// a changed one is then added as it is now, so that neither version is
// lost; a deleted one stays deleted.
Status PhoneBook::reapply(const UnsavedChange& change) {
  EntryChange again = change;
  again.place = 0;
  return makeChange(cursor_.get(), &again);
}

// Puts `on` on the record at `place` when it holds `entry`, else on the
// first record holding it; false when none does.
bool PhoneBook::findEntry(ds::IDSCursor* on, const Entry& entry, uint32_t place) {
  forgetCachedRow();
  Entry read;
  if (place != 0 && on->ToOrdinal(place) == ds::DS_OK && readCurrentEntry(on, &read) && read == entry) return true;
  if (on->ToStart() != ds::DS_OK) return false;
  while (on->Step(1) == ds::DS_OK) {
    if (readCurrentEntry(on, &read) && read == entry) return true;
  }
  return false;
}

}  // namespace zorkan
