// The history chart drawn as the Win32 window draws it: laid out and
// stroked with GDI into a 640 x 360 bitmap, for 1 h, 24 h and 7 days of
// 1 Hz readings ("Всё время").  scripts/test_windows.sh runs it under Wine
// and prints its figures; it asserts nothing about speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "main_window/win32/win32_history_window.h"  // first: <windows.h>

#include "history/chart.h"
#include "history_run.h"

using namespace btthermo::history;
using Clock = std::chrono::steady_clock;

namespace {

double MedianMilliseconds(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  constexpr int kWidth = 640, kHeight = 360, kRepeats = 30;
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, kWidth, kHeight);
  ::ReleaseDC(nullptr, screen);
  HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
  NONCLIENTMETRICSW system{};
  system.cbSize = sizeof system;
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof system, &system, 0);
  HFONT font = ::CreateFontIndirectW(&system.lfMessageFont);
  HGDIOBJ oldFont = ::SelectObject(dc, font);
  const TChartMetrics metrics = btthermo::win32::ChartMetrics(dc);

  const TInstant now = TInstant::Now();
  for (const auto& run : bench::kRuns) {
    TReadings readings;
    bench::FillOneHertz(readings, now, run.length);
    std::vector<double> layOut, draw;
    for (int i = 0; i < kRepeats; ++i) {
      const auto start = Clock::now();
      const TChartLayout layout = LayOutChart(readings, TSpan::kAll, now, kWidth, kHeight, metrics);
      const auto laidOut = Clock::now();
      btthermo::win32::DrawChart(dc, layout, kWidth, kHeight, 96);
      ::GdiFlush();
      const auto drawn = Clock::now();
      layOut.push_back(std::chrono::duration<double, std::milli>(laidOut - start).count());
      draw.push_back(std::chrono::duration<double, std::milli>(drawn - laidOut).count());
    }
    std::printf(
        "figure: chart 640x360 with GDI under Wine, %s of 1 Hz readings: "
        "layout %.2f ms + drawing %.2f ms (medians of %d)\n",
        run.name, MedianMilliseconds(layOut), MedianMilliseconds(draw), kRepeats);
  }

  ::SelectObject(dc, oldFont);
  ::DeleteObject(font);
  ::SelectObject(dc, oldBitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  return 0;
}
