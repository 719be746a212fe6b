// The life of one publishing connection, shared by both publishers
// (TMqttPublisher for the window's one sensor, TBridgePublisher for the
// bridge's many): the thread, the settings it follows, the one state it is
// in (publisher_state.h), connecting with the will, the pauses between
// attempts, the status, and the goodbye.  What goes over the connection is
// the publisher's own, through the hooks below, all called on the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "mqtt/mqtt_connection.h"
#include "mqtt/mqtt_publisher.h"
#include "mqtt/publisher_state.h"

namespace btthermo::mqtt {

// How long one message may take to leave before the connection counts as
// lost; how long the thread serves the connection between looks at what
// its callers want (a call cuts it short).
inline constexpr std::chrono::milliseconds kPublishTime{2000};
inline constexpr std::chrono::milliseconds kServeTime{1000};
// A reading that waited longer than this for the connection is dropped: the
// next one is due within a second.
inline constexpr std::chrono::milliseconds kFreshReading{2000};

class TPublisherCore {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TPublisherCore(const TPublisherTiming& timing);
  virtual ~TPublisherCore() = default;
  TPublisherCore(const TPublisherCore&) = delete;
  TPublisherCore& operator=(const TPublisherCore&) = delete;

  // ---- The callers' side, from any thread ----
  // Notes the settings and wakes the thread; nothing after Stop.
  void Configure(const TPublishSettings& settings);
  // Wakes the thread after a caller changed, under Lock, what it wants.
  void Wake();
  TPublisherStatus Status() const;

  // Starts the thread, which keeps the core alive: a thread that Stop
  // could not wait for finishes on its own.
  static std::thread Start(const std::shared_ptr<TPublisherCore>& core);
  // Asks the thread to say goodbye and end, waits at most
  // TPublisherTiming::StopTime, then joins it or lets it go.  A thread not
  // joinable: nothing.
  static void Stop(TPublisherCore& core, std::thread& thread);

  const TPublisherTiming Timing;
  // Guards what the callers want (the members below, and the publisher's
  // own) and the status.
  mutable std::mutex Lock;

 protected:
  // ---- The publisher's own, on the thread ----
  // Connected and subscribed: the discovery and the availability.
  virtual void Announce() = 0;
  // One turn on a connection (or without one): what the callers asked for
  // since the last turn.  Takes Lock itself to read it.
  virtual void Turn() = 0;
  // Home Assistant started: the discovery again.
  virtual void SendDiscovery() = 0;
  // The polite end of a connection, before DISCONNECT: the discovery
  // removed if asked, "offline".  False: a message could not leave (the
  // connection is gone).  Use Say.
  virtual bool Goodbye(bool removeDiscovery) = 0;
  // No connection is up any more: what the broker held of this one is not
  // known to be there.
  virtual void ConnectionEnded() {}

  // ---- What the hooks use, on the thread ----
  // Retained messages go at QoS 1, so the broker holds them once this
  // returns; others at QoS 0.  False: not sent (no connection, or it was
  // lost on the way, which is then taken as lost).
  bool Send(const std::string& topic, const std::string& payload, bool retain);
  // In Goodbye: retained at QoS 1; a failure is not acted on.
  bool Say(const std::string& topic, const std::string& payload);
  bool Holding() const { return HoldsConnection(State); }
  // The settings the connection is made with (normalised: see
  // NormalizedSettings).
  const TPublishSettings& Applied() const { return AppliedSettings; }

 private:
  void Run();
  void Follow(TPublishSettings next);
  void Connect();
  void Serve();
  void Leave(bool removeDiscovery);
  void Enter(TPublisherEvent event, const std::string& text = {}, bool removeDiscovery = false);
  void Lose(const TFailure& failure);
  double Draw();

  // Under Lock.
  std::condition_variable Changed;
  TPublishSettings Wanted;
  std::uint64_t WantedVersion = 0;  // counts Configure calls
  bool StopWanted = false;
  TPublisherStatus Current;
  bool Finished = false;
  TConnection Connection;  // the thread's alone, but for Wake

  // The thread's alone.  State changes only in Enter.
  TPublisherState State = TPublisherState::kOff;
  TPublishSettings AppliedSettings;
  std::uint64_t AppliedVersion = 0;
  // Home Assistant said it started: the discovery goes out again.
  bool DiscoveryWanted = false;
  std::chrono::milliseconds Pause;  // the next pause between attempts, before its jitter
  TClock::time_point ConnectedAt;
  TClock::time_point NextAttempt;  // kRetryWait
  std::minstd_rand Generator;      // without TPublisherTiming::Random
};

// The settings as the publishers use them: the host trimmed, a usable id
// ("btthermo" if nothing is left of it), name and prefix, no password
// without a user.
TPublishSettings NormalizedSettings(TPublishSettings settings);

}  // namespace btthermo::mqtt
