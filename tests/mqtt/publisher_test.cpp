// TMqttPublisher against a real Mosquitto broker, watched by a client of
// its own: discovery, availability and readings, the will, the broker going
// away and coming back, a broker that drops it as soon as it connects, a
// refusal, turning it off, settings that cannot work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mqtt/mqtt_publisher.h"
#include "mqtt/texts.h"
#include "mqtt/topics.h"
#include "mqtt_fixture.h"

namespace btthermo::mqtt {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using TState = TPublisherStatus::TState;

constexpr const char* kId = "btthermo_test_pc_com3";
const std::string kName = DefaultSensorName("COM3", "Тестовый ПК");

TPublishSettings Settings(int port) {
  TPublishSettings settings;
  settings.Enabled = true;
  settings.Host = "127.0.0.1";
  settings.Port = port;
  settings.UserName = test::kUser;
  settings.Password = test::kPassword;
  settings.DeviceId = kId;
  settings.SensorName = kName;
  return settings;
}

TMqttPublisher::TTiming Timing() {
  TMqttPublisher::TTiming timing;
  timing.KeepAlive = 5s;
  timing.ConnectTimeout = 2s;
  return timing;
}

std::vector<std::string> Payloads(const std::vector<test::TSeen>& seen) {
  std::vector<std::string> payloads;
  for (const test::TSeen& s : seen) payloads.push_back(s.Payload);
  return payloads;
}

// Runs call and fails if it does not come back within a second: a guard
// against a call that waits for the network, not a measure of speed.
template <typename TCall>
void ReturnsAtOnce(TCall call) {
  const auto start = TClock::now();
  call();
  EXPECT_LT(TClock::now() - start, 1s);
}

bool StatusIs(const TMqttPublisher& publisher, TState state) {
  return test::Eventually([&] { return publisher.Status().State == state; }, 15s);
}

const std::string kState = StateTopic(kId);
const std::string kAvailability = AvailabilityTopic(kId);
const std::string kDiscovery = DiscoveryTopic("homeassistant", kId);

// A publisher with its private broker, watched by an observer.
class MqttPublishing : public ::testing::Test {
 protected:
  // Configured with these settings, it delivers 20, seen on the state topic.
  void Delivering20(const TPublishSettings& settings) {
    publisher.Configure(settings);
    publisher.Reading(20);
    ASSERT_TRUE(observer.WaitForMessage(kState, "20"));
  }

  test::TBroker broker;
  test::TObserver observer{broker.Port()};
  TMqttPublisher publisher{Timing()};
};

TEST_F(MqttPublishing, PublishesDiscoveryAvailabilityAndEachReading) {
  publisher.Configure(Settings(broker.Port()));
  ASSERT_TRUE(StatusIs(publisher, TState::kConnected));
  EXPECT_EQ(publisher.Status().Text, "MQTT: подключено");
  ASSERT_TRUE(test::Eventually([&] { return !observer.SeenOn(kDiscovery).empty(); }));

  for (const int celsius : {21, 22, 0, 255}) {
    publisher.Reading(celsius);
    ASSERT_TRUE(observer.WaitForMessage(kState, std::to_string(celsius))) << celsius;
  }
  EXPECT_EQ(Payloads(observer.SeenOn(kState)), (std::vector<std::string>{"21", "22", "0", "255"}));
  // "online" once, before the first reading.
  EXPECT_EQ(Payloads(observer.SeenOn(kAvailability)), std::vector<std::string>{"online"});
  for (const test::TSeen& s : observer.SeenOn(kState)) EXPECT_FALSE(s.Retain);

  // Someone who comes later finds the discovery and "online" retained.
  test::TObserver later(broker.Port());
  ASSERT_TRUE(later.Sync());
  const auto discovery = later.SeenOn(kDiscovery);
  ASSERT_EQ(discovery.size(), 1u);
  EXPECT_TRUE(discovery[0].Retain);
  EXPECT_EQ(test::DiscoveryProblems(discovery[0].Payload, kName, kId), "") << discovery[0].Payload;
  const auto availability = later.SeenOn(kAvailability);
  ASSERT_EQ(availability.size(), 1u);
  EXPECT_TRUE(availability[0].Retain);
  EXPECT_EQ(availability[0].Payload, "online");

  // Home Assistant starts again: the discovery is sent again.
  ASSERT_EQ(observer.SeenOn(kDiscovery).size(), 1u);
  ASSERT_TRUE(observer.Publish("homeassistant/status", "online"));
  EXPECT_TRUE(test::Eventually([&] { return observer.SeenOn(kDiscovery).size() == 2; }));
  EXPECT_EQ(observer.SeenOn(kDiscovery).back().Payload, discovery[0].Payload);
}

TEST_F(MqttPublishing, SensorLostSaysOfflineAndTheNextReadingOnline) {
  ASSERT_NO_FATAL_FAILURE(Delivering20(Settings(broker.Port())));
  publisher.SensorLost();
  ASSERT_TRUE(observer.WaitForMessage(kAvailability, "offline"));
  publisher.Reading(21);
  ASSERT_TRUE(observer.WaitForMessage(kState, "21"));
  EXPECT_EQ(Payloads(observer.SeenOn(kAvailability)),
            (std::vector<std::string>{"online", "offline", "online"}));
  EXPECT_EQ(Payloads(observer.SeenOn(kState)), (std::vector<std::string>{"20", "21"}));
}

TEST(MqttPublisher, ReconnectsByItselfWhenTheBrokerComesBack) {
  test::TBroker broker;
  TMqttPublisher publisher(Timing());
  publisher.Configure(Settings(broker.Port()));
  ASSERT_TRUE(StatusIs(publisher, TState::kConnected));

  broker.Stop();
  ASSERT_TRUE(StatusIs(publisher, TState::kRetrying));
  EXPECT_EQ(publisher.Status().Text.rfind(kStatusPrefix, 0), 0u) << publisher.Status().Text;
  EXPECT_GT(publisher.Status().Text.size(), std::string(kStatusPrefix).size());
  // Readings meanwhile are taken at once and not kept for later.
  for (int i = 0; i < 15; ++i) {
    ReturnsAtOnce([&] { publisher.Reading(i); });
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(publisher.Status().State, TState::kRetrying);

  broker.Restart();
  ASSERT_TRUE(StatusIs(publisher, TState::kConnected));
  // The broker kept nothing: the publisher said it all again.
  test::TObserver observer(broker.Port());
  ASSERT_TRUE(observer.Sync());
  EXPECT_EQ(observer.SeenOn(kDiscovery).size(), 1u);
  EXPECT_EQ(Payloads(observer.SeenOn(kAvailability)), std::vector<std::string>{"online"});
  publisher.Reading(30);
  ASSERT_TRUE(observer.WaitForMessage(kState, "30"));
  // At most the latest reading of the outage (if it was still fresh), and
  // none before it.
  std::vector<std::string> states = Payloads(observer.SeenOn(kState));
  EXPECT_EQ(states.back(), "30");
  states.pop_back();
  EXPECT_TRUE(states.empty() || states == std::vector<std::string>{"14"});
}

TEST(MqttPublisher, TheWillIsOfflineAtQos1AndRetained) {
  test::TBroker broker;
  // The publisher in a process of its own, forked before any thread of this
  // one exists, killed so that its connection dies without a word.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TMqttPublisher publisher(Timing());
    publisher.Configure(Settings(broker.Port()));
    for (;;) {
      publisher.Reading(20);
      std::this_thread::sleep_for(500ms);
    }
  }
  test::TObserver observer(broker.Port(), 1);
  const bool online = observer.WaitForMessage(kAvailability, "online", 15s);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(online);
  ASSERT_TRUE(observer.WaitForMessage(kAvailability, "offline"));
  const test::TSeen will = observer.SeenOn(kAvailability).back();
  EXPECT_EQ(will.Payload, "offline");
  EXPECT_EQ(will.Qos, 1);

  // Retained, at QoS 1, for whoever subscribes later.
  test::TObserver later(broker.Port(), 1);
  ASSERT_TRUE(later.Sync());
  const auto held = later.SeenOn(kAvailability);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].Payload, "offline");
  EXPECT_TRUE(held[0].Retain);
  EXPECT_EQ(held[0].Qos, 1);
}

TEST(MqttPublisher, ABrokerThatDropsTheConnectionSoonAfterAcceptingItMakesThePausesGrow) {
  // Two publishers with the same device id: the broker closes each one's
  // connection as soon as the other's is accepted.  With pauses of 200 ms
  // every time (a takeover counted as a good connection) they would connect
  // some 60 times in 8 s; with pauses that grow, 200 ms, 400 ms, 800 ms …,
  // each connects about six times.
  test::TBroker broker;
  TMqttPublisher::TTiming timing = Timing();
  timing.FirstRetry = 200ms;
  TMqttPublisher first(timing);
  TMqttPublisher second(timing);
  first.Configure(Settings(broker.Port()));
  second.Configure(Settings(broker.Port()));
  std::this_thread::sleep_for(8s);
  const int connections = broker.ConnectionsSeen();
  EXPECT_GE(connections, 4);  // they did take turns
  EXPECT_LE(connections, 20);
  const int takeovers = [&] {
    int count = 0;
    const std::string log = broker.Log();
    for (std::size_t at = 0;
         (at = log.find("already connected, closing old connection", at)) != std::string::npos;
         ++at) {
      ++count;
    }
    return count;
  }();
  EXPECT_GE(takeovers, 3) << broker.Log();
}

TEST(MqttPublisher, EachPauseTakesItsRandomPartFromTheTimingsSource) {
  // A port nothing listens at any more: every attempt fails at once, and
  // each failure draws the next pause.
  int port = 0;
  {
    test::TBroker gone;
    port = gone.Port();
  }
  std::atomic<int> draws{0};
  TMqttPublisher::TTiming timing = Timing();
  timing.FirstRetry = 200ms;
  timing.Random = [&draws] {
    ++draws;
    return 0.0;  // every pause at its half: 100 ms, 200 ms, 400 ms …
  };
  TMqttPublisher publisher(timing);
  publisher.Configure(Settings(port));
  EXPECT_TRUE(test::Eventually([&] { return draws >= 3; }, 15s)) << draws;
  EXPECT_EQ(publisher.Status().State, TState::kRetrying) << publisher.Status().Text;
}

TEST(MqttPublisher, ARefusalIsShownAndNotTriedAgainUntilTheSettingsChange) {
  test::TBroker broker;
  TMqttPublisher::TTiming timing = Timing();
  timing.FirstRetry = 100ms;  // a retry would show within the wait below
  TMqttPublisher publisher(timing);
  TPublishSettings settings = Settings(broker.Port());
  settings.Password = "wrong-secret";
  publisher.Configure(settings);
  ASSERT_TRUE(StatusIs(publisher, TState::kRefused));
  EXPECT_EQ(publisher.Status().Text, "MQTT: сервер отказал: неверное имя пользователя или пароль");

  publisher.Configure(settings);  // the same settings again change nothing
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(broker.ConnectionsSeen(), 1);
  EXPECT_EQ(publisher.Status().State, TState::kRefused);

  publisher.Configure(Settings(broker.Port()));
  ASSERT_TRUE(StatusIs(publisher, TState::kConnected));
  EXPECT_EQ(broker.ConnectionsSeen(), 2);
}

TEST_F(MqttPublishing, TurningItOffRemovesTheDiscoveryEntry) {
  TPublishSettings settings = Settings(broker.Port());
  ASSERT_NO_FATAL_FAILURE(Delivering20(settings));
  ASSERT_EQ(observer.SeenOn(kDiscovery).size(), 1u);

  settings.Enabled = false;
  ReturnsAtOnce([&] { publisher.Configure(settings); });
  ASSERT_TRUE(observer.WaitForMessage(kDiscovery, ""));
  ASSERT_TRUE(observer.WaitForMessage(kAvailability, "offline"));
  EXPECT_TRUE(StatusIs(publisher, TState::kOff));
  EXPECT_EQ(publisher.Status().Text, "");
  EXPECT_TRUE(test::Eventually([&] {
    return broker.Log().find("Client " + std::string(kId) + " disconnected.") != std::string::npos;
  }));

  test::TObserver later(broker.Port());
  ASSERT_TRUE(later.Sync());
  EXPECT_TRUE(later.SeenOn(kDiscovery).empty());
  EXPECT_EQ(Payloads(later.SeenOn(kAvailability)), std::vector<std::string>{"offline"});
}

TEST_F(MqttPublishing, NewSettingsReconnectAndANewIdMovesTheEntry) {
  TPublishSettings settings = Settings(broker.Port());
  publisher.Configure(settings);
  ASSERT_TRUE(test::Eventually([&] { return observer.SeenOn(kDiscovery).size() == 1; }));

  // A new name: the same entry, described again on a new connection.
  settings.SensorName = "Кухня";
  publisher.Configure(settings);
  ASSERT_TRUE(test::Eventually([&] { return observer.SeenOn(kDiscovery).size() == 2; }));
  EXPECT_EQ(test::DiscoveryProblems(observer.SeenOn(kDiscovery).back().Payload, "Кухня", kId), "");
  EXPECT_EQ(broker.ConnectionsSeen(), 3);  // the observer's and two of the publisher's

  // A new id: the old entry is removed, the new one appears.
  const std::string newId = "btthermo_test_pc_com4";
  settings.DeviceId = newId;
  publisher.Configure(settings);
  const std::string newDiscovery = DiscoveryTopic("homeassistant", newId);
  ASSERT_TRUE(test::Eventually([&] { return !observer.SeenOn(newDiscovery).empty(); }));
  EXPECT_EQ(observer.SeenOn(kDiscovery).back().Payload, "");
  EXPECT_EQ(test::DiscoveryProblems(observer.SeenOn(newDiscovery).back().Payload, "Кухня", newId),
            "");
}

TEST_F(MqttPublishing, StopSaysOfflineAndDisconnects) {
  ASSERT_NO_FATAL_FAILURE(Delivering20(Settings(broker.Port())));
  const auto start = TClock::now();
  publisher.Stop();
  EXPECT_LT(TClock::now() - start, 2s);
  EXPECT_TRUE(observer.WaitForMessage(kAvailability, "offline"));
  EXPECT_TRUE(test::Eventually([&] {
    return broker.Log().find("Client " + std::string(kId) + " disconnected.") != std::string::npos;
  }));
  EXPECT_EQ(publisher.Status(), TPublisherStatus{});
  ReturnsAtOnce([&] { publisher.Reading(21); });  // ignored after Stop
}

TEST(MqttPublisher, SettingsThatCannotWorkAreShownWithoutHarm) {
  test::TBroker broker;
  struct TCase {
    std::string Host;
    int Port;
    TState State;
    std::string Text;  // empty: any "MQTT: …" text
  };
  const TCase cases[] = {
      {"no-such-host.invalid", broker.Port(), TState::kRetrying, ""},
      {"127.0.0.1", 0, TState::kInvalid, kStatusBadPort},
      {"127.0.0.1", 70000, TState::kInvalid, kStatusBadPort},
      {"127.0.0.1", -1, TState::kInvalid, kStatusBadPort},
      {"", broker.Port(), TState::kInvalid, kStatusNoHost},
      {"  ", broker.Port(), TState::kInvalid, kStatusNoHost},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Host + ":" + std::to_string(c.Port));
    auto publisher = std::make_unique<TMqttPublisher>(Timing());
    TPublishSettings settings = Settings(c.Port);
    settings.Host = c.Host;
    ReturnsAtOnce([&] { publisher->Configure(settings); });
    ASSERT_TRUE(StatusIs(*publisher, c.State)) << publisher->Status().Text;
    const std::string text = publisher->Status().Text;
    if (c.Text.empty()) {
      EXPECT_EQ(text.rfind(kStatusPrefix, 0), 0u) << text;
      EXPECT_GT(text.size(), std::string(kStatusPrefix).size());
    } else {
      EXPECT_EQ(text, c.Text);
    }
    EXPECT_EQ(text.find(test::kPassword), std::string::npos);
    ReturnsAtOnce([&] { publisher->Reading(20); });
    ReturnsAtOnce([&] { publisher->SensorLost(); });
    const auto start = TClock::now();
    publisher.reset();
    EXPECT_LT(TClock::now() - start, 2s);
  }
  EXPECT_EQ(broker.ConnectionsSeen(), 0);
}

}  // namespace
}  // namespace btthermo::mqtt
