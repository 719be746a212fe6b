// "Сохранить CSV…" with "Всё время" shown, from a store with a year in it
// (31 days of day files, 12 months of summaries, made by GenerateStore), as
// the window's thread sees it.  Before: the export written on the caller's
// thread (TRunHistory::Export), the time it holds it.  Now: the export job
// started by ExportSpan, the window's thread meanwhile a 10 ms timer that
// asks ExportView, as the windows' timers do: the longest time spent in one
// export call (ExportSpan, ExportView), the longest gap between the
// timer's ticks, the progress lines seen and the export's own time; on the
// local disk and on a slow one (5 ms before each chunk of 64 KiB, as a
// network folder may take).
//   export_bench [FOLDER]   (the store is made in FOLDER, default ".")
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "history/history_view.h"
#include "history/reading_store.h"
#include "history/run_history.h"
#include "store_fixture.h"

using btthermo::TDialogs;
using btthermo::TMessage;
using btthermo::TSaveRequest;
using namespace btthermo::history;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct TFigures {
  double export_ms = 0, longestCall = 0, longestGap = 0;
  std::size_t rows = 0, lines = 0, ticks = 0;
};

// The window's thread: ExportSpan, then a tick every 10 ms asking
// ExportView until the export ended.
TFigures InBackground(TRunHistory& history, const TInstant& now, const std::string& path) {
  TDialogs dialogs;
  dialogs.AskSavePath = [&](const TSaveRequest&) { return std::optional(path); };
  dialogs.ShowError = [](const TMessage& m) { std::printf("export failed: %s\n", m.Text.c_str()); };
  TFigures figures;
  std::set<std::string> lines;
  const auto start = Clock::now();
  ExportSpan(history, TSpan::kAll, now, dialogs);
  figures.longestCall = Ms(Clock::now() - start);
  auto tick = Clock::now();
  for (;;) {
    std::this_thread::sleep_until(tick + std::chrono::milliseconds(10));
    const auto at = Clock::now();
    figures.longestGap = std::max(figures.longestGap, Ms(at - tick));
    tick = at;
    ++figures.ticks;
    const TExportView view = ExportView(history, dialogs);
    figures.longestCall = std::max(figures.longestCall, Ms(Clock::now() - at));
    if (!view.Line.empty()) lines.insert(view.Line);
    if (!view.Running) break;
  }
  figures.export_ms = Ms(Clock::now() - start);
  figures.rows = history.Exporting().RowsWritten();
  figures.lines = lines.size();
  return figures;
}

void Print(const char* disk, const TFigures& f) {
  std::printf(
      "export in the background, %s: %zu rows in %.0f ms; window's thread: longest export "
      "call %.2f ms, longest gap between 10 ms ticks %.2f ms (%zu ticks), %zu progress lines\n",
      disk, f.rows, f.export_ms, f.longestCall, f.longestGap, f.ticks, f.lines);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base = argc > 1 ? argv[1] : ".";
  const std::string root = base + "/export-bench";
  fs::remove_all(root);
  const std::string folder = root + "/port";
  const TInstant now = TInstant::Now();
  bench::GenerateStore(folder, now.Wall - std::chrono::hours(1), std::chrono::hours(31 * 24),
                       std::chrono::hours(365 * 24));
  TReadingStore store(folder);
  store.Open(now.Wall);
  store.WaitLoaded(std::chrono::minutes(5));
  TRunHistory history;
  history.UseStore(&store);
  const std::string path = root + "/export.csv";

  const TTimeRange range = ShownRange(history, TSpan::kAll, now);
  const auto start = Clock::now();
  history.Export(range.From, range.To, path);
  std::printf("export on the window's thread (before): %.0f ms held\n", Ms(Clock::now() - start));

  Print("local disk", InBackground(history, now, path));
  history.Exporting().SetBeforeWrite(
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
  Print("slow disk (5 ms a chunk)", InBackground(history, now, path));

  history.UseStore(nullptr);
  store.Close();
  fs::remove_all(root);
  return 0;
}
