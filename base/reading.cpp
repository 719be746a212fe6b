#include "reading.h"

namespace btthermo {

std::chrono::steady_clock::time_point SteadyFromWall(std::chrono::system_clock::time_point wall) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  using std::chrono::system_clock;
  // Taken once, so that a wall time always stands for the same steady time,
  // and in whole milliseconds, as readings keep their times.
  static const milliseconds difference = std::chrono::floor<milliseconds>(
      steady_clock::now().time_since_epoch() -
      std::chrono::duration_cast<steady_clock::duration>(system_clock::now().time_since_epoch()));
  return steady_clock::time_point(
      std::chrono::duration_cast<steady_clock::duration>(wall.time_since_epoch()) + difference);
}

}  // namespace btthermo
