// End-to-end test of the real btthermo.exe publishing over MQTT, from
// outside.  The registry (HKCU\Software\btthermo) remembers the port COM7, a
// simulated sensor sending 40, 41, 42 … each for 2 s, and turns publishing
// on for a Mosquitto broker on 127.0.0.1 (tests/mqtt/test_broker.sh, started
// by scripts/test_windows.sh, its port the second argument), user
// "btthermo", the password sealed here with DPAPI as the program keeps it.
// An observer of the test's own (mqtt::TConnection over Winsock) is
// subscribed to btthermo/# and homeassistant/#.
//
//   - Started, the program connects to the sensor and the broker by itself:
//     the discovery document arrives, the one the program's library makes
//     for its device id and sensor name, and "online"; a new subscriber
//     finds both retained; the values the window shows arrive on the state
//     topic.
//   - TerminateProcess: the broker sends the program's will, "offline".
//   - Started again: "online" and readings; closed: "offline".
//   - On COM8, a sensor present 10 s out of every 18 (a new value each time
//     it comes back): its hang-up turns the program "offline", its return
//     "online" again, and the new value arrives on the state topic.
//   - A wrong password sealed: the broker refuses the program (its log says
//     so), the program tries at most twice in 15 s, never says "online",
//     and its window goes on showing the sensor's readings.
//
//   mqtt_e2e_driver.exe <path of btthermo.exe> <broker port> <broker's log>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "driver.h"
#include "mqtt/mqtt_connection.h"
#include "mqtt/topics.h"

namespace {

using btthermo::mqtt::TConnection;
using btthermo::mqtt::TConnectOptions;
using btthermo::mqtt::TMqttMessage;
using driver::kConnected;
using driver::kConnectWaitMs;
using driver::PrintTexts;
using driver::Shows;
using driver::TConnectedProgram;
using driver::Text;
using driver::TProgram;
using driver::WaitFor;

const char kUser[] = "btthermo";
const char kPassword[] = "test-secret";
const char kDeviceId[] = "btthermo_wine_com7";
const wchar_t kSensorNameWide[] = L"Кухня wine";
const char kSensorName[] = "Кухня wine";
constexpr DWORD kBrokerWaitMs = 15000;
// The program's keep-alive is 30 s; the broker drops a silent client after
// one and a half of them.  (A process ended by the system has its socket
// closed, which the broker notices at once.)
constexpr DWORD kWillWaitMs = 50000;

int BrokerPort = 0;

// ---- The window ----

// The value the window shows: the label of digits alone.
std::optional<std::string> ShownValue(HWND window) {
  for (HWND label : driver::Labels(window)) {
    const std::string text = Text(label);
    if (!text.empty() &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return text;
    }
  }
  return std::nullopt;
}

// ---- The settings, as the program keeps them ----

// The password sealed for this user with DPAPI, a REG_BINARY value.
void SetPassword(driver::TSettings& settings, const std::string& password) {
  DATA_BLOB plain{static_cast<DWORD>(password.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(password.data()))};
  DATA_BLOB sealed{};
  if (!CHECK(::CryptProtectData(&plain, L"btthermo MQTT password", nullptr, nullptr, nullptr,
                                CRYPTPROTECT_UI_FORBIDDEN, &sealed))) {
    return;
  }
  settings.Binary(L"mqtt_password", sealed.pbData, sealed.cbData);
  ::LocalFree(sealed.pbData);
}

void PutPort(const wchar_t* port) {
  driver::TSettings settings(false);
  settings.Text(L"Port", port);
}

void PutPassword(const std::string& password) {
  driver::TSettings settings(false);
  SetPassword(settings, password);
}

void PutSettings() {
  driver::TSettings settings(true);
  settings.Text(L"Port", L"COM7");
  settings.Number(L"mqtt_enabled", 1);
  settings.Text(L"mqtt_host", L"127.0.0.1");
  settings.Number(L"mqtt_port", static_cast<DWORD>(BrokerPort));
  settings.Text(L"mqtt_user", L"btthermo");
  SetPassword(settings, kPassword);
  settings.Text(L"mqtt_sensor_name", kSensorNameWide);
  settings.Text(L"mqtt_device_id", L"btthermo_wine_com7");
}

// ---- The broker's side ----

TConnectOptions ObserverOptions(const std::string& clientId) {
  TConnectOptions options;
  options.Host = "127.0.0.1";
  options.Port = BrokerPort;
  options.ClientId = clientId;
  options.UserName = kUser;
  options.Password = kPassword;
  return options;
}

struct TSeen {
  TMqttMessage Message;
  DWORD At = 0;  // GetTickCount
};

// A subscriber to btthermo/# and homeassistant/# on a thread of its own,
// keeping every message it receives.
class TObserver {
 public:
  TObserver() {
    if (!CHECK(!connection_.Connect(ObserverOptions("btthermo_wine_observer")))) return;
    CHECK(!connection_.Subscribe("btthermo/#"));
    CHECK(!connection_.Subscribe("homeassistant/#"));
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto failure =
            connection_.Serve(std::chrono::milliseconds(200), [this](const TMqttMessage& message) {
              const std::lock_guard lock(lock_);
              seen_.push_back({message, ::GetTickCount()});
            });
        if (failure) {
          std::printf("   the observer lost the broker: %s\n", failure->Text.c_str());
          return;
        }
      }
    });
  }
  ~TObserver() {
    stop_ = true;
    connection_.Wake();
    if (thread_.joinable()) thread_.join();
    connection_.Disconnect();
  }
  std::size_t Mark() {
    const std::lock_guard lock(lock_);
    return seen_.size();
  }
  // The first message on topic (with payload, if not null) from `since`.
  std::optional<TSeen> Find(const std::string& topic, const char* payload, std::size_t since = 0) {
    const std::lock_guard lock(lock_);
    for (std::size_t i = since; i < seen_.size(); ++i) {
      if (seen_[i].Message.Topic == topic &&
          (payload == nullptr || seen_[i].Message.Payload == payload)) {
        return seen_[i];
      }
    }
    return std::nullopt;
  }
  std::optional<TSeen> WaitFor(const std::string& topic, const char* payload, std::size_t since,
                               DWORD ms) {
    std::optional<TSeen> found;
    driver::WaitFor(ms, [&] { return (found = Find(topic, payload, since)).has_value(); });
    return found;
  }

 private:
  TConnection connection_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<TSeen> seen_;
};

// What a new subscriber of `topics` is given retained, within 2 s.
std::vector<TMqttMessage> Retained(const std::vector<std::string>& topics) {
  TConnection connection;
  std::vector<TMqttMessage> held;
  if (!CHECK(!connection.Connect(ObserverOptions("btthermo_wine_retained")))) return held;
  for (const auto& topic : topics) CHECK(!connection.Subscribe(topic));
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < 2000) {
    if (connection.Serve(std::chrono::milliseconds(200), [&](const TMqttMessage& message) {
          if (message.Retain) held.push_back(message);
        })) {
      break;
    }
  }
  connection.Disconnect();
  return held;
}

// ---- The program ----

const std::string& StateTopic() {
  static const std::string topic = btthermo::mqtt::StateTopic(kDeviceId);
  return topic;
}
const std::string& AvailabilityTopic() {
  static const std::string topic = btthermo::mqtt::AvailabilityTopic(kDeviceId);
  return topic;
}
const std::string& DiscoveryTopic() {
  static const std::string topic = btthermo::mqtt::DiscoveryTopic("homeassistant", kDeviceId);
  return topic;
}

// The value the window shows now (once it differs from `before`, when
// given) arrives on the state topic: the sensor repeats it every second, or
// the next one arrives as the window moves on.  Returns it.
std::string ShownValuePublished(TObserver& observer, HWND window, const std::string& before = {}) {
  if (!before.empty()) {
    CHECK(WaitFor(5000, [&] { return ShownValue(window).value_or(before) != before; }));
  }
  const std::size_t since = observer.Mark();
  std::optional<std::string> value;
  const bool published = WaitFor(5000, [&] {
    value = ShownValue(window);
    return value && observer.Find(StateTopic(), value->c_str(), since).has_value();
  });
  if (!CHECK(published)) {
    PrintTexts(window);
    return {};
  }
  std::printf("   the window shows %s: published on %s\n", value->c_str(), StateTopic().c_str());
  return *value;
}

void PublishesThenLeavesItsWill(const wchar_t* path) {
  TObserver observer;
  std::size_t since = observer.Mark();
  {
    TConnectedProgram program(path);
    if (program.window == nullptr) return;
    const auto discovery = observer.WaitFor(DiscoveryTopic(), nullptr, since, kBrokerWaitMs);
    if (CHECK(discovery.has_value())) {
      CHECK_EQ(discovery->Message.Payload,
               btthermo::mqtt::DiscoveryDocument(kDeviceId, kSensorName));
      std::printf("   discovery: %s\n", discovery->Message.Payload.c_str());
    }
    CHECK(observer.WaitFor(AvailabilityTopic(), "online", since, kBrokerWaitMs));
    const auto held = Retained({DiscoveryTopic(), AvailabilityTopic()});
    const auto heldOn = [&](const std::string& topic) -> std::string {
      for (const auto& message : held) {
        if (message.Topic == topic) return message.Payload;
      }
      return "(nothing)";
    };
    CHECK_EQ(heldOn(AvailabilityTopic()), std::string("online"));
    CHECK_EQ(heldOn(DiscoveryTopic()), btthermo::mqtt::DiscoveryDocument(kDeviceId, kSensorName));
    // The window moves on with the sensor, and so do the readings.
    ShownValuePublished(observer, program.window, ShownValuePublished(observer, program.window));

    since = observer.Mark();
    const DWORD killed = ::GetTickCount();
    program.Kill();
    const auto will = observer.WaitFor(AvailabilityTopic(), "offline", since, kWillWaitMs);
    if (CHECK(will.has_value())) {
      std::printf("   TerminateProcess: \"offline\" (the will) after %lu ms\n",
                  static_cast<unsigned long>(will->At - killed));
    }
  }
  since = observer.Mark();
  TConnectedProgram again(path);
  if (again.window == nullptr) return;
  CHECK(observer.WaitFor(AvailabilityTopic(), "online", since, kBrokerWaitMs));
  ShownValuePublished(observer, again.window);
  since = observer.Mark();
  again.Close();
  CHECK(observer.WaitFor(AvailabilityTopic(), "offline", since, 5000));
  std::printf("   started again: \"online\" and readings; closed: \"offline\"\n");
}

// COM8 hangs up 10 s after each appearance and is back 8 s later: longer
// than a reading takes to turn stale, and the program's next attempt to
// open the port comes at most 10 s after that.
constexpr DWORD kSensorCycleMs = 18000;

void SensorGoesAndComesBack(const wchar_t* path) {
  PutPort(L"COM8");
  TObserver observer;
  std::size_t since = observer.Mark();
  // The program may start while the sensor is away: its first connection
  // can take a whole cycle.
  TProgram program(path);
  if (program.window == nullptr) return;
  if (!CHECK(WaitFor(kSensorCycleMs + kConnectWaitMs,
                     [&] { return Shows(program.window, kConnected); }))) {
    PrintTexts(program.window);
    return;
  }
  if (!CHECK(observer.WaitFor(AvailabilityTopic(), "online", since, kBrokerWaitMs))) return;
  // Each value is held for a whole appearance: the one shown was published
  // once, since the start.
  std::optional<std::string> shown;
  if (!CHECK(WaitFor(5000, [&] {
        shown = ShownValue(program.window);
        return shown && observer.Find(StateTopic(), shown->c_str(), since).has_value();
      }))) {
    PrintTexts(program.window);
    return;
  }
  const std::string before = *shown;
  since = observer.Mark();
  const auto gone = observer.WaitFor(AvailabilityTopic(), "offline", since, kSensorCycleMs + 8000);
  if (!CHECK(gone.has_value())) {
    PrintTexts(program.window);
    return;
  }
  since = observer.Mark();
  const auto back = observer.WaitFor(AvailabilityTopic(), "online", since, kSensorCycleMs + 4000);
  if (!CHECK(back.has_value())) {
    PrintTexts(program.window);
    return;
  }
  std::printf("   the sensor hung up: \"offline\"; back after %lu ms: \"online\"\n",
              static_cast<unsigned long>(back->At - gone->At));
  // The device that came back sends the next value: shown, and published
  // since "offline".
  if (!CHECK(WaitFor(5000, [&] {
        shown = ShownValue(program.window);
        return shown && *shown != before &&
               observer.Find(StateTopic(), shown->c_str(), since).has_value();
      }))) {
    PrintTexts(program.window);
    return;
  }
  std::printf("   before the hang-up %s, after the return %s: published\n", before.c_str(),
              shown->c_str());
  program.Close();
  PutPort(L"COM7");
}

// The broker's log as it stands (Mosquitto writes it line by line).
std::string ReadLog(const wchar_t* path) {
  const HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (!CHECK(file != INVALID_HANDLE_VALUE)) return {};
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  ::CloseHandle(file);
  return text;
}

int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// How long the program is watched with the wrong password.
constexpr DWORD kRefusedWatchMs = 15000;

void WrongPasswordIsRefusedOnce(const wchar_t* path, const wchar_t* log) {
  PutPort(L"COM7");
  PutPassword("not-the-password");
  TObserver observer;
  const std::size_t since = observer.Mark();
  const std::string before = ReadLog(log);
  {
    TConnectedProgram program(path);
    if (program.window == nullptr) return;
    ::Sleep(kRefusedWatchMs);
    const std::string now = ReadLog(log);
    const std::string during = now.substr(std::min(before.size(), now.size()));
    const int attempts = Count(during, "New connection from");
    std::printf("   wrong password: %d connection(s) in %lu s, %d refused\n", attempts,
                static_cast<unsigned long>(kRefusedWatchMs / 1000),
                Count(during, "not authorised"));
    CHECK(attempts >= 1);
    CHECK(attempts <= 2);
    CHECK(Count(during, "not authorised") >= 1);
    CHECK(!observer.Find(AvailabilityTopic(), "online", since).has_value());
    // Still running, and the window moves on with the sensor.
    CHECK_EQ(::WaitForSingleObject(program.process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    const std::string shown = ShownValue(program.window).value_or("");
    CHECK(!shown.empty());
    if (!CHECK(
            WaitFor(5000, [&] { return ShownValue(program.window).value_or(shown) != shown; }))) {
      PrintTexts(program.window);
    }
    program.Close();
  }
  PutPassword(kPassword);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::printf("usage: mqtt_e2e_driver <path of btthermo.exe> <broker port> <broker's log>\n");
    return 2;
  }
  BrokerPort = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  PutSettings();
  check::Run("btthermo.exe publishes its readings, and its will on TerminateProcess",
             [&] { PublishesThenLeavesItsWill(argv[1]); });
  check::Run("btthermo.exe: the sensor hangs up, \"offline\"; it returns, \"online\"",
             [&] { SensorGoesAndComesBack(argv[1]); });
  check::Run("btthermo.exe: a wrong password, refused without a storm of retries",
             [&] { WrongPasswordIsRefusedOnce(argv[1], argv[3]); });
  ::RegDeleteTreeW(HKEY_CURRENT_USER, driver::kKey);
  return check::Summary();
}
