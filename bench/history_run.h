// A run of readings for the history benchmarks: one a second up to a given
// end, with a slow swing and some noise, as a sensor in a room gives.
#pragma once

#include <chrono>
#include <cstdint>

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

inline void FillOneHertz(TReadings& readings, TTime end, std::chrono::seconds length) {
  const auto count = length.count();
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t swing = (i / 60) % 40;  // up and down over 80 minutes
    const std::int64_t noise = (std::uint64_t(i) * 2654435761u >> 29) % 3;
    const int celsius = static_cast<int>(20 + (swing < 20 ? swing : 40 - swing) + noise);
    readings.Append(end - std::chrono::seconds(count - 1 - i), celsius);
  }
}

}  // namespace btthermo::history::bench
