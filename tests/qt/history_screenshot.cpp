// Shows the history window with fifty minutes of readings, as a sensor in
// a room gives them, with two minutes in which the link was down, the
// alarm limits 20 and 24 °C and where the alarm above 24 °C began: the
// picture of the window for the README.  Prints "ready 0xWINDOW" once the
// window is up, then runs until it is closed or the process is ended.
// tests/e2e/window_e2e.py --history-screenshot takes the picture.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "alarms/alarm_monitor.h"
#include "history/run_history.h"
#include "main_window/qt/qt_history_window.h"

using namespace btthermo;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  history::TRunHistory run;
  const history::TTime now = history::TClock::now();
  const int length = 50 * 60;
  // The alarms as the window watches them, on the readings' own clocks.
  const history::TSteadyTime steady0 = history::TSteadyClock::now();
  int at = 0;
  alarms::TAlarmMonitor monitor({[&] { return steady0 + std::chrono::seconds(at); },
                                 [&] { return now - std::chrono::seconds(length - at); }});
  monitor.SetLimits({24, 20, std::nullopt});
  run.SetLimits(24, 20);
  monitor.OnEvent = [&](const alarms::TAlarmEvent& event) {
    if (alarms::StartsAlarm(event.type)) run.AddAlarmStart(event.time);
  };
  for (int s = 0; s < length; ++s) {
    at = s;
    const int minute = s / 60;
    if (minute >= 31 && minute < 33) continue;  // the link was down
    // Warming from 21 to 25 °C, a window opened, then warming again; the
    // sensor's whole degrees waver for a while at each step.
    const double level = minute < 31 ? 21.0 + s / 60.0 * 0.13 : 22.0 + (s / 60.0 - 33) * 0.09;
    const double waver = 0.3 * std::sin(s / 29.0) * std::sin(s / 7.0);
    const int celsius = static_cast<int>(std::floor(level + waver));
    run.Add(now - std::chrono::seconds(length - s), celsius);
    monitor.OnReading({now - std::chrono::seconds(length - s), celsius});
  }

  qt::THistoryWindow window(run);
  window.show();
  QTimer::singleShot(0, [&] {
    std::printf("ready %#llx\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);
  });
  return application.exec();
}
