#include "span.h"

#include <algorithm>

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

}  // namespace btthermo::history
