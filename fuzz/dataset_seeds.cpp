/*
 * Builds named seed packets by driving real datasets: each builder makes a dataset of its own,
 * fills it through Record and hands it to Save, which turns it into bytes. An ok flag runs through
 * the steps, so a failure anywhere leaves an empty packet under the seed's name. MergeLog decides
 * what a packet shows: rows stored before it become plain data, while later changes are saved as a
 * log. A Record takes its size from the dataset, so fields must be defined or loaded first.
 */
#include "fuzz/dataset_seeds.h"

#include <cstring>
#include <initializer_list>

#include "cursor/class_factory.h"
#include "dataset/dsbase.h"
#include "index/index_descriptor.h"
#include "tests/packet/sample_packets.h"

namespace ds {

namespace {

// A new dataset, or none when the engine cannot make one.
Ref<DSBASE> NewDataset() {
  Ref<IDSBase> created;
  if (CreateEngineObject(CLSID_Dataset, IID_IDSBase, &created) != DS_OK) return {};
  return Ref<DSBASE>(static_cast<DSBASE*>(created.release()));
}

FieldDescriptor Field(const char* name, uint32_t type, uint32_t units1 = 0, uint32_t units2 = 0) {
  FieldDescriptor field{};
  std::strncpy(field.FieldName, name, kFieldNameSize - 1);
  field.FieldType = type;
  field.Units1 = units1;
  field.Units2 = units2;
  return field;
}

// A record buffer of `dataset`, every field blank until Put.
class Record {
 public:
  explicit Record(DSBASE* dataset) : dataset_(dataset), bytes_(dataset->recordSize(), 0) {
    // Fields are numbered from 1. Putting null marks each one blank through the engine instead of
    // relying on zero bytes to mean blank.
    for (uint32_t field = 1; field <= dataset->fieldCount(); ++field) Put(field, nullptr);
  }
  // A failed put clears ok_ for good and the store calls then refuse the record, so callers can
  // check ok() once, at the end.
  void Put(uint32_t field, const void* value) {
    if (PutFieldValue(dataset_->fields(), bytes_.data(), field, value) != DS_OK) ok_ = false;
  }
  void PutText(uint32_t field, const char* text) {
    // Put carries no length, so the text is laid out in a zeroed buffer of the field's full width;
    // copying one byte less cuts long text and keeps a NUL.
    std::vector<char> value(dataset_->fields()[field - 1].FieldLength, 0);
    std::strncpy(value.data(), text, value.size() - 1);
    Put(field, value.data());
  }
  // Variable bytes and wide strings: a 16-bit length, then the bytes.
  void PutCounted(uint32_t field, std::initializer_list<uint8_t> bytes) {
    // The length counts bytes, not characters: two UTF-16 letters give 4. The bytes plus the 2 of
    // the length must fit the field's length. An empty list still passes a non-null value, of
    // length 0.
    std::vector<uint8_t> value(dataset_->fields()[field - 1].FieldLength, 0);
    const uint16_t length = static_cast<uint16_t>(bytes.size());
    std::memcpy(value.data(), &length, 2);
    std::copy(bytes.begin(), bytes.end(), value.begin() + 2);
    Put(field, value.data());
  }
  void PutBlob(uint32_t field, const char* text) {
    // The bytes go into the dataset's blob store and the record holds just the handle. If adding
    // fails, handle 0 is still put, but ok_ is already false and the record is not stored.
    uint32_t handle = 0;
    if (dataset_->blobs() == nullptr ||
        dataset_->blobs()->Add(reinterpret_cast<const uint8_t*>(text), std::strlen(text), &handle) != DS_OK) {
      ok_ = false;
    }
    Put(field, &handle);
  }
  uint32_t StoreNew() {
    uint32_t number = 0;
    if (!ok_ || dataset_->StoreNewRecord(bytes_.data(), &number) != DS_OK) ok_ = false;
    return number;
  }
  void StoreChanged(uint32_t record) {
    if (!ok_ || dataset_->StoreChangedRecord(record, bytes_.data(), nullptr) != DS_OK) ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  DSBASE* dataset_;
  std::vector<uint8_t> bytes_;
  bool ok_ = true;
};

ByteArray Save(DSBASE* dataset, bool ok) {
  ByteArray packet;
  if (!ok || dataset->SavePacket(&packet) != DS_OK) packet.clear();
  return packet;
}

uint32_t AddEntry(DSBASE* dataset, const char* name, const char* phone, bool* ok) {
  Record record(dataset);
  record.PutText(1, name);
  // A null phone leaves the field blank, while "" puts an empty string: Boris gets the first, Vera
  // the second.
  if (phone != nullptr) record.PutText(2, phone);
  const uint32_t number = record.StoreNew();
  *ok = *ok && record.ok();
  return number;
}

// The phone book with an unmerged log (a modification, a deletion and an
// insertion), and the delta of those changes.
void PhoneBookWithLog(std::vector<std::pair<std::string, ByteArray>>* seeds) {
  const Ref<DSBASE> book = NewDataset();
  const ByteArray empty = testing::Hex(testing::kEmptyPhoneBookHex);
  bool ok = book->LoadPacket(&empty, true) == DS_OK;
  const uint32_t anna = AddEntry(book.get(), "Anna", "1", &ok);
  const uint32_t boris = AddEntry(book.get(), "Boris", nullptr, &ok);
  // Anna and Boris become merged data here, so the log saved below holds just the three later
  // changes. Their record numbers are used again after the merge.
  ok = ok && book->MergeLog() == DS_OK;
  Record changed(book.get());
  changed.PutText(1, "Anna");
  changed.PutText(2, "11");
  changed.StoreChanged(anna);
  ok = ok && changed.ok() && book->MarkRecordDeleted(boris) == DS_OK;
  AddEntry(book.get(), "Vera", "", &ok);
  seeds->emplace_back("dataset_change_log.cds", Save(book.get(), ok));

  IDSBase* built = nullptr;
  ok = ok && book->BuildDelta(&built) == DS_OK;
  const Ref<IDSBase> delta(built);
  seeds->emplace_back("dataset_delta.cds", ok ? Save(static_cast<DSBASE*>(delta.get()), true) : ByteArray());
}

// Values of many types under a unique descending default order, with
// reserved, constraint and user attributes; saved merged, then with a
// logged change.
void TypedWithAttributes(std::vector<std::pair<std::string, ByteArray>>* seeds) {
  // Field numbers below are positions in this list: ID is 1, NAME 2, PHOTO 5, RAW 9. Moving an
  // entry means changing the SetAttribute, KeyFields and Put calls too.
  const FieldDescriptor fields[] = {
      Field("ID", FT_INT32),         Field("NAME", FT_STRING, 30), Field("NOTE", FT_WIDE_STRING, 20),
      Field("PRICE", FT_BCD, 10, 2), Field("PHOTO", FT_BLOB),      Field("WHEN", FT_TIMESTAMP),
      Field("DAY", FT_DATE),         Field("FLAG", FT_BOOL16),     Field("RAW", FT_VARBYTES, 8),
  };
  const Ref<DSBASE> typed = NewDataset();
  bool ok = typed->DefineFields(sizeof fields / sizeof fields[0], fields, "typed") == DS_OK;
  const char autoinc[] = "Autoinc", poetry[] = "Poetry", check[] = "NAME <> ''";
  const uint32_t colour = 7;
  // sizeof on these char arrays counts the closing NUL, so "Autoinc" goes in as 8 bytes; a pointer
  // would give the pointer's size instead.
  ok = ok && typed->SetAttribute(1, "SUBTYPE", 0x490002, sizeof autoinc, autoinc) == DS_OK;
  ok = ok && typed->SetAttribute(3, "SUBTYPE", 0x490002, sizeof poetry, poetry) == DS_OK;
  ok = ok && typed->SetAttribute(0, "DAERECORD_X", 0x4B0002, sizeof check, check) == DS_OK;
  ok = ok && typed->SetAttribute(0, "Colour", 0x80020004, 4, &colour) == DS_OK;
  IndexDescriptor order{};
  std::strcpy(order.Name, kDefaultOrderName);
  order.KeyFieldCount = 1;
  order.KeyFields[0] = 2;
  order.Descending[0] = 1;
  order.Unique = 2;
  ok = ok && typed->DefineIndex(&order) == DS_OK;

  uint8_t price[34] = {5, 2, 0x12, 0x34, 0x50};  // 123.45
  const int32_t ids[] = {1, 2, 3}, day = 738000;
  const double when = 63800000000000.0;
  const uint16_t yes = 1;
  uint32_t numbers[3] = {};
  const char* names[] = {"Anna", "Boris", ""};
  for (int i = 0; i < 3; ++i) {
    Record record(typed.get());
    record.Put(1, &ids[i]);
    record.PutText(2, names[i]);
    // The first row fills every field, the second just ID and NAME, and the third adds a
    // zero-length RAW, so full, blank and empty fields share one packet.
    if (i == 0) {
      record.PutCounted(3, {0x1F, 0x04, 0x40, 0x04});  // "Пр" in UTF-16LE
      record.Put(4, price);
      record.PutBlob(5, "\x89PNG");
      record.Put(6, &when);
      record.Put(7, &day);
      record.Put(8, &yes);
      record.PutCounted(9, {0, 1, 2});
    }
    if (i == 2) record.PutCounted(9, {});
    numbers[i] = record.StoreNew();
    ok = ok && record.ok();
  }
  ok = ok && typed->MergeLog() == DS_OK;
  seeds->emplace_back("dataset_typed.cds", Save(typed.get(), ok));

  // Boris gets a photo and loses his name; Anna keeps her photo, written as
  // unchanged against her logged earlier version.
  Record boris(typed.get());
  boris.Put(1, &ids[1]);
  boris.PutBlob(5, "photo");
  boris.StoreChanged(numbers[1]);
  Record anna(typed.get());
  anna.Put(1, &ids[0]);
  anna.PutText(2, "Anna K");
  uint32_t photo = 0;
  uint8_t flag = NF_BLANK;
  // Reusing the stored handle of field 5, rather than adding the photo again, makes both versions
  // of the row name one blob. Without a stored photo the flag check fails the seed.
  ok = ok && typed->GetStoredValue(numbers[0], 5, &photo, &flag) == DS_OK && flag == NF_VALUE;
  anna.Put(5, &photo);
  anna.StoreChanged(numbers[0]);
  seeds->emplace_back("dataset_typed_log.cds", Save(typed.get(), ok && boris.ok() && anna.ok()));
}

// People whose CALLS are a nested table, saved merged and then with a logged
// person and call (the link field travels then).
void NestedCalls(std::vector<std::pair<std::string, ByteArray>>* seeds) {
  // WHEN and NOTE are the nested table's own columns: in the detail dataset they are fields 1 and
  // 2. Its field 3, the link, is not listed here.
  const FieldDescriptor fields[] = {Field("NAME", FT_STRING, 20), Field("CALLS", FT_NESTED_TABLE, 1, 2),
                                    Field("WHEN", FT_DATE), Field("NOTE", FT_STRING, 30)};
  const Ref<DSBASE> people = NewDataset();
  bool ok = people->DefineFields(4, fields, "people") == DS_OK;
  IDSBase* detailInterface = nullptr;
  ok = ok && people->GetDetailDataset(2, &detailInterface) == DS_OK;
  const Ref<IDSBase> detail(detailInterface);
  if (!ok) {
    seeds->emplace_back("dataset_nested.cds", ByteArray());
    return;
  }
  auto* calls = static_cast<DSBASE*>(detail.get());

  auto addPerson = [&](const char* name, std::initializer_list<std::pair<int32_t, const char*>> notes) {
    // One number goes into the person's CALLS field and into field 3 of each call, which ties them
    // together. Advancing the counter gives the next person another; Boris takes one though he has
    // no calls.
    const uint32_t link = people->nextLinkNumber();
    people->setNextLinkNumber(link + 1);
    Record person(people.get());
    person.PutText(1, name);
    person.Put(2, &link);
    person.StoreNew();
    ok = ok && person.ok();
    for (const auto& note : notes) {
      Record call(calls);
      call.Put(1, &note.first);
      call.PutText(2, note.second);
      call.Put(3, &link);
      call.StoreNew();
      ok = ok && call.ok();
    }
  };
  addPerson("Anna", {{700000, "birthday"}, {700001, "thanks"}});
  addPerson("Boris", {});
  ok = ok && people->MergeLog() == DS_OK;
  seeds->emplace_back("dataset_nested.cds", Save(people.get(), ok));
  addPerson("Vera", {{700002, "hello"}});
  seeds->emplace_back("dataset_nested_log.cds", Save(people.get(), ok));
}

}  // namespace

std::vector<std::pair<std::string, ByteArray>> DatasetSeeds() {
  std::vector<std::pair<std::string, ByteArray>> seeds;
  PhoneBookWithLog(&seeds);
  TypedWithAttributes(&seeds);
  NestedCalls(&seeds);
  return seeds;
}

}  // namespace ds
