// How long the link holds the window's thread: one tick with a reading
// waiting, with a silent sensor and with a flooding one, all on a
// pseudo-terminal; every call of a pick whose open takes 5 s; and every
// call of a drop, a new pick and the window's close while each close of a
// port takes 2 s.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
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

template <typename F>
double Timed(F&& f) {
  const auto start = Clock::now();
  f();
  return Microseconds(Clock::now() - start);
}

// The system's serial service with opens and closes that take their time:
// opening the port of a Bluetooth device that is off takes seconds on
// Windows, and some Bluetooth stacks hold CloseHandle for seconds.
class TSlowSerial final : public TSerialService {
 public:
  TSlowSerial(std::chrono::milliseconds openDelay, std::chrono::milliseconds closeDelay)
      : openDelay_(openDelay), closeDelay_(closeDelay) {}
  HANDLE CreateFileA(LPCSTR a, DWORD b, DWORD c, LPVOID d, DWORD e, DWORD f, HANDLE g) override {
    std::this_thread::sleep_for(openDelay_);
    return base_.CreateFileA(a, b, c, d, e, f, g);
  }
  BOOL GetCommState(HANDLE h, DCB* d) override { return base_.GetCommState(h, d); }
  BOOL SetCommState(HANDLE h, DCB* d) override { return base_.SetCommState(h, d); }
  BOOL SetupComm(HANDLE h, DWORD i, DWORD o) override { return base_.SetupComm(h, i, o); }
  BOOL ReadFile(HANDLE h, LPVOID b, DWORD n, LPDWORD r, LPVOID o) override {
    return base_.ReadFile(h, b, n, r, o);
  }
  BOOL PurgeComm(HANDLE h, DWORD f) override { return base_.PurgeComm(h, f); }
  BOOL CloseHandle(HANDLE h) override {
    std::this_thread::sleep_for(closeDelay_);
    return base_.CloseHandle(h);
  }
  DWORD GetLastError() override { return base_.GetLastError(); }
  std::string SystemErrorText(DWORD code) override { return base_.SystemErrorText(code); }

 private:
  TSerialService& base_ = SystemSerialService();
  std::chrono::milliseconds openDelay_, closeDelay_;
};

// Writes reading pairs into the pty as fast as it takes them.
class TFlood {
 public:
  explicit TFlood(int master) : master_(master), thread_([this] { Run(); }) {}
  ~TFlood() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    const unsigned char pairs[] = {0, 23, 0, 23, 0, 23, 0, 23};
    while (!stop_) {
      pollfd p{master_, POLLOUT, 0};
      if (poll(&p, 1, 10) > 0) {
        if (write(master_, pairs, sizeof pairs) < 0) std::this_thread::yield();
      }
    }
  }
  int master_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main() {
  TPortsFolder ports;
  TSensorPty pty;
  ports.Map("COM3", pty.DevicePath());
  TCaptionRecorder value{"?"}, status;
  DCB dcb{};
  {
    TPortLink link{SystemSerialService()};
    const TLinkRecorder events(link, status, &value);
    PickAndSettle(link, 2, dcb);
    if (!link.PortReady) {
      std::fprintf(stderr, "tick_bench: COM3 did not connect: %s\n", status.caption.c_str());
      return 1;
    }

    constexpr int kWithData = 2000;
    std::vector<double> busy;
    for (int i = 0; i < kWithData; ++i) {
      pty.Send({0x00, static_cast<std::uint8_t>(i % 200 + 1)});
      if (!pty.WaitQueued(2)) return 1;
      busy.push_back(Timed([&] { link.Timer1Timer(); }));
    }
    std::sort(busy.begin(), busy.end());

    constexpr int kSilent = 20;
    double silent = 0;
    for (int i = 0; i < kSilent; ++i) {
      silent = std::max(silent, Timed([&] { link.Timer1Timer(); }));
    }

    constexpr int kFlooded = 200;
    double flooded = 0;
    {
      fcntl(pty.MasterFd(), F_SETFL, fcntl(pty.MasterFd(), F_GETFL) | O_NONBLOCK);
      TFlood flood(pty.MasterFd());
      for (int i = 0; i < kFlooded; ++i) {
        flooded = std::max(flooded, Timed([&] { link.Timer1Timer(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    link.FormClose();

    std::printf("tick with a reading waiting: median %.1f us, p99 %.1f us (%d ticks)\n",
                busy[busy.size() / 2], busy[busy.size() * 99 / 100], kWithData);
    std::printf("longest tick, silent sensor: %.1f ms over %d ticks (read bound %u ms)\n",
                silent / 1000.0, kSilent, static_cast<unsigned>(kReadBoundMs));
    std::printf("longest tick, flooding sensor: %.1f ms over %d ticks\n", flooded / 1000.0,
                kFlooded);
  }

  // A pick whose open takes 5 s, with the calls the window's event loop
  // makes meanwhile: the link's call-backs and a tick every second.
  {
    TSlowSerial slow(std::chrono::milliseconds(5000), std::chrono::milliseconds(0));
    TPortLink link{slow};
    const TLinkRecorder events(link, status, &value);
    double longest = Timed([&] { link.ComPortChange(PortIdentity({}, 2), dcb); });
    const auto start = Clock::now();
    auto nextTick = start + std::chrono::seconds(1);
    int calls = 1;
    while (!link.PortReady && Clock::now() - start < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      longest = std::max(longest, Timed([&] { link.LinkNotify(dcb); }));
      ++calls;
      if (Clock::now() >= nextTick) {
        longest = std::max(longest, Timed([&] { link.Timer1Timer(); }));
        nextTick += std::chrono::seconds(1);
        ++calls;
      }
    }
    std::printf(
        "pick with a 5 s open: %s after %.1f s; longest of %d calls on the "
        "window's thread %.2f ms\n",
        link.PortReady ? "connected" : "NOT connected",
        std::chrono::duration<double>(Clock::now() - start).count(), calls, longest / 1000.0);
    link.FormClose();
  }

  // Closes that take 2 s: a drop (the device hangs up), a pick of another
  // port, a pick of the first port again (its open waits for the close),
  // and the window's close, with the window's call-backs and ticks between.
  {
    TSlowSerial slow(std::chrono::milliseconds(0), std::chrono::milliseconds(2000));
    TSensorPty com4;
    ports.Map("COM4", com4.DevicePath());
    TPortLink link{slow};
    const TLinkRecorder events(link, status, &value);
    double longest = 0;
    int calls = 0;
    auto onWindow = [&](auto&& call) {
      longest = std::max(longest, Timed(call));
      ++calls;
    };
    // The window's event loop for a while: call-backs and ticks.
    auto runFor = [&](std::chrono::milliseconds span) {
      const auto end = Clock::now() + span;
      while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        onWindow([&] { link.LinkNotify(dcb); });
        onWindow([&] { link.Timer1Timer(); });
      }
    };
    PickAndSettle(link, 2, dcb);
    const bool first = link.PortReady;
    // COM3 is closed while COM4 opens.
    onWindow([&] { link.ComPortChange(PortIdentity({}, 3), dcb); });
    runFor(std::chrono::milliseconds(200));
    const bool second = link.PortReady;
    com4.HangUp();  // the drop: COM4's close takes 2 s
    onWindow([&] { link.Timer1Timer(); });
    const bool dropped = !link.PortReady;
    // COM3 again, whose close still runs: the open waits.
    onWindow([&] { link.ComPortChange(PortIdentity({}, 2), dcb); });
    runFor(std::chrono::milliseconds(2500));
    const bool third = link.PortReady;
    // The same port again: its open waits for the close.
    onWindow([&] { link.ComPortChange(PortIdentity({}, 2), dcb); });
    runFor(std::chrono::milliseconds(2500));
    const bool fourth = link.PortReady;
    const double formClose = Timed([&] { link.FormClose(); });
    std::printf(
        "closes taking 2 s (drop, new pick, same port again): %s; longest "
        "of %d calls on the window's thread %.2f ms; window close %.2f ms "
        "(waits at most %lld ms for a close's failure)\n",
        first && second && dropped && third && fourth ? "all connected" : "NOT all connected",
        calls, longest / 1000.0, formClose / 1000.0,
        static_cast<long long>(link_timing::kCloseReport.count()));
    // The service's closes finish before their ptys go.
    while (ClosesInFlight() + OpensInFlight() > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return 0;
}
