#include "span.h"

#include <algorithm>

#include "local_time.h"
#include "texts.h"

namespace btthermo::history {

const char* SpanLabel(TSpan span) {
  switch (span) {
    case TSpan::TenMinutes: return kSpanTenMinutes;
    case TSpan::OneHour: return kSpanOneHour;
    case TSpan::All: return kSpanAll;
  }
  return kSpanAll;
}

TTimeRange SpanRange(const TReadings& readings, TSpan span, TTime now) {
  using namespace std::chrono_literals;
  switch (span) {
    case TSpan::TenMinutes: return {now - 10min, now};
    case TSpan::OneHour: return {now - 1h, now};
    case TSpan::All: break;
  }
  TTime from = now - 1min;
  if (!readings.Empty()) from = std::min(from, readings[0].Time);
  return {from, now};
}

TReadingRange ShownReadings(const TReadings& readings, TSpan span, TTime now) {
  const TTimeRange range = SpanRange(readings, span, now);
  return readings.Between(range.From, range.To);
}

TSpanSummary Summarize(const TReadings& readings, TSpan span, TTime now) {
  TSpanSummary summary;
  summary.Current = readings.Latest();
  for (const TReading reading : ShownReadings(readings, span, now)) {
    if (!summary.Minimum || reading.Celsius < summary.Minimum->Celsius)
      summary.Minimum = reading;
    if (!summary.Maximum || reading.Celsius > summary.Maximum->Celsius)
      summary.Maximum = reading;
  }
  return summary;
}

std::string SummaryValueText(const std::optional<TReading>& reading) {
  if (!reading) return "—";
  return std::to_string(reading->Celsius) + " " + kCelsiusUnit;
}

std::string SummaryTimeText(const std::optional<TReading>& reading, TTime now) {
  if (!reading) return {};
  const TLocalTime then = LocalTime(reading->Time);
  const TLocalTime today = LocalTime(now);
  std::string text = ClockText(reading->Time);
  if (then.Year != today.Year || then.Month != today.Month || then.Day != today.Day) {
    text = DateText(reading->Time) + " " + text;
  }
  return text;
}

}  // namespace btthermo::history
