// The headless service: one sensor session per configured sensor, each on
// its own link and store, publishing through one object the bridge owns,
// and a log line for every event a window would show.  Driven by a loop of
// its owner's (main.cpp): Tick once a second, Notify when woken, Stop at
// the end.  No toolkit; Linux only, as the service is.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_config.h"
#include "mqtt/mqtt_publisher.h"
#include "sensor_link/link_scheduler.h"
#include "session/session_publisher.h"

namespace btthermo::bridge {

// Where every session's publisher comes from: one per bridge, made for its
// [mqtt] section (one broker connection for all the sensors).
class TPublishing {
 public:
  virtual ~TPublishing() = default;
  // The sensors published from now on (at start and after each reload).
  virtual void SetSensors(const std::vector<TSensorConfig>& sensors) = 0;
  // The publisher of one sensor's session; nullptr: not published.
  virtual std::unique_ptr<session::TSessionPublisher> ForSensor(const TSensorConfig& sensor) = 0;
  // "MQTT: подключено", the last error: the broker's status for the log.
  virtual std::string StatusText() const = 0;
};

// The bridge's publishing over MQTT (mqtt::TBridgePublisher): one
// connection under the bridge's id, each sensor a device of its own,
// "<bridge id>_<sensor>".  Its end says every sensor and the bridge
// "offline".
std::unique_ptr<TPublishing> MqttPublishing(const TBridgeConfig& config);
// The same on a publisher clock of the caller's (the program keeps the
// defaults).
std::unique_ptr<TPublishing> MqttPublishing(const TBridgeConfig& config,
                                            const mqtt::TPublisherTiming& timing);

// Makes the publishing for a configuration; nullptr: nothing is published.
using TPublishingFactory = std::function<std::unique_ptr<TPublishing>(const TBridgeConfig& config)>;

class TBridge {
 public:
  using TClock = std::chrono::steady_clock;
  // `log` takes each line (without its line end); `wakeLoop`, from any
  // thread, asks the owner's loop to call Notify soon.
  TBridge(std::string stateDir, TPublishingFactory publishing,
          std::function<void(const std::string& line)> log, std::function<void()> wakeLoop);
  ~TBridge();
  TBridge(const TBridge&) = delete;
  TBridge& operator=(const TBridge&) = delete;

  // Starts a session for every sensor of `config`.
  void Start(const TBridgeConfig& config);
  // A configuration read again: a sensor added is started, one removed is
  // stopped, one changed is restarted; the others go on untouched.  Other
  // [mqtt] settings restart them all on the new publishing.
  void Reconfigure(const TBridgeConfig& config);
  // The second's tick of every session.
  void Tick();
  // The links' call-backs that are due (asked through wakeLoop, or their
  // time has come).
  void Notify();
  // When Notify is next due by time, if ever.
  std::optional<TClock::time_point> NextWake() const;
  // The end: every sensor told offline, its port closed, its store closed.
  void Stop();

  // The sensors running, in the configuration's order.
  std::vector<std::string> Running() const;

 private:
  class TSensor;
  void StartSensor(const TSensorConfig& sensor, const char* started);
  void StopSensor(const std::string& id, const char* stopped);
  void Log(const std::string& id, const std::string& text) const;

  std::string stateDir_;
  TPublishingFactory makePublishing_;
  std::function<void(const std::string&)> log_;
  std::function<void()> wakeLoop_;
  TBridgeConfig config_;
  std::unique_ptr<TPublishing> publishing_;
  std::vector<std::unique_ptr<TSensor>> sensors_;
  std::string mqttStatus_;  // the last told
};

}  // namespace btthermo::bridge
