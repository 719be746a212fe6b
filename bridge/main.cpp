// btthermo-bridge: the configured sensors' sessions as a service.  The loop
// here waits on three things with poll(): the signals (signalfd: SIGTERM
// and SIGINT end it, SIGHUP reads the configuration again), the links'
// wake-ups (an eventfd their schedulers write from any thread), and the
// time of the next tick, watchdog ping or link call-back.  systemd hears
// READY=1 once every session started, WATCHDOG=1 from the loop itself (a
// stuck or stopped loop pings no more) and STOPPING=1 at the end.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bridge.h"
#include "bridge_config.h"
#include "settings/settings.h"
#include "texts.h"

namespace {

using namespace btthermo::bridge;
using TClock = TBridge::TClock;
using std::chrono::milliseconds;

constexpr int kExitConfig = 2;
constexpr milliseconds kTickInterval{1000};

// One line a write, so that lines of the log never interleave.
void LogLine(const std::string& line) {
  const std::string whole = line + "\n";
  std::size_t done = 0;
  while (done < whole.size()) {
    const ssize_t n = write(STDERR_FILENO, whole.data() + done, whole.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct TArguments {
  std::string Config = kDefaultConfigPath;
  std::string State;
  bool Check = false;
};

bool ParseArguments(int argc, char** argv, TArguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--check") {
      args.Check = true;
    } else if ((arg == "--config" || arg == "--state") && i + 1 < argc) {
      (arg == "--config" ? args.Config : args.State) = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

// $STATE_DIRECTORY (systemd's StateDirectory=, the first when several),
// else /var/lib/btthermo.
std::string StateFolder(const TArguments& args) {
  if (!args.State.empty()) return args.State;
  const std::string state = Env("STATE_DIRECTORY");
  if (!state.empty()) return state.substr(0, state.find(':'));
  return "/var/lib/btthermo";
}

TConfigResult Load(const TArguments& args) {
  return LoadBridgeConfig(args.Config, btthermo::settings::ComputerName(),
                          Env("CREDENTIALS_DIRECTORY"));
}

}  // namespace

int main(int argc, char** argv) {
  TArguments args;
  if (!ParseArguments(argc, argv, args)) {
    LogLine(kUsage);
    return kExitConfig;
  }
  TConfigResult loaded = Load(args);
  for (const std::string& error : loaded.Errors) LogLine(error);
  if (!loaded.Config) return kExitConfig;
  const std::string state = StateFolder(args);
  if (args.Check) {
    std::cout << DescribeConfig(*loaded.Config, state) << kCheckOk << std::endl;
    return 0;
  }

  // The signals come through the loop, not as handlers.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return 1;
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd < 0 || wakeFd < 0) {
    std::perror("btthermo-bridge");
    return 1;
  }

  btthermo::mqtt::TPublisherTiming timing;
#ifdef BTTHERMO_BENCH_FIXED_PAUSES
  // bench/bridge_fixed_pauses only: every pause between connection
  // attempts at its full length, with no random part, to set the spread of
  // the bridges' returns after a broker restart against the program's.
  timing.Random = [] { return 1.0; };
#endif
  const auto publishing = [timing](const TBridgeConfig& config) {
    return MqttPublishing(config, timing);
  };
  TBridge bridge(state, publishing, LogLine, [wakeFd] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
  });
  bridge.Start(*loaded.Config);
  sd_notify(0, "READY=1");

  std::uint64_t watchdogUs = 0;
  const bool watchdog = sd_watchdog_enabled(0, &watchdogUs) > 0 && watchdogUs > 0;
  const auto pingEvery = std::chrono::microseconds(watchdogUs / 2);
  TClock::time_point nextTick = TClock::now() + kTickInterval;
  TClock::time_point nextPing = TClock::now();

  bool running = true;
  while (running) {
    TClock::time_point now = TClock::now();
    if (watchdog && now >= nextPing) {
      sd_notify(0, "WATCHDOG=1");
      nextPing = now + pingEvery;
    }
    if (now >= nextTick) {
      bridge.Tick();
      // A loop held up (a stopped process) ticks once, not for each second lost.
      nextTick = std::max(nextTick + kTickInterval, now);
    }
    bridge.Notify();

    TClock::time_point wake = nextTick;
    if (watchdog) wake = std::min(wake, nextPing);
    if (const auto due = bridge.NextWake()) wake = std::min(wake, *due);
    now = TClock::now();
    const auto wait = std::chrono::ceil<milliseconds>(std::max(wake - now, TClock::duration{0}));
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(wait.count())) < 0) continue;  // EINTR: look again
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(wakeFd, &count, sizeof count);
    }
    if (!(fds[0].revents & POLLIN)) continue;
    signalfd_siginfo info{};
    while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGHUP) {
        TConfigResult again = Load(args);
        for (const std::string& error : again.Errors) LogLine(error);
        if (again.Config) {
          LogLine(kLogReloaded);
          bridge.Reconfigure(*again.Config);
        } else {
          LogLine(kLogReloadRefused);
        }
      } else {
        running = false;
      }
    }
  }
  sd_notify(0, "STOPPING=1");
  bridge.Stop();
  close(wakeFd);
  close(signalFd);
  return 0;
}
