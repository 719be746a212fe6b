// TBridgePublisher against a real Mosquitto broker, watched by a client of
// its own: two sensors over one connection, each a device with its
// temperature and its problem entity, their states and losses apart, an
// alarm's start and end, a sensor removed, the bridge's will, and Stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/bridge_publisher.h"
#include "mqtt/topics.h"
#include "mqtt_fixture.h"

namespace btthermo::mqtt {
namespace {

using namespace std::chrono_literals;
using TState = TPublisherStatus::TState;

// The bridge's device id is also its MQTT client id: the tests below look for this name in the
// broker's log.
constexpr const char* kBridge = "btthermo_bridge_cellar";
// The id that topics are built from. Reading, SensorLost and Alarm take the short key instead,
// such as "kitchen".
constexpr const char* kKitchenId = "btthermo_cellar_kitchen";
constexpr const char* kGarageId = "btthermo_cellar_garage";
const std::string kKitchenName = "Кухня";
// The quotation marks have to be escaped in the discovery payload, which is JSON; a name without
// them would not show whether that is done.
const std::string kGarageName = "Гараж \"северный\"";

// Points the publisher at the test's own broker on the loopback address, whose port differs from
// broker to broker and so is passed in.
TPublishSettings Settings(int port) {
  TPublishSettings settings;
  settings.Enabled = true;
  settings.Host = "127.0.0.1";
  settings.Port = port;
  settings.UserName = test::kUser;
  settings.Password = test::kPassword;
  settings.DeviceId = kBridge;
  return settings;
}

// Short times, so that a lost broker is noticed within a test's waits. Whatever is not set here
// keeps its default.
TBridgePublisher::TTiming Timing() {
  TBridgePublisher::TTiming timing;
  timing.KeepAlive = 5s;
  timing.ConnectTimeout = 2s;
  return timing;
}

// Each entry is the key, the device id and the shown name. It copies the two name strings above,
// so it must stay below them: globals of one file are initialized in the order they are written.
const std::vector<TBridgeSensor> kBoth = {{"kitchen", kKitchenId, kKitchenName},
                                          {"garage", kGarageId, kGarageName}};

// Drops topic, QoS and retain flag, so that a whole sequence of messages can be compared with a
// list of texts, its order and any repeats included.
std::vector<std::string> Payloads(const std::vector<test::TSeen>& seen) {
  std::vector<std::string> payloads;
  for (const test::TSeen& s : seen) payloads.push_back(s.Payload);
  return payloads;
}

const std::string kBridgeStatus = AvailabilityTopic(kBridge);

// A bridge publisher with its private broker, watched by an observer.
class MqttBridge : public ::testing::Test {
 protected:
  // Both sensors published and delivering: 20 in the kitchen, 5 in the
  // garage.
  void BothDelivering() {
    // The sensors are set before Configure starts the connection, so both are known by the time it
    // is up. The readings may be handed over before that; the waits below require them to arrive
    // all the same.
    publisher.SetSensors(kBoth);
    publisher.Configure(Settings(broker.Port()));
    publisher.Reading("kitchen", 20);
    publisher.Reading("garage", 5);
    // A fatal failure leaves only this helper, not the test that called it, which is why the tests
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(observer.WaitForMessage(StateTopic(kKitchenId), "20"));
    ASSERT_TRUE(observer.WaitForMessage(StateTopic(kGarageId), "5"));
    ASSERT_TRUE(test::Eventually([&] { return publisher.Status().State == TState::kConnected; }));
  }

  // The order of these three matters. The observer needs the broker's port and is watching before
  // the publisher is configured, so it sees the first messages too. Destruction runs backwards, so
  // the publisher ends while its broker is still there.
  test::TBroker broker;
  test::TObserver observer{broker.Port()};
  TBridgePublisher publisher{Timing()};
};

// Checks the entities twice over: first what the broker holds for a newcomer, then what goes past
// the observer while the connection lives.
TEST_F(MqttBridge, EachSensorIsADeviceWithItsTemperatureAndItsProblem) {
  ASSERT_NO_FATAL_FAILURE(BothDelivering());
  EXPECT_EQ(publisher.Status().Text, "MQTT: подключено");
  // Counted before the later observer connects, which would add a third.
  EXPECT_EQ(broker.ConnectionsSeen(), 2) << "the observer's and the bridge's one";

  // Someone who comes later finds it all retained.
  test::TObserver later(broker.Port());
  // Sync comes before anything is judged by its absence, such as the readings below that must not
  // be retained.
  ASSERT_TRUE(later.Sync());
  const std::pair<std::string, std::string> sensors[] = {{kKitchenId, kKitchenName},
                                                         {kGarageId, kGarageName}};
  for (const auto& [id, name] : sensors) {
    SCOPED_TRACE(id);
    const auto temperature = later.SeenOn(DiscoveryTopic("homeassistant", id));
    ASSERT_EQ(temperature.size(), 1u);
    EXPECT_TRUE(temperature[0].Retain);
    // The helper returns the list of what is wrong with the payload, so an empty text is a pass;
    // the payload itself is printed on failure.
    EXPECT_EQ(
        test::BridgeDiscoveryProblems(temperature[0].Payload, name, id, kBridge, "temperature"), "")
        << temperature[0].Payload;
    const auto problem = later.SeenOn(ProblemDiscoveryTopic("homeassistant", id));
    ASSERT_EQ(problem.size(), 1u);
    EXPECT_TRUE(problem[0].Retain);
    EXPECT_EQ(test::BridgeDiscoveryProblems(problem[0].Payload, name, id, kBridge, "problem"), "")
        << problem[0].Payload;
    const auto status = later.SeenOn(AvailabilityTopic(id));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].Payload, "online");
    EXPECT_TRUE(status[0].Retain);
    // "OFF" is there although no alarm has been told yet: the problem entity has a state from the
    // start.
    const auto state = later.SeenOn(ProblemTopic(id));
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].Payload, "OFF");
    EXPECT_TRUE(state[0].Retain);
    EXPECT_TRUE(later.SeenOn(StateTopic(id)).empty()) << "readings are not retained";
  }
  const auto bridge = later.SeenOn(kBridgeStatus);
  ASSERT_EQ(bridge.size(), 1u);
  EXPECT_EQ(bridge[0].Payload, "online");
  EXPECT_TRUE(bridge[0].Retain);

  // Each sensor's readings on its own topic, not retained, at QoS 0.
  publisher.Reading("kitchen", 21);
  publisher.Reading("garage", 6);
  ASSERT_TRUE(observer.WaitForMessage(StateTopic(kKitchenId), "21"));
  ASSERT_TRUE(observer.WaitForMessage(StateTopic(kGarageId), "6"));
  // The exact list also shows that no reading was sent twice.
  EXPECT_EQ(Payloads(observer.SeenOn(StateTopic(kKitchenId))),
            (std::vector<std::string>{"20", "21"}));
  EXPECT_EQ(Payloads(observer.SeenOn(StateTopic(kGarageId))), (std::vector<std::string>{"5", "6"}));
  for (const test::TSeen& s : observer.SeenOn(StateTopic(kKitchenId))) {
    EXPECT_FALSE(s.Retain);
    EXPECT_EQ(s.Qos, 0);
  }
  publisher.Reading("nowhere", 30);  // not a sensor of the bridge: ignored
  ASSERT_TRUE(observer.Sync());

  // Home Assistant starts again: every sensor's discovery is sent again.
  ASSERT_TRUE(observer.Publish("homeassistant/status", "online"));
  // Two of each: one from connecting and one in answer to Home Assistant's "online".
  EXPECT_TRUE(test::Eventually([&] {
    return observer.SeenOn(DiscoveryTopic("homeassistant", kKitchenId)).size() == 2 &&
           observer.SeenOn(DiscoveryTopic("homeassistant", kGarageId)).size() == 2 &&
           observer.SeenOn(ProblemDiscoveryTopic("homeassistant", kGarageId)).size() == 2;
  }));
  // Done last, over everything seen: the discovery sent again came after the reading for
  // "nowhere", so a stray message for it would be among these by now.
  for (const test::TSeen& s : observer.Seen()) {
    EXPECT_EQ(s.Topic.find("nowhere"), std::string::npos) << s.Topic;
  }
}

// A sensor's availability is its own: losing the kitchen must leave the garage and the bridge with
// the single "online" they said on connecting.
TEST_F(MqttBridge, OneSensorLostSaysOnlyItsOwnOffline) {
  ASSERT_NO_FATAL_FAILURE(BothDelivering());
  publisher.SensorLost("kitchen");
  ASSERT_TRUE(observer.WaitForMessage(AvailabilityTopic(kKitchenId), "offline"));
  // Something sent after the loss. Once it has arrived, the lists below also cover the time in
  // which a wrong "offline" would have been sent.
  publisher.Reading("garage", 7);
  ASSERT_TRUE(observer.WaitForMessage(StateTopic(kGarageId), "7"));
  EXPECT_EQ(Payloads(observer.SeenOn(AvailabilityTopic(kGarageId))),
            std::vector<std::string>{"online"});
  EXPECT_EQ(Payloads(observer.SeenOn(kBridgeStatus)), std::vector<std::string>{"online"});
  // A loss is told on the availability topic alone; nothing is added to the readings.
  EXPECT_EQ(Payloads(observer.SeenOn(StateTopic(kKitchenId))), std::vector<std::string>{"20"});

  // Its next reading: "online" again, then the value.
  publisher.Reading("kitchen", 22);
  ASSERT_TRUE(observer.WaitForMessage(StateTopic(kKitchenId), "22"));
  // There is no wait here on purpose: "22" has arrived, so the second "online" must already have
  // been sent ahead of it.
  EXPECT_EQ(Payloads(observer.SeenOn(AvailabilityTopic(kKitchenId))),
            (std::vector<std::string>{"online", "offline", "online"}));
}

// The kind goes to an attributes topic and the state to the problem topic. Whoever reacts to "ON"
// reads the kind at that moment, so the kind has to be sent first.
TEST_F(MqttBridge, AnAlarmSaysOnWithItsKindAndOffWhenItEnds) {
  ASSERT_NO_FATAL_FAILURE(BothDelivering());
  const std::string problem = ProblemTopic(kKitchenId);
  const std::string attributes = AlarmAttributesTopic(kKitchenId);
  struct TStep {
    bool On;
    std::string Kind;
    std::string State;
  };
  // On and off alternate, so every step changes the state and must give exactly one message. The
  // last alarm is left on, because the checks after the loop need one still standing.
  const TStep steps[] = {{true, "upper", "ON"},
                         {false, "upper", "OFF"},
                         {true, "silence", "ON"},
                         {false, "silence", "OFF"},
                         {true, "lower", "ON"}};
  std::size_t states = observer.SeenOn(problem).size();
  std::string kindAtState;  // the attributes last seen before the latest state
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Kind + " " + step.State);
    publisher.Alarm("kitchen", step.On, step.Kind);
    ASSERT_TRUE(test::Eventually([&] { return observer.SeenOn(problem).size() == states + 1; }));
    ++states;
    EXPECT_EQ(observer.SeenOn(problem).back().Payload, step.State);
    // Its kind was there before its state.
    std::string kind;
    // Goes through the whole record from its start. kind follows the attributes topic, and each
    // state message copies it to kindAtState, so after the loop that holds the kind known when the
    // newest state came. If "silence" were sent only after its "ON", kindAtState would still hold
    // the "upper" of the alarm before, and the comparison below would fail.
    for (const test::TSeen& s : observer.Seen()) {
      if (s.Topic == problem) kindAtState = kind;
      if (s.Topic == attributes) kind = s.Payload;
    }
    EXPECT_EQ(kindAtState, AlarmAttributes(step.Kind));
  }
  // The same alarm told twice changes nothing.
  publisher.Alarm("kitchen", true, "lower");
  ASSERT_TRUE(observer.Sync());
  // A reading sent after the repeated alarm: when it is in, an extra state message would have been
  // seen too.
  publisher.Reading("kitchen", 40);
  ASSERT_TRUE(observer.WaitForMessage(StateTopic(kKitchenId), "40"));
  EXPECT_EQ(observer.SeenOn(problem).size(), states);

  // The other sensor's problem stayed as it was; someone later finds the
  // kitchen's alarm and its kind.
  EXPECT_EQ(Payloads(observer.SeenOn(ProblemTopic(kGarageId))), std::vector<std::string>{"OFF"});
  test::TObserver later(broker.Port());
  ASSERT_TRUE(later.Sync());
  EXPECT_EQ(Payloads(later.SeenOn(problem)), std::vector<std::string>{"ON"});
  // Written out as JSON, since a comparison with AlarmAttributes alone would accept any format
  // that function gave.
  EXPECT_EQ(Payloads(later.SeenOn(attributes)), std::vector<std::string>{"{\"kind\":\"lower\"}"});
}

TEST_F(MqttBridge, ASensorRemovedHasItsDiscoveryClearedAndTheOthersStay) {
  ASSERT_NO_FATAL_FAILURE(BothDelivering());
  const std::string kitchenConfig = DiscoveryTopic("homeassistant", kKitchenId);
  const std::string garageConfig = DiscoveryTopic("homeassistant", kGarageId);
  const std::string garageProblemConfig = ProblemDiscoveryTopic("homeassistant", kGarageId);
  // Renamed: described again.  Added: described.
  const std::string kCellarId = "btthermo_cellar_cellar";
  // SetSensors takes the complete list, and what to send follows from how it differs from the
  // former one: the garage's name changed, the cellar is new, the kitchen is the same.
  publisher.SetSensors({{"kitchen", kKitchenId, kKitchenName},
                        {"garage", kGarageId, "Гараж"},
                        {"cellar", kCellarId, "Погреб"}});
  ASSERT_TRUE(test::Eventually(
      [&] { return !observer.SeenOn(DiscoveryTopic("homeassistant", kCellarId)).empty(); }));
  // The first description from connecting and the second with the new name.
  ASSERT_TRUE(test::Eventually([&] { return observer.SeenOn(garageConfig).size() == 2; }));
  EXPECT_EQ(test::BridgeDiscoveryProblems(observer.SeenOn(garageConfig).back().Payload, "Гараж",
                                          kGarageId, kBridge, "temperature"),
            "");
  EXPECT_EQ(observer.SeenOn(kitchenConfig).size(), 1u) << "the kitchen is left as it is";

  // Leaving the garage out of the list is what removes it.
  publisher.SetSensors({{"kitchen", kKitchenId, kKitchenName}, {"cellar", kCellarId, "Погреб"}});
  // The checks after this do not wait, so the garage's descriptions have to be cleared before its
  // "offline" is sent.
  ASSERT_TRUE(observer.WaitForMessage(AvailabilityTopic(kGarageId), "offline"));
  // An empty retained payload makes the broker drop the message it held on that topic, and Home
  // Assistant drops the entity.
  EXPECT_EQ(observer.SeenOn(garageConfig).back().Payload, "");
  // back() on an empty vector is undefined, so the list is checked first.
  ASSERT_FALSE(observer.SeenOn(garageProblemConfig).empty());
  EXPECT_EQ(observer.SeenOn(garageProblemConfig).back().Payload, "");
  EXPECT_EQ(observer.SeenOn(kitchenConfig).size(), 1u);
  EXPECT_EQ(Payloads(observer.SeenOn(AvailabilityTopic(kKitchenId))),
            std::vector<std::string>{"online"});
  // A removed sensor's readings go nowhere.
  publisher.Reading("garage", 9);
  // Sent after the garage's reading, so its arrival shows that the garage's turn has passed
  // without a message.
  publisher.Reading("kitchen", 23);
  ASSERT_TRUE(observer.WaitForMessage(StateTopic(kKitchenId), "23"));
  EXPECT_EQ(Payloads(observer.SeenOn(StateTopic(kGarageId))), std::vector<std::string>{"5"});

  test::TObserver later(broker.Port());
  ASSERT_TRUE(later.Sync());
  // The empty messages themselves are not kept either: a newcomer gets nothing at all on the
  // garage's topics.
  EXPECT_TRUE(later.SeenOn(garageConfig).empty());
  EXPECT_TRUE(later.SeenOn(garageProblemConfig).empty());
  EXPECT_EQ(later.SeenOn(kitchenConfig).size(), 1u);
  EXPECT_EQ(later.SeenOn(DiscoveryTopic("homeassistant", kCellarId)).size(), 1u);
}

// The removal happens with no connection to send it over, so the publisher has to remember the
// garage's topics until it has one again.
TEST_F(MqttBridge, ASensorRemovedWhileTheBrokerIsAwayIsClearedOnceItIsBack) {
  ASSERT_NO_FATAL_FAILURE(BothDelivering());
  broker.Stop();
  // Waits until the publisher itself has noticed the loss. Without this, SetSensors could still
  // run on what it takes for a live connection, and the case would not be tested.
  ASSERT_TRUE(test::Eventually([&] { return publisher.Status().State == TState::kRetrying; }, 15s));
  publisher.SetSensors({{"kitchen", kKitchenId, kKitchenName}});
  // Configure is not called again: the publisher has to find the broker by its own retries.
  broker.Restart();
  ASSERT_TRUE(
      test::Eventually([&] { return publisher.Status().State == TState::kConnected; }, 15s));
  // A broker that keeps its messages on disk would still hold the garage's
  // entities: the bridge clears them once connected (the broker's log shows
  // every message, and this one had no watcher in time for all of it).
  const auto cleared = [&](const std::string& topic) {
    // The log is read afresh on each call, so the repeated tries of Eventually see lines written
    // since.
    std::istringstream log(broker.Log());
    for (std::string line; std::getline(log, line);) {
      // In Mosquitto's log d, q and r are the duplicate flag, the QoS and the retain flag. r1
      // matters, because an empty message clears a held one only when it is sent as retained. The
      // quotes around the topic keep a longer topic with the same ending or beginning from
      // matching.
      if (line.find("Received PUBLISH from " + std::string(kBridge) + " (d0, q1, r1,") !=
              std::string::npos &&
          line.find("'" + topic + "', ... (0 bytes))") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(test::Eventually([&] {
    return cleared(DiscoveryTopic("homeassistant", kGarageId)) &&
           cleared(ProblemDiscoveryTopic("homeassistant", kGarageId));
  }));
  test::TObserver later(broker.Port());
  ASSERT_TRUE(later.Sync());
  // Only the removed sensor is cleared; the kitchen's description is there for a newcomer after
  // the restart.
  EXPECT_EQ(later.SeenOn(DiscoveryTopic("homeassistant", kKitchenId)).size(), 1u);
  EXPECT_TRUE(later.SeenOn(DiscoveryTopic("homeassistant", kGarageId)).empty());
}

TEST_F(MqttBridge, StopSaysEverySensorAndTheBridgeOffline) {
  ASSERT_NO_FATAL_FAILURE(BothDelivering());
  publisher.Stop();
  EXPECT_TRUE(observer.WaitForMessage(AvailabilityTopic(kKitchenId), "offline"));
  EXPECT_TRUE(observer.WaitForMessage(AvailabilityTopic(kGarageId), "offline"));
  EXPECT_TRUE(observer.WaitForMessage(kBridgeStatus, "offline"));
  // Mosquitto logs this for a client that sent DISCONNECT. The broker discards the will in that
  // case, so the bridge's "offline" above was published by Stop and did not come from the will.
  EXPECT_TRUE(test::Eventually([&] {
    return broker.Log().find("Client " + std::string(kBridge) + " disconnected.") !=
           std::string::npos;
  }));
  // The status is back to that of a publisher that was never configured.
  EXPECT_EQ(publisher.Status(), TPublisherStatus{});
  publisher.Reading("kitchen", 21);  // ignored after Stop
  ASSERT_TRUE(observer.Sync());
  EXPECT_EQ(Payloads(observer.SeenOn(StateTopic(kKitchenId))), std::vector<std::string>{"20"});
}

// Not a test of the fixture, because the fixture's observer would have started its thread before
// the fork.
TEST(MqttBridgeWill, AKilledBridgeIsOfflineByItsWill) {
  test::TBroker broker;
  // The bridge in a process of its own, forked before any thread of this
  // one exists, killed so that its connection dies without a word.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TBridgePublisher publisher(Timing());
    publisher.SetSensors(kBoth);
    publisher.Configure(Settings(broker.Port()));
    // The child never leaves this loop, so it does not go on into the checks below or run the
    // destructor of its copy of the broker.
    for (;;) {
      publisher.Reading("kitchen", 20);
      publisher.Reading("garage", 5);
      std::this_thread::sleep_for(500ms);
    }
  }
  // Subscribed at QoS 1: a broker delivers at the lower of the sender's and the subscriber's QoS,
  // so at 0 the will's own QoS could not be seen.
  test::TObserver observer(broker.Port(), 1);
  // Kept in a variable and asserted only after the child is killed and reaped; a fatal failure
  // here would leave it running.
  const bool online = observer.WaitForMessage(kBridgeStatus, "online", 15s) &&
                      observer.WaitForMessage(AvailabilityTopic(kGarageId), "online", 15s);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(online);
  ASSERT_TRUE(observer.WaitForMessage(kBridgeStatus, "offline", 15s));
  EXPECT_EQ(observer.SeenOn(kBridgeStatus).back().Qos, 1);

  // The bridge's "offline" retained; the sensors' last word stays theirs,
  // and their entities need both.
  test::TObserver later(broker.Port(), 1);
  ASSERT_TRUE(later.Sync());
  const auto held = later.SeenOn(kBridgeStatus);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].Payload, "offline");
  EXPECT_TRUE(held[0].Retain);
  EXPECT_EQ(held[0].Qos, 1);
  // Nobody was left to speak for the sensor, so its retained "online" stands beside the bridge's
  // "offline".
  EXPECT_EQ(Payloads(later.SeenOn(AvailabilityTopic(kKitchenId))),
            std::vector<std::string>{"online"});
}

}  // namespace
}  // namespace btthermo::mqtt
