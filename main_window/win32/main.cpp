// Start-up on Windows: create Form1 from its stored description, run the
// message loop until the window closes, end.
#include "main_window/win32/win32_form.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/,
                    PWSTR /*commandLine*/, int showCommand) {
  btthermo::TForm1 form1;
  btthermo::TWin32Form window(btthermo::Form1Description(), form1, instance);
  window.Show(showCommand);
  return btthermo::RunMessageLoop(window.Handle());
}
