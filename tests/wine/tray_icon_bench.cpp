// The tray icon's redraw as the Win32 window does it on a change: the
// picture drawn with GDI from the view, and the whole NIM_MODIFY with it,
// under Wine.  scripts/test_windows.sh runs it and prints its figures; it
// asserts nothing about speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "main_window/win32/win32_tray.h"  // first: <windows.h>

#include "alarms/alarm_monitor.h"

using Clock = std::chrono::steady_clock;

namespace {

double MedianMicroseconds(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  constexpr int kRepeats = 200;
  const int side = ::GetSystemMetrics(SM_CXSMICON);
  const btthermo::tray::TTrayIcon icons[] = {
      {"23", btthermo::tray::kIconText},
      {"255", btthermo::alarms::kAlarmColor},
  };

  std::vector<double> draw;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = Clock::now();
    HICON icon = btthermo::win32::DrawTrayIcon(icons[i % 2], side);
    draw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    ::DestroyIcon(icon);
  }
  std::printf("figure: tray icon %dx%d drawn with GDI under Wine: %.0f us (median of %d)\n", side,
              side, MedianMicroseconds(draw), kRepeats);

  // The icon of a hidden window, redrawn with a new value each time.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  int value = 0;
  btthermo::win32::TTray tray(window, [&value] {
    btthermo::tray::TTrayView view;
    view.icon = {std::to_string(value % 256), btthermo::tray::kIconText};
    view.tooltip = std::to_string(value % 256) + " °C · COM3 · 14:03:27";
    return view;
  });
  if (!tray.Sync(true)) {
    std::printf("no tray: the redraw is not measured\n");
    ::DestroyWindow(window);
    return 0;
  }
  std::vector<double> redraw;
  for (int i = 0; i < kRepeats; ++i) {
    ++value;
    const auto start = Clock::now();
    tray.Sync(true);
    redraw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::printf(
      "figure: tray icon redrawn (drawing and NIM_MODIFY) under Wine: %.0f us "
      "(median of %d)\n",
      MedianMicroseconds(redraw), kRepeats);
  tray.Sync(false);
  ::DestroyWindow(window);
  return 0;
}
