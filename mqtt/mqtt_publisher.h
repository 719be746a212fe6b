// Publishes the sensor's readings to an MQTT broker, with Home Assistant's
// discovery, from a thread of its own.  The window's thread drives it: every
// call returns at once (it only notes what is wanted and wakes the thread),
// and the thread touches nothing but its connection and the state below.
//
// On the broker, for the device id <id> and the discovery prefix <prefix>:
//   <prefix>/sensor/<id>/config   the discovery document, retained; an
//                                 empty retained message when turned off
//   btthermo/<id>/status          "online" while the sensor delivers,
//                                 "offline" otherwise (also the will, at
//                                 QoS 1), retained
//   btthermo/<id>/temperature     each reading, "23", not retained, QoS 0
// The retained messages go at QoS 1: the status says "подключено" once the
// broker holds the discovery (and "online" if the sensor delivers).
// The discovery is sent again whenever <prefix>/status says "online" (Home
// Assistant started).  A lost connection is tried again after 1 s, then
// after pauses that double up to 60 s (a connection that ended within 5 s
// of its CONNACK does not start them again from 1 s), each one shortened by
// a random part (JitteredPause); of the readings meanwhile only the
// latest waits, and goes out after connecting if it is at most 2 s old.  A broker that refuses the
// connection (a wrong password) is not tried again until the settings change.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "mqtt/mqtt_connection.h"

namespace btthermo::mqtt {

struct TPublishSettings {
  bool Enabled = false;
  std::string Host;
  int Port = 1883;
  std::string UserName;  // empty: none
  std::string Password;  // never shown, never logged
  bool UseTls = false;
  // The device's id (see DeviceId in topics.h); folded to a-z, 0-9 and "_"
  // here if it is not one, "btthermo" if nothing is left.
  std::string DeviceId;
  std::string SensorName;                         // Home Assistant's name; empty: the device id
  std::string DiscoveryPrefix = "homeassistant";  // an unusable one: that
  bool operator==(const TPublishSettings&) const = default;
};

struct TPublisherStatus {
  enum class TState {
    kOff,         // not enabled (or stopped): Text is empty
    kInvalid,     // the settings cannot work (no host, port out of range)
    kConnecting,  // the first attempt with these settings is under way
    kConnected,   // "MQTT: подключено"
    kRetrying,    // the connection failed or was lost; Text says why
    kRefused,     // the broker refused; waits for new settings
  };
  TState State = TState::kOff;
  std::string Text;  // for the settings dialog and the tray icon's tooltip
  bool operator==(const TPublisherStatus&) const = default;
};

// The status text of a failed or lost connection.
std::string FailureText(const TFailure& failure);

// The publishers' clock.  Tests shorten it; the programs keep the defaults.
struct TPublisherTiming {
  std::chrono::seconds KeepAlive{30};
  std::chrono::milliseconds ConnectTimeout{5000};
  std::chrono::milliseconds FirstRetry{1000};
  std::chrono::milliseconds LongestRetry{60000};
  // A connection lost sooner than this after the broker accepted it
  // counts as a failed attempt: the next pause is longer, not the first.
  std::chrono::milliseconds SteadyConnection{5000};
  // How long Stop (and the destructor) wait for the goodbye.
  std::chrono::milliseconds StopTime{1000};
  // The random part of each pause: a number drawn uniformly in [0, 1),
  // called on the publisher's thread.  Empty: a generator of the
  // publisher's own, seeded from the system (tests give a fixed one).
  std::function<double()> Random;
};

// The pause waited before the next attempt: uniformly in [pause / 2,
// pause] as `draw` goes from 0 to 1 (a draw outside [0, 1) is taken as the
// nearer end), so that publishers that lost one broker at once do not all
// come back in the same second, and none waits longer than the pause
// itself.  Whole milliseconds; half of an odd count rounds up.
std::chrono::milliseconds JitteredPause(std::chrono::milliseconds pause, double draw);

class TMqttPublisher {
 public:
  using TTiming = TPublisherTiming;

  TMqttPublisher();
  explicit TMqttPublisher(const TTiming& timing);
  ~TMqttPublisher();  // Stop()
  TMqttPublisher(const TMqttPublisher&) = delete;
  TMqttPublisher& operator=(const TMqttPublisher&) = delete;

  // New settings.  Settings equal to the last ones change nothing; others
  // end the connection (turning off or changing the device id or prefix
  // first removes the discovery entry and says "offline") and start anew.
  void Configure(const TPublishSettings& settings);
  // A reading arrived (once a second): "online" first if it was not said,
  // then the value.  Only the latest one waits to be sent.
  void Reading(int celsius);
  // The link dropped or the sensor went silent: "offline".
  void SensorLost();
  // "offline" and DISCONNECT, waiting at most TTiming::StopTime; later
  // calls change nothing.  For the window's closing.
  void Stop();

  TPublisherStatus Status() const;

 private:
  class TShared;
  std::shared_ptr<TShared> shared_;
  std::thread thread_;
};

}  // namespace btthermo::mqtt
