// The random part of the pauses between connection attempts: each pause
// drawn from a fixed source falls where the table says, never above the
// pause itself nor below its half.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "mqtt/mqtt_publisher.h"

namespace btthermo::mqtt {
namespace {

using std::chrono::milliseconds;

TEST(MqttJitter, EachPauseIsDrawnBetweenItsHalfAndItself) {
  struct TCase {
    milliseconds Pause;
    double Draw;
    milliseconds Waited;
  };
  const TCase cases[] = {
      {milliseconds(1000), 0.0, milliseconds(500)},
      {milliseconds(1000), 0.25, milliseconds(625)},
      {milliseconds(1000), 0.5, milliseconds(750)},
      {milliseconds(1000), 0.999999, milliseconds(1000)},
      {milliseconds(60000), 0.0, milliseconds(30000)},
      {milliseconds(60000), 0.1, milliseconds(33000)},
      {milliseconds(60000), 0.9999999, milliseconds(60000)},
      // An odd count: its half rounds up.
      {milliseconds(3), 0.0, milliseconds(2)},
      {milliseconds(3), 0.6, milliseconds(3)},
      {milliseconds(1), 0.0, milliseconds(1)},
      {milliseconds(1), 0.99, milliseconds(1)},
      {milliseconds(0), 0.5, milliseconds(0)},
      // Draws outside [0, 1) are taken as the nearer end.
      {milliseconds(1000), -0.5, milliseconds(500)},
      {milliseconds(1000), 1.0, milliseconds(1000)},
      {milliseconds(1000), 7.0, milliseconds(1000)},
      {milliseconds(1000), std::numeric_limits<double>::quiet_NaN(), milliseconds(500)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Pause.count()) + " ms, draw " + std::to_string(c.Draw));
    EXPECT_EQ(JitteredPause(c.Pause, c.Draw), c.Waited);
  }
}

TEST(MqttJitter, EveryDrawStaysWithinTheBounds) {
  for (const long pause : {1L, 2L, 7L, 1000L, 2000L, 32000L, 60000L}) {
    for (int step = 0; step <= 1000; ++step) {
      const milliseconds waited = JitteredPause(milliseconds(pause), step / 1000.0);
      EXPECT_GE(waited.count(), (pause + 1) / 2) << pause << " " << step;
      EXPECT_LE(waited.count(), pause) << pause << " " << step;
    }
  }
}

}  // namespace
}  // namespace btthermo::mqtt
