#include "undo_commands.h"

#include "phonebook_model.h"
#include "ui_texts.h"

namespace zorkan {

namespace {

// Names longer than this are cut in a menu item.
constexpr int kShownNameLength = 40;

// The entry as a step's text names it: its name in quotes, else its phone,
// else "пустой записи".
QString Named(const Entry& entry) {
  QString shown = entry.name.isEmpty() ? entry.phone : entry.name;
  if (shown.isEmpty()) return texts::emptyEntry();
  if (shown.size() > kShownNameLength) shown = shown.left(kShownNameLength) + QStringLiteral("…");
  return QStringLiteral("«%1»").arg(shown);
}

}  // namespace

BookStep::BookStep(PhoneBookModel* model, StepKind kind, std::vector<EntryChange> changes, const QString& source)
    : model_(model), changes_(std::move(changes)) {
  setText(Describe(kind, changes_, source));
}

QString BookStep::Describe(StepKind kind, const std::vector<EntryChange>& changes, const QString& source) {
  const Entry entry = changes.empty()                                  ? Entry{}
                      : changes.front().kind == EntryChange::Kind::Add ? changes.front().after
                                                                       : changes.front().before;
  switch (kind) {
    case StepKind::Add:
      return texts::addStep().arg(Named(entry));
    case StepKind::Edit:
      return texts::editStep().arg(Named(entry));
    case StepKind::Delete:
      return texts::deleteStep().arg(Named(entry));
    case StepKind::Import:
      return texts::importStep().arg(source);
  }
  return QString();
}

void BookStep::redo() {
  if (made_) return;
  // The changes as made this time, with their places, are what the next
  // undo takes back.
  if (model_->applyChanges(changes_)) changes_ = model_->book()->lastChange();
  made_ = true;
}

void BookStep::undo() {
  if (!made_) return;
  if (model_->applyChanges(Reversed(changes_))) changes_ = Reversed(model_->book()->lastChange());
  made_ = false;
}

}  // namespace zorkan
