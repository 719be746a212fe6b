// The MQTT publisher, in process, against a local Mosquitto broker whose
// port is the first argument (user "btthermo", password "test-secret", as
// tests/mqtt/test_broker.sh makes it):
//
//   - the time from TMqttPublisher::Reading (the window's call when a
//     reading is shown) to the value's arrival at a subscriber of the state
//     topic (a client of its own, mqtt::TConnection), over 300 readings
//     sent one after another: median, 99th percentile, slowest;
//   - how long the window's calls (Configure, Reading, SensorLost, Status)
//     hold the calling thread while the broker cannot be reached: a closed
//     port (refused at once), a listener that takes the connection and never
//     answers (a hung broker: each attempt runs to its 5 s timeout) and an
//     address that drops what is sent to it; and Stop's time in each case.
//
// Prints figures; judges nothing.
//
//   mqtt_bench BROKER_PORT [SECONDS_PER_CASE]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/mqtt_connection.h"
#include "mqtt/mqtt_publisher.h"
#include "mqtt/topics.h"

using namespace btthermo::mqtt;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUser = "btthermo";
constexpr const char* kPassword = "test-secret";
constexpr const char* kDeviceId = "btthermo_bench";
constexpr int kReadings = 300;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

TPublishSettings Settings(const std::string& host, int port) {
  TPublishSettings settings;
  settings.Enabled = true;
  settings.Host = host;
  settings.Port = port;
  settings.UserName = kUser;
  settings.Password = kPassword;
  settings.DeviceId = kDeviceId;
  settings.SensorName = "Температура bench";
  return settings;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A subscriber of the state topic on a thread of its own: notes when each
// value arrives.
class TStateWatcher {
 public:
  explicit TStateWatcher(int port) {
    TConnectOptions options;
    options.Host = "127.0.0.1";
    options.Port = port;
    options.ClientId = "btthermo_bench_watcher";
    options.UserName = kUser;
    options.Password = kPassword;
    if (auto failure = connection_.Connect(options)) {
      std::fprintf(stderr, "mqtt_bench: the watcher cannot connect: %s\n", failure->Text.c_str());
      std::exit(1);
    }
    if (auto failure = connection_.Subscribe(StateTopic(kDeviceId))) {
      std::fprintf(stderr, "mqtt_bench: the watcher cannot subscribe: %s\n", failure->Text.c_str());
      std::exit(1);
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        auto failure =
            connection_.Serve(std::chrono::milliseconds(200), [this](const TMqttMessage& m) {
              const std::lock_guard lock(lock_);
              arrivals_.emplace_back(std::atoi(m.Payload.c_str()), Clock::now());
              changed_.notify_all();
            });
        if (failure) {
          std::fprintf(stderr, "mqtt_bench: the watcher lost its broker: %s\n",
                       failure->Text.c_str());
          std::exit(1);
        }
      }
    });
  }
  ~TStateWatcher() {
    stop_ = true;
    connection_.Wake();
    thread_.join();
    connection_.Disconnect();
  }

  // When `value` arrived after `since`; none within timeout.
  std::optional<Clock::time_point> Arrival(int value, std::size_t since,
                                           std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    std::optional<Clock::time_point> found;
    changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = since; i < arrivals_.size(); ++i) {
        if (arrivals_[i].first == value) {
          found = arrivals_[i].second;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t Count() {
    const std::lock_guard lock(lock_);
    return arrivals_.size();
  }

 private:
  TConnection connection_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<int, Clock::time_point>> arrivals_;
};

void ReadingToArrival(int port) {
  TStateWatcher watcher(port);
  TMqttPublisher publisher;
  publisher.Configure(Settings("127.0.0.1", port));
  if (!WaitUntil([&] { return publisher.Status().State == TPublisherStatus::TState::kConnected; },
                 std::chrono::seconds(10))) {
    std::fprintf(stderr, "mqtt_bench: the publisher did not connect: %s\n",
                 publisher.Status().Text.c_str());
    std::exit(1);
  }
  std::vector<double> latencies;
  int lost = 0;
  for (int i = 0; i < kReadings; ++i) {
    const int value = i % 250;  // each differs from the one before
    const std::size_t since = watcher.Count();
    const auto sent = Clock::now();
    publisher.Reading(value);
    if (auto arrived = watcher.Arrival(value, since, std::chrono::seconds(5))) {
      latencies.push_back(Milliseconds(*arrived - sent));
    } else {
      ++lost;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  publisher.Stop();
  std::printf(
      "mqtt_reading_to_subscriber_ms (in process, %zu of %d readings, local broker): "
      "median %.3f, p99 %.3f, max %.3f; not arrived within 5 s: %d\n",
      latencies.size(), kReadings, Percentile(latencies, 0.5), Percentile(latencies, 0.99),
      Percentile(latencies, 1.0), lost);
}

// A socket of 127.0.0.1 that listens but never accepts: the kernel takes
// the connection, nobody answers the CONNECT.
int SilentListener(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("mqtt_bench: silent listener");
    std::exit(1);
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A port of 127.0.0.1 that nothing listens on (bound and closed again).
int ClosedPort() {
  int port = 0;
  const int fd = SilentListener(port);
  ::close(fd);
  return port;
}

// The window's calls while the broker cannot be reached, for `seconds`:
// a reading every 5 ms, a status look with each, a SensorLost and a
// Configure (settings alternating between two sensor names) now and then.
void HoldWhileUnreachable(const char* what, const std::string& host, int port, int seconds) {
  std::vector<double> reading, status, lost, configure;
  TMqttPublisher publisher;
  TPublishSettings settings = Settings(host, port);
  const auto time = [](std::vector<double>& into, const auto& call) {
    const auto start = Clock::now();
    call();
    into.push_back(Milliseconds(Clock::now() - start));
  };
  time(configure, [&] { publisher.Configure(settings); });
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::string lastStatus;
  for (int i = 1; Clock::now() < end; ++i) {
    time(reading, [&] { publisher.Reading(20 + i % 5); });
    time(status, [&] { lastStatus = publisher.Status().Text; });
    if (i % 200 == 0) time(lost, [&] { publisher.SensorLost(); });
    if (i % 700 == 0) {
      settings.SensorName = i % 1400 == 0 ? "Температура bench" : "Температура bench 2";
      time(configure, [&] { publisher.Configure(settings); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto stopStart = Clock::now();
  publisher.Stop();
  const double stop = Milliseconds(Clock::now() - stopStart);
  std::vector<double> all;
  for (const auto* calls : {&reading, &status, &lost, &configure}) {
    all.insert(all.end(), calls->begin(), calls->end());
  }
  std::printf(
      "mqtt_window_thread_hold_ms (%s, %d s, %zu calls; status \"%s\"): "
      "longest %.3f (Reading %.3f, Status %.3f, SensorLost %.3f, Configure %.3f), "
      "median %.4f; Stop %.1f\n",
      what, seconds, all.size(), lastStatus.c_str(), Percentile(all, 1.0), Percentile(reading, 1.0),
      Percentile(status, 1.0), Percentile(lost, 1.0), Percentile(configure, 1.0),
      Percentile(all, 0.5), stop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mqtt_bench BROKER_PORT [SECONDS_PER_CASE]\n");
    return 2;
  }
  const int brokerPort = std::atoi(argv[1]);
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;
  ReadingToArrival(brokerPort);
  HoldWhileUnreachable("closed port", "127.0.0.1", ClosedPort(), seconds);
  int silentPort = 0;
  const int silent = SilentListener(silentPort);
  HoldWhileUnreachable("a listener that never answers", "127.0.0.1", silentPort, seconds);
  ::close(silent);
  return 0;
}
