// Paired Bluetooth sensors through BlueZ's Profile API, against the
// stand-in bluetoothd (fake_bluez.py) on a private system bus that each test
// starts: the link over an assigned COM name, its drops and reconnections,
// each failure's text, bluetoothd going and coming back, a slow connection
// that holds nothing, a second program holding the profile, and the watch
// of paired devices.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sensor_link/bluetooth.h"
#include "sensor_link/bluez_posix.h"
#include "sensor_link/port_connection.h"
#include "sensor_link/transport.h"
#include "sensor_link/texts.h"
#include "session/texts.h"
#include "bluez/fake_bluez_fixture.h"
#include "sim_fixture.h"

namespace btthermo::testing {
namespace {

using namespace std::chrono_literals;
using bluetooth::TAssignments;
using bluetooth::TBluezClient;
using session::ConnectingText;
using session::kStatusConnected;
using session::kStatusPortOpened;

constexpr const char* kSensor = "98:D3:31:F5:12:34";    // paired, serial port
constexpr const char* kHeadset = "00:11:22:33:44:55";   // paired, no serial port
constexpr const char* kStranger = "66:77:88:99:AA:BB";  // not paired

// The window's event loop, which the tests run by hand.
class TNoScheduler final : public TLinkScheduler {
 public:
  void WakeSoon() override {}
  void WakeAfter(int) override {}
};

// The link over a Bluetooth-assigned COM3, on a clock turned by hand, its
// opens and closes on threads the test joins.
class TBluezLink {
 public:
  explicit TBluezLink(std::shared_ptr<TBluezClient> client)
      : client_(std::move(client)),
        serial_(TransportSerialService(bluetooth::BluezPortChooser(client_,
                                                                   [this] {
                                                                     std::lock_guard lock(mutex_);
                                                                     return assigned_;
                                                                   }))),
        link(*serial_) {
    link.SetClock([this] { return now; });
    link.SetScheduler(&scheduler_);
    link.SetOpenRunner([this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(work));
    });
    link.OnStatus = [this](const TLinkStatus& stage) {
      const std::string text = session::StatusText(stage);
      status.push_back(text);
      events.push_back("status " + text);
    };
    link.OnValue = [this](const std::string& text) { values.push_back(text); };
  }

  ~TBluezLink() {
    link.FormClose();
    link.SetScheduler(nullptr);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  void Assign(TAssignments assigned) {
    std::lock_guard lock(mutex_);
    assigned_ = std::move(assigned);
  }

  // A pick of the list's entry for "COMn".
  void Pick(const std::string& name = "COM3") {
    link.ComPortChange(PortIdentity(name, std::stoi(name.substr(3)) - 1), dcb);
  }
  // Waits for the open and lets the link show it.
  bool Settle() {
    const bool done = link.WaitForOpen(60s);
    link.LinkNotify(dcb);
    return done;
  }
  void Tick() {
    link.Timer1Timer();
    events.push_back("tick");
  }
  // Ticks (each reading within its bound) until a reading of `value`
  // arrives or the link drops.  Only a reading made by these ticks counts:
  // the one shown before them may be from a connection since gone.
  bool TickUntilValue(const std::string& value) {
    const std::size_t before = values.size();
    for (int i = 0; i < 500 && link.PortReady; ++i) {
      Tick();
      if (values.size() > before && values.back() == value) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool TickUntilDropped() {
    for (int i = 0; i < 500 && link.PortReady; ++i) {
      Tick();
      std::this_thread::sleep_for(20ms);
    }
    return !link.PortReady;
  }
  // The pause before the next attempt passes; the attempt runs.
  bool Retry() {
    const auto at = link.RetryAt();
    if (!at) return false;
    now = *at;
    link.LinkNotify(dcb);
    return Settle();
  }

  TPortLink::TClock::time_point now = TPortLink::TClock::time_point() + 1000h;
  std::vector<std::string> status;
  std::vector<std::string> values;
  std::vector<std::string> events;
  DCB dcb{};

 private:
  std::shared_ptr<TBluezClient> client_;
  std::mutex mutex_;
  TAssignments assigned_{{"COM3", kSensor}};
  std::vector<std::thread> threads_;
  TNoScheduler scheduler_;
  std::unique_ptr<TSerialService> serial_;

 public:
  TPortLink link;
};

class BluezTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bluez_.Running()); }
  // Until the client holds the serial profile with the service.
  bool Registered() {
    return WaitFor([this] { return !bluez_.Holder().empty(); });
  }

  TPortsFolder ports_;  // an empty ports folder: no set-up made by hand
  TFakeBluez bluez_;
};

TEST_F(BluezTest, AnAssignedSensorIsConnectedReadAndLetGo) {
  {
    TBluezLink f(bluetooth::StartBluezClient());
    f.Pick();
    ASSERT_TRUE(f.Settle());
    ASSERT_TRUE(f.link.PortReady) << ::testing::PrintToString(f.status);
    EXPECT_EQ(f.status, (std::vector<std::string>{kStatusPortOpened, kStatusConnected}));
    ASSERT_TRUE(f.TickUntilValue("23")) << ::testing::PrintToString(f.status);
    EXPECT_EQ(bluez_.Count("RegisterProfile"), 1);
    EXPECT_EQ(bluez_.Count(std::string("ConnectProfile ") + kSensor), 1);
    EXPECT_EQ(bluez_.Count("DisconnectProfile"), 0);
  }
  // The window closed: the profile's connection is let go.
  EXPECT_TRUE(
      WaitFor([this] { return bluez_.Count(std::string("DisconnectProfile ") + kSensor) == 1; }));
}

TEST_F(BluezTest, ADroppedSensorIsConnectedAgainAfterThePause) {
  TBluezLink f(bluetooth::StartBluezClient());
  f.Pick();
  ASSERT_TRUE(f.Settle());
  ASSERT_TRUE(f.TickUntilValue("23")) << ::testing::PrintToString(f.status);

  // The sensor's end closes, as when it is switched off: the link drops
  // with the text a serial line shows when its device goes.
  ASSERT_TRUE(bluez_.Control("SetSimArgs", "sas", kSensor, 2, "--values", "31"));
  ASSERT_TRUE(bluez_.Control("Drop", "s", kSensor));
  ASSERT_TRUE(f.TickUntilDropped());
  EXPECT_EQ(f.status.back(), SystemSerialService().SystemErrorText(EIO));
  ASSERT_TRUE(f.link.RetryAt());
  EXPECT_EQ(*f.link.RetryAt() - f.now, link_timing::kFirstRetry);

  // After the pause: ConnectProfile again, and the readings go on.
  ASSERT_TRUE(f.Retry());
  ASSERT_TRUE(f.link.PortReady) << ::testing::PrintToString(f.status);
  ASSERT_TRUE(f.TickUntilValue("31"));
  EXPECT_EQ(f.status.back(), kStatusConnected);
  EXPECT_EQ(bluez_.Count(std::string("ConnectProfile ") + kSensor), 2);
}

TEST_F(BluezTest, ConnectedGoingFalseIsADrop) {
  TBluezLink f(bluetooth::StartBluezClient());
  f.Pick();
  ASSERT_TRUE(f.Settle());
  ASSERT_TRUE(f.TickUntilValue("23"));
  // The socket still delivers, but bluetoothd says the device is gone.
  ASSERT_TRUE(bluez_.Control("SetConnected", "sb", kSensor, 0));
  ASSERT_TRUE(f.TickUntilDropped());
  EXPECT_EQ(f.status.back(), SystemSerialService().SystemErrorText(EIO));
}

// Each failure of an open, in the status where a serial line shows the
// system's text.
TEST_F(BluezTest, EachFailureHasItsText) {
  const struct {
    const char* what;
    const char* address;
    const char* error;  // the next ConnectProfile's error, if any
    const char* message;
    std::string text;
  } cases[] = {
      {"page time-out", kSensor, "org.bluez.Error.Failed", "Page Timeout", kBluetoothNoAnswer},
      {"no service (<= 5.83)", kSensor, "org.bluez.Error.NotAvailable",
       "br-connection-profile-unavailable", kBluetoothNoSerialPort},
      {"no service (>= 5.84)", kSensor, "org.bluez.Error.BREDR.ProfileUnavailable",
       "Exhausted the list of BR/EDR profiles to connect to", kBluetoothNoSerialPort},
      {"a device without the service", kHeadset, nullptr, nullptr, kBluetoothNoSerialPort},
      {"not paired", kStranger, nullptr, nullptr, kBluetoothNotPaired},
      {"unknown", "12:34:56:78:9A:BC", nullptr, nullptr, kBluetoothNotPaired},
      {"another error", kSensor, "org.bluez.Error.InProgress", "In Progress", "In Progress"},
  };
  auto client = bluetooth::StartBluezClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error != nullptr) {
      ASSERT_TRUE(bluez_.Control("FailNextConnect", "sss", c.address, c.error, c.message));
    }
    TBluezLink f(client);
    f.Assign({{"COM3", c.address}});
    f.Pick();
    ASSERT_TRUE(f.Settle());
    EXPECT_FALSE(f.link.PortReady);
    ASSERT_FALSE(f.status.empty());
    EXPECT_EQ(f.status.front(), c.text);
  }
}

TEST_F(BluezTest, BluetoothdGoneAndBackIsRegisteredAgainAndReadingsResume) {
  TBluezLink f(bluetooth::StartBluezClient());
  f.Pick();
  ASSERT_TRUE(f.Settle());
  ASSERT_TRUE(f.TickUntilValue("23"));

  bluez_.StopService();
  ASSERT_TRUE(f.TickUntilDropped());
  EXPECT_EQ(f.status.back(), SystemSerialService().SystemErrorText(EIO));
  ASSERT_TRUE(f.Retry());
  EXPECT_EQ(f.status.back(), kBluetoothServiceGone);

  ASSERT_TRUE(bluez_.Start());
  ASSERT_TRUE(Registered());  // by the client on its own, no open asked
  EXPECT_EQ(bluez_.Count("RegisterProfile"), 1);
  // The sensor the service that came back connects reads another value:
  // only a reading over the new connection shows it.
  ASSERT_TRUE(bluez_.Control("SetSimArgs", "sas", kSensor, 2, "--values", "31"));
  ASSERT_TRUE(f.Retry());
  ASSERT_TRUE(f.link.PortReady) << ::testing::PrintToString(f.status);
  ASSERT_TRUE(f.TickUntilValue("31")) << ::testing::PrintToString(f.status);
  EXPECT_EQ(f.status.back(), kStatusConnected);
}

// bluetoothd goes and comes back before the link notices: the connection
// the one that went made is let go without a word to the one back, which
// would take DisconnectProfile for the device as meant for its own
// connection, the next open's.
TEST_F(BluezTest, TheServiceBackIsNotToldToEndTheLinkOfTheOneThatWent) {
  TBluezLink f(bluetooth::StartBluezClient());
  f.Pick();
  ASSERT_TRUE(f.Settle());
  ASSERT_TRUE(f.TickUntilValue("23"));

  bluez_.StopService();
  ASSERT_TRUE(bluez_.Start());
  ASSERT_TRUE(Registered());
  ASSERT_TRUE(bluez_.Control("SetSimArgs", "sas", kSensor, 2, "--values", "31"));
  ASSERT_TRUE(f.TickUntilDropped());
  EXPECT_EQ(f.status.back(), SystemSerialService().SystemErrorText(EIO));

  // The attempt opens once the old link's close is over, so anything that
  // close sent the service reached it before ConnectProfile.
  ASSERT_TRUE(f.Retry());
  ASSERT_TRUE(f.link.PortReady) << ::testing::PrintToString(f.status);
  ASSERT_TRUE(f.TickUntilValue("31")) << ::testing::PrintToString(f.status);
  EXPECT_EQ(f.status.back(), kStatusConnected);
  EXPECT_EQ(bluez_.Calls(), (std::vector<std::string>{"RegisterProfile " + bluez_.Holder() + " " +
                                                          bluetooth::kProfilePath + " " +
                                                          bluetooth::kSerialPortUuid,
                                                      std::string("ConnectProfile ") + kSensor}));
}

// A sensor that takes 5 s to connect holds neither the ticks nor the
// window's call-backs: "Подключение к COM3…" shows and ticks go on while
// ConnectProfile's reply waits.
TEST_F(BluezTest, ASlowConnectionHoldsNothing) {
  ASSERT_TRUE(bluez_.Control("SetConnectDelay", "d", 5.0));
  TBluezLink f(bluetooth::StartBluezClient());
  f.Pick();
  f.events.push_back("picked");
  for (int i = 0; i < 1500 && f.link.Opening(); ++i) {
    f.now += 100ms;
    f.link.LinkNotify(f.dcb);
    f.Tick();
    if (f.link.Opening()) f.events.push_back("still connecting");
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(f.Settle());
  ASSERT_TRUE(f.link.PortReady) << ::testing::PrintToString(f.status);
  const auto& e = f.events;
  const auto notice = std::find(e.begin(), e.end(), "status " + ConnectingText("COM3"));
  const auto opened = std::find(e.begin(), e.end(), std::string("status ") + kStatusPortOpened);
  ASSERT_NE(notice, e.end());
  ASSERT_NE(opened, e.end());
  EXPECT_LT(notice, opened);
  // Ticks came back while the connection was still being made, after the
  // notice.
  EXPECT_GE(std::count(notice, opened, "still connecting"), 2);
  EXPECT_TRUE(f.TickUntilValue("23"));
}

TEST_F(BluezTest, AProfileHeldByAnotherProgram) {
  // Another program (a client of its own) holds the serial profile.
  auto other = bluetooth::StartBluezClient();
  ASSERT_TRUE(Registered());
  const std::string holder = bluez_.Holder();
  {
    TBluezLink f(bluetooth::StartBluezClient());
    f.Pick();
    ASSERT_TRUE(f.Settle());
    EXPECT_FALSE(f.link.PortReady);
    ASSERT_FALSE(f.status.empty());
    EXPECT_EQ(f.status.front(), kBluetoothProfileTaken);
    EXPECT_EQ(bluez_.Holder(), holder);
    EXPECT_EQ(bluez_.Count("ConnectProfile"), 0);

    // The other program ends: the next attempt registers and connects.
    other.reset();
    ASSERT_TRUE(WaitFor([this] { return bluez_.Holder().empty(); }));
    ASSERT_TRUE(f.Retry());
    ASSERT_TRUE(f.link.PortReady) << ::testing::PrintToString(f.status);
    EXPECT_TRUE(f.TickUntilValue("23"));
  }
}

TEST_F(BluezTest, TheAssignmentsAreReadAtEachOpen) {
  ASSERT_TRUE(bluez_.Control("AddDevice", "ssbb", "AA:BB:CC:DD:EE:01", "Second", 1, 1));
  TBluezLink f(bluetooth::StartBluezClient());
  f.Assign({{"COM5", "AA:BB:CC:DD:EE:01"}});
  f.Pick("COM5");
  ASSERT_TRUE(f.Settle());
  ASSERT_TRUE(f.link.PortReady) << ::testing::PrintToString(f.status);
  f.Assign({{"COM5", kSensor}});
  f.Pick("COM5");
  ASSERT_TRUE(f.Settle());
  ASSERT_TRUE(f.link.PortReady) << ::testing::PrintToString(f.status);
  EXPECT_EQ(bluez_.Count("ConnectProfile AA:BB:CC:DD:EE:01"), 1);
  EXPECT_EQ(bluez_.Count(std::string("ConnectProfile ") + kSensor), 1);
}

// ---- The watch ----

TEST_F(BluezTest, TheWatchFollowsThePairedSerialDevices) {
  auto watch = bluetooth::BluezDeviceWatch(bluetooth::StartBluezClient());
  std::atomic<int> changes{0};
  watch->SetOnChanged([&changes] { ++changes; });
  using bluetooth::TDevice;
  const auto devicesAre = [&watch](const std::vector<TDevice>& want) {
    return WaitFor([&] { return watch->Devices() == want; });
  };
  ASSERT_TRUE(devicesAre({{kSensor, "HC-05", false}}));
  EXPECT_TRUE(watch->ServiceAvailable());

  // A device paired while watching, another coming into the list as it is
  // paired, a connection, a removal.
  const int before = changes;
  ASSERT_TRUE(bluez_.Control("AddDevice", "ssbb", "AA:BB:CC:DD:EE:01", "Basement", 1, 1));
  EXPECT_TRUE(devicesAre({{"AA:BB:CC:DD:EE:01", "Basement", false}, {kSensor, "HC-05", false}}));
  EXPECT_GT(changes, before);
  ASSERT_TRUE(bluez_.Control("SetPaired", "sb", kStranger, 1));
  EXPECT_TRUE(devicesAre({{"AA:BB:CC:DD:EE:01", "Basement", false},
                          {kSensor, "HC-05", false},
                          {kStranger, "Stranger", false}}));
  ASSERT_TRUE(bluez_.Control("SetConnected", "sb", kSensor, 1));
  ASSERT_TRUE(bluez_.Control("RemoveDevice", "s", "AA:BB:CC:DD:EE:01"));
  EXPECT_TRUE(devicesAre({{kSensor, "HC-05", true}, {kStranger, "Stranger", false}}));
  // A device without the serial port service never shows.
  ASSERT_TRUE(bluez_.Control("AddDevice", "ssbb", "AA:BB:CC:DD:EE:02", "Speaker", 1, 0));
  ASSERT_TRUE(bluez_.Control("SetPaired", "sb", kStranger, 0));
  EXPECT_TRUE(devicesAre({{kSensor, "HC-05", true}}));

  // bluetoothd ends and comes back.
  bluez_.StopService();
  EXPECT_TRUE(WaitFor([&] { return !watch->ServiceAvailable(); }));
  EXPECT_TRUE(watch->Devices().empty());
  ASSERT_TRUE(bluez_.Start());
  EXPECT_TRUE(devicesAre({{kSensor, "HC-05", false}}));
  EXPECT_TRUE(watch->ServiceAvailable());
}

TEST(BluezWatch, NoServiceOnTheBus) {
  TPortsFolder ports;
  char folder[] = "/tmp/btthermo-nobus-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // A bus address where nothing listens.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", (std::string("unix:path=") + folder + "/none").c_str(), 1);
  {
    auto client = bluetooth::StartBluezClient();
    auto watch = bluetooth::BluezDeviceWatch(client);
    EXPECT_FALSE(watch->ServiceAvailable());
    EXPECT_TRUE(watch->Devices().empty());
    TBluezLink f(client);
    f.Pick();
    ASSERT_TRUE(f.Settle());
    ASSERT_FALSE(f.status.empty());
    EXPECT_EQ(f.status.front(), kBluetoothServiceGone);
  }
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  rmdir(folder);
}

// ---- Which COM names are Bluetooth's ----

TEST(BluetoothPorts, AnEntryInThePortsFolderKeepsItsMeaning) {
  TPortsFolder ports;
  ports.Map("COM4", "/dev/null");
  const std::function<TAssignments()> assigned = [] {
    return TAssignments{{"COM3", kSensor}, {"COM4", kHeadset}};
  };
  EXPECT_EQ(bluetooth::AssignedSensor("COM3", assigned), std::optional<std::string>(kSensor));
  EXPECT_EQ(bluetooth::AssignedSensor("COM4", assigned), std::nullopt);  // the folder's
  EXPECT_EQ(bluetooth::AssignedSensor("COM5", assigned), std::nullopt);  // not assigned
  EXPECT_EQ(bluetooth::AssignedSensor("COM3", {}), std::nullopt);
  // The chooser: no transport of its own for the folder's entry, nor for a
  // name not assigned, so the serial line takes them.
  const auto choose = bluetooth::BluetoothPortChooser(assigned);
  EXPECT_EQ(choose("COM4"), nullptr);
  EXPECT_EQ(choose("COM5"), nullptr);
}

}  // namespace
}  // namespace btthermo::testing
