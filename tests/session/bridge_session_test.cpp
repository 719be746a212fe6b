// Two sensors' sessions publishing through one bridge publisher, as the
// bridge program runs them: real pseudo-terminals play the sensors behind
// COM names, a private Mosquitto broker takes the one connection, and a
// client of its own watches it.  Each session's readings, alarm and loss
// reach its own device; the window's publisher is told nothing new.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mqtt/bridge_publisher.h"
#include "mqtt/topics.h"
#include "mqtt_fixture.h"
#include "session/sensor_session.h"
#include "sim_fixture.h"

namespace btthermo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBridge = "btthermo_bridge_test";
constexpr const char* kKitchenId = "btthermo_bridge_test_com3";
constexpr const char* kGarageId = "btthermo_bridge_test_com4";

// One sensor: its pty behind a COM name, its link, settings and session.
struct TSensor {
  // COM<n> is the n-th entry of the list of ports.
  TSensor(const TPortsFolder& ports, int number)
      : port("COM" + std::to_string(number)), listIndex(number - 1) {
    ports.Map(port, pty.DevicePath());
  }
  std::string port;
  int listIndex;
  TSensorPty pty;
  TPortLink link{SystemSerialService()};
  settings::TSettings settings;
  session::TSensorSession session{link, settings};
  std::string value;  // the value shown last

  void Open() {
    session.OnValue = [this](const std::string& text) { value = text; };
    session.Open(port, listIndex);
    ASSERT_TRUE(link.WaitForOpen(10s));
    session.LinkNotify();
    ASSERT_TRUE(link.PortReady);
  }
  void Show(std::uint8_t celsius) {
    pty.Send({0x00, celsius});
    ASSERT_TRUE(pty.WaitQueued(2));
    session.Tick();
    ASSERT_EQ(value, std::to_string(celsius));
  }
};

mqtt::TPublishSettings BridgeSettings(int port) {
  mqtt::TPublishSettings settings;
  settings.Enabled = true;
  settings.Host = "127.0.0.1";
  settings.Port = port;
  settings.UserName = mqtt::test::kUser;
  settings.Password = mqtt::test::kPassword;
  settings.DeviceId = kBridge;
  return settings;
}

std::vector<std::string> Payloads(const std::vector<mqtt::test::TSeen>& seen) {
  std::vector<std::string> payloads;
  for (const mqtt::test::TSeen& s : seen) payloads.push_back(s.Payload);
  return payloads;
}

class BridgeSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    mqtt::TBridgePublisher::TTiming timing;
    timing.KeepAlive = 5s;
    timing.ConnectTimeout = 2s;
    bridge = std::make_unique<mqtt::TBridgePublisher>(timing);
    bridge->SetSensors({{"kitchen", kKitchenId, "Кухня"}, {"garage", kGarageId, "Гараж"}});
    bridge->Configure(BridgeSettings(broker.Port()));
    kitchen.session.UsePublisher(
        std::make_unique<session::TBridgeSensorPublisher>(*bridge, "kitchen"), "test");
    garage.session.UsePublisher(
        std::make_unique<session::TBridgeSensorPublisher>(*bridge, "garage"), "test");
    ASSERT_TRUE(mqtt::test::Eventually(
        [&] { return bridge->Status().State == mqtt::TPublisherStatus::TState::kConnected; }));
  }
  void TearDown() override {
    kitchen.session.Close();
    garage.session.Close();
  }

  // First: the ports folder is in force before any thread runs.
  TPortsFolder ports;
  mqtt::test::TBroker broker;
  mqtt::test::TObserver observer{broker.Port()};
  std::unique_ptr<mqtt::TBridgePublisher> bridge;
  TSensor kitchen{ports, 3};
  TSensor garage{ports, 4};
};

TEST_F(BridgeSessions, EachSessionPublishesItsOwnDevice) {
  // The sessions' publishers take the bridge's status; their settings
  // (publishing off here) configure nothing.
  EXPECT_EQ(kitchen.session.MqttStatusText(), "MQTT: подключено");
  EXPECT_EQ(garage.session.MqttStatusText(), "MQTT: подключено");
  EXPECT_EQ(broker.ConnectionsSeen(), 2) << "the observer's and the bridge's one";

  ASSERT_NO_FATAL_FAILURE(kitchen.Open());
  ASSERT_NO_FATAL_FAILURE(garage.Open());
  ASSERT_NO_FATAL_FAILURE(kitchen.Show(21));
  ASSERT_NO_FATAL_FAILURE(garage.Show(4));
  ASSERT_TRUE(observer.WaitForMessage(mqtt::StateTopic(kKitchenId), "21"));
  ASSERT_TRUE(observer.WaitForMessage(mqtt::StateTopic(kGarageId), "4"));

  // The garage's sensor goes: its device alone says "offline".
  garage.pty.HangUp();
  garage.session.Tick();
  garage.session.Tick();
  ASSERT_TRUE(observer.WaitForMessage(mqtt::AvailabilityTopic(kGarageId), "offline"));
  ASSERT_NO_FATAL_FAILURE(kitchen.Show(22));
  ASSERT_TRUE(observer.WaitForMessage(mqtt::StateTopic(kKitchenId), "22"));
  EXPECT_EQ(Payloads(observer.SeenOn(mqtt::AvailabilityTopic(kKitchenId))),
            std::vector<std::string>{"online"});
  EXPECT_EQ(Payloads(observer.SeenOn(mqtt::AvailabilityTopic(kBridge))),
            std::vector<std::string>{"online"});

  // The kitchen's session closes: its sensor is lost, the bridge goes on,
  // and what the closed session's publisher is told later goes nowhere.
  kitchen.session.Close();
  ASSERT_TRUE(observer.WaitForMessage(mqtt::AvailabilityTopic(kKitchenId), "offline"));
  EXPECT_EQ(bridge->Status().State, mqtt::TPublisherStatus::TState::kConnected);
  session::TBridgeSensorPublisher closed(*bridge, "kitchen");
  closed.Stop();
  closed.Reading(30);
  closed.Alarm(true, session::kAlarmUpper);
  bridge->Reading("garage", 8);  // goes out after anything before it
  ASSERT_TRUE(observer.WaitForMessage(mqtt::StateTopic(kGarageId), "8"));
  EXPECT_EQ(Payloads(observer.SeenOn(mqtt::StateTopic(kKitchenId))),
            (std::vector<std::string>{"21", "22"}));
  EXPECT_EQ(Payloads(observer.SeenOn(mqtt::ProblemTopic(kKitchenId))),
            std::vector<std::string>{"OFF"});
}

TEST_F(BridgeSessions, ASessionsAlarmIsItsDevicesProblem) {
  history::TSteadyTime steady = history::TSteadyClock::now();
  history::TTime wall = history::TClock::now();
  kitchen.session.SetAlarmClocks({[&] { return steady; }, [&] { return wall; }});
  kitchen.settings.UpperLimit = 30;
  kitchen.session.SettingsChanged(/*keepDaysChanged=*/false);
  ASSERT_NO_FATAL_FAILURE(kitchen.Open());

  const std::string problem = mqtt::ProblemTopic(kKitchenId);
  ASSERT_TRUE(observer.WaitForMessage(problem, "OFF"));
  ASSERT_NO_FATAL_FAILURE(kitchen.Show(31));
  steady += alarms::kAlarmDelay;
  wall += alarms::kAlarmDelay;
  ASSERT_NO_FATAL_FAILURE(kitchen.Show(31));
  ASSERT_TRUE(observer.WaitForMessage(problem, "ON"));
  EXPECT_EQ(Payloads(observer.SeenOn(mqtt::AlarmAttributesTopic(kKitchenId))),
            std::vector<std::string>{"{\"kind\":\"upper\"}"});
  ASSERT_NO_FATAL_FAILURE(kitchen.Show(29));
  ASSERT_TRUE(mqtt::test::Eventually([&] {
    return Payloads(observer.SeenOn(problem)) == std::vector<std::string>{"OFF", "ON", "OFF"};
  }));
  EXPECT_EQ(Payloads(observer.SeenOn(mqtt::ProblemTopic(kGarageId))),
            std::vector<std::string>{"OFF"});
}

}  // namespace
}  // namespace btthermo::testing
