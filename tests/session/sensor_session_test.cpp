// One sensor's session driven by plain calls, as a window or a service
// drives it: a real pseudo-terminal plays the sensor behind a COM name, and
// the session's events are recorded.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/csv.h"
#include "history/store_files.h"
#include "mqtt/topics.h"
#include "session/sensor_session.h"
#include "session/texts.h"
#include "sim_fixture.h"

namespace btthermo::testing {
namespace {

using namespace std::chrono_literals;
using session::kStatusConnected;
using session::kStatusPortOpened;
using session::LastReadingHint;

// Binary mode gives the bytes exactly as stored, which matters when whole CSV files are compared.
// A file that can't be opened yields an empty string, since the iterator over a failed stream is
// at its end from the start.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A folder of its own under the system's temporary folder, gone at the end.
class TTempFolder {
 public:
  TTempFolder() {
    // mkdtemp writes the generated name over the six X's and creates the folder, so the pattern
    // has to be a writable string of its own; the returned pointer leads into it, and path_ copies
    // the finished name.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "btthermo-session-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TTempFolder() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// What the session handed to the publisher, in order.
struct TPublished {
  // One entry for each Configure call, also when it arrives with Enabled false, so the size tells
  // how often the session configured its publisher.
  std::vector<mqtt::TPublishSettings> configured;
  std::vector<std::string> calls;  // "reading 23", "lost", "alarm on upper", "stop"
};
// The session takes ownership of its publisher, so the records live outside, in a TPublished held
// by reference. A test can then read them after handing the publisher over and after the session
// has stopped it.
class TRecordingPublisher final : public session::TSessionPublisher {
 public:
  explicit TRecordingPublisher(TPublished& published) : published_(published) {}
  void Configure(const mqtt::TPublishSettings& settings) override {
    published_.configured.push_back(settings);
  }
  void Reading(int celsius) override {
    published_.calls.push_back("reading " + std::to_string(celsius));
  }
  void SensorLost() override { published_.calls.push_back("lost"); }
  void Alarm(bool on, const std::string& kind) override {
    // The kind is recorded for an end as well as for a start: Alarm(false, "upper") becomes "alarm
    // off upper".
    published_.calls.push_back(std::string("alarm ") + (on ? "on " : "off ") + kind);
  }
  void Stop() override { published_.calls.push_back("stop"); }
  // A fixed text, so a test can tell that the session's own status text comes from its publisher.
  std::string StatusText() const override { return "MQTT: подключено"; }

 private:
  TPublished& published_;
};

// Members are built from top to bottom and destroyed in reverse. The session therefore comes after
// the ports, link, settings and records it works with, and goes before them.
class SensorSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_.Map("COM3", pty_.DevicePath());
    // The callbacks capture the fixture and are set before a port is opened, so the first status
    // is recorded too.
    session_.OnStatus = [this](const std::string& text) { statuses_.push_back(text); };
    session_.OnValue = [this](const std::string& text) { values_.push_back(text); };
    session_.OnValueHint = [this](const std::string& text) { hint_ = text; };
    session_.OnReading = [this](const TReading& reading) { readings_.push_back(reading.Celsius); };
    session_.OnAlarm = [this](bool alarmed) { alarmed_.push_back(alarmed); };
    session_.OnAlarmEvent = [this](const alarms::TAlarmEvent& event) {
      alarmEvents_.push_back(event.type);
    };
    // Failures of the log and of the store land in one list, so an empty failures_ rules out both.
    session_.OnLogFailure = [this](const btthermo::TMessage& m) { failures_.push_back(m); };
    session_.OnStoreFailure = [this](const btthermo::TMessage& m) { failures_.push_back(m); };
  }
  // The vectors filled by the callbacks are declared after session_ and would be destroyed before
  // it. Closing here ends the session's work while they still exist.
  void TearDown() override { session_.Close(); }

  // COM3 is the third entry of the list of ports.
  void OpenCom3() {
    session_.Open("COM3", 2);
    // The wait comes first so that the single LinkNotify call finds the open finished; PortReady
    // is checked only after the session has handled it.
    ASSERT_TRUE(link_.WaitForOpen(10s));
    session_.LinkNotify();
    ASSERT_TRUE(link_.PortReady);
  }
  // The sensor sends the value; the next tick reads it.
  void Show(BYTE value) {
    // A reading is two bytes, a zero and then the value: 23 goes out as 0x00, 0x17. Waiting until
    // both are queued lets one Tick find the whole reading.
    pty_.Send({0x00, value});
    ASSERT_TRUE(pty_.WaitQueued(2));
    session_.Tick();
    // BYTE is promoted to int here, so 23 becomes the text "23" and not a character.
    ASSERT_EQ(values_.back(), std::to_string(value));
  }

  TPortsFolder ports_;
  TSensorPty pty_;
  TPortLink link_{SystemSerialService()};
  // Shared with the session in both directions: tests change it and then call SettingsChanged, and
  // the session writes a device id it has made into MqttDeviceId.
  settings::TSettings settings_;
  // Before the session: its publisher records here until the session ends.
  TPublished published_;
  session::TSensorSession session_{link_, settings_};

  std::vector<std::string> statuses_, values_;
  // Only the latest hint is kept, unlike the statuses and values, which pile up in order.
  std::string hint_;
  std::vector<int> readings_;
  std::vector<bool> alarmed_;
  std::vector<alarms::TAlarmEventType> alarmEvents_;
  std::vector<btthermo::TMessage> failures_;
};

TEST_F(SensorSessionTest, APortOpenedByNameGivesItsStagesAndItsReadings) {
  OpenCom3();
  // Both stages are expected before the sensor has sent anything; they come from the open alone.
  EXPECT_EQ(statuses_, (std::vector<std::string>{kStatusPortOpened, kStatusConnected}));
  Show(23);
  Show(25);
  EXPECT_EQ(values_, (std::vector<std::string>{"23", "25"}));
  EXPECT_EQ(readings_, (std::vector<int>{23, 25}));
  // rfind with position 0 can match only at the start, so this tests a prefix. The time after it
  // is compared with the history's below.
  EXPECT_EQ(hint_.rfind("Последнее показание в ", 0), 0u) << hint_;
  ASSERT_TRUE(session_.History.Latest().has_value());
  EXPECT_EQ(hint_, LastReadingHint(session_.History.Latest()->Time)) << "the last reading's time";
  EXPECT_EQ(session_.History.Latest()->Celsius, 25);
  EXPECT_EQ(session_.History.Size(), 2u);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(SensorSessionTest, APortThatDoesNotOpenSaysWhyAndGivesNoReadings) {
  session_.Open("COM7", 6);  // no such port in the ports folder
  ASSERT_TRUE(link_.WaitForOpen(10s));
  session_.LinkNotify();
  EXPECT_FALSE(link_.PortReady);
  ASSERT_EQ(statuses_.size(), 1u);
  // The wording of the reason is left open: it only has to be there and differ from the text of a
  // successful open.
  EXPECT_NE(statuses_[0], kStatusPortOpened);
  EXPECT_FALSE(statuses_[0].empty());
  session_.Tick();
  EXPECT_TRUE(values_.empty());
  EXPECT_TRUE(readings_.empty());
}

TEST_F(SensorSessionTest, TheReadingsGoToThePortsStoreUnderTheDataFolder) {
  TTempFolder data;
  session_.UseStore(data.Path());
  OpenCom3();
  EXPECT_EQ(session_.ReadingStore(), nullptr) << "no store before the first reading";
  Show(23);
  Show(24);
  ASSERT_NE(session_.ReadingStore(), nullptr);
  // Rows may reach the disk after Tick has returned, so the files are read only once the store
  // reports them written.
  ASSERT_TRUE(session_.ReadingStore()->WaitWritten(10s));
  EXPECT_EQ(session_.ReadingStore()->Folder(), data.Path() + "/COM3");

  std::string rows;
  // The expected rows are built from the history's own readings, so the times in the file have to
  // match those kept in memory and not just the temperatures.
  for (const btthermo::TReading& r : session_.History.AllReadings()) rows += history::CsvRow(r);
  std::string written;
  for (const history::TStoreFile& day : history::ListDayFiles(data.Path() + "/COM3")) {
    written += ReadWhole(day.Path);
  }
  EXPECT_EQ(written, std::string(history::kCsvHeader) + "\n" + rows);
  EXPECT_EQ(session_.History.Size(), 2u);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(SensorSessionTest, AStoreThatCannotBeWrittenIsReportedOnceAndTheReadingsGoOn) {
  TTempFolder data;
  // A regular file where a folder should be stops root too.
  const std::string file = data.Path() + "/file";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the session uses a path below it.
  std::ofstream(file) << "not a folder\n";
  session_.UseStore(file + "/btthermo");
  OpenCom3();
  Show(23);
  ASSERT_TRUE(session_.ReadingStore()->WaitWritten(10s));  // the failure has been met
  // The wait lets the write fail, and this Tick gives the session a turn to report it before the
  // failures are counted.
  session_.Tick();
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0],
            (btthermo::TMessage{"btthermo", "Показания не сохраняются на диск: Not a directory"}));

  Show(24);
  Show(25);
  ASSERT_TRUE(session_.ReadingStore()->WaitWritten(10s));
  session_.Tick();
  EXPECT_EQ(failures_.size(), 1u) << "one failure, reported once";
  EXPECT_EQ(readings_, (std::vector<int>{23, 24, 25}));
  EXPECT_EQ(ReadWhole(file), "not a folder\n");
}

TEST_F(SensorSessionTest, AnAlarmStartsAfterItsDelayAndEndsInsideTheLimit) {
  history::TSteadyTime steady = history::TSteadyClock::now();
  history::TTime wall = history::TClock::now();
  // The clocks read the local variables by reference, so the test passes time by adding to them
  // instead of sleeping.
  session_.SetAlarmClocks({[&] { return steady; }, [&] { return wall; }});
  settings_.UpperLimit = 30;
  session_.SettingsChanged(/*keepDaysChanged=*/false);
  OpenCom3();

  Show(31);
  EXPECT_TRUE(alarmed_.empty()) << "not before the delay";
  // Both clocks move by the same amount, as real ones would. The alarm then starts on the next
  // reading, the second 31.
  steady += alarms::kAlarmDelay;
  wall += alarms::kAlarmDelay;
  Show(31);
  EXPECT_EQ(alarmed_, std::vector<bool>{true});
  EXPECT_EQ(alarmEvents_, std::vector<alarms::TAlarmEventType>{alarms::TAlarmEventType::kTooHigh});
  // The mark is the moment the alarm started, after the delay, and not the time of the first 31:
  // wall has already been moved on by kAlarmDelay.
  EXPECT_EQ(session_.History.Marks().AlarmStarts, std::vector<history::TTime>{wall});
  EXPECT_EQ(session_.History.Marks().UpperLimit, 30);
  Show(32);  // still outside: told once
  EXPECT_EQ(alarmed_, std::vector<bool>{true});

  Show(29);  // 1 °C inside the limit
  EXPECT_EQ(alarmed_, (std::vector<bool>{true, false}));
  EXPECT_EQ(alarmEvents_,
            (std::vector<alarms::TAlarmEventType>{alarms::TAlarmEventType::kTooHigh,
                                                  alarms::TAlarmEventType::kBackToNormal}));
}

TEST_F(SensorSessionTest, ThePublisherIsToldEachAlarmsStartAndEndWithItsKind) {
  history::TSteadyTime steady = history::TSteadyClock::now();
  history::TTime wall = history::TClock::now();
  session_.SetAlarmClocks({[&] { return steady; }, [&] { return wall; }});
  settings_.UpperLimit = 30;
  settings_.LowerLimit = 10;
  settings_.SilenceMinutes = 1;
  session_.SettingsChanged(/*keepDaysChanged=*/false);
  session_.UsePublisher(std::make_unique<TRecordingPublisher>(published_), "Кухня");
  OpenCom3();
  const auto later = [&](std::chrono::seconds by) {
    steady += by;
    wall += by;
  };
  // Picks out the alarm calls by their prefix, since the readings recorded between them are not
  // what this test compares.
  const auto alarmCalls = [&] {
    std::vector<std::string> calls;
    for (const std::string& call : published_.calls) {
      if (call.rfind("alarm ", 0) == 0) calls.push_back(call);
    }
    return calls;
  };

  Show(31);
  later(alarms::kAlarmDelay);
  Show(31);
  EXPECT_EQ(alarmCalls(), std::vector<std::string>{"alarm on upper"});
  // No readings for longer than the silence time while it holds: the
  // silence holds too; its end leaves the temperature's.
  later(std::chrono::seconds(61));
  // 61 seconds is just over the one minute of silence allowed, and with no new reading the Tick
  // alone has to notice it.
  session_.Tick();
  Show(30);
  Show(29);
  // A change of kind is told as another "on" with no "off" between: upper, silence, upper again.
  // The one "off" comes when the temperature is back at 29, one degree inside the limit of 30.
  EXPECT_EQ(alarmCalls(), (std::vector<std::string>{"alarm on upper", "alarm on silence",
                                                    "alarm on upper", "alarm off upper"}));
  // Below the lower limit, then back.
  published_.calls.clear();
  // 9 is below the lower limit of 10 and starts the alarm after the delay; 11, one degree inside,
  // ends it.
  Show(9);
  later(alarms::kAlarmDelay);
  Show(9);
  Show(11);
  // The silence alone, ended by a reading.
  later(std::chrono::seconds(61));
  session_.Tick();
  // 20 lies between both limits, so the end of the silence leaves no other alarm and is told as
  // "alarm off silence".
  Show(20);
  // A limit removed while its alarm holds ends it quietly: told as an end.
  Show(35);
  later(alarms::kAlarmDelay);
  Show(35);
  settings_.UpperLimit.reset();
  // No reading follows the removal of the limit: this call alone has to end the alarm and tell the
  // publisher.
  session_.SettingsChanged(/*keepDaysChanged=*/false);
  EXPECT_EQ(alarmCalls(),
            (std::vector<std::string>{"alarm on lower", "alarm off lower", "alarm on silence",
                                      "alarm off silence", "alarm on upper", "alarm off upper"}));
}

TEST_F(SensorSessionTest, ThePublisherGetsTheDeviceTheReadingsAndEachLossOnce) {
  settings_.Port = "COM3";  // remembered from the last run
  settings_.MqttEnabled = true;
  settings_.MqttHost = "broker.lan";
  settings_.MqttPort = 1884;
  settings_.MqttPrefix = "homeassistant";
  session_.UsePublisher(std::make_unique<TRecordingPublisher>(published_), "Кухня");

  // The device id is made at once from the computer and the remembered port.
  const std::string id = mqtt::DeviceId("Кухня", "COM3");
  EXPECT_EQ(settings_.MqttDeviceId, id);
  EXPECT_TRUE(session_.DeviceIdMade());
  // Asking clears the flag, so a caller that saves the settings on true saves them once for each
  // id made.
  EXPECT_FALSE(session_.DeviceIdMade()) << "taken once";
  ASSERT_EQ(published_.configured.size(), 1u);
  EXPECT_TRUE(published_.configured[0].Enabled);
  EXPECT_EQ(published_.configured[0].Host, "broker.lan");
  EXPECT_EQ(published_.configured[0].Port, 1884);
  EXPECT_EQ(published_.configured[0].DeviceId, id);
  EXPECT_EQ(session_.MqttStatusText(), "MQTT: подключено");

  session_.OpenRemembered("COM3", 2);
  ASSERT_TRUE(link_.WaitForOpen(10s));
  session_.LinkNotify();
  Show(23);
  Show(24);
  EXPECT_EQ(published_.calls, (std::vector<std::string>{"reading 23", "reading 24"}));
  EXPECT_EQ(published_.configured.size(), 1u) << "the port published_ is the one remembered";

  pty_.HangUp();  // the sensor goes: the read fails and the link drops
  // Two ticks follow the hang-up, yet a single "lost" is expected.
  session_.Tick();
  session_.Tick();
  EXPECT_EQ(published_.calls, (std::vector<std::string>{"reading 23", "reading 24", "lost"}));
  session_.Close();
  EXPECT_EQ(published_.calls.back(), "stop");
  EXPECT_FALSE(session_.DeviceIdMade());
}

TEST_F(SensorSessionTest, WithoutARememberedPortTheFirstPortThatDeliversMakesTheDeviceId) {
  settings_.MqttEnabled = true;
  settings_.MqttHost = "broker.lan";
  session_.UsePublisher(std::make_unique<TRecordingPublisher>(published_), "kitchen");
  EXPECT_TRUE(settings_.MqttDeviceId.empty());
  EXPECT_FALSE(session_.DeviceIdMade());
  ASSERT_EQ(published_.configured.size(), 1u);
  // The session overrides the user's MqttEnabled, which is true here, until there is a device id
  // to publish under.
  EXPECT_FALSE(published_.configured[0].Enabled) << "nothing is published_ without a device id";

  // The index -1 stands for a text that is not in the list of ports. The next Open replaces this
  // attempt, and "COM" must not end up in the device id.
  session_.Open("COM", -1);  // text typed on its way to a port's name
  session_.Open("COM3", 2);
  ASSERT_TRUE(link_.WaitForOpen(10s));
  session_.LinkNotify();
  EXPECT_TRUE(settings_.MqttDeviceId.empty()) << "a pick alone makes none";
  Show(23);
  EXPECT_EQ(settings_.MqttDeviceId, mqtt::DeviceId("kitchen", "COM3"));
  EXPECT_TRUE(session_.DeviceIdMade());
  // Making the id leads to a second Configure, now enabled and carrying the id.
  ASSERT_EQ(published_.configured.size(), 2u);
  EXPECT_TRUE(published_.configured[1].Enabled);
  EXPECT_EQ(published_.configured[1].DeviceId, settings_.MqttDeviceId);
  // The reading that brought the id about is itself published and not lost to the reconfiguration.
  EXPECT_EQ(published_.calls, std::vector<std::string>{"reading 23"});
}

}  // namespace
}  // namespace btthermo::testing
