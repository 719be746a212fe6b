#include "span.h"

#include <algorithm>
#include <cstdint>

#include "local_time.h"
#include "texts.h"

namespace btthermo::history {

const char* SpanLabel(TSpan span) {
  switch (span) {
    case TSpan::kTenMinutes:
      return kSpanTenMinutes;
    case TSpan::kOneHour:
      return kSpanOneHour;
    case TSpan::kDay:
      return kSpanDay;
    case TSpan::kWeek:
      return kSpanWeek;
    case TSpan::kMonth:
      return kSpanMonth;
    case TSpan::kYear:
      return kSpanYear;
    case TSpan::kAll:
      return kSpanAll;
  }
  return kSpanAll;
}

std::optional<std::chrono::seconds> SpanLength(TSpan span) {
  using namespace std::chrono_literals;
  constexpr std::chrono::hours kDay{24};
  switch (span) {
    case TSpan::kTenMinutes:
      return 10min;
    case TSpan::kOneHour:
      return 1h;
    case TSpan::kDay:
      return kDay;
    case TSpan::kWeek:
      return 7 * kDay;
    case TSpan::kMonth:
      return 30 * kDay;
    case TSpan::kYear:
      return 365 * kDay;
    case TSpan::kAll:
      break;
  }
  return std::nullopt;
}

bool DrawsReadings(TSpan span) {
  const auto length = SpanLength(span);
  return length && *length <= std::chrono::hours(24);
}

std::chrono::minutes SummaryBucket(std::chrono::seconds range, int columns) {
  using std::chrono::minutes;
  constexpr int kBuckets[] = {1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720, 1440};
  columns = std::max(columns, 1);
  const std::int64_t rangeMinutes =
      std::max<std::int64_t>(std::chrono::ceil<minutes>(range).count(), 1);
  const auto fits = [&](std::int64_t bucket) {
    return (rangeMinutes + bucket - 1) / bucket <= columns;
  };
  for (const int bucket : kBuckets) {
    if (fits(bucket)) return minutes(bucket);
  }
  const std::int64_t perColumn = (rangeMinutes + columns - 1) / columns;
  return minutes((perColumn + 1439) / 1440 * 1440);  // whole days
}

namespace {

// How far back a span reaches from now, in elapsed time.
TSteadyClock::duration SpanLength(const TReadings& readings, TSpan span, const TInstant& now) {
  using namespace std::chrono_literals;
  if (const auto length = SpanLength(span)) return *length;
  TSteadyClock::duration length = 1min;
  if (!readings.Empty()) length = std::max(length, now.Steady - readings[0].SteadyTime());
  return length;
}

}  // namespace

TReadingRange ShownReadings(const TReadings& readings, TSpan span, const TInstant& now) {
  if (span == TSpan::kAll) {
    return readings.ArrivedBetween(TSteadyTime::min(), now.Steady);
  }
  return readings.ArrivedBetween(now.Steady - SpanLength(readings, span, now), now.Steady);
}

TTimeRange SpanRange(const TReadings& readings, TSpan span, const TInstant& now) {
  TTimeRange range{
      now.Wall - std::chrono::duration_cast<TClock::duration>(SpanLength(readings, span, now)),
      now.Wall};
  for (const TReading reading : ShownReadings(readings, span, now)) {
    range.From = std::min(range.From, reading.Time);
    range.To = std::max(range.To, reading.Time);
  }
  return range;
}

TSpanSummary Summarize(const TReadings& readings, TSpan span, const TInstant& now) {
  TSpanSummary summary;
  summary.Current = readings.Latest();
  for (const TReading reading : ShownReadings(readings, span, now)) {
    if (!summary.Minimum || reading.Celsius < summary.Minimum->Celsius) summary.Minimum = reading;
    if (!summary.Maximum || reading.Celsius > summary.Maximum->Celsius) summary.Maximum = reading;
  }
  return summary;
}

std::string SummaryValueText(const std::optional<TReading>& reading) {
  if (!reading) return "—";
  return std::to_string(reading->Celsius) + " " + kCelsiusUnit;
}

std::string SummaryTimeText(const std::optional<TReading>& reading, const TInstant& now) {
  if (!reading) return {};
  const TLocalTime then = LocalTime(reading->Time);
  const TLocalTime today = LocalTime(now.Wall);
  if (then.Year == today.Year && then.Month == today.Month && then.Day == today.Day) {
    return ClockText(reading->Time);
  }
  // With its date, to the minute: three such times and the export's
  // button share the window's row; the year too when it is not this one.
  return DateText(reading->Time, now.Wall) + " " + ClockText(reading->Time, false);
}

}  // namespace btthermo::history
