// btthermo: shows the temperature a Bluetooth sensor sends over a serial
// port.  Start-up: the application, the one window built from its stored
// description (with Qt's own texts in Russian), the settings kept in
// $XDG_CONFIG_HOME/btthermo/settings.ini, every reading kept in the data
// folder ($XDG_DATA_HOME/btthermo), the readings published over MQTT when
// so set, the remembered port connected, the message loop.  The one option,
// --minimized, starts the window minimised (the autostart entry gives it
// when so set): into the tray icon when there is one, else to the task bar.
// One copy runs per user and display: a later start hands over to it and
// ends (settings::TInstanceClaim), before it makes a window or opens a port
// or the store.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "main_window/form1.h"
#include "main_window/form_description.h"
#include "qt_form.h"
#include "program/program.h"
#include "qt_notifier.h"
#include "settings/autostart.h"
#include "settings/single_instance.h"

int main(int argc, char* argv[]) {
#ifdef __GLIBC__
  // One memory pool for the whole program.  glibc gives each thread that
  // allocates a pool of its own, and the store's thread, which reads a
  // year of files at start, would keep what it freed there, held in place
  // by the few blocks it keeps for good (some 10 MB of a program of 40).
  mallopt(M_ARENA_MAX, 1);
#endif
  bool minimized = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], btthermo::settings::kMinimizedArgument) == 0) minimized = true;
  }
  btthermo::settings::TInstanceClaim claim;
  btthermo::history::TError handOverFailure;
  if (const auto status = btthermo::settings::HandOver(claim, minimized, handOverFailure)) {
    if (handOverFailure) {
      std::fprintf(stderr, "btthermo: the running copy did not answer: %s\n",
                   handOverFailure->c_str());
    }
    return *status;
  }
  // Qt gets the program's name only, so no option reaches it.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  btthermo::qt::InstallQtTranslations();  // Russian dialogs where installed

  // COM names assigned to paired Bluetooth sensors lead to them (BlueZ).
  const auto bluetoothPorts = std::make_shared<btthermo::program::TBluetoothPorts>();
  btthermo::TPortLink link(btthermo::program::ProgramSerialService(bluetoothPorts));
  btthermo::program::TProgram program(link);
  program.FollowBluetoothPorts(bluetoothPorts);
  program.UseSystem();
  // Alarms reach the desktop's notification service on the session bus.
  program.Notifier = std::make_unique<btthermo::qt::TDBusNotifier>();
  btthermo::TForm1 Form1(program);
  btthermo::qt::TFormWindow window(btthermo::Form1Description(), Form1);
  window.AnswerLaterStarts(claim);
  // The program ends when its window closes, not when the last window
  // shown closes: the window may be hidden in the tray meanwhile, while a
  // dialog or the history window is closed.
  application.setQuitOnLastWindowClosed(false);
  window.OnClosed = [] { QCoreApplication::quit(); };
  btthermo::qt::Dispatch([&Form1] { Form1.ConnectRemembered(); });
  const bool trayShown = window.FollowTray();
  switch (btthermo::tray::StartShow(program.StartsMinimized(minimized), trayShown)) {
    case btthermo::tray::TStartShow::kNormal:
      window.show();
      break;
    case btthermo::tray::TStartShow::kMinimized:
      window.showMinimized();
      break;
    case btthermo::tray::TStartShow::kHidden:
      break;  // the icon alone; a click on it shows the window
  }
  return application.exec();  // ends when the window has closed
}
