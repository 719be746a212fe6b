// The main window's context menu as both front ends show it, decided here
// without a GUI toolkit (as the tray's menu is, tray::TrayMenu): its items
// top to bottom, their texts, and whether each is enabled and checked.
// The front ends only build native menus from it and run the commands.
#pragma once

#include <vector>

#include "history/run_history.h"

namespace btthermo {

// "История…" shows the history window; the log's item starts the running
// log (asking for its file) or stops it; "Настройки…" opens the settings;
// "Bluetooth-датчик…" the paired Bluetooth sensors' dialog, where it is
// offered (settings::kBluetoothDialogOffered: Linux).
enum class TFormCommand { kHistory, kLog, kSettings, kBluetooth };

struct TFormMenuItem {
  const char* Text;  // UTF-8
  TFormCommand Command;
  bool Enabled = true;
  bool Checked = false;
  friend bool operator==(const TFormMenuItem&, const TFormMenuItem&) = default;
};

// The menu as it opens now: "История…", the log's item, "Настройки…" and,
// on Linux only, "Bluetooth-датчик…".  The log's item reads "Записывать в
// файл…", or "Остановить запись" while the log runs.  Every item is enabled and none
// is checked.  The log's item does what it said when the menu opened: should
// the log stop meanwhile (it failed), choosing it does nothing
// (LogItemStillMeant).
std::vector<TFormMenuItem> FormMenu(const history::TRunHistory& history);

// Whether the log's item, chosen, still means what it said: the log runs
// as it did when the menu opened (`loggingWhenOpened`).
bool LogItemStillMeant(const history::TRunHistory& history, bool loggingWhenOpened);

}  // namespace btthermo
