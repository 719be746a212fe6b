// One table of what the history window must show, run against both front
// ends (tests/qt/history_window_test.cpp offscreen, and
// tests/wine/win32_history_test.cpp under Wine), each reading back its own
// native controls.  Toolkit-free.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/chart.h"
#include "history/history_view.h"
#include "history/local_time.h"
#include "history/span.h"

namespace btthermo::testing {

using namespace std::chrono_literals;

// A reading so long before the moment the case is run.
struct TAgoReading {
  std::chrono::seconds Ago;
  int Celsius;
};

// A summary line expected: caption, value and, when there is a reading, how
// long before now it came (its time is shown, with the date when not today).
struct TExpectedStat {
  const char* Caption;
  const char* Value;
  std::chrono::seconds Ago{-1};  // -1: no reading, no time
  // A span drawn from minute summaries says the minute: the time shown is
  // the start of the minute the reading came in.
  bool Minute = false;
};

struct THistoryViewCase {
  const char* Name;
  std::vector<TAgoReading> Readings;
  history::TSpan Span;
  TExpectedStat Now, Minimum, Maximum;
  // The alarm limits set in the settings and the alarms begun so long ago;
  // the chart draws LimitsDrawn (upper first) and MarksDrawn marks.
  std::optional<int> UpperLimit{}, LowerLimit{};
  std::vector<std::chrono::seconds> AlarmStartsAgo{};
  std::vector<int> LimitsDrawn{};
  std::size_t MarksDrawn = 0;
};

inline const std::vector<THistoryViewCase>& HistoryViewCases() {
  static const std::vector<THistoryViewCase> cases = {
      {"no readings", {}, history::TSpan::OneHour,
       {"Сейчас", "—"}, {"Минимум", "—"}, {"Максимум", "—"}},
      {"three readings in the hour", {{30s, 21}, {20s, 25}, {10s, 19}}, history::TSpan::OneHour,
       {"Сейчас", "19 °C", 10s}, {"Минимум", "19 °C", 10s}, {"Максимум", "25 °C", 20s}},
      {"ten minutes leave the older out", {{1200s, 5}, {60s, 20}, {30s, 30}},
       history::TSpan::TenMinutes,
       {"Сейчас", "30 °C", 30s}, {"Минимум", "20 °C", 60s}, {"Максимум", "30 °C", 30s}},
      {"all time with a reading of two days ago", {{48h, 5}, {50s, 20}, {40s, 20}},
       history::TSpan::All,
       {"Сейчас", "20 °C", 40s}, {"Минимум", "5 °C", 48h, true},
       {"Максимум", "20 °C", 50s, true}},
      {"a week leaves the eighth day out", {{192h, 1}, {72h, 4}, {1h, 30}, {20s, 22}},
       history::TSpan::Week,
       {"Сейчас", "22 °C", 20s}, {"Минимум", "4 °C", 72h, true},
       {"Максимум", "30 °C", 1h, true}},
      {"a day draws the readings themselves", {{30h, 2}, {23h, 9}, {10s, 12}},
       history::TSpan::Day,
       {"Сейчас", "12 °C", 10s}, {"Минимум", "9 °C", 23h}, {"Максимум", "12 °C", 10s}},
      {"a current value outside the span", {{3h, 7}}, history::TSpan::OneHour,
       {"Сейчас", "7 °C", 3h}, {"Минимум", "—"}, {"Максимум", "—"}},
      {"the limits and where alarms began", {{600s, 22}, {300s, 27}, {10s, 24}},
       history::TSpan::OneHour,
       {"Сейчас", "24 °C", 10s}, {"Минимум", "22 °C", 600s}, {"Максимум", "27 °C", 300s},
       26, 20, {300s, 2h}, {26, 20}, 1},
  };
  return cases;
}

// The span choices as radio buttons read: every label, in order.
inline const std::vector<std::string> kExpectedSpanLabels = {
    "10 минут", "1 час", "Сутки", "Неделя", "Месяц", "Год", "Всё время"};
// The label of a span: the spans are offered in the order they are declared.
inline std::string ExpectedCheckedLabel(history::TSpan span) {
  return kExpectedSpanLabels.at(static_cast<std::size_t>(span));
}

// The export's save dialog: its caption and the file name it suggests.
inline const std::string kExpectedSaveCaption = "Сохранить CSV";
inline std::string ExpectedFileName(history::TTime now) {
  const history::TLocalTime local = history::LocalTime(now);
  char name[40];
  std::snprintf(name, sizeof name, "btthermo-%04d-%02d-%02d.csv", local.Year, local.Month,
                local.Day);
  return name;
}

// The time a stat shows for a reading `ago` before now: "14:03:27", or
// "14.12 14:03:27" when it came on another day.
inline std::string ExpectedTime(const TExpectedStat& stat, history::TTime now) {
  if (stat.Ago.count() < 0) return "";
  history::TTime at = now - stat.Ago;
  if (stat.Minute) at = std::chrono::floor<std::chrono::minutes>(at);
  const history::TLocalTime a = history::LocalTime(at), n = history::LocalTime(now);
  const bool today = a.Year == n.Year && a.Month == n.Month && a.Day == n.Day;
  return today ? history::ClockText(at) : history::DateText(at) + " " + history::ClockText(at);
}

// ---- The chart's pixels, read back by each front end ----

// The colour of the chart's pixel at (x, y), as a front end reads it back.
using TPixelAt = std::function<history::TRgb(int x, int y)>;

// The share (0..1) of the plot's inner columns that are in the limits'
// colour on the limit's row: the best of the rows one pixel about it, so
// that a toolkit's rounding of the row cannot hide the line.
inline double LimitRowShare(const history::TChartLayout& layout,
                            const history::TLimitLine& limit, const TPixelAt& pixelAt) {
  const int y = static_cast<int>(limit.Line.From.Y);
  const int from = layout.Plot.Left + 1, to = layout.Plot.Right() - 1;
  if (to <= from) return 0;
  int best = 0;
  for (int row = y - 1; row <= y + 1; ++row) {
    int count = 0;
    for (int x = from; x < to; ++x) count += pixelAt(x, row) == history::kChartStyle.Limit;
    best = std::max(best, count);
  }
  return static_cast<double>(best) / (to - from);
}

// How many pixels of the mark's colour lie within the triangle's box, the
// tip's column included: a filled triangle has many, none has none.
inline int MarkPixels(const history::TAlarmMark& mark, const TPixelAt& pixelAt) {
  double left = mark.X, right = mark.X, top = 1e9, bottom = -1e9;
  for (const history::TPointF& corner : mark.Triangle) {
    left = std::min(left, corner.X);
    right = std::max(right, corner.X);
    top = std::min(top, corner.Y);
    bottom = std::max(bottom, corner.Y);
  }
  int count = 0;
  for (int y = static_cast<int>(top); y <= static_cast<int>(bottom); ++y) {
    for (int x = static_cast<int>(left); x <= static_cast<int>(right); ++x) {
      count += pixelAt(x, y) == history::kChartStyle.AlarmMark;
    }
  }
  return count;
}

// Whether the mark's tip column holds the mark's colour just under the
// plot's top: the mark stands at its time.
inline bool MarkAtItsTime(const history::TChartLayout& layout, const history::TAlarmMark& mark,
                          const TPixelAt& pixelAt) {
  const int x = static_cast<int>(mark.X);
  for (int y = layout.Plot.Top + 1; y <= layout.Plot.Top + 3; ++y) {
    if (pixelAt(x, y) == history::kChartStyle.AlarmMark) return true;
  }
  return false;
}

// The x of a wall time on the chart's time axis.
inline double XOf(const history::TChartLayout& layout, history::TTime time) {
  using std::chrono::duration;
  const double range = duration<double>(layout.To - layout.From).count();
  return layout.Plot.Left + duration<double>(time - layout.From).count() * layout.Plot.Width / range;
}

}  // namespace btthermo::testing
