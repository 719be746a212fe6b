#include "mqtt/mqtt_publisher.h"

#include <optional>
#include <utility>

#include "mqtt/publisher_core.h"
#include "mqtt/texts.h"
#include "mqtt/topics.h"

namespace btthermo::mqtt {
namespace {

std::string RefusalReason(long code) {
  switch (code) {
    case 1:
      return kRefusedProtocolVersion;
    case 2:
      return kRefusedClientId;
    case 3:
      return kRefusedUnavailable;
    case 4:
    case 5:
      return kRefusedCredentials;
    default:
      return kRefusedOther + std::to_string(code);
  }
}

}  // namespace

std::string FailureText(const TFailure& failure) {
  if (failure.Kind == TFailure::TKind::kRefused) {
    return kStatusRefused + RefusalReason(failure.Code);
  }
  using TReason = TFailure::TReason;
  switch (failure.Reason) {
    case TReason::kNoAnswer:
      return kStatusNoAnswer;
    case TReason::kHostNotFound:
      return kStatusHostNotFound + failure.Text;
    case TReason::kConnectionRefused:
      return kStatusConnectionRefused;
    case TReason::kConnectionLost:
      return kStatusConnectionLost;
    case TReason::kUntrustedCertificate:
      return kStatusUntrustedCertificate;
    case TReason::kHostNameMismatch:
      return kStatusHostNameMismatch;
    case TReason::kTls:
      return kStatusTlsError + failure.Text;
    case TReason::kPacketTooLarge:
      return kStatusPacketTooLarge;
    case TReason::kMalformed:
      return kStatusMalformed;
    case TReason::kNoTls:
      return kStatusNoTls;
    case TReason::kUnsendable:
      return kStatusUnsendable;
    case TReason::kSubscriptionRefused:
      return kStatusSubscriptionRefused;
    case TReason::kOther:
      break;
  }
  return kStatusPrefix + failure.Text;
}

// The window's one sensor on the shared connection's life: its discovery,
// its availability and its readings.  The window writes what it wants under
// Lock; the thread sends it.
class TMqttPublisher::TShared final : public TPublisherCore {
 public:
  using TPendingReading = std::pair<int, TClock::time_point>;
  using TPublisherCore::TPublisherCore;

  // Under Lock: the latest reading not yet sent, and when it came.
  std::optional<TPendingReading> Pending;
  bool Delivering = false;  // the sensor is sending

 private:
  void Announce() override;
  void Turn() override;
  void SendDiscovery() override;
  bool Goodbye(bool removeDiscovery) override;
  void ConnectionEnded() override { Online = false; }

  // The thread's alone: the broker holds this connection's "online" (the
  // retained availability); false whenever no connection is up.
  bool Online = false;
};

// The discovery, and "online" if the sensor delivers.
void TMqttPublisher::TShared::Announce() {
  SendDiscovery();
  // The will may have left "offline" behind; a sensor that delivers says
  // otherwise at once.  (The attempt took a while: what the sensor does now
  // counts.)
  bool deliveringNow = false;
  {
    const std::lock_guard lock(Lock);
    deliveringNow = Delivering;
  }
  if (deliveringNow) Online = Send(AvailabilityTopic(Applied().DeviceId), kOnline, true);
}

// The reading waiting (if still fresh) or the sensor's silence.
void TMqttPublisher::TShared::Turn() {
  bool delivering = false;
  std::optional<TPendingReading> reading;
  {
    const std::lock_guard lock(Lock);
    delivering = Delivering;
    reading = std::exchange(Pending, std::nullopt);
  }
  const std::string& id = Applied().DeviceId;
  if (reading && TClock::now() - reading->second <= kFreshReading) {
    if (!Online) Online = Send(AvailabilityTopic(id), kOnline, true);
    Send(StateTopic(id), std::to_string(reading->first), false);
  } else if (!delivering && Online) {
    Send(AvailabilityTopic(id), kOffline, true);
    Online = false;
  }
}

void TMqttPublisher::TShared::SendDiscovery() {
  Send(DiscoveryTopic(Applied().DiscoveryPrefix, Applied().DeviceId),
       DiscoveryDocument(Applied().DeviceId, Applied().SensorName), true);
}

// The discovery entry removed if asked, then "offline".
bool TMqttPublisher::TShared::Goodbye(bool removeDiscovery) {
  if (removeDiscovery && !Say(DiscoveryTopic(Applied().DiscoveryPrefix, Applied().DeviceId), "")) {
    return false;
  }
  return Say(AvailabilityTopic(Applied().DeviceId), kOffline);
}

TMqttPublisher::TMqttPublisher() : TMqttPublisher(TTiming{}) {}

TMqttPublisher::TMqttPublisher(const TTiming& timing) : shared_(std::make_shared<TShared>(timing)) {
  thread_ = TPublisherCore::Start(shared_);
}

TMqttPublisher::~TMqttPublisher() { Stop(); }

void TMqttPublisher::Configure(const TPublishSettings& settings) { shared_->Configure(settings); }

void TMqttPublisher::Reading(int celsius) {
  {
    const std::lock_guard lock(shared_->Lock);
    shared_->Pending.emplace(celsius, TShared::TClock::now());
    shared_->Delivering = true;
  }
  shared_->Wake();
}

void TMqttPublisher::SensorLost() {
  {
    const std::lock_guard lock(shared_->Lock);
    shared_->Pending.reset();
    shared_->Delivering = false;
  }
  shared_->Wake();
}

void TMqttPublisher::Stop() { TPublisherCore::Stop(*shared_, thread_); }

TPublisherStatus TMqttPublisher::Status() const { return shared_->Status(); }

}  // namespace btthermo::mqtt
