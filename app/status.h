// Status: what the phone book layer answers, success or a failure with the
// text the window shows for it (the engine's own message, a file error in
// the system's words, or a Russian explanation).
#pragma once

#include <QString>

#include <cstdint>

#include "dataset/ids_base.h"

namespace zorkan {

class Status {
 public:
  static Status Ok() { return Status(); }
  static Status Failure(QString message, uint16_t engineCode = 0) { return Status(std::move(message), engineCode); }

  bool ok() const { return message_.isEmpty(); }
  const QString& message() const { return message_; }
  // The engine's result code behind the failure, 0 when it did not come from
  // the engine.
  uint16_t engineCode() const { return engineCode_; }

 private:
  Status() = default;
  Status(QString message, uint16_t code) : message_(std::move(message)), engineCode_(code) {}
  QString message_;
  uint16_t engineCode_ = 0;
};

// The failure an engine result stands for, in the engine's words as
// `dataset` (when given) has them, else naming its code.
Status EngineFailure(ds::IDSBase* dataset, ds::DSResult result);

// The bytes of a path as the system takes them.
std::string LocalPath(const QString& path);

// The system's words for file error `error` (an errno value or one of the
// file codes of base/whole_file.h).
QString SystemReason(int error);

}  // namespace zorkan
