// The spans the history window offers, and what it shows for a span that
// ends now: the readings in it, the current value, the minimum and maximum.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "readings.h"

namespace btthermo::history {

enum class TSpan { kTenMinutes, kOneHour, kDay, kWeek, kMonth, kYear, kAll };

// The choices in the order they are offered, and the one selected at first.
inline constexpr TSpan kSpans[] = {TSpan::kTenMinutes, TSpan::kOneHour, TSpan::kDay, TSpan::kWeek,
                                   TSpan::kMonth,      TSpan::kYear,    TSpan::kAll};
inline constexpr TSpan kDefaultSpan = TSpan::kOneHour;

// "10 минут", "1 час", "Сутки", "Неделя", "Месяц", "Год", "Всё время".
const char* SpanLabel(TSpan span);

// How far back a span reaches: 10 minutes, an hour, 24 hours, 7, 30 and
// 365 days; nothing for "Всё время", which reaches back to the first
// reading kept.
std::optional<std::chrono::seconds> SpanLength(TSpan span);

// Spans up to a day are drawn from the readings themselves; the longer
// ones and "Всё время" from the minute summaries (minute_summary.h), as a
// band from the lowest to the highest value with the mean as the line.
bool DrawsReadings(TSpan span);

// The readings of a summary span are merged into buckets of whole minutes
// so that a chart `columns` pixels wide gets at most one per column: the
// smallest of 1, 2, 5, 10, 15, 30 minutes, 1, 2, 3, 6, 12 hours and whole
// days that does (at least one minute; columns < 1 is taken as 1).
std::chrono::minutes SummaryBucket(std::chrono::seconds range, int columns);

// The spans drawn from readings count elapsed time, on the steady clock: "10 минут" shows the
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
// none), and when it arrived, "14:03:27", or with the date and to the
// minute, "14.12 14:03", when that was not the day of now.Wall, with the
// year, "14.12.2025 14:03", when not its year either ("" when there is
// none).
std::string SummaryValueText(const std::optional<TReading>& reading);
std::string SummaryTimeText(const std::optional<TReading>& reading, const TInstant& now);

}  // namespace btthermo::history
