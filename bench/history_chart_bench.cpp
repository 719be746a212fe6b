// The history chart as the Qt window draws it: the time to lay it out and
// to draw it with QPainter onto a 640 x 360 image, for 1 h, 24 h and 7 days
// of 1 Hz readings shown whole ("Всё время"), and for the last hour of
// each; and the long spans ("Неделя", "Год", "Всё время") from a store of a
// year of minute summaries.  Labels are measured and drawn in the
// application's font, as the window does.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "history/chart.h"
#include "history/history_view.h"
#include "history/reading_store.h"
#include "history/run_history.h"
#include "history_run.h"
#include "store_fixture.h"
#include "main_window/qt/qt_history_window.h"

using namespace btthermo;
using namespace btthermo::history;
using btthermo::history::bench::GenerateStore;

namespace {

constexpr int kWidth = 640, kHeight = 360;

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QFont font = QApplication::font();
  const TChartMetrics metrics = qt::ChartMetrics(QFontMetrics(font));
  const QPalette palette = QApplication::palette();
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);

  auto draw = [&](const TChartLayout& layout) {
    image.fill(palette.color(QPalette::Window));
    QPainter painter(&image);
    painter.setFont(font);
    qt::PaintChart(painter, layout, image.rect(), 1.0);
  };

  const TInstant now = TInstant::Now();
  for (const auto& run : bench::kRuns) {
    TReadings readings;
    bench::FillOneHertz(readings, now, run.length);
    for (const TSpan span : {TSpan::kAll, TSpan::kOneHour}) {
      const TChartLayout layout = LayOutChart(readings, span, now, kWidth, kHeight, metrics);
      std::size_t points = 0;
      for (const auto& line : layout.Lines) points += line.size();
      const bench::TTimes layOut =
          bench::Measure(50, [&] { LayOutChart(readings, span, now, kWidth, kHeight, metrics); });
      const bench::TTimes drawn = bench::Measure(50, [&] { draw(layout); });
      const bench::TTimes both = bench::Measure(
          50, [&] { draw(LayOutChart(readings, span, now, kWidth, kHeight, metrics)); });
      std::printf(
          "chart on Qt %dx%d, %s of 1 Hz readings, %s: lay out and draw "
          "%.2f ms (p99 %.2f; layout %.2f, QPainter %.2f; %zu points)\n",
          kWidth, kHeight, run.name, span == TSpan::kAll ? "all time" : "last hour", both.median,
          both.p99, layOut.median, drawn.median, points);
    }
  }

  // The long spans, from a store of a year (a day of readings, a year of
  // minute summaries): laid out from the summaries in buckets, and drawn.
  const std::string folder = std::filesystem::temp_directory_path().string() +
                             "/btthermo-chart-bench-" + std::to_string(::getpid());
  GenerateStore(folder, now.Wall, std::chrono::hours(24), std::chrono::days(365));
  {
    TReadingStore store(folder);
    store.Open(now.Wall);
    store.WaitLoaded(std::chrono::minutes(5));
    TRunHistory history;
    history.UseStore(&store);
    for (const TSpan span : {TSpan::kWeek, TSpan::kYear, TSpan::kAll}) {
      const TChartLayout layout = ChartView(history, span, now, kWidth, kHeight, metrics);
      std::size_t points = 0;
      for (const auto& band : layout.Bands) points += band.size();
      const bench::TTimes layOut =
          bench::Measure(50, [&] { ChartView(history, span, now, kWidth, kHeight, metrics); });
      const bench::TTimes values = bench::Measure(50, [&] { SummaryView(history, span, now); });
      const bench::TTimes drawn = bench::Measure(50, [&] { draw(layout); });
      std::printf(
          "chart on Qt %dx%d, \"%s\" from a year of minute summaries: layout %.2f ms "
          "(p99 %.2f; target under 16), values beside it %.2f ms, QPainter %.2f ms "
          "(%zu band points)\n",
          kWidth, kHeight, SpanLabel(span), layOut.median, layOut.p99, values.median, drawn.median,
          points);
    }
    history.UseStore(nullptr);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
