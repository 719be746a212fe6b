// Where the publisher stands.  Every event (TPublisherEvent) moves it through
// one function, NextPublisherState, which also says what the publisher's
// thread does on the way; the facts the thread acts on (is there a
// connection? is an attempt due? what does the status say?) are read from
// the state alone.
#pragma once

#include <optional>

#include "mqtt/mqtt_publisher.h"

namespace btthermo::mqtt {

enum class TPublisherState {
  kOff,         // not enabled (or nothing configured yet)
  kInvalid,     // the settings cannot work: waits for new ones
  kConnecting,  // the first attempt with these settings is due or under way
  kRetryWait,   // the attempt failed or the connection was lost: the next
                // one is due after the pause
  kRetrying,    // a later attempt is due or under way; the status keeps
                // the trouble's text
  kAnnouncing,  // connected and subscribed: the discovery and the
                // availability go out before the status says so
  kConnected,   // the broker holds it all; readings go out
  kRefused,     // the broker refused: waits for new settings
  kClosed,      // stopped: nothing follows
};

enum class TPublisherEvent {
  kSettingsOff,      // new settings: not enabled
  kSettingsInvalid,  // new settings, enabled, that cannot work
  kSettingsGiven,    // new settings, enabled and usable
  kConnected,        // CONNACK, and the subscription taken
  kAnnounced,        // the discovery (and "online", if due) went out
  kRefused,          // the broker's CONNACK refused the connection
  kAttemptFailed,    // the attempt failed otherwise
  kLostSoon,         // lost within TTiming::SteadyConnection of its CONNACK
  kLostLater,        // lost after holding that long
  kRetryDue,         // the pause is over
  kClose,            // Stop
};

// What the thread does on the way to the next state, in this order.
struct TPublisherStep {
  TPublisherState State = TPublisherState::kOff;
  // End the connection politely first: "offline" (and the discovery entry
  // removed if the new settings ask so), then DISCONNECT.
  bool Leave = false;
  // The pauses between attempts start again from the first.
  bool FirstPause = false;
  // The next attempt waits for the pause, which then doubles (up to the
  // longest); otherwise an attempt the state calls for is due at once.
  bool Pause = false;
  bool operator==(const TPublisherStep&) const = default;
};

// The publisher's transitions, all of them.  An event that means nothing in
// a state leaves it as it is, and does nothing.
TPublisherStep NextPublisherState(TPublisherState state, TPublisherEvent event);

// The facts read from the state.
// A connection is up (what is sent goes out).
bool HoldsConnection(TPublisherState state);
// A connection attempt is to be made now.
bool AttemptDue(TPublisherState state);
// Only new settings (or Stop) move it on.
bool AwaitsSettings(TPublisherState state);
// What the status says on entering the state; nothing: it keeps what it
// said (a later attempt keeps the trouble's text, as does the announcing).
std::optional<TPublisherStatus::TState> StatusOn(TPublisherState state);

// "kRetryWait" and so on, for test messages.
const char* StateName(TPublisherState state);
const char* EventName(TPublisherEvent event);

}  // namespace btthermo::mqtt
