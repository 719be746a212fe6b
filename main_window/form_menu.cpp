#include "main_window/form_menu.h"

#include "history/texts.h"
#include "settings/texts.h"

namespace btthermo {

std::vector<TFormMenuItem> FormMenu(const history::TRunHistory& history) {
  return {{history::kMenuHistory, TFormCommand::kHistory},
          {history.LogMenuText(), TFormCommand::kLog},
          {settings::kMenuSettings, TFormCommand::kSettings}};
}

bool LogItemStillMeant(const history::TRunHistory& history, bool loggingWhenOpened) {
  return history.Logging() == loggingWhenOpened;
}

}  // namespace btthermo
