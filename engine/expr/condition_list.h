// ConditionList: the conditions a record is tested against, in the order they
// were added. A cursor's filtered order keeps its filters in one, a dataset
// its check constraints and default-value expressions, and a cursor the one
// condition of its next-match search.
//
// An entry is a compiled expression (a filter, a check or a default) or a
// caller's callback. A record passes when every filter, every check and every
// callback accepts it; the first refusal ends the test, and a refusing check
// leaves its message behind for the caller to report.
//
// Every entry gets an id of its own (1, 2, ...), never reused in one list.
//
// Thread safety: none; the owner's lock serialises every call, tests included
// (a compiled expression serves one evaluation at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result_codes.h"
#include "expr/expression.h"
#include "expr/expression_format.h"

namespace ds {

// A caller's record test: non-zero accepts the record.
using ConditionCallback = int32_t (*)(void* user, const uint8_t* record);

class ConditionList {
 public:
  // Room for a check's message: 126 characters and a NUL.
  static constexpr size_t kMaxConditionMessage = kMaxMessageChars + 1;

  ConditionList() = default;
  ~ConditionList() = default;
  ConditionList(const ConditionList&) = delete;
  ConditionList& operator=(const ConditionList&) = delete;

  struct Entry {
    uint32_t id = 0;
    std::vector<uint8_t> blob;  // the bytes as handed over (frame included); empty for a callback
    ExpressionPtr expression;   // empty for a callback or a waiting entry
    void* user = nullptr;
    ConditionCallback callback = nullptr;
    uint32_t kind = 0;         // an ExpressionKind
    uint32_t targetField = 0;  // the field a check or default belongs to; 0 for filters
  };

  // Compiles `size` bytes of kind `kind` against `schema` and adds them.
  // *id (when given) gets the new entry's id; no bytes (nullptr or size 0)
  // add nothing and give success with id 0. A compile failure returns its
  // code and adds nothing. *markField (when given) gets the field the
  // expression asks to have marked required, 0 for none.
  DSResult AddExpression(uint32_t kind, const void* bytes, size_t size, const ExpressionSchema& schema, uint32_t* id,
                         uint32_t* markField = nullptr);
  DSResult AddCallback(void* user, ConditionCallback callback, uint32_t* id);
  // Keeps bytes that do not compile yet (they name a field the record layout
  // lacks for now): the entry tests nothing until Recompile compiles it.
  DSResult AddWaiting(uint32_t kind, const void* bytes, size_t size);
  // ERR_OBJECT_NOT_FOUND when no entry has that id.
  DSResult Remove(uint32_t id);

  // True when the record in `record` (a buffer of the schema's layout)
  // passes every filter, check and callback. A refusing check's message
  // becomes message().
  bool Test(const uint8_t* record);
  // The same for the checks that belong to field `field` alone.
  bool TestField(uint32_t field, const uint8_t* record);

  // Compiles every expression again against a changed record layout. On
  // failure the list keeps the expressions that compiled and drops the rest,
  // and the first failure's code is returned. Waiting entries are tried too;
  // one that still does not compile keeps waiting and is no failure.
  DSResult Recompile(const ExpressionSchema& schema);

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  // The message of the last check that refused a record (at most 126
  // characters); empty when it had none.
  const char* message() const { return message_; }
  void ClearMessage() { message_[0] = '\0'; }

 private:
  DSResult KeepBlob(const void* bytes, size_t size, Entry* entry);
  bool Passes(Entry& entry, const uint8_t* record);

  std::vector<Entry> entries_;
  uint32_t nextId_ = 1;
  char message_[kMaxConditionMessage] = {};
};

}  // namespace ds
