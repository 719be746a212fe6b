#include "mqtt/mqtt_publisher.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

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
  if (failure.Kind == TFailure::TKind::Refused) {
    return kStatusRefused + RefusalReason(failure.Code);
  }
  using TReason = TFailure::TReason;
  switch (failure.Reason) {
    case TReason::NoAnswer: return kStatusNoAnswer;
    case TReason::HostNotFound: return kStatusHostNotFound + failure.Text;
    case TReason::ConnectionRefused: return kStatusConnectionRefused;
    case TReason::ConnectionLost: return kStatusConnectionLost;
    case TReason::UntrustedCertificate: return kStatusUntrustedCertificate;
    case TReason::HostNameMismatch: return kStatusHostNameMismatch;
    case TReason::Tls: return kStatusTlsError + failure.Text;
    case TReason::PacketTooLarge: return kStatusPacketTooLarge;
    case TReason::Malformed: return kStatusMalformed;
    case TReason::NoTls: return kStatusNoTls;
    case TReason::Unsendable: return kStatusUnsendable;
    case TReason::SubscriptionRefused: return kStatusSubscriptionRefused;
    case TReason::Other: break;
  }
  return kStatusPrefix + failure.Text;
}

// What the window's thread and the publisher's thread share: the window
// writes what it wants, the thread writes the status.  The connection is
// the thread's alone, but for Wake.
struct TMqttPublisher::TShared {
  explicit TShared(const TTiming& timing) : Timing(timing) {}

  const TTiming Timing;
  mutable std::mutex Lock;
  std::condition_variable Changed;
  TPublishSettings Wanted;
  std::uint64_t WantedVersion = 0;  // counts Configure calls
  // The latest reading not yet sent, and when it came.
  std::optional<std::pair<int, TClock::time_point>> Pending;
  bool Delivering = false;          // the sensor is sending
  bool StopWanted = false;
  TPublisherStatus Current;
  bool Finished = false;
  TConnection Connection;

  void Run();
};

// The publisher's thread: one loop that first follows what the window
// wants, then connects, waits for the next attempt, or serves the broker.
void TMqttPublisher::TShared::Run() {
  TPublishSettings applied;  // what the connection is made with
  std::uint64_t appliedVersion = 0;
  std::optional<std::string> invalid;
  bool connected = false;
  bool online = false;  // "online" is the retained availability
  bool refused = false;
  bool discoveryWanted = false;
  milliseconds retry = Timing.FirstRetry;
  TClock::time_point connectedAt;
  TClock::time_point nextAttempt = TClock::now();

  const auto setStatus = [&](TPublisherStatus::TState state, std::string text) {
    const std::lock_guard lock(Lock);
    Current = TPublisherStatus{state, std::move(text)};
  };
  // A connection that held for TTiming::SteadyConnection was a good one: the
  // pauses start again from the first.  One the broker ended sooner (another
  // client with the same id taking over, a broker that drops whoever comes)
  // counts as a failed attempt, so the pauses go on growing.
  const auto lost = [&](const TFailure& failure) {
    if (connected && TClock::now() - connectedAt >= Timing.SteadyConnection) {
      retry = Timing.FirstRetry;
    }
    connected = false;
    online = false;
    setStatus(TPublisherStatus::TState::Retrying, FailureText(failure));
    nextAttempt = TClock::now() + retry;
    retry = std::min(retry * 2, Timing.LongestRetry);
  };
  // Retained messages (the discovery, the availability) go at QoS 1, so
  // the broker holds them once this returns; readings at QoS 0.
  const auto send = [&](const std::string& topic, const std::string& payload, bool retain) {
    if (!connected) return;
    const TMessage message{topic, payload, retain ? 1 : 0, retain};
    if (TResult failure = Connection.Publish(message, kPublishTime)) lost(*failure);
  };
  const auto sendDiscovery = [&] {
    send(DiscoveryTopic(applied.DiscoveryPrefix, applied.DeviceId),
         DiscoveryDocument(applied.DeviceId, applied.SensorName), true);
  };
  // Ends the connection politely: the discovery entry removed if asked,
  // "offline", DISCONNECT.
  const auto leave = [&](bool removeDiscovery) {
    if (removeDiscovery) send(DiscoveryTopic(applied.DiscoveryPrefix, applied.DeviceId), "", true);
    send(AvailabilityTopic(applied.DeviceId), kOffline, true);
    if (connected) Connection.Disconnect();
    connected = false;
    online = false;
  };

  std::unique_lock lock(Lock);
  for (;;) {
    if (StopWanted) {
      lock.unlock();
      leave(false);
      lock.lock();
      Current = {};
      Finished = true;
      Changed.notify_all();
      return;
    }
    if (WantedVersion != appliedVersion) {
      appliedVersion = WantedVersion;
      TPublishSettings next = Normalized(Wanted);
      if (next != applied) {
        const bool entryGoes = !next.Enabled || next.DeviceId != applied.DeviceId ||
                               next.DiscoveryPrefix != applied.DiscoveryPrefix;
        lock.unlock();
        leave(entryGoes);
        lock.lock();
        applied = std::move(next);
        invalid = Invalidity(applied);
        refused = false;
        retry = Timing.FirstRetry;
        nextAttempt = TClock::now();
        if (!applied.Enabled) {
          Current = {};
        } else if (invalid) {
          Current = TPublisherStatus{TPublisherStatus::TState::Invalid, *invalid};
        } else {
          Current = TPublisherStatus{TPublisherStatus::TState::Connecting, kStatusConnecting};
        }
      }
      continue;
    }
    const bool delivering = Delivering;
    const auto somethingNew = [&, version = appliedVersion] {
      return StopWanted || WantedVersion != version;
    };

    if (!applied.Enabled || invalid || refused) {
      Changed.wait(lock, somethingNew);
      continue;
    }
    if (!connected) {
      if (TClock::now() < nextAttempt) {
        Changed.wait_until(lock, nextAttempt, somethingNew);
        continue;
      }
      lock.unlock();
      TConnectOptions options;
      options.Host = applied.Host;
      options.Port = applied.Port;
      options.ClientId = applied.DeviceId;
      options.UserName = applied.UserName;
      options.Password = applied.Password;
      options.UseTls = applied.UseTls;
      options.KeepAlive = Timing.KeepAlive;
      // At QoS 1 and retained, like every "offline" said in person.
      options.Will = TMessage{AvailabilityTopic(applied.DeviceId), kOffline, 1, true};
      options.Timeout = Timing.ConnectTimeout;
      TResult failure = Connection.Connect(options);
      if (!failure) {
        failure = Connection.Subscribe(HomeAssistantStatusTopic(applied.DiscoveryPrefix),
                                       kPublishTime);
      }
      if (!failure) {
        connected = true;
        connectedAt = TClock::now();
        sendDiscovery();
        // The will may have left "offline" behind; a sensor that delivers
        // says otherwise at once.  (The attempt took a while: what the
        // sensor does now counts.)
        bool deliveringNow = false;
        {
          const std::lock_guard again(Lock);
          deliveringNow = Delivering;
        }
        if (deliveringNow) {
          send(AvailabilityTopic(applied.DeviceId), kOnline, true);
          online = connected;
        }
        // Said once the broker has it all.
        if (connected) setStatus(TPublisherStatus::TState::Connected, kStatusConnected);
      } else if (failure->Kind == TFailure::TKind::Refused) {
        refused = true;
        setStatus(TPublisherStatus::TState::Refused, FailureText(*failure));
      } else {
        Connection.Disconnect();
        lost(*failure);
      }
      lock.lock();
      continue;
    }

    const auto reading = std::exchange(Pending, std::nullopt);
    lock.unlock();
    if (reading && TClock::now() - reading->second <= kFreshReading) {
      if (!online) {
        send(AvailabilityTopic(applied.DeviceId), kOnline, true);
        online = connected;
      }
      send(StateTopic(applied.DeviceId), std::to_string(reading->first), false);
    } else if (!delivering && online) {
      send(AvailabilityTopic(applied.DeviceId), kOffline, true);
      online = false;
    }
    if (discoveryWanted) {
      discoveryWanted = false;
      sendDiscovery();
    }
    if (connected) {
      const std::string homeAssistant = HomeAssistantStatusTopic(applied.DiscoveryPrefix);
      // A retained "online" came with the subscription, just before the
      // discovery went out: only a new one means Home Assistant restarted.
      TResult failure = Connection.Serve(kServeTime, [&](const TMessage& message) {
        if (message.Topic == homeAssistant && message.Payload == kOnline && !message.Retain) {
          discoveryWanted = true;
        }
      });
      if (failure) lost(*failure);
    }
    lock.lock();
  }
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
