// The tray icon as the Qt window draws it: the time to draw the icon anew
// for a new view (every size of qt::kTrayIconSides, with QPainter), and to
// show a view on the QSystemTrayIcon, drawn anew or, for an unchanged icon,
// not drawn at all.  Offscreen: no tray takes the icon.
#include <QApplication>
#include <cstdio>
#include <string>

#include "history_run.h"
#include "main_window/qt/qt_tray.h"
#include "tray/tray_view.h"

using namespace btthermo;
namespace bench = btthermo::history::bench;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);

  int value = 0;
  const auto nextIcon = [&value] {
    value = (value + 1) % 256;
    return tray::TTrayIcon{std::to_string(value), tray::kIconText};
  };
  const bench::TTimes drawn = bench::Measure(500, [&] { qt::MakeTrayIcon(nextIcon()); });
  std::printf("tray icon drawn for a new value (%zu sizes, 16 to 64 px): %.3f ms (p99 %.3f)\n",
              std::size(qt::kTrayIconSides), drawn.median, drawn.p99);

  qt::TTray tray({}, nullptr);
  const bench::TTimes shownNew = bench::Measure(500, [&] {
    tray.Show({nextIcon(), "tooltip " + std::to_string(value)});
  });
  const tray::TTrayIcon same = nextIcon();
  tray.Show({same, "23 °C"});
  const int redrawsBefore = tray.Redraws();
  int tick = 0;
  const bench::TTimes shownSame = bench::Measure(500, [&] {
    tray.Show({same, "23 °C · COM3 · 14:03:" + std::to_string(++tick % 60)});
  });
  std::printf(
      "tray icon shown, a new value: %.3f ms (p99 %.3f); the same value, a new "
      "tooltip: %.4f ms (p99 %.4f), %d redraws\n",
      shownNew.median, shownNew.p99, shownSame.median, shownSame.p99,
      tray.Redraws() - redrawsBefore);
  return 0;
}
