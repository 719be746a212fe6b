// The program without its window: the settings kept in their store on
// each pick and each OK of the dialog, a failure to keep them said once,
// the device id kept after the tick that made it; the Bluetooth watch's
// changes passed on and the assignments kept.  A real pty plays the
// sensor behind a COM name.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_bluetooth.h"
#include "mqtt/topics.h"
#include "program/program.h"
#include "sim_fixture.h"

namespace btthermo::testing {
namespace {

using namespace std::chrono_literals;

// Settings kept in memory; each save recorded, and failing while told to.
class TMemoryStore final : public settings::TSettingsStore {
 public:
  settings::TSettings Load() const override { return kept; }
  btthermo::TError Save(const settings::TSettings& settings) override {
    saves.push_back(settings);
    if (!failure.empty()) return failure;
    kept = settings;
    return std::nullopt;
  }
  settings::TSettings kept;
  std::vector<settings::TSettings> saves;
  std::string failure;  // the system's text while saving fails
};

// The window's port selector as the program sees it: its list, the entry
// current and its text.
class TSelectorText final : public TPortTextControl {
 public:
  int ItemIndex() const override { return index; }
  void AddItem(const std::string& item) { items.push_back(item); }
  std::string Text() const override { return text; }
  void SetText(const std::string& put) override {
    text = put;
    index = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i] == put) index = static_cast<int>(i);
    }
  }
  std::vector<std::string> Items() const override { return items; }
  void SetItems(const std::vector<std::string>& put) override { items = put; }
  std::vector<std::string> items{"COM1", "COM2", "COM3"};
  std::string text = "Выберите порт";
  int index = -1;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_.Map("COM3", pty_.DevicePath());
    program_.Dialogs.ShowError = [this](const btthermo::TMessage& m) { errors_.push_back(m); };
  }
  void TearDown() override { program_.Close(); }

  void Settle() {
    ASSERT_TRUE(link_.WaitForOpen(10s));
    program_.Session().LinkNotify();
  }

  TPortsFolder ports_;
  TSensorPty pty_;
  TPortLink link_{SystemSerialService()};
  TMemoryStore store_;
  program::TProgram program_{link_};
  std::vector<btthermo::TMessage> errors_;
};

TEST_F(ProgramTest, APickIsKeptAsTheRememberedPortAndAFailureToKeepItIsSaidOnce) {
  program_.UseSettings(store_, "");
  program_.PickPort("COM3", 2);
  Settle();
  EXPECT_TRUE(link_.PortReady);
  ASSERT_EQ(store_.saves.size(), 1u);
  EXPECT_EQ(store_.kept.Port, "COM3");
  program_.PickPort("COM3", 2);  // the same port again: nothing to keep
  Settle();
  EXPECT_EQ(store_.saves.size(), 1u);

  store_.failure = "Read-only file system";
  const btthermo::TMessage said = settings::SaveErrorMessage("Read-only file system");
  const struct {
    const char* port;
    int index;
    std::size_t errors;  // said so far
  } picks[] = {{"COM4", 3, 1}, {"COM5", 4, 1}, {"COM3", 2, 1}};
  for (const auto& pick : picks) {
    program_.PickPort(pick.port, pick.index);
    Settle();
    EXPECT_EQ(program_.Settings.Port, pick.port);
    EXPECT_EQ(errors_.size(), pick.errors) << pick.port;
  }
  EXPECT_EQ(errors_[0], said);
  EXPECT_TRUE(link_.PortReady) << "the pick is made whatever the save";

  // A save that works again: the next failure is said again.
  store_.failure.clear();
  program_.PickPort("COM4", 3);
  Settle();
  store_.failure = "Read-only file system";
  program_.PickPort("COM3", 2);
  Settle();
  EXPECT_EQ(errors_.size(), 2u);
}

TEST_F(ProgramTest, TheDialogsChoicesAreKeptWithThePortAndTheDeviceIdAsTheyWere) {
  store_.kept.Port = "COM3";
  store_.kept.MqttDeviceId = "kitchen_com3";
  program_.UseSettings(store_, "");
  EXPECT_FALSE(program_.StartsMinimized(false));
  EXPECT_TRUE(program_.StartsMinimized(true));

  settings::TSettings chosen;
  chosen.Port = "COM9";
  chosen.MqttDeviceId = "other";
  chosen.UpperLimit = 30;
  chosen.StartMinimized = true;
  program_.ApplySettings(chosen);
  ASSERT_EQ(store_.saves.size(), 1u);
  EXPECT_EQ(store_.kept.Port, "COM3");
  EXPECT_EQ(store_.kept.MqttDeviceId, "kitchen_com3");
  EXPECT_EQ(store_.kept.UpperLimit, 30);
  EXPECT_EQ(program_.Session().Alarms.Limits().upper, 30);
  EXPECT_TRUE(program_.StartsMinimized(false));
  EXPECT_TRUE(errors_.empty());

  store_.failure = "Permission denied";
  program_.ApplySettings(chosen);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], settings::SaveErrorMessage("Permission denied"));
}

// The COM names assigned to Bluetooth sensors, as the link's opens read
// them, follow the settings loaded, applied, or changed in place.
TEST_F(ProgramTest, TheBluetoothPortsFollowTheSettings) {
  using bluetooth::TAssignments;
  const auto ports = std::make_shared<program::TBluetoothPorts>();
  store_.kept.BluetoothPorts = "COM3=98:D3:31:F5:12:34";
  program_.FollowBluetoothPorts(ports);
  EXPECT_EQ(ports->Get(), TAssignments{});  // the defaults, until loaded
  program_.UseSettings(store_, "");
  EXPECT_EQ(ports->Get(), (TAssignments{{"COM3", "98:D3:31:F5:12:34"}}));
  settings::TSettings chosen = program_.Settings;
  chosen.BluetoothPorts = "COM12=00:11:22:33:44:55";
  program_.ApplySettings(chosen);
  EXPECT_EQ(ports->Get(), (TAssignments{{"COM12", "00:11:22:33:44:55"}}));
  program_.Settings.BluetoothPorts.clear();
  program_.Tick();
  EXPECT_EQ(ports->Get(), TAssignments{});
}

TEST_F(ProgramTest, ADeviceIdMadeAtStartIsKeptAfterTheFirstTick) {
  store_.kept.Port = "COM3";
  store_.kept.MqttEnabled = true;
  // Nothing listens there: the publisher tries, and no broker of another
  // test ever hears of this device.
  store_.kept.MqttHost = "127.0.0.1";
  store_.kept.MqttPort = 1;
  program_.UseSettings(store_, "");
  auto publisher = std::make_unique<mqtt::TMqttPublisher>();
  const mqtt::TMqttPublisher* published = publisher.get();
  program_.UsePublisher(std::move(publisher));
  EXPECT_EQ(program_.Publisher(), published);
  const std::string id = mqtt::DeviceId(settings::ComputerName(), "COM3");
  EXPECT_EQ(program_.Settings.MqttDeviceId, id);
  EXPECT_TRUE(store_.saves.empty()) << "kept once the tick is over";

  program_.OpenRemembered("COM3", 2);
  Settle();
  program_.Tick();
  ASSERT_EQ(store_.saves.size(), 1u);
  EXPECT_EQ(store_.kept.MqttDeviceId, id);
  program_.Tick();
  EXPECT_EQ(store_.saves.size(), 1u) << "kept once";
  EXPECT_FALSE(program_.MqttStatusText().empty());
  EXPECT_TRUE(static_cast<bool>(program_.SettingsDialogContext().MqttStatus));
}

TEST_F(ProgramTest, TheRememberedPortGoesIntoTheSelectorAtStartAndTheTrayNamesIt) {
  TSelectorText selector;
  program_.UseSettings(store_, "");  // nothing remembered: nothing happens
  program_.ConnectRemembered(&selector);
  EXPECT_EQ(selector.text, "Выберите порт");
  EXPECT_EQ(link_.State(), TLinkState::kNoPort);
  EXPECT_EQ(program_.TrayView(&selector).tooltip.find("Выберите порт"), std::string::npos)
      << "no port named before a pick";

  store_.kept.Port = "COM3";
  program_.UseSettings(store_, "");
  program_.ConnectRemembered(nullptr);  // no selector: nothing happens
  EXPECT_EQ(link_.State(), TLinkState::kNoPort);
  program_.ConnectRemembered(&selector);
  EXPECT_EQ(selector.text, "COM3");
  EXPECT_EQ(selector.index, 2);
  Settle();
  EXPECT_TRUE(link_.PortReady);
  EXPECT_TRUE(store_.saves.empty()) << "the remembered port is not kept again";

  // The tray names the port as the selector reads; without one, as kept.
  EXPECT_NE(program_.TrayView(nullptr).tooltip.find("COM3"), std::string::npos);
  selector.text = "com3";
  EXPECT_NE(program_.TrayView(&selector).tooltip.find("com3"), std::string::npos);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ProgramTest, BluetoothAssignmentsAreKeptAsTheDialogsChoicesAre) {
  store_.kept.Port = "COM3";
  store_.kept.UpperLimit = 30;
  program_.UseSettings(store_, "");
  const auto ports = std::make_shared<program::TBluetoothPorts>();
  program_.FollowBluetoothPorts(ports);
  program_.SaveBluetoothPorts("COM4=98:D3:31:F5:12:34");
  // The link's next open goes by them at once, before any tick.
  EXPECT_EQ(ports->Get(), (bluetooth::TAssignments{{"COM4", "98:D3:31:F5:12:34"}}));
  ASSERT_EQ(store_.saves.size(), 1u);
  EXPECT_EQ(store_.kept.BluetoothPorts, "COM4=98:D3:31:F5:12:34");
  EXPECT_EQ(store_.kept.Port, "COM3");
  EXPECT_EQ(store_.kept.UpperLimit, 30);
  program_.SaveBluetoothPorts("");  // the last one untied
  EXPECT_EQ(store_.kept.BluetoothPorts, "");
  EXPECT_EQ(ports->Get(), bluetooth::TAssignments{});
  EXPECT_TRUE(errors_.empty());

  store_.failure = "Permission denied";
  program_.SaveBluetoothPorts("COM5=98:D3:31:F5:12:34");
  EXPECT_EQ(program_.Settings.BluetoothPorts, "COM5=98:D3:31:F5:12:34");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], settings::SaveErrorMessage("Permission denied"));
}

TEST_F(ProgramTest, TheWatchsChangesReachTheListenerWhileItIsSet) {
  EXPECT_EQ(program_.BluetoothWatch(), nullptr);
  auto owned = std::make_unique<TFakeDeviceWatch>();
  TFakeDeviceWatch* watch = owned.get();
  program_.UseBluetoothWatch(std::move(owned));
  EXPECT_EQ(program_.BluetoothWatch(), watch);

  std::atomic<int> told{0};
  std::atomic<bool> onWatchThread{true};
  const std::thread::id windowThread = std::this_thread::get_id();
  watch->Change({});  // nobody listens yet
  program_.SetOnBluetoothChanged([&] {
    if (std::this_thread::get_id() == windowThread) onWatchThread = false;
    ++told;
  });
  watch->Change({{"98:D3:31:F5:12:34", "HC-05", false}});
  watch->Change({});
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(onWatchThread);
  program_.SetOnBluetoothChanged(nullptr);
  watch->Change({});
  EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace btthermo::testing
