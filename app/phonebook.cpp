#include "phonebook.h"

#include <algorithm>
#include <cstring>

#include "base/result_codes.h"
#include "base/write_lock.h"
#include "cursor/order_view.h"
#include "dataset/records_view.h"
#include "index/index_descriptor.h"
#include "packet/packet_interfaces.h"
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

bool IsBlankOrControl(QChar c) { return c.unicode() <= 32; }

QString TrimmedSearchText(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlankOrControl(text.at(begin))) ++begin;
  while (end > begin && IsBlankOrControl(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

SearchField FieldOf(SearchMode mode) { return mode == SearchMode::ByName ? SearchField::Name : SearchField::Phone; }

}  // namespace

PhoneBook::PhoneBook(QString dataPath)
    : file_(std::move(dataPath)), search_([this] { return cursor_ ? ds::OrderOf(cursor_.get()) : nullptr; }) {}

PhoneBook::~PhoneBook() {
  search_.Stop();
  cursor_.reset();
  dataset_.reset();
}

// --- Opening and closing -----------------------------------------------------

Status PhoneBook::open() {
  if (isOpen()) return Status::Ok();
  changes_.detach();
  sortOrder_ = SortOrder::FileOrder;
  ds::ByteArray packet;
  Status status = file_.readToOpen(&packet);
  if (status.ok()) status = loadPacket(packet);
  if (status.ok()) status = openCursor();
  if (!status.ok()) {
    cursor_.reset();
    dataset_.reset();
    return status;
  }
  startSearchData();
  return status;
}

Status PhoneBook::loadPacket(const ds::ByteArray& packet) {
  bool isPhoneBook = false;
  const ds::DSResult result = OpenBookDataset(packet, &dataset_, &schema_, &isPhoneBook);
  if (result != ds::DS_OK) return engineFailure(result);
  if (!isPhoneBook) return Status::Failure(texts::notAPhoneBook().arg(file_.path()));
  changes_.attach(dataset_.get(), &schema_);
  return Status::Ok();
}

// The cursor walks the file's order (or the sorted one) itself, with no
// filter: the search keeps its rows beside it.
Status PhoneBook::openCursor() {
  ds::DSResult result = OpenCursorOnAll(dataset_.get(), &cursor_);
  if (result == ds::DS_OK) result = cursor_->ToStart();
  return result == ds::DS_OK ? Status::Ok() : engineFailure(result);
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
  if (!file_.hasData()) return save();
  // Every change made since the start has been written by the save after
  // it, unless that save failed: then the change is still unsaved. With
  // none unsaved, the file holds what a save would write (or, when another
  // program has written it since, that program's change on top, which a
  // save would take away); writing the whole book once more on the way out
  // would only cost time.
  if (changes == 0 || !changes_.anyUnsaved()) return Status::Ok();
  return save();
}

Status PhoneBook::saveAs(const QString& path) {
  if (!isOpen()) return Status::Ok();
  file_.moveTo(path);
  const Status status = save();
  if (!status.ok()) file_.moveBack();
  return status;
}

void PhoneBook::discard() {
  // A search still going on (its steps come from the event loop) has
  // nothing left to look through.
  search_.Stop();
  cursor_.reset();
  dataset_.reset();
  forgetCachedRow();
  changes_.detach();
}

// --- Rows ----------------------------------------------------------------------

int PhoneBook::maxLength(Column column) const {
  return static_cast<int>(column == Column::Name ? schema_.nameWidth : schema_.phoneWidth);
}

int PhoneBook::rowCount() {
  if (isOpen() && search_.inForce()) return static_cast<int>(std::min<size_t>(search_.rowCount(), INT32_MAX));
  return entryCount();
}

int PhoneBook::entryCount() {
  uint32_t count = 0;
  if (!isOpen() || cursor_->CountRows(&count) != ds::DS_OK) return 0;
  return static_cast<int>(std::min<uint32_t>(count, INT32_MAX));
}

int PhoneBook::furtherRows() const {
  return static_cast<int>(std::min<size_t>(search_.further(), INT32_MAX - search_.rowCount()));
}

bool PhoneBook::entryAt(int row, Entry* entry) {
  if (!isOpen() || row < 0) return false;
  if (row == cachedRow_) {
    *entry = cachedEntry_;
    return true;
  }
  Entry read;
  if (!toRow(row) || !changes_.read(cursor_.get(), &read)) return false;
  cachedRow_ = row;
  cachedEntry_ = read;
  *entry = std::move(read);
  return true;
}

// Puts the cursor on row `row`; false when there is no such row.
bool PhoneBook::toRow(int row) {
  if (row < 0) return false;
  if (!search_.inForce()) return cursor_->ToOrdinal(static_cast<uint32_t>(row) + 1) == ds::DS_OK;
  if (static_cast<size_t>(row) >= search_.rowCount()) return false;
  ds::CursorBookmark mark{};
  mark.record = search_.recordAt(static_cast<size_t>(row));
  mark.state = ds::DS_OK;
  return cursor_->ToBookmark(&mark) == ds::DS_OK && cursorRecord() == mark.record;
}

// The row of the cursor's record, -1 when it is not a row.
int PhoneBook::currentRow() {
  if (search_.inForce()) return search_.RowOf(cursorRecord());
  uint32_t ordinal = 0;
  if (cursor_->GetOrdinal(&ordinal) != ds::DS_OK || ordinal == 0) return -1;
  return static_cast<int>(ordinal - 1);
}

// Moves the cursor to the first row; 0, or -1 when none shows.
int PhoneBook::firstRow() {
  if (search_.inForce()) return toRow(0) ? 0 : -1;
  if (cursor_->ToStart() != ds::DS_OK) return -1;
  return cursor_->Step(1) == ds::DS_OK ? 0 : -1;
}

// The record the cursor stands on, 0 when none.
uint32_t PhoneBook::cursorRecord() {
  uint32_t record = 0;
  return cursor_->GetRecordId(&record) == ds::DS_OK ? record : 0;
}

// --- Changes -------------------------------------------------------------------

ChangeOutcome PhoneBook::addEntry(const Entry& entry) {
  ChangeOutcome outcome;
  changes_.forgetLast();
  if (!isOpen()) return outcome;
  finishSearch();
  search_.Settle();
  const int rowsBefore = rowCount();
  const uint32_t slot = changes_.nextRecord();
  outcome.status = changes_.add(cursor_.get(), entry, 0);
  forgetCachedRow();
  if (!outcome.status.ok()) return outcome;
  search_.NoteChange(0, slot, 0);
  // A new entry goes to the end of the file's order.
  ds::Ref<ds::IDSCursor> all;
  uint32_t place = 0;
  if (OpenCursorOnAll(dataset_.get(), &all) != ds::DS_OK || all->CountRows(&place) != ds::DS_OK) place = 0;
  changes_.record(
      {{EntryChange::Kind::Add, {}, {WithoutTrailingBlanks(entry.name), WithoutTrailingBlanks(entry.phone)}, place}});
  // An entry the search does not find is kept in sight (Keep).
  const bool found = rowCount() > rowsBefore;
  const bool kept = !found && search_.Keep(slot);
  ChangeOutcome changed = afterChange(-1, found || kept);
  changed.kept = kept && !changed.reloaded;
  return changed;
}

ChangeOutcome PhoneBook::updateEntry(int row, const Entry& entry) {
  ChangeOutcome outcome;
  changes_.forgetLast();
  if (!isOpen()) return outcome;
  finishSearch();
  Entry stored;
  if (!entryAt(row, &stored)) {
    outcome.status = engineFailure(ds::ERR_NO_CURRENT_RECORD);
    return outcome;
  }
  outcome.row = row;
  const Entry after{WithoutTrailingBlanks(entry.name), WithoutTrailingBlanks(entry.phone)};
  if (stored == after) return outcome;
  outcome.status = validate(entry);
  if (!outcome.status.ok()) return outcome;
  search_.Settle();

  const int rowsBefore = rowCount();
  ds::DSResult result = toRow(row) ? ds::DS_OK : ds::ERR_NO_CURRENT_RECORD;
  const uint32_t place = result == ds::DS_OK ? changes_.placeOf(cursor_.get(), stored) : 0;
  if (result == ds::DS_OK && !toRow(row)) result = ds::ERR_NO_CURRENT_RECORD;
  const uint32_t old = cursorRecord();
  uint32_t oldPosition = 0;
  if (result == ds::DS_OK) result = cursor_->GetOrdinal(&oldPosition);
  const uint32_t slot = changes_.nextRecord();
  outcome.status = result == ds::DS_OK ? changes_.replaceCurrent(cursor_.get(), entry) : engineFailure(result);
  forgetCachedRow();
  if (!outcome.status.ok()) return outcome;
  const uint32_t version = changes_.versionAfterReplace(old, slot);
  search_.NoteChange(old, version, oldPosition);
  changes_.record({{EntryChange::Kind::Update, stored, after, place}});
  const bool found = rowCount() == rowsBefore;
  const bool kept = !found && search_.Keep(version);
  ChangeOutcome changed = afterChange(-1, found || kept);
  changed.kept = kept && !changed.reloaded;
  return changed;
}

bool PhoneBook::rowMatches(int row) const {
  return !search_.inForce() || row < 0 || static_cast<size_t>(row) >= search_.rowCount() ||
         !search_.kept(search_.recordAt(static_cast<size_t>(row)));
}

ChangeOutcome PhoneBook::removeEntry(int row) {
  ChangeOutcome outcome;
  changes_.forgetLast();
  if (!isOpen()) return outcome;
  finishSearch();
  search_.Settle();
  Entry removed;
  uint32_t place = 0;
  ds::DSResult result = toRow(row) ? ds::DS_OK : ds::ERR_NO_CURRENT_RECORD;
  const uint32_t old = cursorRecord();
  if (result == ds::DS_OK && !changes_.read(cursor_.get(), &removed)) result = ds::ERR_NO_CURRENT_RECORD;
  if (result == ds::DS_OK) place = changes_.placeOf(cursor_.get(), removed);
  if (result == ds::DS_OK && !toRow(row)) result = ds::ERR_NO_CURRENT_RECORD;
  if (result == ds::DS_OK) result = cursor_->RemoveCurrent();
  forgetCachedRow();
  if (result != ds::DS_OK) {
    outcome.status = engineFailure(result);
    return outcome;
  }
  search_.NoteChange(old, 0, 0);
  changes_.record({{EntryChange::Kind::Remove, removed, {}, place}});
  const int count = rowCount();
  return afterChange(count == 0 ? -1 : std::min(row, count - 1));
}

ChangeOutcome PhoneBook::applyChanges(const std::vector<EntryChange>& changes,
                                      const std::function<void(size_t done, size_t total)>& progress) {
  ChangeOutcome outcome;
  changes_.forgetLast();
  if (!isOpen() || changes.empty()) return outcome;
  finishSearch();
  search_.Settle();
  ds::Ref<ds::IDSCursor> all;
  const ds::DSResult opened = OpenCursorOnAll(dataset_.get(), &all);
  if (opened != ds::DS_OK) outcome.status = engineFailure(opened);
  std::vector<EntryChange> made;
  made.reserve(changes.size());
  std::vector<TouchedRecords> touched;
  for (size_t i = 0; outcome.status.ok() && i < changes.size(); ++i) {
    if (progress && i % kChangesBetweenProgress == 0) progress(i, changes.size());
    EntryChange change = changes[i];
    TouchedRecords records;
    outcome.status = changes_.make(all.get(), &change, &records);
    if (!outcome.status.ok()) break;
    made.push_back(std::move(change));
    touched.push_back(records);
  }
  forgetCachedRow();
  if (made.empty()) return outcome;
  // The search's data and rows follow every entry changed: one by one for
  // a step of a few entries, as for a posted row; read again whole for a
  // long one (an import taken back).
  if (touched.size() > kEntriesFollowedOneByOne) {
    search_.Refresh();
  } else {
    for (const TouchedRecords& records : touched) search_.NoteChange(records.removed, records.added, 0);
  }
  if (!outcome.status.ok()) {
    // Part of the changes could not be made: those made are kept and saved,
    // and the failure is told.
    const Status failure = outcome.status;
    changes_.record(std::move(made));
    outcome = afterChange(-1, false);
    if (outcome.status.ok()) outcome.status = failure;
    return outcome;
  }
  // The entry the last change left: found in the book's order by its
  // record, and shown only when the search lets it through.
  const EntryChange last = made.back();
  int row = -1;
  ds::CursorBookmark mark{};
  Entry read;
  if (last.kind != EntryChange::Kind::Remove && all->ToOrdinal(last.place) == ds::DS_OK &&
      all->TakeBookmark(&mark) == ds::DS_OK && cursor_->ToBookmark(&mark) == ds::DS_OK &&
      changes_.read(cursor_.get(), &read) && read == last.after) {
    row = currentRow();
  }
  changes_.record(std::move(made));
  all.reset();
  ChangeOutcome changed = afterChange(row, last.kind == EntryChange::Kind::Remove || row >= 0);
  if (last.kind == EntryChange::Kind::Remove) {
    changed.hidden = false;
    if (!changed.reloaded) changed.row = -1;
  }
  return changed;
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

// --- Order and search ----------------------------------------------------------

Status PhoneBook::sortBy(Column column, int keepRow, int* newRow, SortOrder order) {
  *newRow = -1;
  if (!isOpen()) return Status::Ok();
  finishSearch();
  const bool descending = order == SortOrder::Descending;
  std::string index = order == SortOrder::FileOrder ? std::string(ds::kDefaultOrderName)
                      : column == Column::Name       ? std::string("NameInd")
                                                     : std::string("PhoneInd");
  if (descending) index += "Desc";
  const bool keep = toRow(keepRow);
  ds::DSResult result = cursor_->SelectIndex(index.c_str());
  if (ds::ResultCode(result) == ds::ERR_NO_SUCH_INDEX && order != SortOrder::FileOrder) {
    // Named indexes are not kept in the data file: the first click of a run
    // defines the index (one key field, case-sensitive).
    ds::IndexDescriptor descriptor{};
    std::strncpy(descriptor.Name, index.c_str(), ds::kIndexNameSize - 1);
    descriptor.KeyFieldCount = 1;
    descriptor.KeyFields[0] = column == Column::Name ? schema_.nameField : schema_.phoneField;
    descriptor.Descending[0] = descending ? 1 : 0;
    result = dataset_->DefineIndex(&descriptor);
    if (result == ds::DS_OK) result = cursor_->SelectIndex(index.c_str());
  }
  forgetCachedRow();
  if (result != ds::DS_OK) return engineFailure(result);
  sortColumn_ = column;
  sortOrder_ = order;
  search_.Reorder();
  if (keep) *newRow = currentRow();
  return Status::Ok();
}

Status PhoneBook::setSearch(SearchMode mode, const QString& text, int keepRow, int* newRow) {
  *newRow = -1;
  if (!isOpen()) return Status::Ok();
  const SearchMode modeBefore = searchMode_;
  const QString textBefore = searchText_;
  searchMode_ = mode;
  searchText_ = TrimmedSearchText(text);
  // The entry the grid stands on is found again by its record once the
  // rows have changed.
  ds::CursorBookmark mark{};
  const bool keep = toRow(keepRow) && cursor_->TakeBookmark(&mark) == ds::DS_OK;
  if (searchText_.isEmpty()) {
    search_.Drop();
  } else if (!search_.inForce() || searchText_ != textBefore || mode != modeBefore) {
    // A search starts from the start of the order.
    if (!search_.inForce()) {
      const ds::DSResult result = cursor_->ToStart();
      if (result != ds::DS_OK) return engineFailure(result);
    }
    runSearch();
  }
  forgetCachedRow();
  if (keep && cursor_->ToBookmark(&mark) == ds::DS_OK && cursorRecord() == mark.record) *newRow = currentRow();
  if (*newRow < 0) *newRow = firstRow();
  return Status::Ok();
}

// The search's rows for the text in force; a text with a character the
// code page lacks finds nothing, as no stored value can hold it.
void PhoneBook::runSearch() {
  forgetCachedRow();
  search_.Find(FieldOf(searchMode_),
               FirstUnstorableCharacter(searchText_) ? std::string() : ToWindows1251(searchText_));
}

void PhoneBook::finishSearch() {
  search_.Finish();
  forgetCachedRow();
}

// The stored value of field `field` of record `record`, in Windows-1251;
// empty when it holds none. Only reads the storage: the build of the
// search's data calls it on a thread of its own.
std::string_view PhoneBook::storedValue(uint32_t record, uint32_t field) const {
  const ds::RecordTable& table = ds::RecordsOf(*dataset_);
  if (record == 0 || record >= table.nextRecordNumber()) return {};
  const ds::RecordStorage& storage = table.storage();
  if (storage.NullFlags(record)[field - 1] != ds::NF_VALUE) return {};
  const char* value = reinterpret_cast<const char*>(storage.Value(record, field));
  if (value == nullptr) return {};
  return std::string_view(value, strnlen(value, schema_.fields[field - 1].FieldLength));
}

void PhoneBook::startSearchData() {
  const auto fieldNumber = [this](SearchField field) {
    return field == SearchField::Name ? schema_.nameField : schema_.phoneField;
  };
  search_.Start(
      schema_.locale,
      [this, fieldNumber](uint32_t record, SearchField field) { return storedValue(record, fieldNumber(field)); },
      [this, fieldNumber](uint32_t record, SearchField field, bool pointed) {
        const ds::RecordTable& table = ds::RecordsOf(*dataset_);
        if (record == 0 || record >= table.nextRecordNumber()) return;
        if (pointed) {
          table.storage().PrefetchText(record, fieldNumber(field));
        } else {
          table.storage().Prefetch(record, fieldNumber(field));
        }
      });
}

// --- The file --------------------------------------------------------------------

Status PhoneBook::save() {
  notice_.clear();
  if (!isOpen()) return Status::Ok();
  search_.Settle();
  // Held from the look at the file to its replacement, so that no other
  // program writes the book in between: what it wrote before is read here
  // and kept, and what it writes after reads this save's file.
  ds::WriteLock lock;
  Status status = file_.lock(&lock, true);
  if (!status.ok()) return status;
  const bool reload = file_.changedOnDisk();
  if (reload) {
    status = reloadAndReapply();
    if (!status.ok()) return status;
    notice_ = texts::fileChangedOnDisk();
  }
  // A book read again has merged its log already, and the search's data
  // of it is being built from its records: it is only read from here on.
  ds::DSResult result = reload ? ds::DS_OK : dataset_->MergeLog();
  const uint32_t mode = file_.holdsXml() ? ds::kModeXml : ds::kModeBinary;
  if (result == ds::DS_OK) result = dataset_->SetProperty(ds::PROP_PACKET_MODE, mode);
  ds::ByteArray packet;
  if (result == ds::DS_OK) result = dataset_->SavePacket(&packet);
  if (result != ds::DS_OK) return engineFailure(result);
  status = file_.write(packet);
  if (status.ok()) changes_.saved();
  return status;
}

bool PhoneBook::changedOnDisk() const { return isOpen() && file_.changedOnDisk(); }

Status PhoneBook::reloadIfChanged(bool* reloaded) {
  *reloaded = false;
  if (!changedOnDisk()) return Status::Ok();
  finishSearch();
  search_.Settle();
  ds::WriteLock lock;
  const Status locked = file_.lock(&lock, false);
  if (!locked.ok()) return locked;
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
  FileIdentity identity;
  Status status = file_.readChanged(&packet, &identity);
  if (!status.ok()) return status;

  ds::Ref<ds::IDSBase> oldDataset = std::move(dataset_);
  ds::Ref<ds::IDSCursor> oldCursor = std::move(cursor_);
  const Column oldSortColumn = sortColumn_;
  const SortOrder oldSortOrder = sortOrder_;
  const BookSchema oldSchema = schema_;
  forgetCachedRow();
  status = loadPacket(packet);
  if (status.ok()) status = openCursor();
  if (status.ok()) status = changes_.reapplyUnsaved(cursor_.get());
  if (status.ok()) {
    const ds::DSResult merged = dataset_->MergeLog();
    if (merged != ds::DS_OK) status = engineFailure(merged);
  }
  if (!status.ok()) {
    // The file on disk is not overwritten, and the book in memory is the one
    // the user sees.
    cursor_ = std::move(oldCursor);
    dataset_ = std::move(oldDataset);
    sortColumn_ = oldSortColumn;
    sortOrder_ = oldSortOrder;
    schema_ = oldSchema;
    changes_.attach(dataset_.get(), &schema_);
    return Status::Failure(texts::cannotMergeChangedFile().arg(file_.path(), status.message()));
  }
  oldCursor.reset();
  oldDataset.reset();
  file_.noteRead(identity);
  startSearchData();
  int row = -1;
  sortOrder_ = SortOrder::FileOrder;
  if (oldSortOrder != SortOrder::FileOrder) status = sortBy(oldSortColumn, -1, &row, oldSortOrder);
  if (status.ok() && !searchText_.isEmpty()) {
    const ds::DSResult result = cursor_->ToStart();
    if (result != ds::DS_OK) return engineFailure(result);
    runSearch();
  }
  forgetCachedRow();
  return status;
}

}  // namespace zorkan
