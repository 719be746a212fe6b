// The dialogs a front end supplies to the code behind its windows: a save
// dialog and a modal error box.  Free of any GUI toolkit.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "message.h"

namespace btthermo {

// What a save dialog is opened with.
struct TSaveRequest {
  std::string Caption;        // the command's text without its "…"
  std::string SuggestedPath;  // folder and file name, UTF-8
  // The export replaces a file that exists and asks first; the running
  // log appends to it and need not ask.
  bool ConfirmOverwrite = true;
};

// What a front end supplies: a save dialog (nothing when cancelled) and a
// modal error box.
struct TDialogs {
  std::function<std::optional<std::string>(const TSaveRequest&)> AskSavePath;
  std::function<void(const TMessage&)> ShowError;
};

}  // namespace btthermo
