#include "mqtt/bridge_publisher.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "mqtt/publisher_core.h"
#include "mqtt/topics.h"

namespace btthermo::mqtt {
namespace {

// The sensors as the bridge publishes them: usable ids and names, each key
// and each id once.
std::vector<TBridgeSensor> Normalized(const std::vector<TBridgeSensor>& sensors) {
  std::vector<TBridgeSensor> usable;
  std::set<std::string> keys, ids;
  for (TBridgeSensor sensor : sensors) {
    sensor.DeviceId = IdPart(sensor.DeviceId);
    if (sensor.DeviceId.empty()) continue;
    if (!keys.insert(sensor.Key).second || !ids.insert(sensor.DeviceId).second) continue;
    if (sensor.Name.empty()) sensor.Name = sensor.DeviceId;
    usable.push_back(std::move(sensor));
  }
  return usable;
}

}  // namespace

// The bridge's sensors on the shared connection's life.  The callers write
// what they want under Lock; the thread sends it and remembers what the
// broker holds of this connection.
class TBridgePublisher::TShared final : public TPublisherCore {
 public:
  using TPendingReading = std::pair<int, TClock::time_point>;
  using TPublisherCore::TPublisherCore;

  // What the callers want of one sensor.
  struct TSensorWanted {
    std::optional<TPendingReading> Pending;  // the latest reading not yet sent
    bool Delivering = false;                 // the sensor is sending
    bool AlarmOn = false;
    std::string AlarmKind;
  };
  // Under Lock.
  std::vector<TBridgeSensor> WantedSensors;           // normalised
  std::uint64_t SensorsVersion = 0;                   // counts SetSensors calls
  std::map<std::string, TSensorWanted> SensorWanted;  // by key

 private:
  using TProblem = std::pair<bool, std::string>;  // on, kind
  // A sensor published, and what the broker holds of it from this
  // connection (nothing known whenever no connection is up).
  struct TPublished {
    TBridgeSensor Sensor;
    bool Online = false;
    std::optional<TProblem> Problem;
  };

  void Announce() override;
  void Turn() override;
  void SendDiscovery() override;
  bool Goodbye(bool removeDiscovery) override;
  void ConnectionEnded() override;

  void TakeSensors(bool tellBroker);
  std::map<std::string, TSensorWanted> TakeWanted();
  void DescribeSensor(const TPublished& published);
  bool ClearSensor(const std::string& deviceId);
  void ClearRemoved();
  void FollowSensor(TPublished& published, const TSensorWanted& wanted);

  // The thread's alone.
  std::vector<TPublished> Sensors;
  std::uint64_t AppliedSensors = 0;
  // Device ids removed whose discovery the broker may still hold.
  std::vector<std::string> Removed;
};

// The sensors wanted now, if they changed.  With tellBroker (and a
// connection), one added is described and one removed cleared at once;
// otherwise the removed wait in Removed, and the next announcement
// describes every sensor.
void TBridgePublisher::TShared::TakeSensors(bool tellBroker) {
  std::vector<TBridgeSensor> next;
  {
    const std::lock_guard lock(Lock);
    if (SensorsVersion == AppliedSensors) return;
    AppliedSensors = SensorsVersion;
    next = WantedSensors;
  }
  std::vector<TPublished> kept;
  for (TPublished& old : Sensors) {
    const auto same = std::find_if(next.begin(), next.end(), [&](const TBridgeSensor& sensor) {
      return sensor.Key == old.Sensor.Key && sensor.DeviceId == old.Sensor.DeviceId;
    });
    if (same == next.end()) Removed.push_back(old.Sensor.DeviceId);
  }
  for (const TBridgeSensor& sensor : next) {
    const auto old = std::find_if(Sensors.begin(), Sensors.end(), [&](const TPublished& p) {
      return p.Sensor.Key == sensor.Key && p.Sensor.DeviceId == sensor.DeviceId;
    });
    std::erase(Removed, sensor.DeviceId);  // back again: not to be cleared
    TPublished published =
        old != Sensors.end() ? std::move(*old) : TPublished{sensor, false, std::nullopt};
    const bool describe = old == Sensors.end() || published.Sensor.Name != sensor.Name;
    published.Sensor = sensor;
    if (describe && tellBroker) DescribeSensor(published);
    kept.push_back(std::move(published));
  }
  Sensors = std::move(kept);
  if (tellBroker) ClearRemoved();
}

// What the callers want of each sensor; the readings waiting are taken.
std::map<std::string, TBridgePublisher::TShared::TSensorWanted>
TBridgePublisher::TShared::TakeWanted() {
  const std::lock_guard lock(Lock);
  std::map<std::string, TSensorWanted> taken = SensorWanted;
  for (auto& [key, wanted] : SensorWanted) wanted.Pending.reset();
  return taken;
}

void TBridgePublisher::TShared::DescribeSensor(const TPublished& published) {
  const TBridgeSensor& sensor = published.Sensor;
  const std::string& bridge = Applied().DeviceId;
  const std::string& prefix = Applied().DiscoveryPrefix;
  Send(DiscoveryTopic(prefix, sensor.DeviceId),
       BridgeDiscoveryDocument(bridge, sensor.DeviceId, sensor.Name), true);
  Send(ProblemDiscoveryTopic(prefix, sensor.DeviceId),
       ProblemDiscoveryDocument(bridge, sensor.DeviceId, sensor.Name), true);
}

// Both entities removed, and "offline"; false if not all of it went out.
bool TBridgePublisher::TShared::ClearSensor(const std::string& deviceId) {
  const std::string& prefix = Applied().DiscoveryPrefix;
  return Send(DiscoveryTopic(prefix, deviceId), "", true) &&
         Send(ProblemDiscoveryTopic(prefix, deviceId), "", true) &&
         Send(AvailabilityTopic(deviceId), kOffline, true);
}

void TBridgePublisher::TShared::ClearRemoved() {
  while (!Removed.empty() && ClearSensor(Removed.front())) Removed.erase(Removed.begin());
}

// A sensor's reading waiting (if still fresh) or its silence, and its
// problem state if the broker does not hold it yet.
void TBridgePublisher::TShared::FollowSensor(TPublished& published, const TSensorWanted& wanted) {
  const std::string& id = published.Sensor.DeviceId;
  if (wanted.Pending && TClock::now() - wanted.Pending->second <= kFreshReading) {
    if (!published.Online) published.Online = Send(AvailabilityTopic(id), kOnline, true);
    Send(StateTopic(id), std::to_string(wanted.Pending->first), false);
  } else if (!wanted.Delivering && published.Online) {
    Send(AvailabilityTopic(id), kOffline, true);
    published.Online = false;
  }
  const TProblem problem{wanted.AlarmOn, wanted.AlarmKind};
  if (published.Problem == problem) return;
  // The attributes first: whoever sees "ON" finds its kind there.
  if (!problem.second.empty() &&
      !Send(AlarmAttributesTopic(id), AlarmAttributes(problem.second), true)) {
    return;
  }
  if (Send(ProblemTopic(id), problem.first ? kProblemOn : kProblemOff, true)) {
    published.Problem = problem;
  }
}

// Every sensor's discovery and state, the removed ones cleared, then the
// bridge's "online".
void TBridgePublisher::TShared::Announce() {
  TakeSensors(false);
  ClearRemoved();
  for (const TPublished& published : Sensors) DescribeSensor(published);
  // The attempt took a while: what the sensors do now counts, but their
  // readings wait for the next turn.
  std::map<std::string, TSensorWanted> wanted;
  {
    const std::lock_guard lock(Lock);
    wanted = SensorWanted;
  }
  for (TPublished& published : Sensors) {
    TSensorWanted now = wanted[published.Sensor.Key];
    now.Pending.reset();
    FollowSensor(published, now);
    // The will of an earlier connection may have left "offline" behind.
    if (now.Delivering && !published.Online) {
      published.Online = Send(AvailabilityTopic(published.Sensor.DeviceId), kOnline, true);
    }
  }
  Send(AvailabilityTopic(Applied().DeviceId), kOnline, true);
}

void TBridgePublisher::TShared::Turn() {
  TakeSensors(Holding());
  std::map<std::string, TSensorWanted> wanted = TakeWanted();
  for (TPublished& published : Sensors) FollowSensor(published, wanted[published.Sensor.Key]);
  if (Holding()) ClearRemoved();
}

void TBridgePublisher::TShared::SendDiscovery() {
  for (const TPublished& published : Sensors) DescribeSensor(published);
}

// Every sensor "offline" (its discovery removed first if asked), then the
// bridge.
bool TBridgePublisher::TShared::Goodbye(bool removeDiscovery) {
  const std::string& prefix = Applied().DiscoveryPrefix;
  for (const TPublished& published : Sensors) {
    const std::string& id = published.Sensor.DeviceId;
    if (removeDiscovery &&
        !(Say(DiscoveryTopic(prefix, id), "") && Say(ProblemDiscoveryTopic(prefix, id), ""))) {
      return false;
    }
    if (!Say(AvailabilityTopic(id), kOffline)) return false;
  }
  return Say(AvailabilityTopic(Applied().DeviceId), kOffline);
}

void TBridgePublisher::TShared::ConnectionEnded() {
  for (TPublished& published : Sensors) {
    published.Online = false;
    published.Problem.reset();
  }
}

TBridgePublisher::TBridgePublisher() : TBridgePublisher(TTiming{}) {}

TBridgePublisher::TBridgePublisher(const TTiming& timing)
    : shared_(std::make_shared<TShared>(timing)) {
  thread_ = TPublisherCore::Start(shared_);
}

TBridgePublisher::~TBridgePublisher() { Stop(); }

void TBridgePublisher::Configure(const TPublishSettings& settings) { shared_->Configure(settings); }

void TBridgePublisher::SetSensors(const std::vector<TBridgeSensor>& sensors) {
  std::vector<TBridgeSensor> usable = Normalized(sensors);
  {
    const std::lock_guard lock(shared_->Lock);
    shared_->WantedSensors = std::move(usable);
    ++shared_->SensorsVersion;
  }
  shared_->Wake();
}

void TBridgePublisher::Reading(const std::string& key, int celsius) {
  {
    const std::lock_guard lock(shared_->Lock);
    TShared::TSensorWanted& wanted = shared_->SensorWanted[key];
    wanted.Pending.emplace(celsius, TShared::TClock::now());
    wanted.Delivering = true;
  }
  shared_->Wake();
}

void TBridgePublisher::SensorLost(const std::string& key) {
  {
    const std::lock_guard lock(shared_->Lock);
    TShared::TSensorWanted& wanted = shared_->SensorWanted[key];
    wanted.Pending.reset();
    wanted.Delivering = false;
  }
  shared_->Wake();
}

void TBridgePublisher::Alarm(const std::string& key, bool on, const std::string& kind) {
  {
    const std::lock_guard lock(shared_->Lock);
    TShared::TSensorWanted& wanted = shared_->SensorWanted[key];
    wanted.AlarmOn = on;
    wanted.AlarmKind = kind;
  }
  shared_->Wake();
}

void TBridgePublisher::Stop() { TPublisherCore::Stop(*shared_, thread_); }

TPublisherStatus TBridgePublisher::Status() const { return shared_->Status(); }

}  // namespace btthermo::mqtt
