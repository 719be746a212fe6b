// btthermo: shows the temperature a Bluetooth sensor sends over a serial
// port.  Start-up: the application, the one window built from its stored
// description (with Qt's own texts in Russian), the message loop.  Nothing else: no command line, no
// settings, no port opened until the user picks one.
#include <QApplication>

#include "main_window/form1.h"
#include "main_window/form_description.h"
#include "qt_form.h"

int main(int /*argc*/, char* argv[]) {
  // Qt gets the program's name only, so no option reaches it.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  btthermo::qt::InstallQtTranslations();  // Russian dialogs where installed

  btthermo::TForm1 Form1;
  btthermo::qt::TFormWindow window(btthermo::Form1Description(), Form1);
  window.show();
  return application.exec();  // ends when the window has closed
}
