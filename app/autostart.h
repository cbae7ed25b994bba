// Starting at login and the user's own book. The desktop starts at login
// every program with an entry in the autostart folder (by the XDG rule,
// $XDG_CONFIG_HOME/autostart, ~/.config/autostart when that is unset); the
// entry written here starts this program on the user's book, in the tray
// as at any start. The user's book is numera.cds in the user's data folder
// for this program (by the XDG rule, $XDG_DATA_HOME/zorkan, else
// ~/.local/share/zorkan).
#pragma once

#include <QString>

#include "status.h"

namespace zorkan {

// Where the autostart entry lives.
QString AutostartPath();
// True when the entry is there (whoever wrote it).
bool IsAutostartOn();
// Writes the entry (replacing one that is there) or removes it; a failure
// comes back with the text to show.
Status SetAutostart(bool on);
// The entry's text, which starts `program` with --user-book.
QString AutostartEntry(const QString& program);
// `argument` as a desktop entry's Exec line takes it: quoted when it holds
// anything but letters, digits and / . _ + -.
// REQUIRES: DesktopExecCanCarry(argument).
QString DesktopExecArgument(const QString& argument);
// Whether an Exec line can carry `argument` at all: no control character
// (a line break would end the line and start keys of its own).
bool DesktopExecCanCarry(const QString& argument);

// The user's book, numera.cds in the user's data folder; the folder is
// created, readable by the user alone, when it is missing. A folder that
// cannot be made, or that another user owns or may write into (or reached
// through another user's link or a folder others may write into), gives
// an empty path and the reason in `problem`.
// REQUIRES: the application's name is set (QCoreApplication).
QString UserBookPath(QString* problem);

}  // namespace zorkan
