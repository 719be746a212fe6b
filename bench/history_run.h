// What the history benchmarks share: a run of readings one a second up to a
// given end, with a slow swing and some noise, as a sensor in a room gives;
// the runs they measure; and the timing of a piece of work.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "history/readings.h"

namespace btthermo::history::bench {

// The runs every history benchmark measures.
struct TRun {
  const char* name;
  std::chrono::seconds length;
};
inline constexpr TRun kRuns[] = {{"1 h", std::chrono::hours(1)},
                                 {"24 h", std::chrono::hours(24)},
                                 {"7 days", std::chrono::hours(7 * 24)}};

inline void FillOneHertz(TReadings& readings, TInstant end, std::chrono::seconds length) {
  const auto count = length.count();
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t swing = (i / 60) % 40;  // up and down over 80 minutes
    const std::int64_t noise = (std::uint64_t(i) * 2654435761u >> 29) % 3;
    const int celsius = static_cast<int>(20 + (swing < 20 ? swing : 40 - swing) + noise);
    const std::chrono::seconds before(count - 1 - i);
    readings.Append(end.Wall - before, celsius, end.Steady - before);
  }
}

// Median and 99th percentile of `repeats` runs of `work`, in milliseconds.
struct TTimes {
  double median, p99;
};

template <typename Work>
TTimes Measure(int repeats, Work work) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

}  // namespace btthermo::history::bench
