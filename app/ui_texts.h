// Every text the phone book shows, in one place: the window's, the About
// box's and the messages of the layer below it. Texts with %1 (and %2) are
// filled in with QString::arg where they are used.
#pragma once

#include <QString>

namespace zorkan::texts {

// The window.
inline QString appTitle() { return QStringLiteral("Зоркань"); }
inline QString searchLabel() { return QStringLiteral("Строка поиска"); }
inline QString searchByNameHint() { return QStringLiteral("Поиск по имени"); }
inline QString searchByPhoneHint() { return QStringLiteral("Поиск по телефону"); }
inline QString addHint() { return QStringLiteral("Добавить запись"); }
inline QString deleteHint() { return QStringLiteral("Удалить запись"); }
inline QString toTrayHint() { return QStringLiteral("Свернуть"); }
inline QString nameTitle() { return QStringLiteral("Имя"); }
inline QString phoneTitle() { return QStringLiteral("Телефон"); }

// The row indicator: the current row, a row being inserted, a row being edited.
inline QString currentRowMark() { return QStringLiteral("▶"); }
inline QString insertingRowMark() { return QStringLiteral("✱"); }
inline QString editingRowMark() { return QStringLiteral("✎"); }

// A cell editor that is full; %1 is the most characters it takes.
inline QString editorFull() { return QStringLiteral("Не больше %1 символов"); }
// The grid when the search finds nothing.
inline QString nothingFound() { return QStringLiteral("Ничего не найдено"); }

// The tray icon's menu.
inline QString openItem() { return QStringLiteral("Открыть"); }
inline QString aboutItem() { return QStringLiteral("О программе"); }
inline QString quitItem() { return QStringLiteral("Выход"); }

inline QString confirmTitle() { return QStringLiteral("Подтверждение"); }
inline QString confirmDelete() { return QStringLiteral("Удалить эту запись?"); }

// The About box.
inline QString aboutTitle() { return QStringLiteral("О программе"); }
inline QString okButton() { return QStringLiteral("OK"); }
inline QString mailPrefix() { return QStringLiteral("e-mail: "); }

// Starting.
inline QString alreadyRunning() {
  return QStringLiteral("Телефонная книга «%1» уже открыта другой копией программы, но та не отвечает.");
}

// The layer's messages: %1 is the data file, %2 the system's reason.
inline QString cannotOpenFile() { return QStringLiteral("Cannot open file \"%1\". %2"); }
inline QString cannotCreateFile() { return QStringLiteral("Cannot create file \"%1\". %2"); }
inline QString notAPhoneBook() {
  return QStringLiteral("Файл «%1» не похож на телефонную книгу: в нём нет строковых полей NAME и PHONE.");
}
// %1 is the result code in hexadecimal.
inline QString engineFailureCode() { return QStringLiteral("Ошибка ядра данных 0x%1."); }
// %1 is the field's width.
inline QString nameTooLong() { return QStringLiteral("Имя не может быть длиннее %1 символов."); }
inline QString phoneTooLong() { return QStringLiteral("Телефон не может быть длиннее %1 символов."); }
// %1 is the character (empty for a control character), %2 its code point.
inline QString unstorableCharacter() {
  return QStringLiteral(
      "Символ «%1» (U+%2) нельзя сохранить: телефонная книга хранит текст в кодировке "
      "Windows-1251. Запись не сохранена.");
}

}  // namespace zorkan::texts
