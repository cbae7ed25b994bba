// Every text the phone book shows, in one place.
#pragma once

#include <QString>

namespace zorkan::texts {

inline QString appTitle() { return QStringLiteral("Зоркань"); }
inline QString searchLabel() { return QStringLiteral("Строка поиска"); }
inline QString searchByNameHint() { return QStringLiteral("Поиск по имени"); }
inline QString searchByPhoneHint() { return QStringLiteral("Поиск по телефону"); }
inline QString addHint() { return QStringLiteral("Добавить запись"); }
inline QString deleteHint() { return QStringLiteral("Удалить запись"); }
inline QString toTrayHint() { return QStringLiteral("Свернуть"); }
inline QString nameTitle() { return QStringLiteral("Имя"); }
inline QString phoneTitle() { return QStringLiteral("Телефон"); }

inline QString openItem() { return QStringLiteral("Открыть"); }
inline QString aboutItem() { return QStringLiteral("О программе"); }
inline QString quitItem() { return QStringLiteral("Выход"); }

inline QString confirmTitle() { return QStringLiteral("Confirm"); }
inline QString confirmDelete() { return QStringLiteral("Удалить эту запись?"); }

inline QString aboutTitle() { return QStringLiteral("О программе"); }
inline QString mailPrefix() { return QStringLiteral("e-mail: "); }

inline QString alreadyRunning() {
  return QStringLiteral("Телефонная книга «%1» уже открыта другой копией программы, но та не отвечает.");
}

}  // namespace zorkan::texts
