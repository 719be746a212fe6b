// One table of what the history window must show, run against both front
// ends (tests/qt/history_window_test.cpp offscreen, and
// tests/wine/main_window_history_test.cpp under Wine), each reading back its own
// native controls.  Toolkit-free.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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
      {"no readings",
       {},
       history::TSpan::kOneHour,
       {"Сейчас", "—"},
       {"Минимум", "—"},
       {"Максимум", "—"}},
      {"three readings in the hour",
       {{30s, 21}, {20s, 25}, {10s, 19}},
       history::TSpan::kOneHour,
       {"Сейчас", "19 °C", 10s},
       {"Минимум", "19 °C", 10s},
       {"Максимум", "25 °C", 20s}},
      {"ten minutes leave the older out",
       {{1200s, 5}, {60s, 20}, {30s, 30}},
       history::TSpan::kTenMinutes,
       {"Сейчас", "30 °C", 30s},
       {"Минимум", "20 °C", 60s},
       {"Максимум", "30 °C", 30s}},
      {"all time with a reading of two days ago",
       {{48h, 5}, {50s, 20}, {40s, 20}},
       history::TSpan::kAll,
       {"Сейчас", "20 °C", 40s},
       {"Минимум", "5 °C", 48h, true},
       {"Максимум", "20 °C", 50s, true}},
      {"a week leaves the eighth day out",
       {{192h, 1}, {72h, 4}, {1h, 30}, {20s, 22}},
       history::TSpan::kWeek,
       {"Сейчас", "22 °C", 20s},
       {"Минимум", "4 °C", 72h, true},
       {"Максимум", "30 °C", 1h, true}},
      {"a day draws the readings themselves",
       {{30h, 2}, {23h, 9}, {10s, 12}},
       history::TSpan::kDay,
       {"Сейчас", "12 °C", 10s},
       {"Минимум", "9 °C", 23h},
       {"Максимум", "12 °C", 10s}},
      // The widest row: every time with its date, beside the export's button.
      {"every time on an earlier day",
       {{50h, 19}, {49h, 3}, {48h, 30}},
       history::TSpan::kAll,
       {"Сейчас", "30 °C", 48h},
       {"Минимум", "3 °C", 49h, true},
       {"Максимум", "30 °C", 48h, true}},
      // Times of another year carry it: a reading over a year ago, always
      // last year's or earlier; in "Год" one of 300 days ago, of this year
      // or the last as the day the case runs has it.
      {"all time with a reading of another year",
       {{400 * 24h, 2}, {30h, 9}, {10s, 12}},
       history::TSpan::kAll,
       {"Сейчас", "12 °C", 10s},
       {"Минимум", "2 °C", 400 * 24h, true},
       {"Максимум", "12 °C", 10s, true}},
      {"a year with a reading of 300 days ago",
       {{300 * 24h, 31}, {20h, 9}, {10s, 12}},
       history::TSpan::kYear,
       {"Сейчас", "12 °C", 10s},
       {"Минимум", "9 °C", 20h, true},
       {"Максимум", "31 °C", 300 * 24h, true}},
      {"a current value outside the span",
       {{3h, 7}},
       history::TSpan::kOneHour,
       {"Сейчас", "7 °C", 3h},
       {"Минимум", "—"},
       {"Максимум", "—"}},
      {"the limits and where alarms began",
       {{600s, 22}, {300s, 27}, {10s, 24}},
       history::TSpan::kOneHour,
       {"Сейчас", "24 °C", 10s},
       {"Минимум", "22 °C", 600s},
       {"Максимум", "27 °C", 300s},
       26,
       20,
       {300s, 2h},
       {26, 20},
       1},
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
// "14.12 14:03" when it came on another day, "14.12.2025 14:03" in another
// year.
inline std::string ExpectedTime(const TExpectedStat& stat, history::TTime now) {
  if (stat.Ago.count() < 0) return "";
  history::TTime at = now - stat.Ago;
  if (stat.Minute) at = std::chrono::floor<std::chrono::minutes>(at);
  const history::TLocalTime a = history::LocalTime(at), n = history::LocalTime(now);
  const bool today = a.Year == n.Year && a.Month == n.Month && a.Day == n.Day;
  if (today) return history::ClockText(at);
  char text[32];
  if (a.Year == n.Year) {
    std::snprintf(text, sizeof text, "%02d.%02d %02d:%02d", a.Day, a.Month, a.Hour, a.Minute);
  } else {
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", a.Day, a.Month, a.Year, a.Hour,
                  a.Minute);
  }
  return text;
}

// ---- The chart's pixels, read back by each front end ----

// The colour of the chart's pixel at (x, y), as a front end reads it back.
using TPixelAt = std::function<btthermo::TRgb(int x, int y)>;

// The share (0..1) of the plot's inner columns that are in the limits'
// colour on the limit's row: the best of the rows one pixel about it, so
// that a toolkit's rounding of the row cannot hide the line.
inline double LimitRowShare(const history::TChartLayout& layout, const history::TLimitLine& limit,
                            const TPixelAt& pixelAt) {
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

// Pixels well inside the bands of a summary chart (between their buckets'
// lowest and highest rows, clear of the line of the means as it is
// stroked, LineWidth wide and rounded, one pixel clear of every edge): how
// many were looked at and how many are in the bands' colour.
struct TBandPixels {
  int Checked = 0, InBand = 0;
};
inline TBandPixels BandPixels(const history::TChartLayout& layout, const TPixelAt& pixelAt) {
  // Distance from (x, y) to the segment a..b.
  const auto distance = [](double x, double y, const history::TPointF& a,
                           const history::TPointF& b) {
    const double dx = b.X - a.X, dy = b.Y - a.Y, length = dx * dx + dy * dy;
    const double t =
        length > 0 ? std::clamp(((x - a.X) * dx + (y - a.Y) * dy) / length, 0.0, 1.0) : 0.0;
    const double ex = a.X + t * dx - x, ey = a.Y + t * dy - y;
    return std::sqrt(ex * ex + ey * ey);
  };
  const double clear = history::kChartStyle.LineWidth + 2.0;
  const auto nearMean = [&](double x, double y) {
    for (const auto& line : layout.Lines) {
      for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (distance(x, y, line[i], line[i + 1]) <= clear) return true;
      }
    }
    return false;
  };
  TBandPixels pixels;
  for (const auto& band : layout.Bands) {
    // Along the highest values left to right, back along the lowest: the
    // bucket k spans band[2k].X..band[2k + 1].X, from band[2k].Y (top) to
    // band[size - 1 - 2k].Y (bottom).
    const std::size_t buckets = band.size() / 4;
    if (buckets == 0) continue;
    const int first = static_cast<int>(std::ceil(band.front().X)) + 1;
    const int last = static_cast<int>(std::floor(band[2 * buckets - 1].X)) - 1;
    for (int x = first; x <= last; ++x) {
      // The rows every bucket near this column covers.
      double top = -1e9, bottom = 1e9;
      for (std::size_t k = 0; k < buckets; ++k) {
        if (band[2 * k + 1].X < x - 1 || band[2 * k].X > x + 2) continue;
        top = std::max(top, band[2 * k].Y);
        bottom = std::min(bottom, band[band.size() - 1 - 2 * k].Y);
      }
      for (int y = static_cast<int>(std::ceil(top)) + 1; y <= static_cast<int>(bottom) - 1; ++y) {
        if (nearMean(x + 0.5, y + 0.5)) continue;
        ++pixels.Checked;
        pixels.InBand += pixelAt(x, y) == history::kChartStyle.Band;
      }
    }
  }
  return pixels;
}

// How many of the chart's line points (readings, or the means) have the
// lines' colour at their pixel or one beside it (a toolkit may leave a
// polyline's last pixel out), and how many there are.
inline std::pair<std::size_t, std::size_t> LinePointsDrawn(const history::TChartLayout& layout,
                                                           const TPixelAt& pixelAt) {
  std::size_t drawn = 0, all = 0;
  for (const auto& line : layout.Lines) {
    for (const history::TPointF& point : line) {
      ++all;
      const int x = static_cast<int>(std::lround(point.X)),
                y = static_cast<int>(std::lround(point.Y));
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy) {
        for (int dx = -1; dx <= 1 && !found; ++dx) {
          found = pixelAt(x + dx, y + dy) == history::kChartStyle.Line;
        }
      }
      drawn += found;
    }
  }
  return {drawn, all};
}

// The x of a wall time on the chart's time axis.
inline double XOf(const history::TChartLayout& layout, history::TTime time) {
  using std::chrono::duration;
  const double range = duration<double>(layout.To - layout.From).count();
  return layout.Plot.Left +
         duration<double>(time - layout.From).count() * layout.Plot.Width / range;
}

}  // namespace btthermo::testing
