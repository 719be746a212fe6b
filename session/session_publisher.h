// What a sensor session hands on for publishing: its readings and the
// sensor's loss.  The program's is the MQTT publisher (TMqttSessionPublisher);
// tests put a recorder in its place.
#pragma once

#include <memory>
#include <string>

#include "mqtt/mqtt_publisher.h"

namespace btthermo::session {

class TSessionPublisher {
 public:
  virtual ~TSessionPublisher() = default;
  // Settings equal to the last ones change nothing.
  virtual void Configure(const mqtt::TPublishSettings& settings) = 0;
  virtual void Reading(int celsius) = 0;
  virtual void SensorLost() = 0;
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

}  // namespace btthermo::session
