// End-to-end test of the real btthermo.exe's alarm and remembered port,
// from outside: the settings are put in the registry (HKCU\Software\btthermo:
// the port COM6, an upper limit of 20 °C), the program is started and
// connects without a pick; COM6 is a simulated sensor sending 30 for a
// while, then 10 (scripts/test_windows.sh).  Within 12 s of the first
// reading (the alarm's 10 s, its eleventh tick and the redraw) the value is
// drawn in the alarm's red, read back from the screen
// (the alarm also brings the tray icon and its balloon); at 10 the red goes
// ("в норме").  The program is closed and started again: the remembered
// port connects again by itself.  Started once more, set to start minimised
// with the tray icon, it shows no window until the icon is clicked.
//
//   alarm_e2e_driver.exe <path of btthermo.exe>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "driver.h"

namespace {

using driver::kConnected;
using driver::kConnectWaitMs;
using driver::PrintTexts;
using driver::Shows;
using driver::Text;
using driver::TProgram;
using driver::WaitFor;

// The alarm rises at the first reading at least 10 s after the first one
// above the limit.  Readings come with the window's 1 s ticks, and under
// Wine ten ticks come a hair short of 10 s, so it is the eleventh: about
// 11.1 to 11.3 s after the first reading was seen (measured).  The bound
// leaves room for that tick and the redraw, not for a second one.
constexpr DWORD kAlarmWaitMs = 12000;
// The sensor sends 10 from 40 s after it started.
constexpr DWORD kNormalWaitMs = 60000;
const COLORREF kRed = RGB(255, 0, 0);

// The value: the label of the designed value font, found as the one that
// is neither the heading, the unit nor the status line.
HWND ValueLabel(HWND window) {
  for (HWND label : driver::Labels(window)) {
    const std::string text = Text(label);
    if (!text.empty() && std::all_of(text.begin(), text.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || c == '?'; })) {
      return label;
    }
  }
  return nullptr;
}

// How the label's text is drawn on the screen: red, in the window text
// colour, or neither to be seen.
enum class TShade { kRed, kText, kUnseen };

TShade ShadeOnScreen(HWND label) {
  const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
  int texts = 0, reds = 0;
  for (const COLORREF pixel : driver::ScreenPixels(label)) {
    texts += pixel == text;
    reds += pixel == kRed;
  }
  if (reds > 0 && texts == 0) return TShade::kRed;
  if (texts > 0 && reds == 0) return TShade::kText;
  return TShade::kUnseen;
}

void PutSettings() {
  driver::TSettings settings(true);
  settings.Text(L"Port", L"COM6");
  settings.Number(L"UpperLimit", 20);
}

void AlarmThenNormal(const wchar_t* path) {
  TProgram program(path);
  if (program.window == nullptr) return;
  HWND window = program.window;
  // No pick: the remembered port connects, and 30 arrives.
  if (!CHECK(WaitFor(kConnectWaitMs, [window] { return Shows(window, "30"); }))) {
    PrintTexts(window);
    return;
  }
  const DWORD firstReading = ::GetTickCount();
  CHECK(Shows(window, kConnected));
  HWND value = ValueLabel(window);
  if (!CHECK(value != nullptr)) return;
  CHECK(ShadeOnScreen(value) == TShade::kText);  // not yet: the alarm waits 10 s
  const bool red = WaitFor(
      kAlarmWaitMs, [value] { return ShadeOnScreen(value) == TShade::kRed; }, firstReading);
  if (!CHECK(red)) PrintTexts(window);
  std::printf("figure: the value turned red %lu ms after the first reading was seen\n",
              static_cast<unsigned long>(::GetTickCount() - firstReading));
  CHECK_EQ(Text(value), std::string("30"));

  // 10: back to normal, the red goes.
  if (!CHECK(WaitFor(kNormalWaitMs, [value] { return Text(value) == "10"; }))) {
    PrintTexts(window);
  }
  CHECK(WaitFor(2000, [value] { return ShadeOnScreen(value) == TShade::kText; }));
  CHECK(IsWindow(window));
  program.Close();
}

// Started again: the port kept in the registry connects by itself.
void RestartConnects(const wchar_t* path) {
  TProgram program(path);
  if (program.window == nullptr) return;
  HWND window = program.window;
  if (!CHECK(WaitFor(kConnectWaitMs,
                     [window] { return Shows(window, kConnected) && Shows(window, "10"); }))) {
    PrintTexts(window);
  }
  program.Close();
}

// Set to start minimised with the tray icon: the program starts with the
// icon alone, the window hidden, and still connects; a click on the icon
// (its message, as the tray sends it) shows the window.
void HiddenStart(const wchar_t* path) {
  {
    driver::TSettings settings(false);
    for (const wchar_t* name : {L"TrayIcon", L"StartMinimized"}) settings.Number(name, 1);
  }
  TProgram program(path, nullptr, false);
  if (program.window == nullptr) return;
  HWND window = program.window;
  if (!CHECK(WaitFor(kConnectWaitMs,
                     [window] { return Shows(window, kConnected) && Shows(window, "10"); }))) {
    PrintTexts(window);
  }
  CHECK(!::IsWindowVisible(window));
  constexpr UINT kTrayMessage = WM_APP + 2;  // TTray::kCallbackMessage
  ::PostMessageW(window, kTrayMessage, 1, WM_LBUTTONUP);
  CHECK(WaitFor(kConnectWaitMs, [window] { return ::IsWindowVisible(window) != FALSE; }));
  CHECK(!::IsIconic(window));
  program.Close();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: alarm_e2e_driver <path of btthermo.exe>\n");
    return 2;
  }
  PutSettings();
  check::Run("an alarm draws the value red, and back to normal", [&] { AlarmThenNormal(argv[1]); });
  check::Run("a restart connects to the remembered port", [&] { RestartConnects(argv[1]); });
  check::Run("started into the tray", [&] { HiddenStart(argv[1]); });
  return check::Summary();
}
