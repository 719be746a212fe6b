#include "mqtt/mqtt_publisher.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "mqtt/publisher_state.h"
#include "mqtt/texts.h"
#include "mqtt/topics.h"

namespace btthermo::mqtt {
namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long one message may take to leave before the connection counts as
// lost; how long the thread serves the connection between looks at what
// the window wants (a call from the window cuts it short).
constexpr milliseconds kPublishTime{2000};
constexpr milliseconds kServeTime{1000};
// A reading that waited longer than this for the connection is dropped: the
// next one is due within a second.
constexpr milliseconds kFreshReading{2000};

std::string RefusalReason(long code) {
  switch (code) {
    case 1: return kRefusedProtocolVersion;
    case 2: return kRefusedClientId;
    case 3: return kRefusedUnavailable;
    case 4:
    case 5: return kRefusedCredentials;
    default: return kRefusedOther + std::to_string(code);
  }
}

std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The settings as the publisher uses them: a usable id, name and prefix.
TPublishSettings Normalized(TPublishSettings settings) {
  settings.Host = Trimmed(settings.Host);
  settings.DeviceId = IdPart(settings.DeviceId);
  if (settings.DeviceId.empty()) settings.DeviceId = "btthermo";
  if (settings.SensorName.empty()) settings.SensorName = settings.DeviceId;
  settings.DiscoveryPrefix = DiscoveryPrefix(settings.DiscoveryPrefix);
  if (settings.UserName.empty()) settings.Password.clear();
  return settings;
}

// What is wrong with the settings before any connection, or nothing.
std::optional<std::string> Invalidity(const TPublishSettings& settings) {
  if (settings.Host.empty()) return kStatusNoHost;
  if (settings.Port < 1 || settings.Port > 65535) return kStatusBadPort;
  return std::nullopt;
}

}  // namespace

std::string FailureText(const TFailure& failure) {
  if (failure.Kind == TFailure::TKind::kRefused) {
    return kStatusRefused + RefusalReason(failure.Code);
  }
  using TReason = TFailure::TReason;
  switch (failure.Reason) {
    case TReason::kNoAnswer: return kStatusNoAnswer;
    case TReason::kHostNotFound: return kStatusHostNotFound + failure.Text;
    case TReason::kConnectionRefused: return kStatusConnectionRefused;
    case TReason::kConnectionLost: return kStatusConnectionLost;
    case TReason::kUntrustedCertificate: return kStatusUntrustedCertificate;
    case TReason::kHostNameMismatch: return kStatusHostNameMismatch;
    case TReason::kTls: return kStatusTlsError + failure.Text;
    case TReason::kPacketTooLarge: return kStatusPacketTooLarge;
    case TReason::kMalformed: return kStatusMalformed;
    case TReason::kNoTls: return kStatusNoTls;
    case TReason::kUnsendable: return kStatusUnsendable;
    case TReason::kSubscriptionRefused: return kStatusSubscriptionRefused;
    case TReason::kOther: break;
  }
  return kStatusPrefix + failure.Text;
}

// What the window's thread and the publisher's thread share: the window
// writes what it wants, the thread writes the status.  The connection is
// the thread's alone, but for Wake.
struct TMqttPublisher::TShared {
  explicit TShared(const TTiming& timing) : Timing(timing) {}

  using TPendingReading = std::pair<int, TClock::time_point>;

  const TTiming Timing;
  mutable std::mutex Lock;
  std::condition_variable Changed;
  TPublishSettings Wanted;
  std::uint64_t WantedVersion = 0;  // counts Configure calls
  // The latest reading not yet sent, and when it came.
  std::optional<TPendingReading> Pending;
  bool Delivering = false;          // the sensor is sending
  bool StopWanted = false;
  TPublisherStatus Current;
  bool Finished = false;
  TConnection Connection;

  // The thread's alone.  State changes only in Enter.
  TPublisherState State = TPublisherState::kOff;
  TPublishSettings Applied;  // what the connection is made with
  std::uint64_t AppliedVersion = 0;
  // The broker holds this connection's "online" (the retained
  // availability); false whenever no connection is up.
  bool Online = false;
  // Home Assistant said it started: the discovery goes out again.
  bool DiscoveryWanted = false;
  milliseconds Pause{Timing.FirstRetry};  // the next pause between attempts
  TClock::time_point ConnectedAt;
  TClock::time_point NextAttempt;         // kRetryWait

  void Run();
  void Follow(TPublishSettings next);
  void Connect();
  void Announce();
  void Serve(const std::optional<TPendingReading>& reading, bool delivering);
  void Leave(bool removeDiscovery);
  void Enter(TPublisherEvent event, const std::string& text = {},
             bool removeDiscovery = false);
  void Lose(const TFailure& failure);
  bool Send(const std::string& topic, const std::string& payload, bool retain);
  void SendDiscovery();
};

// The publisher's thread: follows what the window wants, then, as the state
// says, waits, connects, or serves the broker.
void TMqttPublisher::TShared::Run() {
  std::unique_lock lock(Lock);
  for (;;) {
    if (StopWanted) {
      lock.unlock();
      Enter(TPublisherEvent::kClose);
      lock.lock();
      Current = {};
      Finished = true;
      Changed.notify_all();
      return;
    }
    if (WantedVersion != AppliedVersion) {
      AppliedVersion = WantedVersion;
      TPublishSettings next = Normalized(Wanted);
      lock.unlock();
      Follow(std::move(next));
      lock.lock();
      continue;
    }
    const auto somethingNew = [this, version = AppliedVersion] {
      return StopWanted || WantedVersion != version;
    };
    if (AwaitsSettings(State)) {
      Changed.wait(lock, somethingNew);
      continue;
    }
    if (State == TPublisherState::kRetryWait) {
      if (TClock::now() < NextAttempt) {
        Changed.wait_until(lock, NextAttempt, somethingNew);
        continue;
      }
      lock.unlock();
      Enter(TPublisherEvent::kRetryDue);
      lock.lock();
      continue;
    }
    if (AttemptDue(State)) {
      lock.unlock();
      Connect();
      lock.lock();
      continue;
    }
    const bool delivering = Delivering;
    const auto reading = std::exchange(Pending, std::nullopt);
    lock.unlock();
    Serve(reading, delivering);
    lock.lock();
  }
}

// New settings: those equal to the applied ones change nothing; others end
// the connection (the discovery entry goes when the publishing is turned
// off or moves to another id or prefix) and start anew.
void TMqttPublisher::TShared::Follow(TPublishSettings next) {
  if (next == Applied) return;
  const bool entryGoes = !next.Enabled || next.DeviceId != Applied.DeviceId ||
                         next.DiscoveryPrefix != Applied.DiscoveryPrefix;
  const std::optional<std::string> invalid = Invalidity(next);
  const TPublisherEvent event = !next.Enabled ? TPublisherEvent::kSettingsOff
                                : invalid     ? TPublisherEvent::kSettingsInvalid
                                              : TPublisherEvent::kSettingsGiven;
  Enter(event, invalid.value_or(std::string{}), entryGoes);  // leaves with the old ones
  Applied = std::move(next);
}

// One attempt: CONNACK, the subscription to Home Assistant's status, then
// the announcements.
void TMqttPublisher::TShared::Connect() {
  TConnectOptions options;
  options.Host = Applied.Host;
  options.Port = Applied.Port;
  options.ClientId = Applied.DeviceId;
  options.UserName = Applied.UserName;
  options.Password = Applied.Password;
  options.UseTls = Applied.UseTls;
  options.KeepAlive = Timing.KeepAlive;
  // At QoS 1 and retained, like every "offline" said in person.
  options.Will = TMessage{AvailabilityTopic(Applied.DeviceId), kOffline, 1, true};
  options.Timeout = Timing.ConnectTimeout;
  TResult failure = Connection.Connect(options);
  if (!failure) {
    failure = Connection.Subscribe(HomeAssistantStatusTopic(Applied.DiscoveryPrefix),
                                   kPublishTime);
  }
  if (!failure) {
    ConnectedAt = TClock::now();
    Enter(TPublisherEvent::kConnected);
    Announce();
  } else if (failure->Kind == TFailure::TKind::kRefused) {
    Enter(TPublisherEvent::kRefused, FailureText(*failure));
  } else {
    Connection.Disconnect();
    Enter(TPublisherEvent::kAttemptFailed, FailureText(*failure));
  }
}

// The discovery, and "online" if the sensor delivers; the status says
// "подключено" once the broker has it all.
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
  if (deliveringNow) Online = Send(AvailabilityTopic(Applied.DeviceId), kOnline, true);
  if (HoldsConnection(State)) Enter(TPublisherEvent::kAnnounced);
}

// One turn on a connection: the reading waiting (if still fresh) or the
// sensor's silence, the discovery Home Assistant asked for, then the
// broker's traffic for up to kServeTime.
void TMqttPublisher::TShared::Serve(const std::optional<TPendingReading>& reading,
                                    bool delivering) {
  if (reading && TClock::now() - reading->second <= kFreshReading) {
    if (!Online) Online = Send(AvailabilityTopic(Applied.DeviceId), kOnline, true);
    Send(StateTopic(Applied.DeviceId), std::to_string(reading->first), false);
  } else if (!delivering && Online) {
    Send(AvailabilityTopic(Applied.DeviceId), kOffline, true);
    Online = false;
  }
  if (DiscoveryWanted) {
    DiscoveryWanted = false;
    SendDiscovery();
  }
  if (!HoldsConnection(State)) return;
  const std::string homeAssistant = HomeAssistantStatusTopic(Applied.DiscoveryPrefix);
  // A retained "online" came with the subscription, just before the
  // discovery went out: only a new one means Home Assistant restarted.
  TResult failure = Connection.Serve(kServeTime, [&](const TMessage& message) {
    if (message.Topic == homeAssistant && message.Payload == kOnline && !message.Retain) {
      DiscoveryWanted = true;
    }
  });
  if (failure) Lose(*failure);
}

// Ends the connection politely: the discovery entry removed if asked,
// "offline", DISCONNECT.  A message that cannot leave ends it there: the
// connection is gone.
void TMqttPublisher::TShared::Leave(bool removeDiscovery) {
  const auto say = [&](const std::string& topic, const std::string& payload) {
    return !Connection.Publish(TMessage{topic, payload, 1, true}, kPublishTime);
  };
  if (removeDiscovery && !say(DiscoveryTopic(Applied.DiscoveryPrefix, Applied.DeviceId), "")) {
    return;
  }
  if (!say(AvailabilityTopic(Applied.DeviceId), kOffline)) return;
  Connection.Disconnect();
}

// The one place the state changes: does what the transition asks, in its
// order, and says the new state in the status.  `text`: the status text of
// a failure, a refusal or invalid settings.
void TMqttPublisher::TShared::Enter(TPublisherEvent event, const std::string& text,
                                    bool removeDiscovery) {
  const TPublisherStep step = NextPublisherState(State, event);
  if (step == TPublisherStep{State}) return;
  if (step.Leave) Leave(removeDiscovery);
  State = step.State;
  if (!HoldsConnection(State)) Online = false;
  if (step.FirstPause) Pause = Timing.FirstRetry;
  if (step.Pause) {
    NextAttempt = TClock::now() + Pause;
    Pause = std::min(Pause * 2, Timing.LongestRetry);
  }
  const std::optional<TPublisherStatus::TState> status = StatusOn(State);
  if (!status) return;
  TPublisherStatus next;
  switch (*status) {
    case TPublisherStatus::TState::kOff: break;
    case TPublisherStatus::TState::kConnecting: next = {*status, kStatusConnecting}; break;
    case TPublisherStatus::TState::kConnected: next = {*status, kStatusConnected}; break;
    default: next = {*status, text}; break;
  }
  const std::lock_guard lock(Lock);
  Current = std::move(next);
}

// The connection failed under a message or while served.
void TMqttPublisher::TShared::Lose(const TFailure& failure) {
  const bool steady = TClock::now() - ConnectedAt >= Timing.SteadyConnection;
  Enter(steady ? TPublisherEvent::kLostLater : TPublisherEvent::kLostSoon,
        FailureText(failure));
}

// Retained messages (the discovery, the availability) go at QoS 1, so the
// broker holds them once this returns; readings at QoS 0.  False: not sent
// (no connection, or it was lost on the way).
bool TMqttPublisher::TShared::Send(const std::string& topic, const std::string& payload,
                                   bool retain) {
  if (!HoldsConnection(State)) return false;
  const TMessage message{topic, payload, retain ? 1 : 0, retain};
  if (TResult failure = Connection.Publish(message, kPublishTime)) {
    Lose(*failure);
    return false;
  }
  return true;
}

void TMqttPublisher::TShared::SendDiscovery() {
  Send(DiscoveryTopic(Applied.DiscoveryPrefix, Applied.DeviceId),
       DiscoveryDocument(Applied.DeviceId, Applied.SensorName), true);
}

TMqttPublisher::TMqttPublisher() : TMqttPublisher(TTiming{}) {}

TMqttPublisher::TMqttPublisher(const TTiming& timing)
    : shared_(std::make_shared<TShared>(timing)) {
  // The thread keeps the shared state alive: a thread that Stop could not
  // wait for finishes on its own.
  thread_ = std::thread([shared = shared_] { shared->Run(); });
}

TMqttPublisher::~TMqttPublisher() { Stop(); }

void TMqttPublisher::Configure(const TPublishSettings& settings) {
  {
    const std::lock_guard lock(shared_->Lock);
    if (shared_->StopWanted) return;
    shared_->Wanted = settings;
    ++shared_->WantedVersion;
  }
  shared_->Changed.notify_all();
  shared_->Connection.Wake();
}

void TMqttPublisher::Reading(int celsius) {
  {
    const std::lock_guard lock(shared_->Lock);
    shared_->Pending.emplace(celsius, TClock::now());
    shared_->Delivering = true;
  }
  shared_->Connection.Wake();
}

void TMqttPublisher::SensorLost() {
  {
    const std::lock_guard lock(shared_->Lock);
    shared_->Pending.reset();
    shared_->Delivering = false;
  }
  shared_->Connection.Wake();
}

void TMqttPublisher::Stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(shared_->Lock);
    shared_->StopWanted = true;
  }
  shared_->Changed.notify_all();
  shared_->Connection.Wake();
  bool finished = false;
  {
    std::unique_lock lock(shared_->Lock);
    finished = shared_->Changed.wait_for(lock, shared_->Timing.StopTime,
                                         [&] { return shared_->Finished; });
    shared_->Current = {};
  }
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();  // in a connection attempt; it ends when that does
  }
}

TPublisherStatus TMqttPublisher::Status() const {
  const std::lock_guard lock(shared_->Lock);
  return shared_->Current;
}

}  // namespace btthermo::mqtt
