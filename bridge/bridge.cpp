#include "bridge.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "alarms/alarm_monitor.h"
#include "mqtt/bridge_publisher.h"
#include "sensor_link/bluez_posix.h"
#include "sensor_link/port_connection.h"
#include "sensor_link/transport.h"
#include "session/sensor_session.h"
#include "settings/settings.h"
#include "texts.h"

namespace btthermo::bridge {

namespace {

// The link's call-backs, brought onto the bridge's loop: WakeSoon from any
// thread marks the sensor and wakes the loop; WakeAfter, on the loop's own
// thread, sets the time the loop calls back at.
class TLoopScheduler final : public TLinkScheduler {
 public:
  explicit TLoopScheduler(std::function<void()> wakeLoop) : wakeLoop_(std::move(wakeLoop)) {}
  void WakeSoon() override {
    soon_.store(true);
    if (wakeLoop_) wakeLoop_();
  }
  void WakeAfter(int ms) override { due_ = TBridge::TClock::now() + std::chrono::milliseconds(ms); }
  // True (once) when a call-back is due now.
  bool TakeDue(TBridge::TClock::time_point now) {
    const bool soon = soon_.exchange(false);
    if (due_ && *due_ <= now) {
      due_.reset();
      return true;
    }
    return soon;
  }
  std::optional<TBridge::TClock::time_point> Due() const { return due_; }

 private:
  std::function<void()> wakeLoop_;
  std::atomic<bool> soon_{false};
  std::optional<TBridge::TClock::time_point> due_;
};

// The name a Bluetooth sensor's port is opened by: "bluetooth:" and its
// address.  Neither a device path nor a COM name, so no port= can be it,
// and no entry of the ports folder stands in its way.
constexpr std::string_view kBluetoothPortPrefix = "bluetooth:";

std::string PortName(const TSensorConfig& sensor) {
  if (!sensor.Port.empty()) return sensor.Port;
  return std::string(kBluetoothPortPrefix) + sensor.Bluetooth;
}

// The serial service of every sensor's link: the system's serial lines,
// and the paired sensor through BlueZ (the Profile API, the one client of
// the process, registered once at its first open) for a Bluetooth name.
// Never destroyed, as the system's own service: an open or a close may
// still run on its own thread while the bridge ends.
TSerialService& BridgeSerialService() {
  static TSerialService& service =
      *TransportSerialService([](const std::string& name) -> std::unique_ptr<TTransport> {
         if (!name.starts_with(kBluetoothPortPrefix)) return nullptr;
         return bluetooth::BluezTransport(bluetooth::SystemBluezClient(),
                                          name.substr(kBluetoothPortPrefix.size()));
       }).release();
  return service;
}

// A sensor's settings as the window's session reads them.
settings::TSettings SessionSettings(const TSensorConfig& sensor, const TMqttConfig& mqtt) {
  settings::TSettings s;
  s.Port = sensor.Id;
  s.UpperLimit = sensor.UpperLimit;
  s.LowerLimit = sensor.LowerLimit;
  s.SilenceMinutes = sensor.SilenceMinutes;
  s.ReminderMinutes = sensor.ReminderMinutes;
  s.KeepDays = sensor.KeepDays;
  s.MqttEnabled = !mqtt.Host.empty();
  s.MqttHost = mqtt.Host;
  s.MqttPort = mqtt.Port;
  s.MqttUser = mqtt.User;
  s.MqttPassword = mqtt.Password;
  s.MqttTls = mqtt.Tls;
  s.MqttPrefix = mqtt.Prefix;
  s.MqttSensorName = sensor.Name;
  return s;
}

// What the window's error box would say, on one line.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) line += c == '\n' ? ' ' : c;
  return line;
}

class TMqttPublishing final : public TPublishing {
 public:
  TMqttPublishing(const TBridgeConfig& config, const mqtt::TPublisherTiming& timing)
      : mqtt_(config.Mqtt), publisher_(timing) {
    mqtt::TPublishSettings settings;
    settings.Enabled = true;
    settings.Host = config.Mqtt.Host;
    settings.Port = config.Mqtt.Port;
    settings.UserName = config.Mqtt.User;
    settings.Password = config.Mqtt.Password;
    settings.UseTls = config.Mqtt.Tls;
    settings.DeviceId = config.Mqtt.Id;
    settings.DiscoveryPrefix = config.Mqtt.Prefix;
    SetSensors(config.Sensors);
    publisher_.Configure(settings);
  }
  ~TMqttPublishing() override { publisher_.Stop(); }

  void SetSensors(const std::vector<TSensorConfig>& sensors) override {
    std::vector<mqtt::TBridgeSensor> published;
    for (const TSensorConfig& sensor : sensors) {
      published.push_back({sensor.Id, SensorDeviceId(mqtt_, sensor), sensor.Name});
    }
    publisher_.SetSensors(published);
  }

  std::unique_ptr<session::TSessionPublisher> ForSensor(const TSensorConfig& sensor) override {
    return std::make_unique<session::TBridgeSensorPublisher>(publisher_, sensor.Id);
  }

  std::string StatusText() const override { return publisher_.Status().Text; }

 private:
  const TMqttConfig mqtt_;
  mqtt::TBridgePublisher publisher_;
};

}  // namespace

std::unique_ptr<TPublishing> MqttPublishing(const TBridgeConfig& config) {
  return MqttPublishing(config, mqtt::TPublisherTiming{});
}

std::unique_ptr<TPublishing> MqttPublishing(const TBridgeConfig& config,
                                            const mqtt::TPublisherTiming& timing) {
  if (config.Mqtt.Host.empty()) return nullptr;
  return std::make_unique<TMqttPublishing>(config, timing);
}

// One sensor: its settings, link and session.
class TBridge::TSensor {
 public:
  TSensor(const TSensorConfig& config, const TBridge& bridge, TPublishing* publishing)
      : Config(config),
        settings_(SessionSettings(config, bridge.config_.Mqtt)),
        scheduler_(bridge.wakeLoop_) {
    link_ = std::make_unique<TPortLink>(BridgeSerialService());
    link_->SetScheduler(&scheduler_);
    session_ = std::make_unique<session::TSensorSession>(*link_, settings_);
    const std::string id = config.Id;
    auto log = [&bridge, id](const std::string& text) { bridge.Log(id, text); };
    session_->OnStatus = log;
    session_->OnAlarmEvent = [log](const alarms::TAlarmEvent& event) {
      if (!event.summary.empty()) log(OneLine(event.summary + ": " + event.body));
    };
    auto message = [log](const btthermo::TMessage& m) { log(OneLine(m.Title + ": " + m.Text)); };
    session_->OnStoreFailure = message;
    session_->OnLogFailure = message;
    session_->OnExportFailure = message;
    session_->UseStore(bridge.stateDir_);
    session_->SettingsLoaded();
    if (publishing != nullptr) {
      session_->UsePublisher(publishing->ForSensor(config), bridge.config_.Mqtt.Id);
    }
    TPortIdentity port;
    port.shown = config.Id;  // the store: <state>/<id>/
    port.device = PortName(config);
    port.listed = true;  // a service tries again after every failure
    session_->OpenRemembered(port);
  }

  ~TSensor() {
    session_.reset();
    link_.reset();
  }

  bool Runs() const { return session_ != nullptr; }

  void Tick() {
    if (session_) session_->Tick();
  }

  void Notify(TClock::time_point now) {
    if (session_ && scheduler_.TakeDue(now)) session_->LinkNotify();
  }

  std::optional<TClock::time_point> Due() const { return scheduler_.Due(); }

  // The port closed and the sensor "offline"; its store closes with the
  // session (~TSensorSession writes what waits first).
  void Stop() {
    if (!session_) return;
    // A port that never opened has nothing to close: its close's failure
    // would only be noise in the log.
    const HANDLE port = session_->Link().PortHandle;
    if (port == nullptr || port == INVALID_HANDLE_VALUE) session_->OnStatus = nullptr;
    session_->Close();
  }

  const TSensorConfig Config;

 private:
  settings::TSettings settings_;
  TLoopScheduler scheduler_;
  std::unique_ptr<TPortLink> link_;
  std::unique_ptr<session::TSensorSession> session_;
};

TBridge::TBridge(std::string stateDir, TPublishingFactory publishing,
                 std::function<void(const std::string& line)> log, std::function<void()> wakeLoop)
    : stateDir_(std::move(stateDir)),
      makePublishing_(std::move(publishing)),
      log_(std::move(log)),
      wakeLoop_(std::move(wakeLoop)) {}

TBridge::~TBridge() { Stop(); }

void TBridge::Log(const std::string& id, const std::string& text) const {
  if (log_) log_(id + ": " + text);
}

void TBridge::Start(const TBridgeConfig& config) {
  config_ = config;
  publishing_ = makePublishing_ ? makePublishing_(config_) : nullptr;
  for (const TSensorConfig& sensor : config_.Sensors) StartSensor(sensor, kLogStarted);
}

// `started` is what the log says of it.
void TBridge::StartSensor(const TSensorConfig& sensor, const char* started) {
  Log(sensor.Id, started);  // before its stages
  sensors_.push_back(std::make_unique<TSensor>(sensor, *this, publishing_.get()));
}

// `stopped`: what the log says of it; nullptr: nothing (a restart).
void TBridge::StopSensor(const std::string& id, const char* stopped) {
  const auto found = std::find_if(sensors_.begin(), sensors_.end(),
                                  [&](const auto& sensor) { return sensor->Config.Id == id; });
  if (found == sensors_.end()) return;
  (*found)->Stop();
  const bool ran = (*found)->Runs();
  sensors_.erase(found);
  if (ran && stopped != nullptr) Log(id, stopped);
}

void TBridge::Reconfigure(const TBridgeConfig& config) {
  if (!(config.Mqtt == config_.Mqtt)) {
    // Another broker, or other credentials: every session on the new one.
    Stop();
    Start(config);
    return;
  }
  const TBridgeConfig before = std::exchange(config_, config);
  // The sensors removed are cleared from the broker, those added announced.
  if (publishing_) publishing_->SetSensors(config.Sensors);
  for (const TSensorConfig& old : before.Sensors) {
    const TSensorConfig* now = config.Sensor(old.Id);
    if (now == nullptr)
      StopSensor(old.Id, kLogStopped);
    else if (!now->SameRun(old))
      StopSensor(old.Id, nullptr);
  }
  for (const TSensorConfig& sensor : config.Sensors) {
    const TSensorConfig* old = before.Sensor(sensor.Id);
    if (old != nullptr && old->SameRun(sensor)) continue;
    StartSensor(sensor, old != nullptr ? kLogRestarted : kLogStarted);
  }
  // In the configuration's order, as Running tells them.
  std::vector<std::unique_ptr<TSensor>> ordered;
  for (const TSensorConfig& sensor : config.Sensors) {
    for (auto& running : sensors_) {
      if (running && running->Config.Id == sensor.Id) ordered.push_back(std::move(running));
    }
  }
  sensors_ = std::move(ordered);
}

// The broker's status is the bridge's, not a sensor's: told once, as it
// changes.
void TBridge::Tick() {
  for (auto& sensor : sensors_) sensor->Tick();
  const std::string status = publishing_ ? publishing_->StatusText() : std::string();
  if (status != mqttStatus_) {
    mqttStatus_ = status;
    if (!status.empty() && log_) log_(status);
  }
}

void TBridge::Notify() {
  const TClock::time_point now = TClock::now();
  for (auto& sensor : sensors_) sensor->Notify(now);
}

std::optional<TBridge::TClock::time_point> TBridge::NextWake() const {
  std::optional<TClock::time_point> next;
  for (const auto& sensor : sensors_) {
    const auto due = sensor->Due();
    if (due && (!next || *due < *next)) next = due;
  }
  return next;
}

void TBridge::Stop() {
  // Each told stopped once its session, and with it its store, is closed.
  for (auto& sensor : sensors_) {
    const std::string id = sensor->Config.Id;
    const bool ran = sensor->Runs();
    sensor->Stop();
    sensor.reset();
    if (ran) Log(id, kLogStopped);
  }
  sensors_.clear();
  publishing_.reset();  // the bridge "offline", its connection closed
  mqttStatus_.clear();
}

std::vector<std::string> TBridge::Running() const {
  std::vector<std::string> ids;
  for (const auto& sensor : sensors_) ids.push_back(sensor->Config.Id);
  return ids;
}

}  // namespace btthermo::bridge
