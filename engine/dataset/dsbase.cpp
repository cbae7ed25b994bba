#include "dataset/dsbase.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocation_failure.h"
#include "index/dsidx.h"
#include "packet/packet_format.h"
#include "packet/packet_interfaces.h"

namespace ds {

namespace {

constexpr uint32_t kMinValueScratch = 258;
constexpr size_t kMaxCompanionNameLength = 31;  // "below 32 characters"
constexpr char kDeltaSuffix[] = "_DELTA";

using Guard = std::lock_guard<OwnedMutex>;

FieldDescriptor MakeField(const char* name, uint32_t type, uint32_t units1) {
  FieldDescriptor field{};
  std::strncpy(field.FieldName, name, kFieldNameSize - 1);
  field.FieldType = type;
  field.Units1 = units1;
  return field;
}

}  // namespace

DSResult CreateDatasetObject(const Guid& iid, void** out) {
  Ref<DSBASE> dataset = DSBASE::Create();
  if (!dataset) return ERR_NO_MEMORY;
  return dataset->QueryInterface(iid, out);
}

Ref<DSBASE> DSBASE::Create() {
  DSBASE* dataset = new (std::nothrow) DSBASE();
  if (dataset != nullptr) dataset->AddRef();
  return Ref<DSBASE>(dataset);
}

DSBASE::DSBASE() {
  LiveObjects::Added();
  Reset(nullptr);
}

DSBASE::~DSBASE() {
  FreeOwnedParts();
  LiveObjects::Removed();
}

DSResult DSBASE::QueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return ERR_INVALID_PARAMETER;
  if (iid == IID_IDSBase || iid == IID_IEngineObject) {
    *out = static_cast<IDSBase*>(this);
    AddRef();
    return DS_OK;
  }
  *out = nullptr;
  return E_NO_INTERFACE;
}

uint32_t DSBASE::AddRef() { return refs_.Add(); }

uint32_t DSBASE::Release() {
  uint32_t left = 0;
  if (refs_.Drop(&left)) delete this;
  return left;
}

void DSBASE::FreeOwnedParts() {
  Guard guard(lock_);
  indexes_.clear();
  defaultOrder_ = nullptr;
  changeIndex_ = nullptr;
  listedIndexCount_ = 0;
  log_.reset();
  blobs_.reset();
  for (Detail& detail : links_.TakeAll()) detail.dataset->links_.Detach();
  loader_.Forget();
  attributes_ = AttributeList();
  constraints_.reset();
}

// Forgets the structure and the rows: fields, storage, indexes, log, blobs,
// attributes, details and readers. Settings made by the caller stay.
void DSBASE::ClearStructure() {
  FreeOwnedParts();
  scratch_.clear();
  valueScratch_.clear();
  fields_.clear();
  layout_ = RecordLayout{};
  storage_.Reset({});
  indexIdCounter_ = 0;
  currentCount_ = 0;
  nextRecord_ = 1;
  isDelta_ = false;
  state_ = STATE_EMPTY;
  defaultOrderRedefined_ = false;
  autoIncField_ = 0;
  nextAutoInc_ = 1;
  links_.ClearStructure();
  discardedSlots_ = 0;
}

void DSBASE::Reset(const char* name) {
  ClearStructure();
  listeners_.clear();
  hasName_ = name != nullptr;
  name_ = name != nullptr ? name : "";
  calcCallback_ = nullptr;
  calcContext_ = nullptr;
  settings_.rowsOnly = false;
  loggingOff_ = false;
  settings_.readOnly = false;
  settings_.constraintsOff = false;
  settings_.blobLimit = 0;
  settings_.reportDefinedFields = false;
  links_.ClearFlags();
  settings_.updateMode = 0;
  settings_.noDeletes = settings_.noInserts = settings_.noEdits = settings_.keepBlanks = false;
  changesMade_ = 0;
  changeView_ = 0;
  saver_.NotePacketSize(0, 0);
}

DSResult DSBASE::DefineFields(uint32_t count, const FieldDescriptor* fields, const char* name) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    Guard guard(lock_);
    if (state_ != STATE_EMPTY) return DS_OK;
    if (count != 0 && fields == nullptr) return ERR_INVALID_PARAMETER;
    const uint32_t packetMode = packetMode_;
    DSResult result = DefineFieldsLocked(count, fields, name);
    if (result != DS_OK) {
      Reset(nullptr);
      packetMode_ = packetMode;
      return result;
    }
    state_ = STATE_READY;
    return DS_OK;
  });
}

DSResult DSBASE::DefineFieldsLocked(uint32_t count, const FieldDescriptor* fields, const char* name) {
  Reset(name);
  // The rule is kept here as well: DefineFields resets the dataset when this
  // fails, which an exception would pass by.
  const DSResult result = NoMemoryOnAllocationFailure([&] {
    std::vector<FieldDescriptor> defined(fields, fields + count);
    for (FieldDescriptor& field : defined) field.FieldName[kFieldNameSize - 1] = '\0';
    const DSResult split = SplitNestedTables(&defined);
    if (split != DS_OK) return split;
    return ExpandArrays(defined, &fields_);
  });
  if (result != DS_OK) return result;
  return BuildStructure();
}

// Nested-table fields with a detail level (Units2 = d > 0) are followed by the
// d descriptors of that level: each level becomes a detail dataset of its own.
DSResult DSBASE::SplitNestedTables(std::vector<FieldDescriptor>* fields) {
  for (size_t i = 0; i < fields->size(); ++i) {
    FieldDescriptor& table = (*fields)[i];
    if (table.FieldType != FT_NESTED_TABLE || table.Units2 == 0) continue;
    const uint32_t d = table.Units2;
    if (d > fields->size() - i - 1) return ERR_INVALID_PARAMETER;
    Ref<DSBASE> detail = Create();
    if (!detail) return ERR_NO_MEMORY;
    detail->packetMode_ = packetMode_;
    DSResult result = detail->DefineFields(d, fields->data() + i + 1, table.FieldName);
    if (result != DS_OK) return result;
    links_.Add(Detail{std::move(detail)});  // within DefineFieldsLocked's rule
    fields->erase(fields->begin() + i + 1, fields->begin() + i + 1 + d);
    (*fields)[i].Units2 = 0;
  }
  return DS_OK;
}

// Lays the fields out and creates what depends on them: blob store, detail
// bindings, the built-in orders, the change log and the scratch record.
DSResult DSBASE::BuildStructure() {
  DSResult result = RecomputeLayout();
  if (result != DS_OK) return result;
  storage_.Reset(fields_);
  if (layout_.blobFieldCount != 0) blobs_ = std::make_unique<BlobStore>();

  size_t bound = 0;
  for (const FieldDescriptor& field : fields_) {
    if (field.FieldType != FT_NESTED_TABLE || bound >= links_.size()) continue;
    Detail& detail = links_[bound++];
    detail.fieldNumber = field.FieldNumber;
    fields_[field.FieldNumber - 1].Units1 = detail.dataset->DefinedFieldCount();
  }
  // The attachments take references of their own; the pending ones go.
  std::vector<Detail> pending = links_.TakeAll();
  for (Detail& detail : pending) {
    if (result == DS_OK) {
      result = AttachDetailLocked(detail.dataset.get(), detail.fieldNumber, 0, nullptr, nullptr, nullptr);
    }
  }
  if (result != DS_OK) return result;

  FindAutoIncrementField();

  if (defaultOrder_ == nullptr) {
    IndexDescriptor order{};
    std::strcpy(order.Name, kDefaultOrderName);
    result = DefineIndexLocked(order);
    if (result != DS_OK) return result;
  }
  if (!isDelta_) {
    log_ = std::make_unique<ChangeLog>();
    std::unique_ptr<DSIDXCHG> changes(new (std::nothrow) DSIDXCHG(this));
    if (!changes) return ERR_NO_MEMORY;
    result = changes->Build(nullptr, nullptr);
    if (result == DS_OK) result = RegisterIndex(std::move(changes), &changeIndex_);
    if (result != DS_OK) return result;
  }
  return ReallocateScratch();
}

DSResult DSBASE::ReallocateScratch() {
  uint32_t longest = kMinValueScratch;
  for (const FieldDescriptor& field : fields_) longest = std::max(longest, field.FieldLength);
  // Kept here: AppendField takes its field back when this fails.
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        scratch_.assign(layout_.recordSize, 0);
        valueScratch_.assign(longest, 0);
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  return DS_OK;
}

void DSBASE::FindAutoIncrementField() {
  autoIncField_ = 0;
  for (const FieldDescriptor& field : fields_) {
    if (field.FieldSubType == SUBTYPE_AUTOINC && field.FieldLength == 4) {
      autoIncField_ = field.FieldNumber;
      return;
    }
  }
}

// Lays the fields out. Every stored record takes the full record size, so a
// few bytes of field descriptions must not be able to ask for gigabytes: a
// record is at most kMaxRecordSize bytes (large values belong in blobs).
DSResult DSBASE::RecomputeLayout() {
  DSResult result = ComputeLayout(fields_, packetMode_, &layout_);
  if (result != DS_OK) return result;
  return layout_.recordSize > kMaxRecordSize ? ERR_INVALID_FIELD_TYPE : DS_OK;
}

DSResult DSBASE::AppendFieldDescriptor(const FieldDescriptor* field) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    Guard guard(lock_);
    if (state_ == STATE_EMPTY) return ERR_NOT_APPLICABLE;
    DSResult result = field != nullptr ? AppendField(*field) : DropTrailingCalculatedFields();
    if (result == DS_OK) FindAutoIncrementField();
    return result;
  });
}

DSResult DSBASE::AppendField(const FieldDescriptor& given) {
  if (given.FieldName[0] == '\0' || IsGroupOrArray(given)) return ERR_INVALID_PARAMETER;
  FieldDescriptor field = given;
  field.FieldName[kFieldNameSize - 1] = '\0';
  for (const FieldDescriptor& existing : fields_) {
    if (existing.ParentNumber != 0 || !SameName(existing.FieldName, field.FieldName)) continue;
    if (existing.Calculated != 0 && existing.FieldType == field.FieldType) return DS_OK;
    return ERR_NAME_NOT_UNIQUE;
  }
  if (field.Calculated != 0) field.Calculated = 2;
  // Kept here: AttachDetail takes its table field back when attaching (and
  // so appending the detail's link field) fails.
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        fields_.push_back(field);
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  DSResult result = RecomputeLayout();
  if (result == DS_OK) result = storage_.AppendColumn(fields_, NF_BLANK);
  if (result == DS_OK) result = ReallocateScratch();
  if (result == DS_OK) result = RecompileConstraints();
  if (result != DS_OK) {
    RemoveLastField();
    return result;
  }
  if (field.FieldType == FT_BLOB && blobs_ == nullptr) blobs_ = std::make_unique<BlobStore>();
  return DS_OK;
}

DSResult DSBASE::DropTrailingCalculatedFields() {
  if (fields_.empty()) return ERR_INVALID_PARAMETER;
  uint32_t keep = fieldCount();
  while (keep > 0 && fields_[keep - 1].Calculated != 0 && (fields_[keep - 1].FieldAttributes & FA_LINK) == 0 &&
         fields_[keep - 1].ParentNumber == 0) {
    --keep;
  }
  if (keep == fieldCount()) return DS_OK;
  // An order keyed on a field that would go must be dropped first.
  for (const std::unique_ptr<DSIDX>& index : indexes_) {
    const IndexDescriptor& d = index->descriptor();
    for (uint32_t k = 0; k < d.KeyFieldCount && k < kMaxKeyFields; ++k) {
      if (d.KeyFields[k] > keep) return ERR_INDEX_IN_USE;
    }
  }
  // So must a constraint that reads one of them.
  DSResult result = ConstraintsCompileWithFirst(keep);
  if (result != DS_OK) return result;
  fields_.resize(keep);
  result = RecomputeLayout();
  if (result != DS_OK) return result;
  storage_.TruncateColumns(fields_, keep);
  result = ReallocateScratch();
  if (result != DS_OK) return result;
  return RecompileConstraints();
}

// The fields as defined: arrays with one element block each. Worked out
// from the expanded list, so the two never disagree.
uint32_t DSBASE::DefinedFieldCount() const {
  // CollapseArrays catches its own allocation failures (giving no fields).
  return static_cast<uint32_t>(CollapseArrays(fields_).size());
}

DSResult DSBASE::GetDatasetInfo(DatasetInfo* info) {
  if (info == nullptr) return ERR_INVALID_PARAMETER;
  Guard guard(lock_);
  std::memset(info, 0, sizeof(*info));
  std::strncpy(info->Name, name_.c_str(), sizeof(info->Name) - 1);
  info->FieldCount = settings_.reportDefinedFields ? DefinedFieldCount() : fieldCount();
  info->RecordSize = layout_.recordSize;
  info->BookmarkSize = kBookmarkSize;
  info->ReadOnly = settings_.readOnly ? 1 : 0;
  info->IndexCount = listedIndexCount_;
  info->AttributeCount = static_cast<uint32_t>(attributes_.size());
  info->IsDelta = isDelta_ ? 1 : 0;
  info->Locale = locale_;
  return DS_OK;
}

DSResult DSBASE::CopyFieldDescriptors(FieldDescriptor* fields) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (fields == nullptr) return ERR_INVALID_PARAMETER;
    Guard guard(lock_);
    if (settings_.reportDefinedFields) {
      const std::vector<FieldDescriptor> defined = CollapseArrays(fields_);
      std::copy(defined.begin(), defined.end(), fields);
      return DS_OK;
    }
    std::copy(fields_.begin(), fields_.end(), fields);
    return DS_OK;
  });
}

DSResult DSBASE::ClearRecords() {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    Guard guard(lock_);
    currentCount_ = 0;
    nextRecord_ = 1;
    discardedSlots_ = 0;
    for (const std::unique_ptr<DSIDX>& index : indexes_) index->Clear();
    if (blobs_) blobs_->Clear();
    log_.reset();
    for (Detail& detail : links_) detail.dataset->ClearRecords();
    return DS_OK;
  });
}

DSResult DSBASE::SetCalcCallback(void* context, CalcCallback callback) {
  Guard guard(lock_);
  calcCallback_ = callback;
  calcContext_ = callback != nullptr ? context : nullptr;
  if (callback == nullptr) return DS_OK;
  return RecomputeCalculatedFields();
}

DSResult DSBASE::RecomputeCalculatedFields() {
  if (fields_.empty()) return DS_OK;
  // Each record takes its new calculated values in one write, so a failure
  // leaves it whole. The orders on calculated fields are rebuilt whatever
  // happened: the records before a failure hold new values. So the rule is
  // kept here, where that rebuilding follows.
  DSResult result = NoMemoryOnAllocationFailure([&] {
    std::vector<uint8_t> updated(layout_.recordSize);
    for (uint32_t record = 1; record < nextRecord_; ++record) {
      if (!IsCurrentState(storage_.State(record))) continue;
      storage_.ReadRecord(record, scratch_.data());
      if (calcCallback_(calcContext_, scratch_.data()) != DS_OK) continue;
      storage_.ReadRecord(record, updated.data());
      for (const FieldDescriptor& field : fields_) {
        if (field.Calculated == 0 || (field.FieldAttributes & FA_LINK) != 0) continue;
        std::memcpy(updated.data() + field.FieldOffset, scratch_.data() + field.FieldOffset, field.FieldLength);
        updated[field.NullOffset] = scratch_[field.NullOffset];
      }
      const DSResult written = storage_.WriteRecord(record, updated.data());
      if (written != DS_OK) return written;
    }
    return DS_OK;
  });
  // Orders keyed on a calculated field follow the new values.
  for (const std::unique_ptr<DSIDX>& index : indexes_) {
    const IndexDescriptor& d = index->descriptor();
    bool usesCalculated = false;
    for (uint32_t k = 0; k < d.KeyFieldCount && k < kMaxKeyFields; ++k) {
      uint32_t f = d.KeyFields[k];
      if (f >= 1 && f <= fieldCount() && fields_[f - 1].Calculated != 0) usesCalculated = true;
    }
    if (!usesCalculated) continue;
    const DSResult built = index->Build(nullptr, nullptr);
    if (result == DS_OK) result = built;
  }
  return result;
}

DSResult DSBASE::FreeBlob(uint32_t handle) {
  Guard guard(lock_);
  if (!blobs_) return DS_OK;
  if (handle != 0) {
    blobs_->Free(handle);
  } else {
    blobs_->FreeSinceCommit();
  }
  return DS_OK;
}

DSResult DSBASE::GetErrorText(DSResult code, char* text) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (text == nullptr) return DS_OK;
    Guard guard(lock_);
    // A refused constraint's own message stands in for the table's text, once.
    if (ResultCode(code) == ERR_CONSTRAINT_FAILED && TakeConstraintMessage(text)) return DS_OK;
    // So does a refused packet's, once.
    if (!loadMessage_.empty() && ResultCode(code) == ResultCode(loadMessageCode_)) {
      const size_t length = std::min(loadMessage_.size(), kErrorTextSize - 1);
      std::memcpy(text, loadMessage_.data(), length);
      text[length] = '\0';
      loadMessage_.clear();
      return DS_OK;
    }
    return CopyErrorText(code, text);
  });
}

DSResult DSBASE::CompareFieldValues(uint32_t fieldType, const void* a, const void* b, uint32_t units1,
                                    uint32_t units2) {
  return ds::CompareFieldValues(fieldType, a, b, units1, units2) == 0 ? 0 : 1;
}

DSResult DSBASE::GetDetailDataset(uint32_t fieldNumber, IDSBase** detail) {
  if (detail == nullptr) return ERR_INVALID_PARAMETER;
  Guard guard(lock_);
  *detail = nullptr;
  for (const Detail& entry : links_) {
    if (fieldNumber == 0 || entry.fieldNumber == fieldNumber) {
      entry.dataset->AddRef();
      *detail = entry.dataset.get();
      return DS_OK;
    }
  }
  return ERR_NOT_APPLICABLE;
}

// Binds `detail` to the nested-table field `fieldNumber`: the detail gets its
// link field (appended when it has none) in front of the key of its orders.
DSResult DSBASE::AttachDetailLocked(DSBASE* detail, uint32_t fieldNumber, uint32_t linkCount,
                                    const uint32_t* masterFields, const uint32_t* detailFields,
                                    const char* linkFieldName) {
  Guard detailGuard(detail->lock_);
  // The link field holds a 32-bit link number. A field marked as link that
  // cannot hold one (a packet may say anything) is an ordinary field.
  uint32_t link = 0;
  for (FieldDescriptor& field : detail->fields_) {
    if ((field.FieldAttributes & FA_LINK) == 0) continue;
    const bool holdsLink = (field.FieldType == FT_UINT32 || field.FieldType == FT_INT32) && field.ParentNumber == 0;
    if (holdsLink && link == 0) {
      link = field.FieldNumber;
    } else {
      field.FieldAttributes &= ~FA_LINK;
    }
  }
  if (link == 0) {
    FieldDescriptor field = MakeField(linkFieldName != nullptr ? linkFieldName : kLinkFieldName, FT_UINT32, 0);
    field.FieldLength = 4;
    field.Calculated = 1;
    field.FieldAttributes = FA_HIDDEN | FA_LINK;
    DSResult result = detail->AppendField(field);
    if (result != DS_OK) return result;
    link = detail->fieldCount();
  }
  detail->links_.setLinkField(link);
  for (const std::unique_ptr<DSIDX>& index : detail->indexes_) {
    if (index.get() != detail->changeIndex_) index->PutKeyFieldInFront(link);
  }
  detail->AddRef();
  Detail entry;
  entry.dataset = Ref<DSBASE>(detail);
  entry.fieldNumber = fieldNumber;
  entry.linkCount = std::min(linkCount, kMaxLinkFields);
  for (uint32_t i = 0; i < entry.linkCount; ++i) {
    entry.masterFields[i] = masterFields[i];
    entry.detailFields[i] = detailFields[i];
  }
  // Kept here: AttachDetail takes its table field back when this fails.
  const DSResult result = NoMemoryOnAllocationFailure([&] {
    links_.Add(std::move(entry));
    return DS_OK;
  });
  if (result != DS_OK) return result;
  links_.AddFlags(LINK_HAS_DETAILS);
  detail->links_.AttachTo(this);
  return DS_OK;
}

DSResult DSBASE::AttachDetail(IDSBase* detailInterface, uint32_t linkCount, const uint32_t* masterFields,
                              const uint32_t* detailFields, const char* tableFieldName, const char* linkFieldName) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (detailInterface == nullptr || linkCount > kMaxLinkFields ||
        (linkCount != 0 && (masterFields == nullptr || detailFields == nullptr)) || tableFieldName == nullptr ||
        tableFieldName[0] == '\0') {
      return ERR_INVALID_PARAMETER;
    }
    auto* detail = static_cast<DSBASE*>(detailInterface);
    Guard guard(lock_);
    if (state_ == STATE_EMPTY || (log_ && !log_->empty())) return ERR_NOT_APPLICABLE;
    if (detail == this || detail->links_.master() != nullptr || detail->state_ == STATE_EMPTY)
      return ERR_NOT_APPLICABLE;
    Guard detailGuard(detail->lock_);
    for (uint32_t i = 0; i < linkCount; ++i) {
      if (masterFields[i] == 0 || masterFields[i] > fieldCount() || detailFields[i] == 0 ||
          detailFields[i] > detail->fieldCount()) {
        return ERR_INVALID_PARAMETER;
      }
    }

    FieldDescriptor table =
        MakeField(tableFieldName, FT_NESTED_TABLE, std::max<uint32_t>(detail->DefinedFieldCount(), 1));
    table.FieldLength = 4;
    DSResult result = AppendField(table);
    if (result != DS_OK) return result;
    result = AttachDetailLocked(detail, fieldCount(), linkCount, masterFields, detailFields, linkFieldName);
    if (result != DS_OK) {
      RemoveLastField();
      return result;
    }
    // The detail's orders now begin with the link field.
    for (const std::unique_ptr<DSIDX>& index : detail->indexes_) {
      if (index.get() == detail->changeIndex_) continue;
      result = index->Build(nullptr, nullptr);
      if (result != DS_OK) return result;
    }
    if (linkCount == 0) return DS_OK;
    // The engine's own index to find the detail rows of a master by its links.
    IndexDescriptor link{};
    std::string name = "LINK_INDEX_";
    name += detail->hasName_ ? detail->name_ : "DETAIL" + std::to_string(links_.size());
    std::strncpy(link.Name, name.c_str(), kIndexNameSize - 1);
    link.KeyFieldCount = linkCount;
    for (uint32_t i = 0; i < linkCount; ++i) link.KeyFields[i] = detailFields[i];
    return detail->DefineIndexLocked(link, true);
  });
}

// Takes back the field AppendField added last, after a failure that the
// caller reports: what does not go back fails for memory and is not retried.
void DSBASE::RemoveLastField() {
  if (fields_.empty()) return;
  fields_.pop_back();
  static_cast<void>(RecomputeLayout());
  storage_.TruncateColumns(fields_, fieldCount());
  static_cast<void>(ReallocateScratch());
  static_cast<void>(RecompileConstraints());
}

DSResult DSBASE::CreateCompanion(uint32_t kind, bool withDetails, bool copyAttributes, IDSBase** companion) {
  return NoMemoryOnAllocationFailure([&]() -> DSResult {
    if (companion == nullptr) return ERR_INVALID_PARAMETER;
    *companion = nullptr;
    if (kind != COMPANION_DELTA && kind != COMPANION_ERRORS && kind != COMPANION_PLAIN) {
      return ERR_INVALID_PARAMETER;
    }
    Guard guard(lock_);
    if (state_ == STATE_EMPTY) return ERR_NOT_APPLICABLE;
    std::vector<FieldDescriptor> fields;
    if (kind == COMPANION_ERRORS) {
      fields = {MakeField("ERROR_RECORDNO", FT_UINT32, 0),  MakeField("ERROR_RESPONSE", FT_UINT32, 0),
                MakeField("ERROR_MESSAGE", FT_STRING, 255), MakeField("ERROR_CONTEXT", FT_STRING, 127),
                MakeField("ERROR_CATEGORY", FT_UINT32, 0),  MakeField("ERROR_CODE", FT_UINT32, 0)};
    }
    // Link fields and nested-table levels are rebuilt by the attachment below.
    for (FieldDescriptor field : CollapseArrays(fields_)) {
      if ((field.FieldAttributes & FA_LINK) != 0) continue;
      if (field.FieldType == FT_NESTED_TABLE) field.Units2 = 0;
      if (kind == COMPANION_ERRORS) {
        field.FieldAttributes &= ~(FA_READ_ONLY | FA_REQUIRED);
      } else if (kind == COMPANION_PLAIN) {
        field.FieldAttributes &= ~FA_READ_ONLY;
      }
      fields.push_back(field);
    }

    Ref<DSBASE> result = Create();
    if (!result) return ERR_NO_MEMORY;
    result->packetMode_ = packetMode_;
    std::string name = name_;
    if (kind == COMPANION_DELTA && name.size() + std::strlen(kDeltaSuffix) <= kMaxCompanionNameLength) {
      name += kDeltaSuffix;
    }
    DSResult code = result->DefineFields(static_cast<uint32_t>(fields.size()), fields.data(),
                                         hasName_ || kind == COMPANION_DELTA ? name.c_str() : nullptr);
    if (code == DS_OK && kind == COMPANION_ERRORS) {
      result->loggingOff_ = false;
      result->autoIncField_ = 0;
    }
    if (code == DS_OK && kind == COMPANION_DELTA) {
      const uint32_t one = 1;
      code = result->SetAttribute(0, "DATASET_DELTA", kU32TypeWord, 4, &one);
    }
    if (code == DS_OK && copyAttributes && kind != COMPANION_ERRORS) {
      for (const StoredAttribute& attribute : attributes_.entries()) {
        if ((attribute.flags & kind) == 0 || code != DS_OK) continue;
        code = result->StoreAttribute(attribute.fieldNumber, attribute.name.c_str(), attribute.typeWord,
                                      static_cast<uint32_t>(attribute.value.size()), attribute.value.data(),
                                      attribute.flags);
      }
    }
    if (code == DS_OK && withDetails) {
      const uint32_t shift = kind == COMPANION_ERRORS ? 6 : 0;
      for (const Detail& detail : links_) {
        IDSBase* created = nullptr;
        code = detail.dataset->CreateCompanion(kind, true, copyAttributes, &created);
        if (code != DS_OK) break;
        Ref<IDSBase> detailCompanion(created);
        code = result->AttachDetailLocked(static_cast<DSBASE*>(detailCompanion.get()), detail.fieldNumber + shift,
                                          detail.linkCount, detail.masterFields, detail.detailFields, nullptr);
        if (code != DS_OK) break;
      }
    }
    if (code != DS_OK) return code;
    *companion = result.release();
    return DS_OK;
  });
}

// Operations of the remote-provider update path and the change log answer
// "not supported" until those parts of the engine exist.
DSResult DSBASE::ReconcileWithErrors(const ByteArray*, const ByteArray*, void*, ReconcileCallback) {
  return ERR_NOT_SUPPORTED;
}
DSResult DSBASE::RefreshFromPacket(const ByteArray*, uint32_t) { return ERR_NOT_SUPPORTED; }
DSResult DSBASE::ApplyResults(void*, const ByteArray*, const ByteArray*, uint32_t, ReconcileCallback) {
  return ERR_NOT_SUPPORTED;
}

// Reserved slots of the interface.
DSResult DSBASE::Reserved23(uintptr_t) { return ERR_NOT_APPLICABLE; }
DSResult DSBASE::Reserved24(uintptr_t) { return ERR_NOT_APPLICABLE; }
DSResult DSBASE::Reserved25(uintptr_t) { return ERR_NOT_APPLICABLE; }
DSResult DSBASE::Reserved26(uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return DS_OK; }

}  // namespace ds
