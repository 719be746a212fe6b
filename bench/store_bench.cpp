// The store of readings kept on disk, with a year in it (31 days of
// readings, 12 months of summaries, made by GenerateStore): the time to the
// last hour and to everything loaded, the memory held, the summaries for
// "Год" and "Всё время" at 640 pixels, the disk used, and the time to
// append one reading until it is flushed.
//   store_bench [FOLDER]   (the store is made in FOLDER, default ".")
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "history/reading_store.h"
#include "history_run.h"
#include "store_fixture.h"

using namespace btthermo::history;
namespace fs = std::filesystem;

namespace {

// Heap in use, small blocks and mapped ones alike.
std::size_t Heap() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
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

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono;
  const fs::path base = fs::path(argc > 1 ? argv[1] : ".") / "store_bench";
  const std::string folder = (base / "COM3").string();
  fs::remove_all(base);
  const TTime now = floor<seconds>(TClock::now());
  bench::GenerateStore(folder, now, days(31), days(365));
  std::printf("store on disk: readings %.2f MB a day, summaries %.2f MB a year\n",
              Bytes(folder) / 31.0 / 1e6, Bytes(base / "COM3" / kSummaryFolder) / 1e6);

  const std::size_t heapBefore = Heap();
  const auto opened = steady_clock::now();
  TReadingStore store(folder);
  store.Open(now);
  store.WaitRecentLoaded(minutes(5));
  const auto recent = steady_clock::now();
  store.WaitLoaded(minutes(5));
  const auto loaded = steady_clock::now();
  const std::size_t heapAfter = Heap();
  std::size_t cached = 0;
  store.ReadCache([&](const TReadings& readings) { cached = readings.Size(); });
  std::printf("store open: last hour in %.0f ms, all loaded in %.0f ms (%zu readings in memory, "
              "%zu minute summaries); heap grew %.1f MB\n",
              Milliseconds(recent - opened), Milliseconds(loaded - opened), cached,
              store.AllSummaries().size(),
              heapAfter > heapBefore ? (heapAfter - heapBefore) / 1e6 : 0.0);

  // A year, and all time, in 640 buckets.
  const auto bucket = minutes(365 * 24 * 60 / 640 + 1);
  std::size_t shown = 0;
  const bench::TTimes year = bench::Measure(20, [&] {
    shown = store.Summaries(now - days(365), now, bucket).size();
  });
  const bench::TTimes all = bench::Measure(20, [&] { store.AllSummaries(bucket); });
  std::printf("summaries at 640 px: a year %.2f ms (%zu buckets), all time %.2f ms\n",
              year.median, shown, all.median);

  // One reading, until it is written and flushed to the disk.
  int celsius = 0;
  const bench::TTimes append = bench::Measure(200, [&] {
    store.Add({TClock::now(), celsius++ % 256});
    store.WaitWritten(seconds(10));
  });
  std::printf("store, one reading until flushed to the disk: median %.3f ms, p99 %.3f ms\n",
              append.median, append.p99);
  store.Close();
  if (!std::getenv("STORE_BENCH_KEEP")) fs::remove_all(base);
  return 0;
}
