#include "mqtt/publisher_core.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "mqtt/texts.h"
#include "mqtt/topics.h"

namespace btthermo::mqtt {
namespace {

using std::chrono::milliseconds;

std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// What is wrong with the settings before any connection, or nothing.
std::optional<std::string> Invalidity(const TPublishSettings& settings) {
  if (settings.Host.empty()) return kStatusNoHost;
  if (settings.Port < 1 || settings.Port > 65535) return kStatusBadPort;
  return std::nullopt;
}

// A seed that differs between programs started in the same second on
// machines alike: the system's entropy, and the clock for a system that
// has none to give.
std::minstd_rand::result_type Seed() {
  std::random_device device;
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return static_cast<std::minstd_rand::result_type>(device() ^ ticks ^ (ticks >> 32));
}

}  // namespace

milliseconds JitteredPause(milliseconds pause, double draw) {
  if (pause <= milliseconds::zero()) return milliseconds::zero();
  const milliseconds::rep whole = pause.count();
  const milliseconds::rep half = whole - whole / 2;  // rounded up
  const milliseconds::rep span = whole - half;
  if (!(draw > 0)) return milliseconds(half);  // NaN too
  if (draw >= 1) return pause;
  const auto part =
      static_cast<milliseconds::rep>(std::floor(draw * static_cast<double>(span + 1)));
  return milliseconds(std::min(whole, half + part));
}

TPublishSettings NormalizedSettings(TPublishSettings settings) {
  settings.Host = Trimmed(settings.Host);
  settings.DeviceId = IdPart(settings.DeviceId);
  if (settings.DeviceId.empty()) settings.DeviceId = "btthermo";
  if (settings.SensorName.empty()) settings.SensorName = settings.DeviceId;
  settings.DiscoveryPrefix = DiscoveryPrefix(settings.DiscoveryPrefix);
  if (settings.UserName.empty()) settings.Password.clear();
  return settings;
}

TPublisherCore::TPublisherCore(const TPublisherTiming& timing)
    : Timing(timing), Pause(timing.FirstRetry), Generator(Seed()) {}

std::thread TPublisherCore::Start(const std::shared_ptr<TPublisherCore>& core) {
  return std::thread([core] { core->Run(); });
}

void TPublisherCore::Stop(TPublisherCore& core, std::thread& thread) {
  if (!thread.joinable()) return;
  {
    const std::lock_guard lock(core.Lock);
    core.StopWanted = true;
  }
  core.Changed.notify_all();
  core.Connection.Wake();
  bool finished = false;
  {
    std::unique_lock lock(core.Lock);
    finished = core.Changed.wait_for(lock, core.Timing.StopTime, [&] { return core.Finished; });
    core.Current = {};
  }
  if (finished) {
    thread.join();
  } else {
    thread.detach();  // in a connection attempt; it ends when that does
  }
}

void TPublisherCore::Configure(const TPublishSettings& settings) {
  {
    const std::lock_guard lock(Lock);
    if (StopWanted) return;
    Wanted = settings;
    ++WantedVersion;
  }
  Changed.notify_all();
  Connection.Wake();
}

void TPublisherCore::Wake() {
  Changed.notify_all();
  Connection.Wake();
}

TPublisherStatus TPublisherCore::Status() const {
  const std::lock_guard lock(Lock);
  return Current;
}

// The thread: follows the settings wanted, then, as the state says, waits,
// connects, or serves the broker.
void TPublisherCore::Run() {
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
      TPublishSettings next = NormalizedSettings(Wanted);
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
    lock.unlock();
    if (AttemptDue(State)) {
      Connect();
    } else {
      Serve();
    }
    lock.lock();
  }
}

// New settings: those equal to the applied ones change nothing; others end
// the connection (the discovery goes when the publishing is turned off or
// moves to another id or prefix) and start anew.
void TPublisherCore::Follow(TPublishSettings next) {
  if (next == AppliedSettings) return;
  const bool entryGoes = !next.Enabled || next.DeviceId != AppliedSettings.DeviceId ||
                         next.DiscoveryPrefix != AppliedSettings.DiscoveryPrefix;
  const std::optional<std::string> invalid = Invalidity(next);
  const TPublisherEvent event = !next.Enabled ? TPublisherEvent::kSettingsOff
                                : invalid     ? TPublisherEvent::kSettingsInvalid
                                              : TPublisherEvent::kSettingsGiven;
  Enter(event, invalid.value_or(std::string{}), entryGoes);  // leaves with the old ones
  AppliedSettings = std::move(next);
}

// One attempt: CONNACK, the subscription to Home Assistant's status, then
// the announcements; the status says "подключено" once the broker has them.
void TPublisherCore::Connect() {
  TConnectOptions options;
  options.Host = AppliedSettings.Host;
  options.Port = AppliedSettings.Port;
  options.ClientId = AppliedSettings.DeviceId;
  options.UserName = AppliedSettings.UserName;
  options.Password = AppliedSettings.Password;
  options.UseTls = AppliedSettings.UseTls;
  options.KeepAlive = Timing.KeepAlive;
  // At QoS 1 and retained, like every "offline" said in person.
  options.Will = TMqttMessage{AvailabilityTopic(AppliedSettings.DeviceId), kOffline, 1, true};
  options.Timeout = Timing.ConnectTimeout;
  TResult failure = Connection.Connect(options);
  if (!failure) {
    failure = Connection.Subscribe(HomeAssistantStatusTopic(AppliedSettings.DiscoveryPrefix),
                                   kPublishTime);
  }
  if (!failure) {
    ConnectedAt = TClock::now();
    Enter(TPublisherEvent::kConnected);
    Announce();
    if (Holding()) Enter(TPublisherEvent::kAnnounced);
  } else if (failure->Kind == TFailure::TKind::kRefused) {
    Enter(TPublisherEvent::kRefused, FailureText(*failure));
  } else {
    Connection.Disconnect();
    Enter(TPublisherEvent::kAttemptFailed, FailureText(*failure));
  }
}

// One turn on a connection: what the callers asked for, the discovery Home
// Assistant asked for, then the broker's traffic for up to kServeTime.
void TPublisherCore::Serve() {
  Turn();
  if (DiscoveryWanted) {
    DiscoveryWanted = false;
    SendDiscovery();
  }
  if (!Holding()) return;
  const std::string homeAssistant = HomeAssistantStatusTopic(AppliedSettings.DiscoveryPrefix);
  // A retained "online" came with the subscription, just before the
  // discovery went out: only a new one means Home Assistant restarted.
  TResult failure = Connection.Serve(kServeTime, [&](const TMqttMessage& message) {
    if (message.Topic == homeAssistant && message.Payload == kOnline && !message.Retain) {
      DiscoveryWanted = true;
    }
  });
  if (failure) Lose(*failure);
}

// Ends the connection politely: the publisher's goodbye, then DISCONNECT.
// A message that cannot leave ends it there: the connection is gone.
void TPublisherCore::Leave(bool removeDiscovery) {
  if (!Goodbye(removeDiscovery)) return;
  Connection.Disconnect();
}

// The one place the state changes: does what the transition asks, in its
// order, and says the new state in the status.  `text`: the status text of
// a failure, a refusal or invalid settings.
void TPublisherCore::Enter(TPublisherEvent event, const std::string& text, bool removeDiscovery) {
  const TPublisherStep step = NextPublisherState(State, event);
  if (step == TPublisherStep{State}) return;
  if (step.Leave) Leave(removeDiscovery);
  State = step.State;
  if (!Holding()) ConnectionEnded();
  if (step.FirstPause) Pause = Timing.FirstRetry;
  if (step.Pause) {
    NextAttempt = TClock::now() + JitteredPause(Pause, Draw());
    Pause = std::min(Pause * 2, Timing.LongestRetry);
  }
  const std::optional<TPublisherStatus::TState> status = StatusOn(State);
  if (!status) return;
  TPublisherStatus next;
  switch (*status) {
    case TPublisherStatus::TState::kOff:
      break;
    case TPublisherStatus::TState::kConnecting:
      next = {*status, kStatusConnecting};
      break;
    case TPublisherStatus::TState::kConnected:
      next = {*status, kStatusConnected};
      break;
    default:
      next = {*status, text};
      break;
  }
  const std::lock_guard lock(Lock);
  Current = std::move(next);
}

// The connection failed under a message or while served.
void TPublisherCore::Lose(const TFailure& failure) {
  const bool steady = TClock::now() - ConnectedAt >= Timing.SteadyConnection;
  Enter(steady ? TPublisherEvent::kLostLater : TPublisherEvent::kLostSoon, FailureText(failure));
}

double TPublisherCore::Draw() {
  if (Timing.Random) return Timing.Random();
  return std::uniform_real_distribution<double>(0.0, 1.0)(Generator);
}

bool TPublisherCore::Send(const std::string& topic, const std::string& payload, bool retain) {
  if (!Holding()) return false;
  const TMqttMessage message{topic, payload, retain ? 1 : 0, retain};
  if (TResult failure = Connection.Publish(message, kPublishTime)) {
    Lose(*failure);
    return false;
  }
  return true;
}

bool TPublisherCore::Say(const std::string& topic, const std::string& payload) {
  return !Connection.Publish(TMqttMessage{topic, payload, 1, true}, kPublishTime);
}

}  // namespace btthermo::mqtt
