// One reading of the sensor: its value in whole degrees Celsius and when it
// arrived, as the link gives it and the history, the store and the alarms
// keep it.
//
// A reading has two arrival times.  Its wall time (the system clock) is
// what the user reads: the chart's axis, the summary, the export and the
// log.  The wall clock may be set back or forward at any moment (a laptop
// resyncing after sleep, the user), so a reading is also stamped by the
// steady clock, which only moves on: spans ("the last hour") and delays
// are counted in it.
#pragma once

#include <chrono>
#include <optional>

namespace btthermo {

// The steady time that stands in for a wall time where no steady time was
// taken (readings read back from a file, tests): the wall time moved by the
// difference between the two clocks as this process first saw it.  Until
// the wall clock is set, that is when the steady clock read that wall time.
std::chrono::steady_clock::time_point SteadyFromWall(std::chrono::system_clock::time_point wall);

// One reading: when it arrived by the wall clock, its value in whole
// degrees Celsius, and when it arrived by the steady clock (none where it
// was not taken: SteadyFromWall(Time) stands in).
struct TReading {
  std::chrono::system_clock::time_point Time;
  int Celsius = 0;  // 0..255
  std::optional<std::chrono::steady_clock::time_point> Steady = std::nullopt;

  std::chrono::steady_clock::time_point SteadyTime() const {
    return Steady ? *Steady : SteadyFromWall(Time);
  }

  friend bool operator==(const TReading&, const TReading&) = default;
};

}  // namespace btthermo
