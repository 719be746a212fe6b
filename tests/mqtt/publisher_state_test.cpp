// The publisher's transitions, every state against every event: the table
// names each one that moves the state or asks for something; every other
// pair leaves the state as it is and asks for nothing.  Then the facts the
// publisher's thread reads from each state.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "mqtt/publisher_state.h"

namespace btthermo::mqtt {
namespace {

using S = TPublisherState;
using E = TPublisherEvent;
using TStatus = TPublisherStatus::TState;

const std::vector<S> kAllStates = {S::kOff,       S::kInvalid,  S::kConnecting,
                                   S::kRetryWait, S::kRetrying, S::kAnnouncing,
                                   S::kConnected, S::kRefused,  S::kClosed};
const std::vector<E> kAllEvents = {
    E::kSettingsOff, E::kSettingsInvalid, E::kSettingsGiven, E::kConnected,
    E::kAnnounced,   E::kRefused,         E::kAttemptFailed, E::kLostSoon,
    E::kLostLater,   E::kRetryDue,        E::kClose};

struct TTransition {
  S From;
  E Event;
  TPublisherStep Step;  // {next state, leave, first pause, pause}
};

constexpr bool kLeave = true;
constexpr bool kFirstPause = true;
constexpr bool kPause = true;

// New settings from a state with no connection: the pauses start again,
// nothing to leave.
#define SETTINGS_WITHOUT_CONNECTION(state)                                       \
  {state, E::kSettingsOff, {S::kOff, false, kFirstPause, false}},                \
      {state, E::kSettingsInvalid, {S::kInvalid, false, kFirstPause, false}},    \
      {state, E::kSettingsGiven, {S::kConnecting, false, kFirstPause, false}}, { \
    state, E::kClose, { S::kClosed, false, false, false }                        \
  }
// The same from a state with a connection: it is left first.
#define SETTINGS_WITH_CONNECTION(state)                                           \
  {state, E::kSettingsOff, {S::kOff, kLeave, kFirstPause, false}},                \
      {state, E::kSettingsInvalid, {S::kInvalid, kLeave, kFirstPause, false}},    \
      {state, E::kSettingsGiven, {S::kConnecting, kLeave, kFirstPause, false}}, { \
    state, E::kClose, { S::kClosed, kLeave, false, false }                        \
  }

const std::vector<TTransition> kTransitions = {
    SETTINGS_WITHOUT_CONNECTION(S::kOff),
    SETTINGS_WITHOUT_CONNECTION(S::kInvalid),
    SETTINGS_WITHOUT_CONNECTION(S::kRefused),

    SETTINGS_WITHOUT_CONNECTION(S::kConnecting),
    {S::kConnecting, E::kConnected, {S::kAnnouncing}},
    {S::kConnecting, E::kRefused, {S::kRefused}},
    {S::kConnecting, E::kAttemptFailed, {S::kRetryWait, false, false, kPause}},

    SETTINGS_WITHOUT_CONNECTION(S::kRetryWait),
    {S::kRetryWait, E::kRetryDue, {S::kRetrying}},

    SETTINGS_WITHOUT_CONNECTION(S::kRetrying),
    {S::kRetrying, E::kConnected, {S::kAnnouncing}},
    {S::kRetrying, E::kRefused, {S::kRefused}},
    {S::kRetrying, E::kAttemptFailed, {S::kRetryWait, false, false, kPause}},

    // A connection lost soon after its CONNACK is a failed attempt: the
    // pause grows; one that held starts the pauses again from the first.
    SETTINGS_WITH_CONNECTION(S::kAnnouncing),
    {S::kAnnouncing, E::kAnnounced, {S::kConnected}},
    {S::kAnnouncing, E::kLostSoon, {S::kRetryWait, false, false, kPause}},
    {S::kAnnouncing, E::kLostLater, {S::kRetryWait, false, kFirstPause, kPause}},

    SETTINGS_WITH_CONNECTION(S::kConnected),
    {S::kConnected, E::kLostSoon, {S::kRetryWait, false, false, kPause}},
    {S::kConnected, E::kLostLater, {S::kRetryWait, false, kFirstPause, kPause}},
};

#undef SETTINGS_WITHOUT_CONNECTION
#undef SETTINGS_WITH_CONNECTION

TEST(PublisherState, EveryStateAgainstEveryEvent) {
  int moved = 0;
  for (const S state : kAllStates) {
    for (const E event : kAllEvents) {
      TPublisherStep expected{state};  // stays, does nothing
      for (const TTransition& row : kTransitions) {
        if (row.From == state && row.Event == event) {
          expected = row.Step;
          ++moved;
        }
      }
      const TPublisherStep step = NextPublisherState(state, event);
      SCOPED_TRACE(std::string(StateName(state)) + " + " + EventName(event));
      EXPECT_EQ(StateName(step.State), std::string(StateName(expected.State)));
      EXPECT_EQ(step.Leave, expected.Leave);
      EXPECT_EQ(step.FirstPause, expected.FirstPause);
      EXPECT_EQ(step.Pause, expected.Pause);
    }
  }
  // Every row of the table met its pair exactly once.
  EXPECT_EQ(moved, static_cast<int>(kTransitions.size()));
}

// One publisher's life, the way its thread walks it: the first attempt
// fails, a later one connects and is dropped at once, the next holds, a
// refusal waits for new settings, and the close leaves the connection.
TEST(PublisherState, APathThroughTheStates) {
  struct TStep {
    E Event;
    S Next;
  };
  const std::vector<TStep> path = {
      {E::kSettingsGiven, S::kConnecting}, {E::kAttemptFailed, S::kRetryWait},
      {E::kRetryDue, S::kRetrying},        {E::kConnected, S::kAnnouncing},
      {E::kLostSoon, S::kRetryWait},       {E::kRetryDue, S::kRetrying},
      {E::kConnected, S::kAnnouncing},     {E::kAnnounced, S::kConnected},
      {E::kLostLater, S::kRetryWait},      {E::kRetryDue, S::kRetrying},
      {E::kRefused, S::kRefused},          {E::kRetryDue, S::kRefused},
      {E::kSettingsGiven, S::kConnecting}, {E::kConnected, S::kAnnouncing},
      {E::kAnnounced, S::kConnected},      {E::kClose, S::kClosed},
      {E::kSettingsGiven, S::kClosed},
  };
  S state = S::kOff;
  for (const TStep& step : path) {
    SCOPED_TRACE(std::string(StateName(state)) + " + " + EventName(step.Event));
    state = NextPublisherState(state, step.Event).State;
    EXPECT_EQ(StateName(state), std::string(StateName(step.Next)));
  }
}

TEST(PublisherState, FactsReadFromTheState) {
  struct TFacts {
    S State;
    bool HoldsConnection;
    bool AttemptDue;
    bool AwaitsSettings;
    std::optional<TStatus> Status;  // nothing: the status keeps its text
  };
  const std::vector<TFacts> table = {
      {S::kOff, false, false, true, TStatus::kOff},
      {S::kInvalid, false, false, true, TStatus::kInvalid},
      {S::kConnecting, false, true, false, TStatus::kConnecting},
      {S::kRetryWait, false, false, false, TStatus::kRetrying},
      {S::kRetrying, false, true, false, std::nullopt},
      {S::kAnnouncing, true, false, false, std::nullopt},
      {S::kConnected, true, false, false, TStatus::kConnected},
      {S::kRefused, false, false, true, TStatus::kRefused},
      {S::kClosed, false, false, false, TStatus::kOff},
  };
  ASSERT_EQ(table.size(), kAllStates.size());
  for (const TFacts& row : table) {
    SCOPED_TRACE(StateName(row.State));
    EXPECT_EQ(HoldsConnection(row.State), row.HoldsConnection);
    EXPECT_EQ(AttemptDue(row.State), row.AttemptDue);
    EXPECT_EQ(AwaitsSettings(row.State), row.AwaitsSettings);
    EXPECT_EQ(StatusOn(row.State), row.Status);
  }
}

}  // namespace
}  // namespace btthermo::mqtt
