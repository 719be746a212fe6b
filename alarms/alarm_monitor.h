// Temperature and silence alarms, without a GUI toolkit.
//
// The monitor is fed every reading shown (OnReading) and the window's timer
// (Tick), and is given its limits (SetLimits); it raises events (OnEvent)
// that become desktop notifications (notifier.h), and says whether an alarm
// holds (Alarmed), which the window shows by drawing the value in red.
//
//  - Temperature: a value above the upper limit (or below the lower) that
//    is still outside kAlarmDelay after the first reading outside raises
//    one event, kTooHigh (kTooLow).  A value back inside before that raises
//    nothing.  The alarm ends, with one kBackToNormal, at the first value at
//    least 1 °C inside: <= upper - 1 (>= lower + 1), but at the ends of the
//    range at the limit itself (an upper limit of 0 ends at 0, a lower of
//    255 at 255), since no value lies beyond them.  A gap in the readings
//    longer than kAlarmDelay starts the count again.
//  - Silence: no reading for longer than the silence time (counted from the
//    monitor's start before any reading) raises kNoData at the next Tick;
//    the next reading raises kDataAgain.
//  - Reminder: while an alarm holds, its notification is shown again every
//    reminder minutes, counted from when it was last shown: a kReminder
//    event of its kind at the Tick that finds it due, with the alarm's
//    summary (the temperature alarm's with the latest value) and body.
//  - New limits apply from the next reading (the silence time and the
//    reminder from the next Tick).  A limit removed ends its alarm at once and quietly: a
//    kWithdrawn event, no text, so that its notification can go.
//
// Delays are measured on the steady clock; the texts show the wall clock.
// Everything runs on the window's thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "alarms/notifier.h"
#include "base/colour.h"
#include "base/reading.h"
#include "history/readings.h"
#include "settings/ranges.h"

namespace btthermo::alarms {

// The history's two clocks: steady for delays, the wall for what is shown.
using history::TSteadyTime;
using TWallTime = history::TTime;

// How long a value must stay outside its limits before the alarm.
inline constexpr std::chrono::seconds kAlarmDelay{10};
// Readings come on the window's one-second timer, whose ticks may run a
// little fast: a value that has been outside for ten ticks counts as
// kAlarmDelay even when those ticks took a few hundred milliseconds less,
// rather than waiting for an eleventh tick.
inline constexpr std::chrono::milliseconds kTickSlack{250};
// The colour of the value while an alarm holds (TLabel::SetAlarm).
inline constexpr btthermo::TRgb kAlarmColor{255, 0, 0};
// The ranges the settings may give, taken from where the settings keep
// them.
inline constexpr int kMinLimit = settings::kLowestDegrees;    // °C
inline constexpr int kMaxLimit = settings::kHighestDegrees;   // °C
inline constexpr int kMinSilence = settings::kFewestMinutes;  // minutes
inline constexpr int kMaxSilence = settings::kMostMinutes;    // minutes (a day)

// The alarms' settings; each part is optional (absent: no such alarm).
struct TAlarmLimits {
  std::optional<int> upper;       // whole °C, kMinLimit..kMaxLimit
  std::optional<int> lower;       // whole °C, kMinLimit..kMaxLimit, <= upper
  std::optional<int> silence;     // minutes, kMinSilence..kMaxSilence
  std::optional<int> reminder{};  // minutes, kMinSilence..kMaxSilence
  bool operator==(const TAlarmLimits&) const = default;
};
// True when every part given is within its range and lower <= upper.
bool ValidLimits(const TAlarmLimits& limits);

// The two alarms; each has a notification of its own.
enum class TAlarmKind { kTemperature, kSilence };
// "temperature", "silence": the notifier's key.
const char* KindKey(TAlarmKind kind);

enum class TAlarmEventType {
  kTooHigh,       // temperature alarm: above the upper limit
  kTooLow,        // temperature alarm: below the lower limit
  kBackToNormal,  // the temperature alarm ended
  kNoData,        // silence alarm
  kDataAgain,     // the silence alarm ended
  kWithdrawn,     // the alarm of `kind` ended as its limit was removed
  kReminder,      // the alarm of `kind` still holds: its notification again
};

struct TAlarmEvent {
  TAlarmKind kind = TAlarmKind::kTemperature;
  TAlarmEventType type = TAlarmEventType::kTooHigh;
  std::string summary;  // empty for kWithdrawn
  std::string body;
  TUrgency urgency = TUrgency::kNormal;
  TWallTime time{};  // when it happened, by the monitor's wall clock
};

// True for the events that begin an alarm: kTooHigh, kTooLow, kNoData.
bool StartsAlarm(TAlarmEventType type);

// The clocks the monitor reads; empty: the system's.  Tests turn them by
// hand.
struct TAlarmClocks {
  std::function<TSteadyTime()> steady;
  std::function<TWallTime()> wall;
};

class TAlarmMonitor {
 public:
  // Monitoring starts now: the silence before the first reading counts from
  // here.  No limits: no alarms.
  explicit TAlarmMonitor(TAlarmClocks clocks = {});

  // New limits; false (and nothing changes) when they are not valid.
  bool SetLimits(const TAlarmLimits& limits);
  const TAlarmLimits& Limits() const { return limits_; }

  // Each reading shown, as it arrives.
  void OnReading(const TReading& reading);
  // The window's timer: raises the silence alarm, and the reminders, when
  // they are due.
  void Tick();

  // True while an alarm (temperature or silence) holds.  Current after
  // every call above; OnEvent is called before it returns.
  bool Alarmed() const;
  bool TemperatureAlarmed() const { return active_.has_value(); }
  bool SilenceAlarmed() const { return silent_; }

  // Each event, as it happens.
  std::function<void(const TAlarmEvent&)> OnEvent;

 private:
  enum class TSide { kAbove, kBelow };
  struct TPending {
    TSide side;
    TSteadyTime since;
  };

  TSteadyTime SteadyNow() const;
  TWallTime WallNow() const;
  std::optional<TSide> Outside(int celsius) const;
  bool BackInside(TSide side, int celsius) const;
  void Raise(TAlarmEvent event);
  void RemindWhenDue(TSteadyTime now);
  TAlarmEvent SilenceEvent() const;
  TAlarmEvent TemperatureEvent(TAlarmEventType type, int celsius, TSide side) const;

  TAlarmClocks clocks_;
  TAlarmLimits limits_;
  TSteadyTime started_;
  TWallTime startedWall_;
  std::optional<TSteadyTime> lastReading_;
  std::optional<TWallTime> lastReadingWall_;
  std::optional<TSide> active_;      // the temperature alarm that holds
  std::optional<TPending> pending_;  // a side the value went out to
  bool silent_ = false;              // the silence alarm holds
  int lastCelsius_ = 0;              // the latest reading's value
  // When each alarm that holds was last shown (begun or reminded).
  TSteadyTime temperatureShown_{}, silenceShown_{};
};

// "31 °C".
std::string CelsiusText(int celsius);
// The silence alarm's body: when the last reading came ("Последнее
// показание в 14:03:27", the date before "в" when not today), or since when
// none came at all.  `now` decides what is today.
std::string SilenceBody(std::optional<TWallTime> lastReading, TWallTime started, TWallTime now);

}  // namespace btthermo::alarms
