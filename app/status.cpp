/*
 * Turns engine results, paths and file errors into the text and bytes the phone book layer uses.
 */
#include "status.h"

#include <QFile>

#include "base/result_codes.h"
#include "base/whole_file.h"
#include "contacts/book_schema.h"
#include "ui_texts.h"

namespace zorkan {

Status EngineFailure(ds::IDSBase* dataset, ds::DSResult result) {
  QString message = QString::fromStdString(EngineMessage(dataset, result));
  // Status::ok() tests for an empty message, so a failure without text would pass as success; code
  // 26 becomes 001a.
  if (message.isEmpty()) message = texts::engineFailureCode().arg(ds::ResultCode(result), 4, 16, QLatin1Char('0'));
  return Status::Failure(message, ds::ResultCode(result));
}

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString SystemReason(int error) { return QString::fromLocal8Bit(ds::FileErrorText(error).c_str()); }

}  // namespace zorkan
