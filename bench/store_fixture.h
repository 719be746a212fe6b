// A store of readings as a long run leaves it, made directly in the store's
// files: a reading a second for the last days, a summary a minute for the
// last months (a slow swing with some noise, as a room gives).  For the
// store's benchmark, and for fixtures that need a store with a history.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "history/csv.h"
#include "history/minute_summary.h"
#include "history/store_files.h"

namespace btthermo::history::bench {

inline int SwingCelsius(std::int64_t second) {
  const std::int64_t swing = (second / 60) % 40;
  const std::int64_t noise = (std::uint64_t(second) * 2654435761u >> 29) % 3;
  return static_cast<int>(20 + (swing < 20 ? swing : 40 - swing) + noise);
}

// Writes the day files of `readings` before end and the month files of
// `summaries` before end into folder (a port's folder), replacing files of
// the same names.
inline void GenerateStore(const std::string& folder, TTime end, std::chrono::seconds readings,
                          std::chrono::minutes summaries) {
  namespace fs = std::filesystem;
  fs::create_directories(folder + "/" + kSummaryFolder);
  const auto write = [](const std::string& path, const char* header, std::string& rows) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << header << '\n' << rows;
    rows.clear();
  };
  std::string rows, path;
  const TTime first = end - readings;
  for (TTime t = first; t < end; t += std::chrono::seconds(1)) {
    const std::string day = folder + "/" + DayFileName(LocalDate(t));
    if (day != path && !path.empty()) write(path, kCsvHeader, rows);
    path = day;
    rows += CsvRow({t, SwingCelsius((t - first) / std::chrono::seconds(1))});
  }
  if (!path.empty()) write(path, kCsvHeader, rows);

  path.clear();
  const TTime firstMinute = MinuteStart(end - summaries);
  for (TTime m = firstMinute; m < end; m += std::chrono::minutes(1)) {
    const TDate date = LocalDate(m);
    const std::string month =
        folder + "/" + kSummaryFolder + "/" + MonthFileName(date.year() / date.month() / 1);
    if (month != path && !path.empty()) write(path, kSummaryHeader, rows);
    path = month;
    const int low = SwingCelsius((m - firstMinute) / std::chrono::seconds(1));
    rows += SummaryRow({m, low, low + 2, low * 10 + 10, 60});
  }
  if (!path.empty()) write(path, kSummaryHeader, rows);
}

}  // namespace btthermo::history::bench
