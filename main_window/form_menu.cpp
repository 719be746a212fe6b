/*
 * Builds the window's context menu from the run history's present state, and tells later whether
 * the log's item still matches that state.
 */
#include "main_window/form_menu.h"

#include "history/texts.h"
#include "settings/bluetooth_dialog.h"
#include "settings/texts.h"

namespace btthermo {

std::vector<TFormMenuItem> FormMenu(const history::TRunHistory& history) {
  std::vector<TFormMenuItem> menu = {{history::kMenuHistory, TFormCommand::kHistory},
                                     {history.LogMenuText(), TFormCommand::kLog},
                                     {settings::kMenuSettings, TFormCommand::kSettings}};
  // Appended last, so the first three items keep their places either way.
  if (settings::kBluetoothDialogOffered) {
    menu.push_back({settings::kMenuBluetooth, TFormCommand::kBluetooth});
  }
  return menu;
}

bool LogItemStillMeant(const history::TRunHistory& history, bool loggingWhenOpened) {
  return history.Logging() == loggingWhenOpened;
}

}  // namespace btthermo
