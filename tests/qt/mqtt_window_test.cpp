// Publishing from the Qt window to a real Mosquitto broker (test_broker.sh),
// watched by a client of the test's own: the window configured from its
// settings, a reading shown goes out, the link dropped says "offline"
// (retained), the settings dialog's status line and the tray tooltip say
// "MQTT: подключено"; turning publishing off and on, and the window's close.
#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

#include "main_window/qt/qt_settings_dialog.h"
#include "mqtt/texts.h"
#include "mqtt/topics.h"
#include "mqtt/mqtt_fixture.h"  // tests/mqtt
#include "settings/texts.h"
#include "window_fixture.h"

namespace btthermo::testing {
namespace {

using namespace std::chrono_literals;
namespace test = mqtt::test;

// Settings kept in memory: what was saved last.
class TMemoryStore final : public settings::TSettingsStore {
 public:
  settings::TSettings kept;
  int saves = 0;
  settings::TSettings Load() const override { return kept; }
  btthermo::TError Save(const settings::TSettings& settings) override {
    kept = settings;
    ++saves;
    return std::nullopt;
  }
};

class MqttWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    store.kept.MqttEnabled = true;
    store.kept.MqttHost = "127.0.0.1";
    store.kept.MqttPort = broker.Port();
    store.kept.MqttUser = test::kUser;
    store.kept.MqttPassword = test::kPassword;
    form.Program().UseSettings(store, "");
    form.Program().UsePublisher();
  }

 public:
  // The first reading on COM3: the device id is made from it and kept.
  void FirstReading(BYTE value) {
    PickWithMouse(2);
    ASSERT_EQ(form.ComPort->Text(), "COM3");
    EXPECT_EQ(form.Program().Settings.MqttDeviceId, "") << "no id before a port delivers";
    EXPECT_EQ(form.Program().MqttStatusText(), "") << "nothing is published without an id";
    Send(value);
    Tick();
    ASSERT_EQ(form.Program().Settings.MqttDeviceId, id);
    EXPECT_EQ(store.kept.MqttDeviceId, id) << "kept once the tick is over";
    ASSERT_TRUE(observer.WaitForMessage(mqtt::StateTopic(id), std::to_string(value)));
  }

  // The status line of the settings dialog opened from the window's menu,
  // once it says `expected` (or the last it said after 10 s).
  std::string DialogStatus(const QString& expected) {
    std::string shown = "no dialog";
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = dynamic_cast<qt::TSettingsDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      poll.stop();
      QDeadlineTimer deadline(10000);
      while (dialog->Mqtt.Status->text() != expected && !deadline.hasExpired()) {
        QTest::qWait(50);  // the dialog asks again on its own timer
      }
      shown = dialog->Mqtt.Status->text().toStdString();
      dialog->reject();
    });
    poll.start(10);
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, QPoint(20, 200));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return "no menu";
    for (QAction* action : menu->actions()) {
      if (action->text() == QString::fromUtf8(settings::kMenuSettings)) {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      }
    }
    QCoreApplication::processEvents();
    return shown;
  }

  test::TBroker broker;
  test::TObserver observer{broker.Port()};
  TMemoryStore store;
  const std::string id = mqtt::DeviceId(settings::ComputerName(), "COM3");
};

TEST_F(MqttWindowTest, AReadingGoesOutALostLinkSaysOfflineAndTheStatusIsShown) {
  ASSERT_NO_FATAL_FAILURE(FirstReading(23));
  EXPECT_EQ(observer.SeenOn(mqtt::AvailabilityTopic(id)).back().Payload, "online");
  const std::vector<test::TSeen> discovery =
      observer.SeenOn(mqtt::DiscoveryTopic("homeassistant", id));
  ASSERT_FALSE(discovery.empty());
  EXPECT_EQ(test::DiscoveryProblems(discovery.back().Payload,
                                    mqtt::DefaultSensorName("COM3", settings::ComputerName()), id),
            "");

  ASSERT_TRUE(
      test::Eventually([&] { return form.Program().MqttStatusText() == mqtt::kStatusConnected; }));
  EXPECT_EQ(form.Program().SettingsDialogContext().MqttStatus(), "MQTT: подключено");
  const std::string tooltip = form.Program().TrayView(form.ComPort).tooltip;
  EXPECT_TRUE(tooltip.starts_with("23 °C · COM3 · ")) << tooltip;
  EXPECT_TRUE(tooltip.ends_with("\nMQTT: подключено")) << tooltip;
  EXPECT_EQ(DialogStatus("MQTT: подключено"), "MQTT: подключено");

  // The link drops: "offline", told once, and kept by the broker for
  // whoever subscribes later.
  port.failReadFile = 5;
  Tick();
  ASSERT_NE(form.Program().Session().Link().State(), TLinkState::kReady);
  ASSERT_TRUE(observer.WaitForMessage(mqtt::AvailabilityTopic(id), "offline"));
  Tick();
  Tick();
  ASSERT_TRUE(observer.Sync());
  const std::vector<test::TSeen> availability = observer.SeenOn(mqtt::AvailabilityTopic(id));
  EXPECT_EQ(std::count_if(availability.begin(), availability.end(),
                          [](const test::TSeen& s) { return s.Payload == "offline"; }),
            1);
  test::TObserver late(broker.Port());
  ASSERT_TRUE(late.Sync());
  const std::vector<test::TSeen> kept = late.SeenOn(mqtt::AvailabilityTopic(id));
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().Payload, "offline");
  EXPECT_TRUE(kept.back().Retain);
  EXPECT_TRUE(errors.empty());
}

TEST_F(MqttWindowTest, TurnedOffTheSensorGoesTurnedOnItComesBackAndTheCloseSaysOffline) {
  ASSERT_NO_FATAL_FAILURE(FirstReading(21));
  const std::string discovery = mqtt::DiscoveryTopic("homeassistant", id);
  ASSERT_TRUE(
      test::Eventually([&] { return form.Program().MqttStatusText() == mqtt::kStatusConnected; }));

  settings::TSettings chosen = form.Program().Settings;
  chosen.MqttEnabled = false;
  chosen.MqttDeviceId.clear();  // not the dialog's to change
  form.Program().ApplySettings(chosen);
  ASSERT_TRUE(test::Eventually([&] {
    const std::vector<test::TSeen> seen = observer.SeenOn(discovery);
    return !seen.empty() && seen.back().Payload.empty();
  })) << "the discovery entry is removed";
  // The status goes once the publisher has said "offline" and left the
  // broker, just after the entry's removal.
  EXPECT_TRUE(test::Eventually([&] { return form.Program().MqttStatusText().empty(); }));
  EXPECT_EQ(form.Program().TrayView(form.ComPort).tooltip.find('\n'), std::string::npos)
      << "off: no MQTT line";
  EXPECT_EQ(store.kept.MqttDeviceId, id);

  chosen.MqttEnabled = true;
  form.Program().ApplySettings(chosen);
  EXPECT_EQ(form.Program().Settings.MqttDeviceId, id) << "the id is kept";
  ASSERT_TRUE(test::Eventually([&] {
    const std::vector<test::TSeen> seen = observer.SeenOn(discovery);
    return !seen.empty() && !seen.back().Payload.empty();
  })) << "the discovery entry is back";
  Send(22);
  Tick();
  ASSERT_TRUE(observer.WaitForMessage(mqtt::StateTopic(id), "22"));

  const std::size_t before = observer.Seen().size();
  window->close();
  ASSERT_TRUE(observer.WaitFor([&](const std::vector<test::TSeen>& seen) {
    return std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end(),
                       [&](const test::TSeen& s) {
                         return s.Topic == mqtt::AvailabilityTopic(id) && s.Payload == "offline";
                       });
  }));
  EXPECT_EQ(form.Program().MqttStatusText(), "") << "stopped";
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace btthermo::testing
