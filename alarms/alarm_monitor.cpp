#include "alarms/alarm_monitor.h"

#include <algorithm>
#include <utility>

#include "alarms/texts.h"
#include "history/local_time.h"

namespace btthermo::alarms {

namespace {

bool InRange(const std::optional<int>& value, int low, int high) {
  return !value || (*value >= low && *value <= high);
}

bool SameDay(TWallTime a, TWallTime b) {
  const history::TLocalTime x = history::LocalTime(a);
  const history::TLocalTime y = history::LocalTime(b);
  return x.Year == y.Year && x.Month == y.Month && x.Day == y.Day;
}

// "14:03:27", or "14.12 в 14:03:27" when not on the day of `now`.
std::string When(TWallTime time, TWallTime now, bool withAt) {
  const std::string clock = history::ClockText(time);
  const std::string at = withAt ? std::string(kAt) + " " : std::string();
  if (SameDay(time, now)) return at + clock;
  return history::DateText(time) + " " + std::string(kAt) + " " + clock;
}

}  // namespace

bool ValidLimits(const TAlarmLimits& limits) {
  if (!InRange(limits.upper, kMinLimit, kMaxLimit)) return false;
  if (!InRange(limits.lower, kMinLimit, kMaxLimit)) return false;
  if (!InRange(limits.silence, kMinSilence, kMaxSilence)) return false;
  if (!InRange(limits.reminder, kMinSilence, kMaxSilence)) return false;
  return !(limits.upper && limits.lower && *limits.lower > *limits.upper);
}

const char* KindKey(TAlarmKind kind) {
  return kind == TAlarmKind::kTemperature ? "temperature" : "silence";
}

std::string CelsiusText(int celsius) { return std::to_string(celsius) + " " + kCelsius; }

std::string SilenceBody(std::optional<TWallTime> lastReading, TWallTime started, TWallTime now) {
  if (lastReading) {
    return std::string(kLastReading) + " " + When(*lastReading, now, true);
  }
  return std::string(kNoReadingSince) + " " + When(started, now, false);
}

TAlarmMonitor::TAlarmMonitor(TAlarmClocks clocks)
    : clocks_(std::move(clocks)), started_(SteadyNow()), startedWall_(WallNow()) {}

TSteadyTime TAlarmMonitor::SteadyNow() const {
  return clocks_.steady ? clocks_.steady() : std::chrono::steady_clock::now();
}

TWallTime TAlarmMonitor::WallNow() const {
  return clocks_.wall ? clocks_.wall() : std::chrono::system_clock::now();
}

bool TAlarmMonitor::Alarmed() const { return active_.has_value() || silent_; }

bool TAlarmMonitor::SetLimits(const TAlarmLimits& limits) {
  if (!ValidLimits(limits)) return false;
  limits_ = limits;
  // A pending side whose limit went no longer counts; one whose limit
  // changed is judged again by the next reading.
  if (pending_ && ((pending_->side == TSide::kAbove && !limits_.upper) ||
                   (pending_->side == TSide::kBelow && !limits_.lower))) {
    pending_.reset();
  }
  if (active_ && ((*active_ == TSide::kAbove && !limits_.upper) ||
                  (*active_ == TSide::kBelow && !limits_.lower))) {
    active_.reset();
    pending_.reset();
    Raise({TAlarmKind::kTemperature, TAlarmEventType::kWithdrawn, {}, {}, TUrgency::kLow});
  }
  if (silent_ && !limits_.silence) {
    silent_ = false;
    Raise({TAlarmKind::kSilence, TAlarmEventType::kWithdrawn, {}, {}, TUrgency::kLow});
  }
  return true;
}

std::optional<TAlarmMonitor::TSide> TAlarmMonitor::Outside(int celsius) const {
  if (limits_.upper && celsius > *limits_.upper) return TSide::kAbove;
  if (limits_.lower && celsius < *limits_.lower) return TSide::kBelow;
  return std::nullopt;
}

// 1 °C inside the limit, but never past the ends of the range: with an
// upper limit of 0 the value 0 ends the alarm, with a lower of 255 the value
// 255 (no reading goes beyond them), so that every alarm can end.
bool TAlarmMonitor::BackInside(TSide side, int celsius) const {
  if (side == TSide::kAbove) {
    return !limits_.upper || celsius <= std::max(*limits_.upper - 1, kMinLimit);
  }
  return !limits_.lower || celsius >= std::min(*limits_.lower + 1, kMaxLimit);
}

TAlarmEvent TAlarmMonitor::TemperatureEvent(TAlarmEventType type, int celsius, TSide side) const {
  TAlarmEvent event;
  event.kind = TAlarmKind::kTemperature;
  event.type = type;
  const char* summary = type == TAlarmEventType::kBackToNormal ? kBackToNormal
                        : side == TSide::kAbove                ? kTooHigh
                                                               : kTooLow;
  event.summary = std::string(summary) + ": " + CelsiusText(celsius);
  const auto& limit = side == TSide::kAbove ? limits_.upper : limits_.lower;
  if (limit) {
    event.body =
        std::string(side == TSide::kAbove ? kUpperLimit : kLowerLimit) + " " + CelsiusText(*limit);
  }
  event.urgency = type == TAlarmEventType::kBackToNormal ? TUrgency::kNormal : TUrgency::kCritical;
  return event;
}

void TAlarmMonitor::OnReading(const TReading& reading) {
  const TSteadyTime now = SteadyNow();
  const bool gap = lastReading_ && now - *lastReading_ > kAlarmDelay;
  lastReading_ = now;
  lastReadingWall_ = reading.Time;
  lastCelsius_ = reading.Celsius;

  if (silent_) {
    silent_ = false;
    TAlarmEvent event;
    event.kind = TAlarmKind::kSilence;
    event.type = TAlarmEventType::kDataAgain;
    event.summary = kDataAgain;
    event.body = std::string(kTemperature) + " " + CelsiusText(reading.Celsius);
    event.urgency = TUrgency::kNormal;
    Raise(std::move(event));
  }

  const int celsius = reading.Celsius;
  const std::optional<TSide> outside = Outside(celsius);
  if (active_ && outside == active_) {
    pending_.reset();
    return;
  }
  if (active_ && !outside && BackInside(*active_, celsius)) {
    const TSide side = *active_;
    active_.reset();
    pending_.reset();
    Raise(TemperatureEvent(TAlarmEventType::kBackToNormal, celsius, side));
    return;
  }
  if (!outside) {
    // Inside, or (with an alarm) within 1 °C of the crossed limit.
    pending_.reset();
    return;
  }
  // Outside, on a side with no alarm yet.
  if (!pending_ || pending_->side != *outside || gap) {
    pending_ = TPending{*outside, now};
  }
  if (now - pending_->since >= kAlarmDelay - kTickSlack) {
    active_ = *outside;
    pending_.reset();
    temperatureShown_ = now;
    Raise(TemperatureEvent(
        *outside == TSide::kAbove ? TAlarmEventType::kTooHigh : TAlarmEventType::kTooLow, celsius,
        *outside));
  }
}

TAlarmEvent TAlarmMonitor::SilenceEvent() const {
  TAlarmEvent event;
  event.kind = TAlarmKind::kSilence;
  event.type = TAlarmEventType::kNoData;
  event.summary = kNoData;
  event.body = SilenceBody(lastReadingWall_, startedWall_, WallNow());
  event.urgency = TUrgency::kCritical;
  return event;
}

void TAlarmMonitor::RemindWhenDue(TSteadyTime now) {
  if (!limits_.reminder) return;
  const auto every = std::chrono::minutes(*limits_.reminder);
  if (active_ && now - temperatureShown_ >= every) {
    temperatureShown_ = now;
    TAlarmEvent event = TemperatureEvent(
        *active_ == TSide::kAbove ? TAlarmEventType::kTooHigh : TAlarmEventType::kTooLow,
        lastCelsius_, *active_);
    event.type = TAlarmEventType::kReminder;
    Raise(std::move(event));
  }
  if (silent_ && now - silenceShown_ >= every) {
    silenceShown_ = now;
    TAlarmEvent event = SilenceEvent();
    event.type = TAlarmEventType::kReminder;
    Raise(std::move(event));
  }
}

void TAlarmMonitor::Tick() {
  const TSteadyTime now = SteadyNow();
  RemindWhenDue(now);
  if (silent_ || !limits_.silence) return;
  const TSteadyTime since = lastReading_ ? *lastReading_ : started_;
  if (now - since <= std::chrono::minutes(*limits_.silence)) return;
  silent_ = true;
  silenceShown_ = now;
  Raise(SilenceEvent());
}

void TAlarmMonitor::Raise(TAlarmEvent event) {
  event.time = WallNow();
  if (OnEvent) OnEvent(event);
}

bool StartsAlarm(TAlarmEventType type) {
  return type == TAlarmEventType::kTooHigh || type == TAlarmEventType::kTooLow ||
         type == TAlarmEventType::kNoData;
}

bool Notify(TNotifier& notifier, const TAlarmEvent& event) {
  const std::string key = KindKey(event.kind);
  if (event.type == TAlarmEventType::kWithdrawn) return notifier.Withdraw(key);
  return notifier.Show(key, event.summary, event.body, event.urgency);
}

}  // namespace btthermo::alarms
