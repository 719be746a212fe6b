// The spans the history window offers, and what it shows for a span that
// ends now: the readings in it, the current value, the minimum and maximum.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "readings.h"

namespace btthermo::history {

enum class TSpan { TenMinutes, OneHour, All };

// The choices in the order they are offered, and the one selected at first.
inline constexpr TSpan kSpans[] = {TSpan::TenMinutes, TSpan::OneHour, TSpan::All};
inline constexpr TSpan kDefaultSpan = TSpan::OneHour;

// "10 минут", "1 час", "Всё время".
const char* SpanLabel(TSpan span);

// The time range a span shows when it ends at now.  "10 минут" and "1 час"
// reach back that long.  "Всё время" reaches back to the oldest reading
// kept, and at least one minute, so the range is never empty.
struct TTimeRange {
  TTime From, To;
};
TTimeRange SpanRange(const TReadings& readings, TSpan span, TTime now);

// The readings shown for a span ending at now.
TReadingRange ShownReadings(const TReadings& readings, TSpan span, TTime now);

// What the window states beside the chart.  Current is the latest reading
// of the run, however old.  Minimum and Maximum are taken over the shown
// readings; when a value occurs more than once, the earliest occurrence
// gives the time.  Each is empty when there is no such reading.
struct TSpanSummary {
  std::optional<TReading> Current, Minimum, Maximum;
};
TSpanSummary Summarize(const TReadings& readings, TSpan span, TTime now);

// How the window states one of them: the value, "23 °C" ("—" when there is
// none), and when it arrived, "14:03:27", with the date before it,
// "14.12 14:03:27", when that was not today ("" when there is none).
std::string SummaryValueText(const std::optional<TReading>& reading);
std::string SummaryTimeText(const std::optional<TReading>& reading, TTime now);

}  // namespace btthermo::history
