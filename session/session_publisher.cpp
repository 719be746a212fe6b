/*
 * Forwards a session's publishing calls to one of two targets: a publisher owned here, or one key
 * of a bridge held by reference. The first passes calls on with no check of its own; the second
 * drops readings, losses and alarms once stopped, though its status can still be read.
 */
#include "session_publisher.h"

#include <utility>

namespace btthermo::session {

TMqttSessionPublisher::TMqttSessionPublisher(std::unique_ptr<mqtt::TMqttPublisher> publisher)
    : publisher_(std::move(publisher)) {}

void TMqttSessionPublisher::Configure(const mqtt::TPublishSettings& settings) {
  publisher_->Configure(settings);
}

void TMqttSessionPublisher::Reading(int celsius) { publisher_->Reading(celsius); }

void TMqttSessionPublisher::SensorLost() { publisher_->SensorLost(); }

void TMqttSessionPublisher::Stop() { publisher_->Stop(); }

std::string TMqttSessionPublisher::StatusText() const { return publisher_->Status().Text; }

TBridgeSensorPublisher::TBridgeSensorPublisher(mqtt::TBridgePublisher& bridge, std::string key)
    : bridge_(bridge), key_(std::move(key)) {}

// The bridge configures its publisher itself.
void TBridgeSensorPublisher::Configure(const mqtt::TPublishSettings& /*settings*/) {}

void TBridgeSensorPublisher::Reading(int celsius) {
  if (!stopped_) bridge_.Reading(key_, celsius);
}

void TBridgeSensorPublisher::SensorLost() {
  if (!stopped_) bridge_.SensorLost(key_);
}

void TBridgeSensorPublisher::Alarm(bool on, const std::string& kind) {
  if (!stopped_) bridge_.Alarm(key_, on, kind);
}

void TBridgeSensorPublisher::Stop() {
  // Must come before the flag is set, since SensorLost sends nothing once stopped_ is true; for
  // the same reason a second Stop sends nothing.
  SensorLost();
  stopped_ = true;
}

std::string TBridgeSensorPublisher::StatusText() const { return bridge_.Status().Text; }

}  // namespace btthermo::session
