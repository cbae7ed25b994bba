/*
 * Keeps record conditions in the order they were added and runs a record through them until one
 * refuses. An add does all its fallible work before it takes an id and appends, so a failed one
 * leaves the entries and the id counter unchanged. Expression entries keep their source bytes,
 * from which Recompile builds them anew when the record layout changes. A passing test does not
 * clear the message of an earlier refusal; ClearMessage does.
 */
#include "expr/condition_list.h"

#include <cstring>
#include <new>

#include "base/allocation_failure.h"

namespace ds {

// Copies a condition's blob into `entry`, with room for one more entry made
// first, so that adding it afterwards cannot fail.
DSResult ConditionList::KeepBlob(const void* bytes, size_t size, Entry* entry) {
  return NoMemoryOnAllocationFailure([&] {
    entries_.reserve(entries_.size() + 1);
    const auto* begin = static_cast<const uint8_t*>(bytes);
    entry->blob.assign(begin, begin + size);
    return DS_OK;
  });
}

DSResult ConditionList::AddExpression(uint32_t kind, const void* bytes, size_t size, const ExpressionSchema& schema,
                                      uint32_t* id, uint32_t* markField) {
  // Cleared first, so that every early return reports no entry and no field to mark.
  if (id != nullptr) *id = 0;
  if (markField != nullptr) *markField = 0;
  if (bytes == nullptr || size == 0) return DS_OK;
  Entry entry;
  if (DSResult result = KeepBlob(bytes, size, &entry); result != DS_OK) return result;
  DSResult result = CompileExpression(kind, bytes, size, schema, &entry.expression);
  if (result != DS_OK) return result;
  entry.kind = kind;
  entry.targetField = GetExpressionTargetField(entry.expression.get());
  entry.id = nextId_++;
  // Field numbers start at 1, so the last valid one equals the size of the field list; a number
  // outside that range is not reported.
  if (markField != nullptr && entry.targetField != 0 && entry.targetField <= schema.fields.size() &&
      ExpressionMarksField(entry.expression.get())) {
    *markField = entry.targetField;
  }
  if (id != nullptr) *id = entry.id;
  entries_.push_back(std::move(entry));  // room was reserved: cannot throw
  return DS_OK;
}

DSResult ConditionList::AddCallback(void* user, ConditionCallback callback, uint32_t* id) {
  if (id != nullptr) *id = 0;
  if (callback == nullptr) return ERR_INVALID_PARAMETER;
  Entry entry;
  entry.user = user;
  entry.callback = callback;
  if (const DSResult failed = NoMemoryOnAllocationFailure([&] {
        entries_.reserve(entries_.size() + 1);
        return DS_OK;
      });
      failed != DS_OK) {
    return failed;
  }
  entry.id = nextId_++;
  if (id != nullptr) *id = entry.id;
  entries_.push_back(std::move(entry));
  return DS_OK;
}

// The entry has no expression, which Passes reads as acceptance, and its id is not handed back.
// The kind is stored because Recompile needs it to compile the bytes.
DSResult ConditionList::AddWaiting(uint32_t kind, const void* bytes, size_t size) {
  if (bytes == nullptr || size == 0) return DS_OK;
  Entry entry;
  if (DSResult result = KeepBlob(bytes, size, &entry); result != DS_OK) return result;
  entry.kind = kind;
  entry.id = nextId_++;
  entries_.push_back(std::move(entry));
  return DS_OK;
}

DSResult ConditionList::Remove(uint32_t id) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].id != id) continue;
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
    return DS_OK;
  }
  return ERR_OBJECT_NOT_FOUND;
}

bool ConditionList::Passes(Entry& entry, const uint8_t* record) {
  // Must come before the next test: a callback entry has no expression either and would otherwise
  // pass as waiting.
  if (entry.callback != nullptr) return entry.callback(entry.user, record) != 0;
  if (entry.expression == nullptr) return true;  // waiting to compile
  // Default-value expressions share the list but never refuse a record.
  if (entry.kind != EXPR_FILTER && entry.kind != EXPR_CHECK) return true;
  // Only a result of exactly 1 accepts; any other value refuses.
  if (EvaluateExpression(entry.expression.get(), record) == 1) return true;
  if (entry.kind == EXPR_CHECK) GetExpressionMessage(entry.expression.get(), message_);
  return false;
}

bool ConditionList::Test(const uint8_t* record) {
  for (Entry& entry : entries_) {
    if (!Passes(entry, record)) return false;
  }
  return true;
}

bool ConditionList::TestField(uint32_t field, const uint8_t* record) {
  for (Entry& entry : entries_) {
    if (entry.kind == EXPR_CHECK && entry.targetField == field && !Passes(entry, record)) return false;
  }
  return true;
}

DSResult ConditionList::Recompile(const ExpressionSchema& schema) {
  DSResult first = DS_OK;
  // The index advances only when an entry stays. If the second of three is erased at i = 1, the
  // third moves to 1 and is tried next.
  for (size_t i = 0; i < entries_.size();) {
    Entry& entry = entries_[i];
    if (entry.callback != nullptr) {
      ++i;
      continue;
    }
    // Read before the expression is replaced below, since a null expression is the only sign of a
    // waiting entry.
    const bool waiting = entry.expression == nullptr;
    ExpressionPtr compiled;
    DSResult result = CompileExpression(entry.kind, entry.blob.data(), entry.blob.size(), schema, &compiled);
    if (waiting && result != DS_OK) {
      ++i;
      continue;
    }
    // Entries are updated in place, so they keep their ids and their order.
    entry.expression = std::move(compiled);
    if (result == DS_OK) {
      entry.targetField = GetExpressionTargetField(entry.expression.get());
      ++i;
      continue;
    }
    if (first == DS_OK) first = result;
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
  }
  return first;
}

}  // namespace ds
