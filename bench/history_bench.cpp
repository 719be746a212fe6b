// The history's figures: laying out the chart for long runs, the memory a
// week of readings holds, the cost of one running-log row with its flush to
// the disk, and how long the window's thread is held while the log writes
// to a slow disk.
//   history_bench [FOLDER]   (the log is written in FOLDER, default ".")
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "history/chart.h"
#include "history/csv.h"
#include "history/run_history.h"
#include "history_run.h"

using namespace btthermo::history;
int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
  const TInstant now = TInstant::Now();

  // Chart layout at 640 x 360 for the whole run ("Всё время").
  for (const auto& run : bench::kRuns) {
    TReadings readings;
    bench::FillOneHertz(readings, now, run.length);
    std::size_t points = 0;
    const bench::TTimes all = bench::Measure(50, [&] {
      points = 0;
      for (const auto& line : LayOutChart(readings, TSpan::kAll, now, 640, 360).Lines)
        points += line.size();
    });
    const bench::TTimes hour =
        bench::Measure(50, [&] { LayOutChart(readings, TSpan::kOneHour, now, 640, 360); });
    std::printf(
        "chart layout 640x360, %s of 1 Hz readings (%zu): all time %.2f ms "
        "(p99 %.2f, %zu points drawn); last hour %.3f ms\n",
        run.name, readings.Size(), all.median, all.p99, points, hour.median);
  }

  // Memory of a week of readings: as counted by the buffer, and as the heap grew.
  {
    const std::size_t heapBefore = mallinfo2().uordblks;
    TReadings readings;
    bench::FillOneHertz(readings, now, std::chrono::hours(7 * 24));
    const std::size_t heapAfter = mallinfo2().uordblks;
    std::printf("memory of 7 days of 1 Hz readings (%zu): %zu bytes", readings.Size(),
                readings.MemoryBytes());
    if (heapAfter > heapBefore) std::printf(" (heap grew %zu bytes)", heapAfter - heapBefore);
    std::printf("\n");

    const std::string path = (folder / "history_bench_export.csv").string();
    const bench::TTimes exported = bench::Measure(3, [&] { ExportCsv(path, readings); });
    std::printf("CSV export of 7 days: %.0f ms, %ju bytes\n", exported.median,
                static_cast<std::uintmax_t>(std::filesystem::file_size(path)));
    std::filesystem::remove(path);
  }

  // One running-log row: handed to the log's thread (what the window's
  // thread pays), and until it is written and flushed to the disk.
  {
    const std::string path = (folder / "history_bench_log.csv").string();
    std::filesystem::remove(path);
    TCsvLog log;
    if (auto error = log.Start(path)) {
      std::fprintf(stderr, "history_bench: cannot log to %s: %s\n", path.c_str(), error->c_str());
      return 1;
    }
    int celsius = 0;
    const bench::TTimes row = bench::Measure(200, [&] {
      log.Append({TClock::now(), celsius++ % 256});
      log.WaitWritten(std::chrono::seconds(10));
    });
    log.Stop();
    if (auto error = log.TakeError()) std::fprintf(stderr, "history_bench: %s\n", error->c_str());
    std::filesystem::remove(path);
    std::printf(
        "running log, one row until flushed to the disk (in %s): median %.3f ms, "
        "p99 %.3f ms\n",
        std::filesystem::absolute(folder).lexically_normal().c_str(), row.median, row.p99);
  }

  // A slow disk (each write held 200 ms) under readings every 100 ms: the
  // longest the window's thread is held by a reading, and how long Stop
  // waits for the rows still pending.
  {
    using Clock = std::chrono::steady_clock;
    const std::string path = (folder / "history_bench_slow.csv").string();
    std::filesystem::remove(path);
    TRunHistory history;
    history.Log().SetBeforeWrite(
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    if (auto error = history.StartLog(path)) {
      std::fprintf(stderr, "history_bench: cannot log to %s: %s\n", path.c_str(), error->c_str());
      return 1;
    }
    constexpr int kReadings = 30;
    double longest = 0;
    for (int i = 0; i < kReadings; ++i) {
      const auto start = Clock::now();
      history.Add(TClock::now(), 20 + i % 5);
      longest = std::max(longest,
                         std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
    }
    const auto stopping = Clock::now();
    history.StopLog();
    const double stop = std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();
    const auto read = ReadCsv(path);
    std::filesystem::remove(path);
    std::printf(
        "running log on a slow disk (200 ms a write, a reading every 100 ms, %d "
        "readings): window thread held at most %.3f ms per reading; stop waited "
        "%.0f ms; %zu rows on disk\n",
        kReadings, longest, stop, read ? read->Readings.size() : 0);
  }
  return 0;
}
