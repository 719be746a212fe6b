// Start-up on Windows: the settings kept in the registry key
// HKEY_CURRENT_USER\Software\btthermo, every reading kept in the data
// folder (%LOCALAPPDATA%\btthermo), the readings published over MQTT when
// so set, Form1 created from its stored description, the remembered port
// connected, the message loop until the window closes.  The one option,
// --minimized, starts the window minimised (the autostart entry gives it
// when so set): into the tray icon when there is one, else to the task bar.
// The alarms' notifications are balloons over the tray icon.  One copy
// runs per user and session: a later start hands over to it and ends
// (settings::TInstanceClaim), before it makes a window or opens a port or
// the store.
#include "main_window/win32/win32_form.h"  // first: <windows.h>

#include <string>

#include "program/program.h"
#include "base/wide_text.h"
#include "settings/autostart.h"
#include "settings/single_instance.h"
#include "tray/tray_view.h"

namespace {

// True when one of the arguments (the command line without the program,
// split at blanks outside double quotes) is `option`.
bool HasOption(const wchar_t* arguments, const std::wstring& option) {
  std::wstring word;
  bool quoted = false;
  for (const wchar_t* c = arguments;; ++c) {
    if (*c == L'"') {
      quoted = !quoted;
    } else if (*c == L'\0' || (!quoted && (*c == L' ' || *c == L'\t'))) {
      if (word == option) return true;
      word.clear();
      if (*c == L'\0') return false;
    } else {
      word += *c;
    }
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR commandLine,
                    int showCommand) {
  const bool minimized =
      HasOption(commandLine, btthermo::Widen(btthermo::settings::kMinimizedArgument));
  btthermo::settings::TInstanceClaim claim;
  btthermo::TError handOverFailure;  // a GUI program: nowhere to say it
  if (const auto status = btthermo::settings::HandOver(claim, minimized, handOverFailure)) {
    return *status;
  }
  btthermo::TPortLink link;
  btthermo::program::TProgram program(link);
  program.UseSystem();
  btthermo::TForm1 form1(program);
  btthermo::win32::TFormWindow window(btthermo::Form1Description(), form1, instance);
  program.Notifier = window.MakeNotifier();
  const std::optional<btthermo::TMessage> error =
      btthermo::RunHandler([&program, &form1] { program.ConnectRemembered(form1.ComPort); });
  switch (btthermo::tray::StartShow(program.StartsMinimized(minimized), window.Tray()->Shown())) {
    case btthermo::tray::TStartShow::kHidden:
      break;  // the icon alone
    case btthermo::tray::TStartShow::kMinimized:
      window.Show(SW_SHOWMINNOACTIVE);
      break;
    case btthermo::tray::TStartShow::kNormal:
      window.Show(showCommand);
      break;
  }
  if (error) btthermo::win32::ShowErrorBox(window.Handle(), *error);
  return btthermo::win32::RunMessageLoop(window.Handle());
}
