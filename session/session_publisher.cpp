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

}  // namespace btthermo::session
