// The store of readings kept on disk, with a year in it (31 days of
// readings, 12 months of summaries, made by GenerateStore): the time to the
// last hour and to everything loaded, the memory held, the summaries for
// "Год" and "Всё время" at 640 pixels, the disk used, and the time to
// append one reading until it is flushed (median and slowest).
//   store_bench [FOLDER]   (the store is made in FOLDER, default ".")
//   store_bench --generate PORT_FOLDER
//                          only makes such a store, ending now, in the port's
//                          folder PORT_FOLDER (for the start-up benchmark)
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "history/reading_store.h"
#include "history/span.h"
#include "history_run.h"
#include "store_fixture.h"

using namespace btthermo::history;
namespace fs = std::filesystem;

namespace {

// Heap in use, small blocks and mapped ones alike (of the main arena: the
// store's thread allocates from an arena of its own, which the resident
// size below counts).
std::size_t Heap() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The process's resident size (VmRSS), in bytes.
std::size_t Resident() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      std::size_t kb = 0;
      status >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

std::uintmax_t Bytes(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A year of the store as a long run leaves it: a reading a second for the
// kept days, a minute's summary for twelve months.
void GenerateYear(const std::string& folder, TTime now) {
  using namespace std::chrono;
  bench::GenerateStore(folder, now, days(TStoreOptions::kDefaultKeepDays), days(365));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono;
  if (argc == 3 && std::string_view(argv[1]) == "--generate") {
    fs::remove_all(argv[2]);
    GenerateYear(argv[2], floor<seconds>(TClock::now()));
    std::printf("a year's store made in %s: %.1f MB\n", argv[2],
                (Bytes(argv[2]) + Bytes(fs::path(argv[2]) / kSummaryFolder)) / 1e6);
    return 0;
  }
  const fs::path base = fs::path(argc > 1 ? argv[1] : ".") / "store_bench";
  const std::string folder = (base / "COM3").string();
  fs::remove_all(base);
  const TTime now = floor<seconds>(TClock::now());
  GenerateYear(folder, now);
  const double dayFiles = Bytes(folder) / 1e6;
  const double summaries = Bytes(base / "COM3" / kSummaryFolder) / 1e6;
  const int keptDays = TStoreOptions::kDefaultKeepDays;
  std::printf(
      "store on disk: readings %.2f MB a day (%d days %.1f MB), summaries %.2f MB a "
      "year; a year's store (%d days of readings and 12 months of summaries) %.1f MB\n",
      dayFiles / keptDays, keptDays, dayFiles, summaries, keptDays, dayFiles + summaries);

  const std::size_t heapBefore = Heap(), residentBefore = Resident();
  const auto opened = steady_clock::now();
  TReadingStore store(folder);
  store.Open(now);
  store.WaitRecentLoaded(minutes(5));
  const auto recent = steady_clock::now();
  store.WaitLoaded(minutes(5));
  const auto loaded = steady_clock::now();
  const std::size_t heapAfter = Heap(), residentAfter = Resident();
  std::size_t cached = 0;
  store.ReadCache([&](const TReadings& readings) { cached = readings.Size(); });
  std::printf(
      "store open: last hour in %.0f ms, all loaded in %.0f ms (%zu readings in memory, "
      "%zu minute summaries, %zu hours); heap grew %.1f MB, resident size grew %.1f MB\n",
      Milliseconds(recent - opened), Milliseconds(loaded - opened), cached,
      store.AllSummaries().size(),
      store.SummarizeSpan(TTime::min(), now, minutes(60)).Buckets.size(),
      heapAfter > heapBefore ? (heapAfter - heapBefore) / 1e6 : 0.0,
      residentAfter > residentBefore ? (residentAfter - residentBefore) / 1e6 : 0.0);

  // A year, and all time, for 640 pixel columns.
  const auto bucket = SummaryBucket(days(365), 640);
  std::size_t shown = 0;
  const bench::TTimes year = bench::Measure(
      20, [&] { shown = store.SummarizeSpan(now - days(365), now, bucket).Buckets.size(); });
  const bench::TTimes all =
      bench::Measure(20, [&] { store.SummarizeSpan(TTime::min(), now, bucket); });
  std::printf("summaries at 640 px: a year %.2f ms (%zu buckets), all time %.2f ms\n", year.median,
              shown, all.median);

  // One reading, until it is written and flushed to the disk.
  int celsius = 0;
  std::vector<double> appends;
  for (int i = 0; i < 200; ++i) {
    const auto start = steady_clock::now();
    store.Add({TClock::now(), celsius++ % 256});
    store.WaitWritten(seconds(10));
    appends.push_back(Milliseconds(steady_clock::now() - start));
  }
  std::sort(appends.begin(), appends.end());
  std::printf(
      "store, one reading (Add) until flushed to the disk: median %.3f ms, p99 %.3f ms, "
      "max %.3f ms (%zu readings)\n",
      appends[appends.size() / 2], appends[appends.size() * 99 / 100], appends.back(),
      appends.size());
  store.Close();
  if (!std::getenv("STORE_BENCH_KEEP")) fs::remove_all(base);
  return 0;
}
