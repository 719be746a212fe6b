// Helpers for the history tests: instants, a time zone in force for a
// test's lifetime, and a temporary folder.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "history/readings.h"

namespace btthermo::history::testing {

using namespace std::chrono_literals;

// 2026-12-15 11:03:27 UTC, 14:03:27 in Moscow.
inline TTime Base() {
  using namespace std::chrono;
  return TTime(duration_cast<TClock::duration>(
      (sys_days(2026y / December / 15) + 11h + 3min + 27s).time_since_epoch()));
}

// A UTC calendar time as a wall time.
inline TTime Utc(std::chrono::sys_seconds t) {
  return TTime(std::chrono::duration_cast<TClock::duration>(t.time_since_epoch()));
}

// A steady time to count from, a whole second (readings keep milliseconds).
inline TSteadyTime SteadyBase() {
  return std::chrono::floor<std::chrono::seconds>(TSteadyClock::now());
}

// Readings at base + seconds[i] with values[i].
inline std::vector<TReading> Series(TTime base, const std::vector<int>& seconds,
                                    const std::vector<int>& values) {
  std::vector<TReading> readings;
  for (std::size_t i = 0; i < seconds.size(); ++i)
    readings.push_back({base + std::chrono::seconds(seconds[i]), values[i]});
  return readings;
}

inline TReadings Store(const std::vector<TReading>& series) {
  TReadings readings;
  for (const TReading& r : series) readings.Append(r);
  return readings;
}

// Sets TZ (a POSIX zone such as "MSK-3") and restores the old one after.
class TZone {
 public:
  explicit TZone(const char* tz);
  ~TZone();
  TZone(const TZone&) = delete;
  TZone& operator=(const TZone&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

// A fresh folder under the system's temporary folder, removed with all it
// holds when the test ends.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

}  // namespace btthermo::history::testing
