// Publishes several sensors over one MQTT connection, with Home Assistant's
// discovery, from a thread of its own: the bridge's publisher.  Every call
// returns at once (it only notes what is wanted and wakes the thread); the
// connection's life (the settings followed, the will, the pauses between
// attempts with their random part, the status) is TMqttPublisher's.
//
// On the broker, for the bridge's id <bridge>, each sensor's device id <id>
// and the discovery prefix <prefix>:
//   btthermo/<bridge>/status           "online" while connected; "offline"
//                                      when it leaves, and the will (QoS 1),
//                                      retained
//   <prefix>/sensor/<id>/config        the temperature's discovery
//                                      (BridgeDiscoveryDocument), retained
//   <prefix>/binary_sensor/<id>/config the problem entity's discovery
//                                      (ProblemDiscoveryDocument), retained
//   btthermo/<id>/status               "online" while the sensor delivers,
//                                      "offline" otherwise, retained
//   btthermo/<id>/temperature          each reading, "23", not retained, QoS 0
//   btthermo/<id>/problem              "ON" while an alarm holds, "OFF"
//                                      otherwise, retained
//   btthermo/<id>/alarm                {"kind":"upper"}, retained
// Each sensor is a device of its own, available only while the bridge and
// the sensor both are.  Retained messages go at QoS 1.  The discovery is
// sent again whenever <prefix>/status says "online".  Turning the bridge
// off, or moving it to another id or prefix, first removes every sensor's
// discovery.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/mqtt_publisher.h"

namespace btthermo::mqtt {

struct TBridgeSensor {
  // The bridge's own name for the sensor, which its calls give.  Unique.
  std::string Key;
  // Home Assistant's device (see DeviceId in topics.h), other than the
  // bridge's id; folded to a-z, 0-9 and "_" if it is not one.  A sensor
  // whose id is empty then, or whose key or id an earlier sensor has, is
  // left out.
  std::string DeviceId;
  std::string Name;  // the device's name; empty: the device id
  bool operator==(const TBridgeSensor&) const = default;
};

class TBridgePublisher {
 public:
  using TTiming = TPublisherTiming;

  TBridgePublisher();
  explicit TBridgePublisher(const TTiming& timing);
  ~TBridgePublisher();  // Stop()
  TBridgePublisher(const TBridgePublisher&) = delete;
  TBridgePublisher& operator=(const TBridgePublisher&) = delete;

  // The connection, as TMqttPublisher::Configure takes it; DeviceId is the
  // bridge's id <bridge> (also the client id), SensorName is not used.
  void Configure(const TPublishSettings& settings);
  // The sensors published from now on.  One added gets its discovery; one
  // removed (or whose device id changed) gets its discovery cleared with
  // empty retained messages and says "offline"; one whose name changed gets
  // its discovery again; the others are left as they are.  Removed while
  // no connection is up: cleared once one is.
  void SetSensors(const std::vector<TBridgeSensor>& sensors);
  // A reading of the sensor `key` (once a second): its "online" first if it
  // was not said, then the value.  Only the latest one waits to be sent.
  // A key not among the sensors is ignored.
  void Reading(const std::string& key, int celsius);
  // The sensor's link dropped or the sensor went silent: its "offline".
  void SensorLost(const std::string& key);
  // An alarm of the sensor started (on) or ended: its problem state, and
  // `kind` ("upper", "lower", "silence") as its attribute.
  void Alarm(const std::string& key, bool on, const std::string& kind);
  // Every sensor "offline", the bridge "offline", DISCONNECT, waiting at
  // most TTiming::StopTime; later calls change nothing.
  void Stop();

  TPublisherStatus Status() const;

 private:
  class TShared;
  std::shared_ptr<TShared> shared_;
  std::thread thread_;
};

}  // namespace btthermo::mqtt
