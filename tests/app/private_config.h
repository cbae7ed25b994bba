// The window remembers its place, order and mode per user (QSettings under
// $XDG_CONFIG_HOME). Tests that open windows keep that in a folder of their
// own, never the user's, and start every test from a window that remembers
// nothing.
#pragma once

#include <QSettings>
#include <QTemporaryDir>

namespace zorkan {

inline void UsePrivateConfigHome() {
  static QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
}

inline void ForgetWindowMemory() { QSettings("zorkan", "zorkan").clear(); }

}  // namespace zorkan
