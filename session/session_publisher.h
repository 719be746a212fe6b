// What a sensor session hands on for publishing: its readings, the
// sensor's loss and its alarms.  The window's is the MQTT publisher
// (TMqttSessionPublisher), a bridge's one sensor of its publisher
// (TBridgeSensorPublisher); tests put a recorder in their place.
#pragma once

#include <memory>
#include <string>

#include "mqtt/bridge_publisher.h"
#include "mqtt/mqtt_publisher.h"

namespace btthermo::session {

// The kinds of alarm Alarm tells.
inline constexpr const char* kAlarmUpper = "upper";      // above the upper limit
inline constexpr const char* kAlarmLower = "lower";      // below the lower limit
inline constexpr const char* kAlarmSilence = "silence";  // no readings

class TSessionPublisher {
 public:
  virtual ~TSessionPublisher() = default;
  // Settings equal to the last ones change nothing.
  virtual void Configure(const mqtt::TPublishSettings& settings) = 0;
  virtual void Reading(int celsius) = 0;
  virtual void SensorLost() = 0;
  // An alarm started (on: the kind that holds now) or the last one ended
  // (off: the kind that ended); told on each change.  By default nothing
  // is done with it (the window's publisher).
  virtual void Alarm(bool /*on*/, const std::string& /*kind*/) {}
  // For the session's end: later calls change nothing.
  virtual void Stop() = 0;
  // "MQTT: подключено", the last error; empty while publishing is off.
  virtual std::string StatusText() const = 0;
};

// The MQTT publisher behind the session's interface.
class TMqttSessionPublisher final : public TSessionPublisher {
 public:
  explicit TMqttSessionPublisher(std::unique_ptr<mqtt::TMqttPublisher> publisher);
  void Configure(const mqtt::TPublishSettings& settings) override;
  void Reading(int celsius) override;
  void SensorLost() override;
  void Stop() override;
  std::string StatusText() const override;
  const mqtt::TMqttPublisher* Publisher() const { return publisher_.get(); }

 private:
  std::unique_ptr<mqtt::TMqttPublisher> publisher_;
};

// One sensor `key` of a bridge's publisher, for that sensor's session: the
// readings, the loss and the alarms go to the bridge under the key.  The
// bridge configures its publisher itself (Configure changes nothing); the
// session's end (Stop) is its sensor's loss, and nothing follows; the status
// is the bridge's.
class TBridgeSensorPublisher final : public TSessionPublisher {
 public:
  // `bridge` outlives this.
  TBridgeSensorPublisher(mqtt::TBridgePublisher& bridge, std::string key);
  void Configure(const mqtt::TPublishSettings& settings) override;
  void Reading(int celsius) override;
  void SensorLost() override;
  void Alarm(bool on, const std::string& kind) override;
  void Stop() override;
  std::string StatusText() const override;

 private:
  mqtt::TBridgePublisher& bridge_;
  const std::string key_;
  bool stopped_ = false;
};

}  // namespace btthermo::session
