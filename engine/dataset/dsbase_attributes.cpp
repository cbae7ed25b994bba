// Dataset and field attributes. Reserved names change the dataset at once;
// every other name, and some reserved ones, are kept in the attribute list.
#include <algorithm>
#include <cstring>

#include "base/allocation_failure.h"
#include "base/locale_services.h"
#include "base/unaligned.h"
#include "dataset/dsbase.h"
#include "index/dsidx.h"
#include "packet/packet_format.h"

namespace ds {

namespace {

using Guard = std::lock_guard<OwnedMutex>;

// The level says where a reserved name has its meaning: on the dataset (field number 0), on a
// single field, or on both.
enum AttributeLevel { LEVEL_DATASET, LEVEL_FIELD, LEVEL_ANY };

// The switches in ApplyFieldAttribute and ApplyDatasetAttribute select by these codes. A code
// without a case there has no effect of its own and is at most kept in the attribute list.
enum ReservedCode : uint32_t {
  RA_NONE = 0,
  RA_UNIQUE_KEY = 1,
  RA_DEFAULT_ORDER,
  RA_CHANGE_LOG,
  RA_SERVER_COL,
  RA_CONSTRAINTS,
  RA_DATASET_CONTEXT,
  RA_DATASET_DELTA,
  RA_READONLY,
  RA_SUBTYPE,
  RA_DECIMALS,
  RA_WIDTH,
  RA_LCID,
  RA_DOMAIN_X,
  RA_RECORD_X,
  RA_DEFAULT_X,
  RA_AUTOINCVALUE,
  RA_ELEMENTS,
  RA_TABLENAME,
  RA_MD_FIELDLINKS,
  RA_TYPENAME,
  RA_UPDATEMODE,
  RA_MD_SEMANTICS,
  RA_CALCULATED,
  RA_DOMAIN_CL,
  RA_RECORD_CL,
  RA_DEFAULT_CL,
  RA_DELTA,
  RA_PRIMARY_KEY,
  RA_MINVALUE,
  RA_MAXVALUE,
  RA_DISABLE_DELETES,
  RA_DISABLE_INSERTS,
  RA_DISABLE_EDITS,
};

// When `stored` is false the attribute has its effect and is then forgotten, because the value
// lives elsewhere: WIDTH, for example, ends up in the descriptor's Units1.
struct ReservedName {
  const char* name;
  ReservedCode code;
  AttributeLevel level;
  bool stored;
  uint32_t flags;  // added to the stored attribute's flags
};

// A name may stand here only once, since FindReserved stops at the first row whose name matches,
// even if its level is wrong.
constexpr ReservedName kReserved[] = {
    {"UNIQUE_KEY", RA_UNIQUE_KEY, LEVEL_DATASET, true, 0},
    {"DEFAULT_ORDER", RA_DEFAULT_ORDER, LEVEL_DATASET, true, 0},
    {"CHANGE_LOG", RA_CHANGE_LOG, LEVEL_DATASET, false, 0},
    {"SERVER_COL", RA_SERVER_COL, LEVEL_ANY, true, 0},
    {"CONSTRAINTS", RA_CONSTRAINTS, LEVEL_ANY, true, 0},
    {"DATASET_CONTEXT", RA_DATASET_CONTEXT, LEVEL_DATASET, true, 5},
    {"DATASET_DELTA", RA_DATASET_DELTA, LEVEL_DATASET, true, 1},
    {"READONLY", RA_READONLY, LEVEL_DATASET, true, 1},
    {"SUBTYPE", RA_SUBTYPE, LEVEL_FIELD, false, 5},
    {"DECIMALS", RA_DECIMALS, LEVEL_FIELD, false, 0},
    {"WIDTH", RA_WIDTH, LEVEL_FIELD, false, 0},
    {"LCID", RA_LCID, LEVEL_DATASET, true, 1},
    {"DAEDOMAIN_X", RA_DOMAIN_X, LEVEL_DATASET, true, 0},
    {"DAERECORD_X", RA_RECORD_X, LEVEL_DATASET, true, 0},
    {"DAEDEFAULT_X", RA_DEFAULT_X, LEVEL_DATASET, true, 0},
    {"AUTOINCVALUE", RA_AUTOINCVALUE, LEVEL_DATASET, false, 0},
    {"ELEMENTS", RA_ELEMENTS, LEVEL_FIELD, false, 0},
    {"TABLENAME", RA_TABLENAME, LEVEL_DATASET, true, 5},
    {"MD_FIELDLINKS", RA_MD_FIELDLINKS, LEVEL_DATASET, false, 0},
    {"TYPENAME", RA_TYPENAME, LEVEL_FIELD, true, 5},
    {"UPDATEMODE", RA_UPDATEMODE, LEVEL_DATASET, true, 5},
    {"MD_SEMANTICS", RA_MD_SEMANTICS, LEVEL_DATASET, true, 0},
    {"CALCULATED", RA_CALCULATED, LEVEL_FIELD, false, 0},
    {"DAEDOMAIN_CL", RA_DOMAIN_CL, LEVEL_DATASET, false, 0},
    {"DAERECORD_CL", RA_RECORD_CL, LEVEL_DATASET, false, 0},
    {"DAEDEFAULT_CL", RA_DEFAULT_CL, LEVEL_DATASET, false, 0},
    {"DELTA", RA_DELTA, LEVEL_DATASET, true, 1},
    {"PRIMARY_KEY", RA_PRIMARY_KEY, LEVEL_DATASET, true, 0},
    {"MINVALUE", RA_MINVALUE, LEVEL_ANY, true, 0},
    {"MAXVALUE", RA_MAXVALUE, LEVEL_ANY, true, 0},
    {"DISABLE_DELETES", RA_DISABLE_DELETES, LEVEL_DATASET, true, 0},
    {"DISABLE_INSERTS", RA_DISABLE_INSERTS, LEVEL_DATASET, true, 0},
    {"DISABLE_EDITS", RA_DISABLE_EDITS, LEVEL_DATASET, true, 0},
};

// The reserved name at this level, or nullptr: a reserved name used at the
// other level counts as an ordinary one.
const ReservedName* FindReserved(const char* name, bool fieldLevel) {
  for (const ReservedName& reserved : kReserved) {
    if (!SameNameIgnoringCase(reserved.name, name)) continue;
    // With LEVEL_ANY out of the way, the comparison is true when both sides mean a field or both
    // mean the dataset. WIDTH on field 0 therefore yields nullptr and is stored like a caller's
    // own attribute.
    if (reserved.level == LEVEL_ANY || (reserved.level == LEVEL_FIELD) == fieldLevel) return &reserved;
    return nullptr;
  }
  return nullptr;
}

// A numeric attribute value: 16-bit unsigned when the type word says 2 bytes,
// else 32-bit (a shorter value is zero-extended).
uint32_t NumberOf(uint32_t typeWord, uint32_t length, const uint8_t* value) {
  uint32_t number = 0;
  if (value == nullptr) return 0;
  const uint32_t size = TypeSize(typeWord) == 2 ? 2 : 4;
  // The smaller of the two sizes is copied, so a value shorter than its type word claims is never
  // read past its end.
  std::memcpy(&number, value, std::min(size, length));
  return number;
}

// An array value of 16- or 32-bit numbers: a 4-byte count, then the elements.
DSResult NumbersOf(uint32_t typeWord, uint32_t length, const uint8_t* value, std::vector<uint32_t>* numbers) {
  const uint32_t size = TypeSize(typeWord);
  // The length must cover the 4-byte count before LoadU32 may read it.
  if (!IsArrayValue(typeWord) || (size != 2 && size != 4) || value == nullptr || length < 4) {
    return ERR_INVALID_PARAMETER;
  }
  const uint32_t count = LoadU32(value);
  // Dividing the space that is left, rather than multiplying the count, keeps a huge count from
  // overflowing. With 4-byte elements and length 20, (20 - 4) / 4 = 4, so a count of 5 is refused.
  // Bytes after the last element are ignored.
  if (count > (length - 4) / size) return ERR_INVALID_PARAMETER;
  const DSResult allocated = NoMemoryOnAllocationFailure([&] {
    numbers->resize(count);
    return DS_OK;
  });
  if (allocated != DS_OK) return allocated;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t number = 0;
    std::memcpy(&number, value + 4 + i * size, size);
    (*numbers)[i] = number;
  }
  return DS_OK;
}

// Key field numbers with their marks: 0x8000 descending, 0x4000 ignore case.
DSResult KeyOf(uint32_t typeWord, uint32_t length, const uint8_t* value, IndexDescriptor* key) {
  // The field numbers are not compared with the dataset's fields here; a caller that needs them in
  // range has to do that itself.
  std::vector<uint32_t> numbers;
  DSResult result = NumbersOf(typeWord, length, value, &numbers);
  if (result != DS_OK) return result;
  // The upper bound keeps the loop below inside the descriptor's key arrays, and a key without
  // fields is refused.
  if (numbers.empty() || numbers.size() > kMaxKeyFields) return ERR_INVALID_PARAMETER;
  key->KeyFieldCount = static_cast<uint32_t>(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    // The low 14 bits are the field number. 0x8003 means field 3 descending, and 0xC002 means
    // field 2 descending without regard to case.
    key->KeyFields[i] = numbers[i] & 0x3FFF;
    key->Descending[i] = (numbers[i] & 0x8000) != 0 ? 1 : 0;
    key->CaseInsensitive[i] = (numbers[i] & 0x4000) != 0 ? 1 : 0;
  }
  return DS_OK;
}

// Two keys are the same only with the same fields in the same order. The marks are compared as
// true or false, so different nonzero values count as equal.
bool SameKeyFields(const IndexDescriptor& a, const IndexDescriptor& b) {
  if (a.KeyFieldCount != b.KeyFieldCount) return false;
  for (uint32_t i = 0; i < a.KeyFieldCount && i < kMaxKeyFields; ++i) {
    if (a.KeyFields[i] != b.KeyFields[i]) return false;
    if ((a.Descending[i] != 0) != (b.Descending[i] != 0)) return false;
    if ((a.CaseInsensitive[i] != 0) != (b.CaseInsensitive[i] != 0)) return false;
  }
  return true;
}

}  // namespace

// Besides its effect on the descriptor, the function tells the caller through *store and *flags
// whether the attribute is to be kept in the list and with which flags. Names that are not
// reserved are kept unchanged.
DSResult DSBASE::ApplyFieldAttribute(FieldDescriptor* field, const char* name, uint32_t typeWord, uint32_t length,
                                     const uint8_t* value, bool* store, uint32_t* flags) {
  *store = true;
  *flags = (typeWord & kTypeRoundTrip) != 0 ? uint32_t(ATTR_ROUND_TRIP) : 0u;
  const ReservedName* reserved = FindReserved(name, true);
  if (reserved == nullptr) return DS_OK;
  *store = reserved->stored;
  *flags |= reserved->flags;
  // Widths and counts shape the record layout: once the fields are laid out
  // they cannot change any more.
  const bool laidOut = state_ != STATE_EMPTY && field->FieldNumber != 0;
  // The number is worked out for every reserved name, but only the numeric cases use it; for a
  // text value it has no meaning.
  const uint32_t number = NumberOf(typeWord, length, value);
  switch (reserved->code) {
    case RA_SUBTYPE: {
      if (TypeCode(typeWord) != PT_STRING || value == nullptr) return ERR_INVALID_PARAMETER;
      // The text is built from the length because the value need not end in a NUL.
      std::string text(reinterpret_cast<const char*>(value), length);
      text = text.c_str();  // up to the first NUL
      // A recognised subtype is fully held by the descriptor, so it is not stored. An unknown one
      // is stored after all, against the table's entry, so that its text is not lost.
      field->FieldSubType = SubtypeCode(text.c_str());
      if (field->FieldSubType == SUBTYPE_AUTOINC) field->FieldAttributes |= FA_READ_ONLY;
      *store = field->FieldSubType == SUBTYPE_UNKNOWN;
      return DS_OK;
    }
    case RA_DECIMALS:
      // Giving a laid-out field the value it already has is accepted; only a real change is
      // refused.
      if (laidOut && field->Units2 != number) return ERR_NOT_APPLICABLE;
      field->Units2 = number;
      return DS_OK;
    case RA_WIDTH:
    // Width and element count share Units1, so both names end in the same member.
    case RA_ELEMENTS:
      if (laidOut && field->Units1 != number) return ERR_NOT_APPLICABLE;
      field->Units1 = number;
      return DS_OK;
    case RA_CALCULATED:
      field->Calculated = number;
      return DS_OK;
    default:
      return DS_OK;  // TYPENAME and the attributes of any level are only kept
  }
}

DSResult DSBASE::SetAttribute(uint32_t fieldNumber, const char* name, uint32_t typeWord, uint32_t length,
                              const void* value) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    // A null value is allowed only together with length 0; the functions further down rely on this
    // when they copy.
    if (name == nullptr || name[0] == '\0' || (length != 0 && value == nullptr)) return ERR_INVALID_PARAMETER;
    Guard guard(lock_);
    if (fieldNumber > fieldCount()) return ERR_NOT_APPLICABLE;
    const auto* bytes = static_cast<const uint8_t*>(value);
    bool store = true;
    uint32_t flags = 0;
    DSResult result;
    if (fieldNumber != 0) {
      // Field numbers start at 1 while fields_ starts at 0; number 0 stands for the dataset
      // itself.
      result = ApplyFieldAttribute(&fields_[fieldNumber - 1], name, typeWord, length, bytes, &store, &flags);
      // A SUBTYPE may just have turned this field into the auto-increment field, or stopped it
      // from being one, so the search is repeated.
      if (result == DS_OK) FindAutoIncrementField();
    } else {
      result = ApplyDatasetAttribute(name, typeWord, length, bytes, &store, &flags);
    }
    // The effect comes first and the value is kept only after it succeeded, so a refused attribute
    // leaves no entry in the list.
    if (result != DS_OK || !store) return result;
    return StoreAttribute(fieldNumber, name, typeWord, length, bytes, flags);
  });
}

DSResult DSBASE::StoreAttribute(uint32_t fieldNumber, const char* name, uint32_t typeWord, uint32_t length,
                                const uint8_t* value, uint32_t flags) {
  StoredAttribute attribute;
  // Name and value are copied, so the entry does not depend on the caller's buffers. With length 0
  // the value may be nullptr and is not touched.
  const DSResult allocated = NoMemoryOnAllocationFailure([&] {
    attribute.name = name;
    if (length != 0) attribute.value.assign(value, value + length);
    return DS_OK;
  });
  if (allocated != DS_OK) return allocated;
  attribute.flags = flags;
  attribute.fieldNumber = fieldNumber;
  attribute.typeWord = typeWord;
  DSResult result = attributes_.Add(std::move(attribute));
  // AttributeCount counts stored attributes only, and DropAttribute takes them off again. The
  // range test is needed because the field number given may not belong to a laid-out field.
  if (result == DS_OK && fieldNumber != 0 && fieldNumber <= fieldCount()) ++fields_[fieldNumber - 1].AttributeCount;
  return result;
}

// This is the counterpart of ApplyFieldAttribute for field number 0, with the same use of *store
// and *flags. The cases change settings, keys, the log, constraints or detail links directly, and
// callers must hold the lock.
DSResult DSBASE::ApplyDatasetAttribute(const char* name, uint32_t typeWord, uint32_t length, const uint8_t* value,
                                       bool* store, uint32_t* flags) {
  *store = true;
  *flags = (typeWord & kTypeRoundTrip) != 0 ? uint32_t(ATTR_ROUND_TRIP) : 0u;
  const ReservedName* reserved = FindReserved(name, false);
  if (reserved == nullptr) return DS_OK;
  *store = reserved->stored;
  *flags |= reserved->flags;
  const uint32_t number = NumberOf(typeWord, length, value);
  switch (reserved->code) {
    case RA_UNIQUE_KEY:
    case RA_PRIMARY_KEY:
      // The table's spelling is passed on, so the index is named PRIMARY_KEY or UNIQUE_KEY however
      // the caller wrote it.
      return DefineKeyFromAttribute(reserved->name, reserved->code == RA_PRIMARY_KEY, typeWord, length, value);
    case RA_DEFAULT_ORDER:
      return SetDefaultOrderFromAttribute(typeWord, length, value);
    case RA_CHANGE_LOG:
      return LoadChangeLogAttribute(typeWord, length, value);
    case RA_DATASET_DELTA:
    case RA_DELTA:
      // A delta holds changes as row states; it keeps no log of its own.
      isDelta_ = true;
      // From here on changes are made in place. A CHANGE_LOG attribute arriving later is refused
      // because isDelta_ is set.
      loggingOff_ = true;
      log_.reset();
      return DS_OK;
    case RA_READONLY:
      settings_.readOnly = number != 0;
      return DS_OK;
    case RA_LCID:
      // A locale that is not installed on this machine is replaced by 0 instead of failing the
      // call. The attribute still keeps the number that was given.
      locale_ = IsLocaleInstalled(number) ? number : 0;
      return RecompileConstraints();  // their string comparisons follow the locale
    // The _X and _CL names are compiled in the same way. They differ in the table: the _X forms
    // are also stored, the _CL forms are not.
    case RA_DOMAIN_X:
    case RA_RECORD_X:
    case RA_DOMAIN_CL:
    case RA_RECORD_CL:
      return AddConstraint(EXPR_CHECK, length, value);
    case RA_DEFAULT_X:
    case RA_DEFAULT_CL:
      return AddConstraint(EXPR_DEFAULT, length, value);
    case RA_AUTOINCVALUE:
      FindAutoIncrementField();
      // This is assigned after the search, so the given number stands whatever the search did to
      // the counter.
      nextAutoInc_ = number;
      return DS_OK;
    case RA_MD_FIELDLINKS:
      return SetDetailLinks(typeWord, length, value);
    case RA_UPDATEMODE:
      settings_.updateMode = number;
      return DS_OK;
    case RA_MD_SEMANTICS:
      // The bits are translated one by one and only ever added: a value of 5 adds the link flags 4
      // and 0x20 and leaves 8 as it was.
      if (number & 1) links_.AddFlags(4);
      if (number & 2) links_.AddFlags(8);
      if (number & 4) links_.AddFlags(0x20);
      return DS_OK;
    // The three DISABLE names work by being present. Their value is not looked at, unlike that of
    // READONLY.
    case RA_DISABLE_DELETES:
      settings_.noDeletes = true;
      return DS_OK;
    case RA_DISABLE_INSERTS:
      settings_.noInserts = true;
      return DS_OK;
    case RA_DISABLE_EDITS:
      settings_.noEdits = true;
      return DS_OK;
    default:
      return DS_OK;  // kept only
  }
}

DSResult DSBASE::DefineKeyFromAttribute(const char* name, bool primary, uint32_t typeWord, uint32_t length,
                                        const uint8_t* value) {
  IndexDescriptor key{};
  DSResult result = KeyOf(typeWord, length, value, &key);
  if (result != DS_OK) return result;
  // When the default order already has exactly this key, it is marked unique (2 for a primary key,
  // 1 for a unique key) and no second index is made.
  if (defaultOrder_ != nullptr && SameKeyFields(defaultOrder_->descriptor(), key)) {
    defaultOrder_->setUnique(primary ? 2 : 1);
    return DS_OK;
  }
  // The descriptor starts zeroed and one byte less than the name size is copied, so the name
  // always ends in a NUL.
  std::strncpy(key.Name, name, kIndexNameSize - 1);
  key.Unique = primary ? 2 : 1;
  result = DefineIndexLocked(key);
  if (result != DS_OK || !primary || defaultOrder_ == nullptr) return result;

  // A keyed default order that is not unique takes in the primary key's
  // missing fields and becomes unique.
  IndexDescriptor order = defaultOrder_->descriptor();
  // A default order without a key, or one that is unique already, is left alone.
  if (order.KeyFieldCount == 0 || order.Unique != 0) return DS_OK;
  uint32_t count = order.KeyFieldCount;
  for (uint32_t i = 0; i < key.KeyFieldCount; ++i) {
    bool present = false;
    // Only the field number counts, not the marks. The comparison runs over the original fields
    // because KeyFieldCount is raised after the loop. A default order on field 3 with a primary
    // key on 1 and 3 becomes 3, 1.
    for (uint32_t j = 0; j < order.KeyFieldCount; ++j) present |= order.KeyFields[j] == key.KeyFields[i];
    if (present) continue;
    // If the key has no room for all missing fields, the default order stays as it was: `order` is
    // a copy, and nothing has been built from it yet.
    if (count == kMaxKeyFields) return DS_OK;
    order.KeyFields[count] = key.KeyFields[i];
    order.Descending[count] = key.Descending[i];
    order.CaseInsensitive[count] = key.CaseInsensitive[i];
    ++count;
  }
  order.KeyFieldCount = count;
  // A key that contains all primary key fields cannot repeat if the primary key does not, hence
  // the unique mark.
  order.Unique = 1;
  return defaultOrder_->Build(&order, nullptr);
}

DSResult DSBASE::SetDefaultOrderFromAttribute(uint32_t typeWord, uint32_t length, const uint8_t* value) {
  IndexDescriptor key{};
  DSResult result = KeyOf(typeWord, length, value, &key);
  if (result != DS_OK) return result;
  // KeyOf accepts any number, so fields that do not exist are refused here, before the present
  // order is touched.
  for (uint32_t i = 0; i < key.KeyFieldCount; ++i) {
    if (key.KeyFields[i] == 0 || key.KeyFields[i] > fieldCount()) return ERR_INVALID_PARAMETER;
  }
  std::strcpy(key.Name, kDefaultOrderName);
  if (defaultOrder_ == nullptr) return DefineIndexLocked(key);
  // In a nested detail the link field must lead the key, so that the rows of one master record
  // stay together in the order.
  if (links_.linkField() != 0) PutKeyFieldInFront(&key, links_.linkField());
  // The attribute carries no uniqueness, so the one the default order has, perhaps from an earlier
  // PRIMARY_KEY, is carried over to the rebuilt index.
  key.Unique = defaultOrder_->descriptor().Unique;
  return defaultOrder_->Build(&key, nullptr);
}

DSResult DSBASE::LoadChangeLogAttribute(uint32_t typeWord, uint32_t length, const uint8_t* value) {
  std::vector<uint32_t> numbers;
  if (TypeSize(typeWord) != 4) return ERR_INVALID_PARAMETER;
  DSResult result = NumbersOf(typeWord, length, value, &numbers);
  if (result != DS_OK) return result;
  // At least one entry of three numbers is needed, and a delta takes no log.
  if (numbers.size() < 3 || isDelta_) return ERR_INVALID_PARAMETER;
  std::unique_ptr<ChangeLog> log(new (std::nothrow) ChangeLog());
  if (!log) return ERR_NO_MEMORY;
  // Room for all entries is made beforehand, so the appends below cannot fail halfway.
  result = log->MakeRoom(numbers.size() / 3);
  if (result != DS_OK) return result;
  // Each entry is three numbers in ChangeEntry's order, with only the low byte of the third used.
  // Of 7 numbers, the first 6 give two entries and the last is ignored.
  for (size_t i = 0; i + 2 < numbers.size(); i += 3) {
    log->Append({numbers[i], numbers[i + 1], numbers[i + 2] & 0xFF});
  }
  // After the swap `log` holds the previous log, which lets the failed check below put it back.
  std::swap(log_, log);
  // While a packet loads, its rows come after this attribute and the load
  // checks the log against them; otherwise the rows are here already.
  if (state_ != STATE_LOADING) {
    DSResult checked = loader_.CheckLoadedLog();
    if (checked != DS_OK) {
      std::swap(log_, log);
      return ERR_INVALID_PARAMETER;
    }
    // The change index is derived from the log, so a replaced log requires building it again.
    if (changeIndex_ != nullptr) return changeIndex_->Build(nullptr, nullptr);
  }
  return DS_OK;
}

DSResult DSBASE::SetDetailLinks(uint32_t typeWord, uint32_t length, const uint8_t* value) {
  std::vector<uint32_t> numbers;
  DSResult result = NumbersOf(typeWord, length, value, &numbers);
  if (result != DS_OK) return result;
  if (numbers.empty()) return ERR_INVALID_PARAMETER;
  // The numbers are the nested-table field, then the master fields, then as many detail fields.
  // For 5, 1, 2, 1, 3 this gives n = (5 - 1) / 2 = 2: table field 5 links master fields 1 and 2
  // with detail fields 1 and 3. The list is known not to be empty, so the subtraction cannot wrap.
  const uint32_t n = std::min<uint32_t>((static_cast<uint32_t>(numbers.size()) - 1) / 2, kMaxLinkFields);
  const uint32_t table = numbers[0] & 0xFFFF;
  // A table number that matches no attached detail changes nothing and still returns DS_OK.
  for (Detail& detail : links_) {
    if (detail.fieldNumber != table) continue;
    detail.linkCount = n;
    for (uint32_t i = 0; i < n; ++i) {
      detail.masterFields[i] = numbers[1 + i] & 0xFFFF;
      detail.detailFields[i] = numbers[1 + n + i] & 0xFFFF;
    }
  }
  return DS_OK;
}

// Fields inside an array element share the attributes of the first element.
uint32_t DSBASE::AttributeOwner(uint32_t fieldNumber) const {
  // The field number must be between 1 and the field count, because the descriptor is read without
  // a test; FindAttribute sees to that.
  uint32_t field = fieldNumber;
  for (uint32_t parent = fields_[field - 1].ParentNumber; parent != 0 && parent <= fieldCount();
       parent = fields_[parent - 1].ParentNumber) {
    const FieldDescriptor& array = fields_[parent - 1];
    if (array.FieldType != FT_ARRAY || array.Units1 == 0 || array.Units2 == 0) continue;
    // Units2 spans the fields of all elements and Units1 is the number of elements, so the
    // quotient is the number of fields in one element.
    const uint32_t block = array.Units2 / array.Units1;
    if (block == 0) continue;
    // The fields of the elements follow the array's own descriptor. For array field 4 with Units1
    // 3 and Units2 6 the block is 2, and field 9 becomes 4 + 1 + (9 - 4 - 1) % 2 = 5. With nested
    // arrays the inner one is reduced first, and the outer one continues from that result.
    field = array.FieldNumber + 1 + (field - array.FieldNumber - 1) % block;
  }
  return field;
}

DSResult DSBASE::FindAttribute(uint32_t position, uint32_t fieldNumber, char* name, uint32_t* typeWord,
                               uint32_t* length, const void** value) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    Guard guard(lock_);
    if (fieldNumber > fieldCount()) return ERR_INVALID_PARAMETER;
    // Position 0 means a search by name, so a name is then required. With any other position
    // `name` is an output and may be nullptr.
    if (position == 0 && (name == nullptr || name[0] == '\0')) return ERR_INVALID_PARAMETER;
    const uint32_t owner = fieldNumber != 0 ? AttributeOwner(fieldNumber) : 0;
    const StoredAttribute* found =
        position != 0 ? attributes_.AtPosition(owner, position) : attributes_.Named(owner, name);
    if (found == nullptr) return ERR_OBJECT_NOT_FOUND;
    if (position != 0 && name != nullptr) {
      // A longer name is cut so that it fits the caller's buffer of kAttributeNameSize bytes
      // including the NUL.
      const size_t size = std::min(found->name.size(), kAttributeNameSize - 1);
      std::memcpy(name, found->name.data(), size);
      name[size] = '\0';
    }
    if (typeWord != nullptr) *typeWord = found->typeWord;
    if (length != nullptr) *length = static_cast<uint32_t>(found->value.size());
    // The caller gets a pointer into the stored attribute, not a copy, so it must not be used once
    // that attribute is changed or dropped. An empty value gives nullptr.
    if (value != nullptr) *value = found->value.empty() ? nullptr : found->value.data();
    return DS_OK;
  });
}

DSResult DSBASE::DropAttribute(uint32_t fieldNumber, const char* name) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (name == nullptr) return ERR_INVALID_PARAMETER;
    Guard guard(lock_);
    // Only the entry in the list goes. What the attribute set when it was applied, such as
    // settings_.readOnly, is not taken back here.
    if (!attributes_.Drop(fieldNumber, name)) return ERR_OBJECT_NOT_FOUND;
    // The test for a count above 0 keeps the unsigned counter from wrapping.
    if (fieldNumber != 0 && fieldNumber <= fieldCount() && fields_[fieldNumber - 1].AttributeCount > 0) {
      --fields_[fieldNumber - 1].AttributeCount;
    }
    return DS_OK;
  });
}

}  // namespace ds
