// What one timer tick costs: with a reading waiting on a pseudo-terminal,
// and with a silent sensor (where the read waits out its bound).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "sensor_link/port_connection.h"
#include "sim_fixture.h"

using namespace btthermo;
using namespace btthermo::testing;
using Clock = std::chrono::steady_clock;

namespace {

double Microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main() {
  TPortsFolder ports;
  TSensorPty pty;
  ports.Map("COM3", pty.DevicePath());
  TPortLink link{SystemSerialService()};
  TSelectorStub selector;
  selector.index = 2;
  TCaptionRecorder value{"?"}, status;
  DCB dcb{};
  PickAndSettle(link, selector, status, dcb);
  if (!link.PortReady) {
    std::fprintf(stderr, "tick_bench: COM3 did not connect: %s\n", status.caption.c_str());
    return 1;
  }

  constexpr int kWithData = 2000;
  std::vector<double> busy;
  for (int i = 0; i < kWithData; ++i) {
    pty.Send({0x00, static_cast<std::uint8_t>(i % 200 + 1)});
    if (!pty.WaitQueued(2)) return 1;
    const auto start = Clock::now();
    link.Timer1Timer(value, status);
    busy.push_back(Microseconds(Clock::now() - start));
  }
  std::sort(busy.begin(), busy.end());

  constexpr int kSilent = 20;
  double longest = 0;
  for (int i = 0; i < kSilent; ++i) {
    const auto start = Clock::now();
    link.Timer1Timer(value, status);
    longest = std::max(longest, Microseconds(Clock::now() - start));
  }
  link.FormClose(status);

  std::printf("tick with a reading waiting: median %.1f us, p99 %.1f us (%d ticks)\n",
              busy[busy.size() / 2], busy[busy.size() * 99 / 100], kWithData);
  std::printf("longest tick, silent sensor: %.1f ms over %d ticks (read bound %u ms)\n",
              longest / 1000.0, kSilent, static_cast<unsigned>(kReadBoundMs));
  return 0;
}
