// The window's undo: every change the model hands to the book (a posted
// row, a deletion, an import) becomes one step of a QUndoStack. Undoing a
// step makes its changes backwards through the book, redoing makes them
// again; either is merged and saved at once like any change (see
// PhoneBook::applyChanges). Steps are taken back strictly in order, so the
// book holds, when a step is undone, exactly what that step left.
#pragma once

#include <QUndoCommand>

#include <vector>

#include "phonebook.h"

namespace zorkan {

class PhoneBookModel;

// What a step is, for the texts "Отменить …" and "Повторить …".
enum class StepKind { Add, Edit, Delete, Import };

class BookStep : public QUndoCommand {
 public:
  // `changes` as the book made them (PhoneBook::lastChange()); `source` is
  // the imported file's name for an import.
  BookStep(PhoneBookModel* model, StepKind kind, std::vector<EntryChange> changes, const QString& source = QString());

  // The first redo() is the change that has been made already: it does
  // nothing.
  void redo() override;
  void undo() override;

  // The text of a step: "удаление «Иванов Иван»" and the like.
  static QString Describe(StepKind kind, const std::vector<EntryChange>& changes, const QString& source);

 private:
  PhoneBookModel* model_;
  std::vector<EntryChange> changes_;
  bool made_ = true;
};

}  // namespace zorkan
