/*
 * Decides how the publisher moves between states and what each state implies, in functions that
 * keep no data, take no lock and never touch the connection. TPublisherCore::Enter asks
 * NextPublisherState for a step, carries out its flags, then reads HoldsConnection and StatusOn
 * from the new state. Run uses AwaitsSettings and AttemptDue to choose between waiting, connecting
 * and serving.
 */
#include "mqtt/publisher_state.h"

namespace btthermo::mqtt {

TPublisherStep NextPublisherState(TPublisherState state, TPublisherEvent event) {
  using S = TPublisherState;
  using E = TPublisherEvent;
  // All flags false: Enter returns early when the step equals the bare current state, so an
  // ignored event touches neither the pauses nor the status.
  const TPublisherStep stay{state};
  // Must come before the switch: the settings events below don't look at the state and would
  // otherwise bring a stopped publisher back.
  if (state == S::kClosed) return stay;
  const bool attempting = state == S::kConnecting || state == S::kRetrying;
  const bool connected = HoldsConnection(state);
  switch (event) {
    // New settings end whatever was under way and start afresh.
    case E::kSettingsOff:
      return {S::kOff, connected, true, false};
    case E::kSettingsInvalid:
      return {S::kInvalid, connected, true, false};
    case E::kSettingsGiven:
      // Given while already kConnecting, this still differs from `stay` through FirstPause, so
      // Enter carries it out and the pauses start over.
      return {S::kConnecting, connected, true, false};
    case E::kConnected:
      return attempting ? TPublisherStep{S::kAnnouncing} : stay;
    case E::kAnnounced:
      return state == S::kAnnouncing ? TPublisherStep{S::kConnected} : stay;
    case E::kRefused:
      return attempting ? TPublisherStep{S::kRefused} : stay;
    case E::kAttemptFailed:
      // Without FirstPause the pauses keep growing: with the default timing 1, 2, 4, 8, 16, 32,
      // then 60 s, before jitter.
      return attempting ? TPublisherStep{S::kRetryWait, false, false, true} : stay;
    // A connection that held was a good one: the pauses start again from
    // the first.  One the broker ended sooner (another client with the same
    // id taking over, a broker that drops whoever comes) counts as a failed
    // attempt, so the pauses go on growing.
    case E::kLostSoon:
      return connected ? TPublisherStep{S::kRetryWait, false, false, true} : stay;
    case E::kLostLater:
      // Enter applies FirstPause before Pause, so if the pause had grown to 16 s, this wait is
      // drawn from 1 s, while kLostSoon would draw from 16 s. Leave is false as the connection has
      // already failed.
      return connected ? TPublisherStep{S::kRetryWait, false, true, true} : stay;
    case E::kRetryDue:
      return state == S::kRetryWait ? TPublisherStep{S::kRetrying} : stay;
    case E::kClose:
      return {S::kClosed, connected, false, false};
  }
  return stay;
}

bool HoldsConnection(TPublisherState state) {
  // kAnnouncing counts because Announce sends through Send, which refuses when no connection is
  // held.
  return state == TPublisherState::kAnnouncing || state == TPublisherState::kConnected;
}

bool AttemptDue(TPublisherState state) {
  return state == TPublisherState::kConnecting || state == TPublisherState::kRetrying;
}

bool AwaitsSettings(TPublisherState state) {
  // Run waits in these states with no time limit, so one that must move on by itself can't be
  // listed here.
  return state == TPublisherState::kOff || state == TPublisherState::kInvalid ||
         state == TPublisherState::kRefused;
}

std::optional<TPublisherStatus::TState> StatusOn(TPublisherState state) {
  using T = TPublisherStatus::TState;
  switch (state) {
    case TPublisherState::kOff:
      return T::kOff;
    case TPublisherState::kInvalid:
      return T::kInvalid;
    case TPublisherState::kConnecting:
      return T::kConnecting;
    case TPublisherState::kRetryWait:
      return T::kRetrying;
    case TPublisherState::kRetrying:
      return std::nullopt;
    case TPublisherState::kAnnouncing:
      // Until the announcements are out, the status still reads as connecting, or shows the last
      // failure on a later attempt.
      return std::nullopt;
    case TPublisherState::kConnected:
      return T::kConnected;
    case TPublisherState::kRefused:
      return T::kRefused;
    case TPublisherState::kClosed:
      return T::kOff;
  }
  return std::nullopt;
}

// Returns string literals, so the caller frees nothing; a value outside the enumeration gives "?".
const char* StateName(TPublisherState state) {
  switch (state) {
    case TPublisherState::kOff:
      return "kOff";
    case TPublisherState::kInvalid:
      return "kInvalid";
    case TPublisherState::kConnecting:
      return "kConnecting";
    case TPublisherState::kRetryWait:
      return "kRetryWait";
    case TPublisherState::kRetrying:
      return "kRetrying";
    case TPublisherState::kAnnouncing:
      return "kAnnouncing";
    case TPublisherState::kConnected:
      return "kConnected";
    case TPublisherState::kRefused:
      return "kRefused";
    case TPublisherState::kClosed:
      return "kClosed";
  }
  return "?";
}

const char* EventName(TPublisherEvent event) {
  switch (event) {
    case TPublisherEvent::kSettingsOff:
      return "kSettingsOff";
    case TPublisherEvent::kSettingsInvalid:
      return "kSettingsInvalid";
    case TPublisherEvent::kSettingsGiven:
      return "kSettingsGiven";
    case TPublisherEvent::kConnected:
      return "kConnected";
    case TPublisherEvent::kAnnounced:
      return "kAnnounced";
    case TPublisherEvent::kRefused:
      return "kRefused";
    case TPublisherEvent::kAttemptFailed:
      return "kAttemptFailed";
    case TPublisherEvent::kLostSoon:
      return "kLostSoon";
    case TPublisherEvent::kLostLater:
      return "kLostLater";
    case TPublisherEvent::kRetryDue:
      return "kRetryDue";
    case TPublisherEvent::kClose:
      return "kClose";
  }
  return "?";
}

}  // namespace btthermo::mqtt
