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

// The spans count elapsed time, on the steady clock: "10 минут" shows the
// readings that arrived in the last ten minutes, whatever the wall clock
// did meanwhile; "Всё время" every reading kept that arrived by now.
TReadingRange ShownReadings(const TReadings& readings, TSpan span, const TInstant& now);

// The wall time range the chart's axis gives a span ending at now: from
// the span's length before now.Wall to now.Wall ("Всё время" reaches back
// as long as the oldest reading arrived before now, and at least one
// minute), widened to every shown reading's wall time.  So the axis is the
// span itself unless the wall clock was set within it.
struct TTimeRange {
  TTime From, To;
};
TTimeRange SpanRange(const TReadings& readings, TSpan span, const TInstant& now);

// What the window states beside the chart.  Current is the latest reading
// of the run, however old.  Minimum and Maximum are taken over the shown
// readings; when a value occurs more than once, the earliest to arrive
// gives the time.  Each is empty when there is no such reading.
struct TSpanSummary {
  std::optional<TReading> Current, Minimum, Maximum;
};
TSpanSummary Summarize(const TReadings& readings, TSpan span, const TInstant& now);

// How the window states one of them: the value, "23 °C" ("—" when there is
// none), and when it arrived, "14:03:27", with the date before it,
// "14.12 14:03:27", when that was not the day of now.Wall ("" when there is
// none).
std::string SummaryValueText(const std::optional<TReading>& reading);
std::string SummaryTimeText(const std::optional<TReading>& reading, const TInstant& now);

}  // namespace btthermo::history
