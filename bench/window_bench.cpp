// The real window, on Qt's offscreen platform, while the sensor's device
// stays away: the processor time the program uses over 60 s of
// reconnection attempts, and the time from the device's return to the
// first value shown.
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "main_window/form1.h"
#include "main_window/form_description.h"
#include "main_window/qt/qt_controls.h"
#include "main_window/qt/qt_form.h"
#include "sim_fixture.h"

using namespace btthermo;
using namespace btthermo::testing;
using Clock = std::chrono::steady_clock;

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until quit() or `limit`.  (QCoreApplication::quit
// would close the window too.)
QEventLoop* gLoop = nullptr;
void RunEventLoop(std::chrono::milliseconds limit) {
  QEventLoop loop;
  gLoop = &loop;
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  loop.exec();
  gLoop = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int awaySeconds = argc > 1 ? std::atoi(argv[1]) : 60;

  TPortsFolder ports;  // COM3 leads nowhere yet
  TPortLink link;
  TForm1 form(link);
  qt::TFormWindow window(Form1Description(), form);
  window.show();
  dynamic_cast<qt::TComboBoxControl*>(form.ComPort)->setCurrentIndex(2);
  form.ComPortChange(form.ComPort);

  const double cpuBefore = CpuSeconds();
  const auto wallBefore = Clock::now();
  RunEventLoop(std::chrono::seconds(awaySeconds));
  const double cpu = CpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  std::printf(
      "device away for %.0f s: %.3f s of processor time (%.3f %% of a core), "
      "status \"%s\"\n",
      wall, cpu, 100.0 * cpu / wall, form.Label2->Caption().c_str());

  // The device returns and sends a reading every 100 ms.
  TSensorPty pty;
  std::atomic<bool> sending{true};
  std::thread sensor([&] {
    while (sending) {
      pty.Send({0, 42});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  ports.Map("COM3", pty.DevicePath());
  const auto returned = Clock::now();
  QTimer poll;
  double shownAfter = -1;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (form.Label1->Caption() == "42") {
      shownAfter = std::chrono::duration<double>(Clock::now() - returned).count();
      gLoop->quit();
    }
  });
  poll.start(5);
  RunEventLoop(std::chrono::seconds(30));
  sending = false;
  sensor.join();
  if (shownAfter < 0) {
    std::printf("device returned: no value shown within 30 s\n");
    return 1;
  }
  std::printf(
      "device returned: first value shown after %.2f s (pauses between "
      "attempts reach 10 s, ticks come every second)\n",
      shownAfter);
  return 0;
}
