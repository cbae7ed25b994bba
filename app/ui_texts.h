// Every text the phone book shows, in one place: the window's, the About
// box's and the messages of the layer below it. Texts with %1 (and %2) are
// filled in with QString::arg where they are used.
#pragma once

#include <QString>

namespace zorkan::texts {

// The window.
inline QString appTitle() { return QStringLiteral("Зоркань"); }
// The window's title: %1 is the book's file name.
inline QString windowTitle() { return QStringLiteral("Зоркань — %1"); }
inline QString searchBoxHint() { return QStringLiteral("Строка поиска (Ctrl+F)"); }
inline QString emptyBook() {
  return QStringLiteral("Книга пуста. Добавьте запись клавишей Insert или импортируйте контакты.");
}
inline QString aboutHint() { return QStringLiteral("О программе (F1)"); }
inline QString searchLabel() { return QStringLiteral("Строка поиска"); }
inline QString searchByNameHint() { return QStringLiteral("Поиск по имени"); }
inline QString searchByPhoneHint() { return QStringLiteral("Поиск по телефону"); }
inline QString addHint() { return QStringLiteral("Добавить запись (Insert)"); }
inline QString deleteHint() { return QStringLiteral("Удалить запись (Ctrl+Delete)"); }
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
// The status line without a notice: %1 rows of %2 entries found, or %1
// entries in the book.
inline QString foundCount() { return QStringLiteral("Найдено: %1 из %2"); }
inline QString entryCount() { return QStringLiteral("Записей: %1"); }
// A number typed in name mode found entries by their phones as well.
inline QString foundCountWithPhones() { return QStringLiteral("Найдено: %1 из %2, в том числе по телефону"); }
// A count with its thousands set apart by thin spaces: «200 000».
inline QString grouped(qint64 count) {
  QString digits = QString::number(count);
  for (qsizetype at = digits.size() - 3; at > (count < 0 ? 1 : 0); at -= 3) digits.insert(at, QChar(0x2009));
  return digits;
}

// The tray icon's menu.
inline QString openItem() { return QStringLiteral("Открыть"); }
inline QString aboutItem() { return QStringLiteral("О программе"); }
inline QString quitItem() { return QStringLiteral("Выход"); }
inline QString autostartItem() { return QStringLiteral("Запускать при входе в систему"); }
// %1 is the autostart entry's file, %2 the system's reason.
inline QString cannotWriteAutostart() { return QStringLiteral("Не удалось записать файл автозапуска «%1»: %2."); }
inline QString cannotRemoveAutostart() { return QStringLiteral("Не удалось удалить файл автозапуска «%1»: %2."); }
// %1 is the program's path with its control characters written out.
inline QString programPathNotCarried() {
  return QStringLiteral(
      "Автозапуск не включён: путь к программе «%1» содержит управляющий символ (например, перевод строки), "
      "который нельзя записать в файл автозапуска. Переместите программу в папку с обычным именем.");
}

// Undo and redo: the grid's menu items, followed by what they will take
// back or make again ("Отменить удаление «Иванов Иван»").
inline QString undoItem() { return QStringLiteral("Отменить"); }
inline QString redoItem() { return QStringLiteral("Повторить"); }
// %1 is the entry's name in quotes (its phone when it has no name), or
// emptyEntry().
inline QString addStep() { return QStringLiteral("добавление %1"); }
inline QString editStep() { return QStringLiteral("изменение %1"); }
inline QString deleteStep() { return QStringLiteral("удаление %1"); }
inline QString emptyEntry() { return QStringLiteral("пустой записи"); }
// %1 is the imported file's name.
inline QString importStep() { return QStringLiteral("импорт контактов из «%1»"); }
// The label of a long step's progress; %1 is the step's text.
inline QString undoingStep() { return QStringLiteral("Отменяется %1…"); }
inline QString redoingStep() { return QStringLiteral("Повторяется %1…"); }

inline QString confirmTitle() { return QStringLiteral("Подтверждение"); }
inline QString confirmDelete() { return QStringLiteral("Удалить эту запись?"); }
// %1 is the entry as entryInQuestion() or its name alone gives it.
inline QString confirmDeleteEntry() { return QStringLiteral("Удалить «%1»?"); }
inline QString entryInQuestion() { return QStringLiteral("%1, %2"); }

// The grid's menu, before undo, redo, import and export.
inline QString copyPhoneItem() { return QStringLiteral("Копировать телефон"); }
inline QString copyEntryItem() { return QStringLiteral("Копировать запись"); }
inline QString callItem() { return QStringLiteral("Позвонить"); }
inline QString callItemNoHandler() { return QStringLiteral("Позвонить (нет программы для звонков)"); }
inline QString addItem() { return QStringLiteral("Добавить"); }
inline QString deleteItem() { return QStringLiteral("Удалить…"); }
// An entry copied whole: %1 the name, %2 the phone.
inline QString entryAsText() { return QStringLiteral("%1 — %2"); }

// The About box.
inline QString aboutTitle() { return QStringLiteral("О программе"); }
inline QString okButton() { return QStringLiteral("OK"); }
inline QString mailPrefix() { return QStringLiteral("e-mail: "); }

// The command line.
inline QString commandLineHelp() {
  return QStringLiteral(
      "Использование: zorkan [ФАЙЛ]\n"
      "       zorkan --user-book\n"
      "       zorkan --find ТЕКСТ [--phone] [ФАЙЛ | --user-book]\n"
      "Телефонная книга «Зоркань». ФАЙЛ — файл книги; без него это numera.cds в текущей папке.\n"
      "\n"
      "  --user-book    открыть книгу пользователя: numera.cds в папке данных программы\n"
      "                 ($XDG_DATA_HOME/zorkan, обычно ~/.local/share/zorkan); так её\n"
      "                 открывают меню рабочего стола и автозапуск\n"
      "  --find ТЕКСТ   найти записи, как строка поиска окна, и вывести их строками\n"
      "                 «ИМЯ<Tab>ТЕЛЕФОН» (UTF-8), не открывая окна; код выхода 0,\n"
      "                 если что-то найдено, 1, если ничего, 2 при ошибке\n"
      "  --phone        с --find: искать по телефону, а не по имени\n"
      "  -h, --help     показать эту справку и выйти\n"
      "  -v, --version  показать версию программы и выйти\n");
}
// %1 is "-" or "--", %2 the option's name.
inline QString unknownOption() { return QStringLiteral("неизвестный параметр «%1%2»."); }
// %1 is the parser's own explanation.
inline QString badOption() { return QStringLiteral("неверная командная строка: %1"); }
inline QString tooManyFiles() { return QStringLiteral("можно указать только один файл."); }
inline QString userBookWithFile() { return QStringLiteral("параметр «--user-book» и ФАЙЛ вместе не указываются."); }
inline QString noUserDataFolder() { return QStringLiteral("не удалось определить папку данных пользователя."); }
// %1 is the folder, %2 the system's reason.
inline QString cannotMakeUserDataFolder() { return QStringLiteral("не удалось создать папку данных «%1»: %2."); }
// %1 is a folder or link on the way to the data folder.
inline QString dataFolderOfAnotherUser() {
  return QStringLiteral("папка данных «%1» принадлежит другому пользователю; книга в ней не открывается.");
}
inline QString dataFolderOpenToOthers() {
  return QStringLiteral(
      "в папку данных «%1» могут писать другие пользователи; книга в ней не открывается. Закройте её для них "
      "(chmod go-w).");
}
inline QString linkOfAnotherUser() {
  return QStringLiteral("на пути к папке данных стоит ссылка «%1» другого пользователя; книга не открывается.");
}
inline QString folderOnPathOpenToOthers() {
  return QStringLiteral(
      "на пути к папке данных стоит папка «%1», в которую могут писать другие пользователи; "
      "книга не открывается.");
}
// %1 is one of the texts above, noUserDataFolder() or cannotMakeUserDataFolder().
inline QString noUserBook() { return QStringLiteral("Книгу пользователя открыть нельзя: %1"); }
inline QString phoneWithoutFind() { return QStringLiteral("параметр «--phone» нужен только вместе с «--find»."); }

// Starting. %1 is a directory or a file, %2 what is wrong with it.
inline QString noPrivateDirectory() {
  return QStringLiteral(
      "Нет безопасной папки для служебных файлов программы: «%1» — %2. Удалите её или задайте "
      "переменную XDG_RUNTIME_DIR.");
}
inline QString cannotLock() {
  return QStringLiteral("Не удалось занять служебный файл «%1»: %2. Программа не запущена.");
}
inline QString notADirectory() { return QStringLiteral("это не папка"); }
inline QString ownedByAnotherUser() { return QStringLiteral("принадлежит другому пользователю"); }
inline QString openToOtherUsers() { return QStringLiteral("открыта другим пользователям"); }
inline QString socketOfAnotherUser() {
  return QStringLiteral("Служебный сокет «%1» открыт процессом другого пользователя. Программа не запущена.");
}
// %1 is the data file, %2 the engine's message.
inline QString notAPhoneBookOrDamaged() {
  return QStringLiteral("Файл «%1» не является телефонной книгой или повреждён.\n\n%2");
}
// %1 is the data file, %2 the system's reason.
inline QString cannotReadFile() { return QStringLiteral("Не удалось прочитать файл «%1»: %2."); }
inline QString isADirectory() { return QStringLiteral("«%1» — это папка, а не файл телефонной книги."); }
inline QString alreadyRunning() {
  return QStringLiteral("Телефонная книга «%1» уже открыта другой копией программы, но та не отвечает.");
}

// The last save of a run, when it fails. %1 is the save's message.
inline QString exitSaveFailed() { return QStringLiteral("Телефонную книгу не удалось сохранить.\n\n%1"); }
inline QString exitSaveChoices() {
  return QStringLiteral(
      "Можно попробовать ещё раз, сохранить книгу в другой файл или выйти без сохранения. "
      "При выходе без сохранения изменения, не записанные в файл, будут потеряны.");
}
inline QString retryButton() { return QStringLiteral("Повторить"); }
inline QString saveElsewhereButton() { return QStringLiteral("Сохранить в другой файл…"); }
inline QString discardButton() { return QStringLiteral("Выйти без сохранения (изменения будут потеряны)"); }
inline QString saveElsewhereTitle() { return QStringLiteral("Сохранить телефонную книгу как"); }
inline QString phoneBookFileFilter() {
  return QStringLiteral("Телефонные книги (*.cds);;Телефонные книги в XML (*.xml);;Все файлы (*)");
}

// The layer's messages: %1 is the data file, %2 the system's reason.
inline QString cannotCreateFile() { return QStringLiteral("Cannot create file \"%1\". %2"); }
inline QString notAPhoneBook() {
  return QStringLiteral("Файл «%1» не похож на телефонную книгу: в нём нет строковых полей NAME и PHONE.");
}
// The file changed on disk under the running book. Notices of the status
// line, short enough for it at the window's least width: the book is the
// one the window shows.
inline QString keptOutOfSearch() {
  return QStringLiteral("Запись сохранена, хотя поиск её не находит.");
}
inline QString keptRowHint() { return QStringLiteral("Не подходит под поиск"); }
inline QString fileReloaded() { return QStringLiteral("Книгу изменила другая программа; показаны её изменения."); }
inline QString fileChangedOnDisk() {
  return QStringLiteral("Книгу изменила другая программа; её записи и ваши сохранены.");
}
// %1 is the file, %2 how many seconds the save waited for it.
inline QString bookKeptBusy() {
  return QStringLiteral(
      "Файл «%1» занят: другая программа записывает его уже %2 с. Ваши изменения остаются в памяти; "
      "они будут сохранены при следующем изменении или при выходе.");
}
inline QString waitingForBook() { return QStringLiteral("Ждём, пока другая программа допишет книгу…"); }
// %1 is the file, %2 the system's reason.
inline QString cannotReadChangedFile() {
  return QStringLiteral(
      "Файл «%1» был изменён другой программой, но прочитать его не удалось: %2. Файл не перезаписан, "
      "ваши изменения остаются в памяти.");
}
// %2 is the engine's message.
inline QString cannotMergeChangedFile() {
  return QStringLiteral(
      "Файл «%1» был изменён другой программой, и соединить его с вашими изменениями не удалось: %2 "
      "Файл не перезаписан, ваши изменения остаются в памяти.");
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

// Contacts in and out.
inline QString importTitle() { return QStringLiteral("Импорт контактов"); }
inline QString exportTitle() { return QStringLiteral("Экспорт контактов"); }
inline QString importItem() { return QStringLiteral("Импорт контактов…"); }
inline QString exportItem() { return QStringLiteral("Экспорт контактов…"); }
inline QString contactFileFilter() {
  return QStringLiteral("Контакты (*.vcf *.vcard *.csv);;vCard (*.vcf *.vcard);;CSV (*.csv)");
}
inline QString exportFileName() { return QStringLiteral("контакты.vcf"); }
// %1 is the file's name.
inline QString importProgress() { return QStringLiteral("Импорт контактов из «%1»…"); }
// %1 to %4: entries added, duplicates skipped, cards or rows without a phone,
// entries not stored.
inline QString importSummary() {
  return QStringLiteral("Добавлено: %1. Повторы пропущены: %2. Без телефона: %3. Не сохранено: %4.");
}
// One entry not stored: %1 is the file's line, %2 the value, %3 the reason.
inline QString refusedEntry() { return QStringLiteral("Строка %1: «%2» — %3."); }
// %1 is how many more refusals the summary does not list.
inline QString moreRefusals() { return QStringLiteral("…и ещё %1."); }
// Why an entry was not stored: %1 is the character (empty for a control
// character), %2 its code point; or %1 is the field's width.
inline QString refusedCharacter() { return QStringLiteral("символ «%1» (U+%2) нельзя сохранить в Windows-1251"); }
inline QString refusedLongName() { return QStringLiteral("имя длиннее %1 символов"); }
inline QString refusedLongPhone() { return QStringLiteral("телефон длиннее %1 символов"); }
// %1 is the file written.
inline QString contactsExported() { return QStringLiteral("Контакты сохранены в «%1»."); }
inline QString postBeforeImport() { return QStringLiteral("Сначала исправьте или отмените изменённую запись."); }
// A contacts file refused whole: %1 is the file, %2 the line where reading
// stopped, %3 why (one of the texts below).
inline QString contactsNotRead() { return QStringLiteral("Файл «%1» не прочитан, строка %2: %3. Книга не изменена."); }
inline QString notVCard() { return QStringLiteral("это не файл vCard: нет BEGIN:VCARD"); }
// %1 is the line the card began on.
inline QString cardNotEnded() { return QStringLiteral("у карточки со строки %1 нет END:VCARD, файл обрезан"); }
inline QString textOutsideCards() { return QStringLiteral("текст вне карточек"); }
inline QString notTextFile() { return QStringLiteral("это не текстовый файл"); }
inline QString emptyFile() { return QStringLiteral("файл пуст"); }
// %1 is the line the quote opened on.
inline QString quoteNotClosed() { return QStringLiteral("кавычка со строки %1 не закрыта, файл обрезан"); }
// %1 lists the header's columns.
inline QString noNameColumn() { return QStringLiteral("в заголовке нет столбца с именем; столбцы: %1"); }
inline QString noPhoneColumn() { return QStringLiteral("в заголовке нет столбца с телефоном; столбцы: %1"); }
// %1 is the file, %2 the system's reason.
inline QString cannotReadContacts() { return QStringLiteral("Не удалось прочитать файл «%1». %2"); }
inline QString cannotWriteContacts() { return QStringLiteral("Не удалось записать файл «%1». %2"); }
inline QString exportNeedsExtension() { return QStringLiteral("Контакты сохраняются в файл .vcf или .csv."); }

// zorkan --find: %1 is the file; %1 the entry's number and %2 the file.
inline QString bookNotFound() { return QStringLiteral("Файл «%1» не найден."); }
inline QString cannotReadEntry() { return QStringLiteral("Не удалось прочитать запись %1 из «%2»."); }

}  // namespace zorkan::texts
