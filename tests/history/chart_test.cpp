// The chart: decimation per pixel column, round tick steps, and the layout
// in pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "history/chart.h"
#include "history/local_time.h"
#include "history_fixture.h"

namespace btthermo::history::testing {
namespace {

std::int64_t Ms(TTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// count readings from start, one every stepMs, valued by value(i).
std::vector<TReading> Regular(TTime start, int count, int stepMs,
                              const std::function<int(int)>& value) {
  std::vector<TReading> series;
  for (int i = 0; i < count; ++i)
    series.push_back({start + std::chrono::milliseconds(std::int64_t{i} * stepMs), value(i)});
  return series;
}

int Noise(int i) {  // deterministic, jumpy, 0..255
  return static_cast<int>((std::uint32_t(i) * 2654435761u) >> 24);
}

std::vector<TReading> Concat(std::vector<TReading> a, const std::vector<TReading>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The column a reading falls in, by the documented rule.
int ColumnOf(TTime t, TTime from, TTime to, int columns) {
  const std::int64_t range = std::max<std::int64_t>(Ms(to) - Ms(from), 1);
  const std::int64_t offset = std::clamp<std::int64_t>(Ms(t) - Ms(from), 0, range);
  return static_cast<int>(std::min<std::int64_t>(offset * columns / range, columns - 1));
}

// The series cut at every gap longer than five seconds.
std::vector<std::vector<TReading>> SplitAtGaps(const std::vector<TReading>& series) {
  std::vector<std::vector<TReading>> segments;
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (i == 0 || series[i].Time - series[i - 1].Time > 5s) segments.emplace_back();
    segments.back().push_back(series[i]);
  }
  return segments;
}

TEST(Decimate, KeepsEveryColumnsMinimumAndMaximumAndBreaksAtGaps) {
  const TTime t0 = Base();
  const struct {
    const char* name;
    std::vector<TReading> series;
    TTime from, to;
    int columns;
    std::size_t segments;
  } cases[] = {
      {"no reading", {}, t0, t0 + 1h, 600, 0},
      {"one reading", {{t0 + 30min, 23}}, t0, t0 + 1h, 600, 1},
      {"fewer readings than columns", Regular(t0, 10, 1000, Noise), t0, t0 + 1min, 600, 1},
      {"a day of noise", Regular(t0, 86400, 1000, Noise), t0, t0 + 24h, 578, 1},
      {"a day in one column", Regular(t0, 86400, 1000, Noise), t0, t0 + 24h, 1, 1},
      {"a 7 s gap breaks, 5 s does not",
       Concat(Regular(t0, 100, 1000, Noise), Regular(t0 + 106s, 20, 5000, Noise)), t0, t0 + 10min,
       600, 2},
      {"a gap inside a wide column",
       Concat(Regular(t0, 450, 1000, Noise), Regular(t0 + 480s, 550, 1000, Noise)), t0, t0 + 1030s,
       10, 2},
      {"lone readings between gaps", Series(t0, {0, 10, 20, 30}, {5, 6, 7, 8}), t0, t0 + 1min, 600,
       4},
      {"spikes in a flat column",
       Regular(t0, 300, 1000, [](int i) { return i == 100   ? 5
                                                 : i == 200 ? 90
                                                            : 20; }), t0,
       t0 + 300s, 3, 1},
      {"readings beyond the range", Regular(t0 - 10s, 90, 1000, Noise), t0, t0 + 60s, 60, 1},
      {"jittery ticks, several per column",
       Regular(t0, 5000, 730, [](int i) { return 20 + Noise(i) % 7; }), t0, t0 + 1h, 300, 1},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReadings readings(c.series.size() + 1);
    for (const TReading& r : c.series) readings.Append(r);
    const auto kept = Decimate(readings.All(), c.from, c.to, c.columns);
    const auto expected = SplitAtGaps(c.series);
    ASSERT_EQ(kept.size(), c.segments);
    ASSERT_EQ(expected.size(), c.segments);

    for (std::size_t s = 0; s < kept.size(); ++s) {
      const auto& in = expected[s];
      const auto& out = kept[s];
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.front(), in.front());
      EXPECT_EQ(out.back(), in.back());

      // Per column: the input's extremes, and how many readings were kept.
      std::map<int, std::pair<int, int>> extremes;
      for (const TReading& r : in) {
        auto [it, fresh] =
            extremes.try_emplace(ColumnOf(r.Time, c.from, c.to, c.columns), r.Celsius, r.Celsius);
        it->second.first = std::min(it->second.first, r.Celsius);
        it->second.second = std::max(it->second.second, r.Celsius);
      }
      std::map<int, std::pair<int, int>> keptExtremes;
      std::map<int, int> keptCount;
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) {
          EXPECT_LT(out[i - 1].Time, out[i].Time);  // time order, each once
        }
        // From this segment of the input: no line joins readings across a gap.
        EXPECT_NE(std::find(in.begin(), in.end(), out[i]), in.end());
        const int column = ColumnOf(out[i].Time, c.from, c.to, c.columns);
        auto [it, fresh] = keptExtremes.try_emplace(column, out[i].Celsius, out[i].Celsius);
        it->second.first = std::min(it->second.first, out[i].Celsius);
        it->second.second = std::max(it->second.second, out[i].Celsius);
        ++keptCount[column];
      }
      EXPECT_EQ(keptExtremes, extremes);
      for (const auto& [column, count] : keptCount) EXPECT_LE(count, 4) << column;
      if (in.size() <= static_cast<std::size_t>(c.columns) && extremes.size() == in.size()) {
        EXPECT_EQ(out, in);  // one reading per column: nothing to thin
      }
    }
  }
}

TEST(Decimate, KeepsTheGapsLoneReadingWithItsTime) {
  const TTime t0 = Base();
  TReadings readings;
  for (const TReading& r : Series(t0, {0, 1, 2, 20, 40, 41}, {1, 2, 3, 4, 5, 6}))
    readings.Append(r);
  const auto kept = Decimate(readings.All(), t0, t0 + 1min, 600);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1], (std::vector<TReading>{{t0 + 20s, 4}}));
}

// ---- tick steps ----------------------------------------------------------

std::vector<std::string> Labels(const std::vector<TTick>& ticks) {
  std::vector<std::string> labels;
  for (const TTick& t : ticks) labels.push_back(t.Label.Text);
  return labels;
}

// What every time axis must satisfy: ticks evenly spaced inside the plot,
// and labels that do not overlap.
void ExpectSaneTimeAxis(const TChartLayout& layout) {
  const auto& ticks = layout.TimeTicks;
  ASSERT_GE(ticks.size(), 2u);
  const double spacing = ticks[1].Position - ticks[0].Position;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_GE(ticks[i].Position, layout.Plot.Left);
    EXPECT_LE(ticks[i].Position, layout.Plot.Right());
    EXPECT_EQ(ticks[i].Grid.From.Y, layout.Plot.Top);
    EXPECT_EQ(ticks[i].Grid.To.Y, layout.Plot.Bottom());
    EXPECT_GE(ticks[i].Label.Box.Top, layout.Plot.Bottom());
    if (i > 0) {
      EXPECT_NEAR(ticks[i].Position - ticks[i - 1].Position, spacing, 0.01);
      EXPECT_LE(ticks[i - 1].Label.Box.Right(), ticks[i].Label.Box.Left);
    }
  }
}

TEST(ChartTicks, TimeStepIsRoundAndFitsTheLabels) {
  const TZone moscow("MSK-3");
  const TTime now = Base();           // 14:03:27 local
  const TChartMetrics dense{21, 11};  // 144 dpi
  const struct {
    const char* name;
    TSpan span;
    std::chrono::seconds history;
    int width;
    TChartMetrics metrics;
    std::chrono::seconds step;
    std::vector<std::string> labels;
  } cases[] = {
      {"10 minutes",
       TSpan::kTenMinutes,
       1h,
       640,
       {},
       1min,
       {"13:54", "13:55", "13:56", "13:57", "13:58", "13:59", "14:00", "14:01", "14:02", "14:03"}},
      {"1 hour",
       TSpan::kOneHour,
       2h,
       640,
       {},
       10min,
       {"13:10", "13:20", "13:30", "13:40", "13:50", "14:00"}},
      {"1 hour, narrow", TSpan::kOneHour, 2h, 320, {}, 15min, {"13:15", "13:30", "13:45", "14:00"}},
      {"1 hour at 144 dpi, narrow",
       TSpan::kOneHour,
       2h,
       480,
       dense,
       15min,
       {"13:15", "13:30", "13:45", "14:00"}},
      {"a day, with its midnight",
       TSpan::kAll,
       24h,
       640,
       {},
       3h,
       {"15:00", "18:00", "21:00", "15.12", "03:00", "06:00", "09:00", "12:00"}},
      {"a week",
       TSpan::kAll,
       7 * 24h,
       640,
       {},
       24h,
       {"09.12", "10.12", "11.12", "12.12", "13.12", "14.12", "15.12"}},
      {"half a minute: a minute with seconds",
       TSpan::kAll,
       30s,
       640,
       {},
       10s,
       {"14:02:30", "14:02:40", "14:02:50", "14:03:00", "14:03:10", "14:03:20"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReadings readings;
    for (auto t = now - c.history; t <= now; t += 10s) readings.Append(t, 20);
    const TChartLayout layout =
        LayOutChart(readings, c.span, TInstant::FromWall(now), c.width, 360, c.metrics);
    EXPECT_EQ(layout.TimeStep, c.step);
    EXPECT_EQ(Labels(layout.TimeTicks), c.labels);
    ExpectSaneTimeAxis(layout);
  }
}

TEST(ChartTicks, TimeTicksAreRoundInLocalTimeOffHalfHourZones) {
  const TZone india("<+0530>-5:30");
  const TTime now = Base();  // 16:33:27 local
  TReadings readings;
  readings.Append(now, 20);
  const TChartLayout layout =
      LayOutChart(readings, TSpan::kOneHour, TInstant::FromWall(now), 640, 360);
  EXPECT_EQ(Labels(layout.TimeTicks),
            (std::vector<std::string>{"15:40", "15:50", "16:00", "16:10", "16:20", "16:30"}));
  // 16:30 local is 3 min 27 s before now, at the right edge.
  const double perSecond = layout.Plot.Width / 3600.0;
  EXPECT_NEAR(layout.TimeTicks.back().Position, layout.Plot.Right() - 207 * perSecond, 0.01);
}

TEST(ChartTicks, CelsiusStepIsRoundAndTheAxisCoversEveryReading) {
  const TTime now = Base();
  const struct {
    std::vector<int> values;
    int low, high, step;
  } cases[] = {
      {{20, 25, 22}, 19, 26, 1},  // a step of room beyond round values
      {{18, 31}, 16, 32, 2},
      {{0, 255}, 0, 300, 50},
      {{23, 23}, 22, 24, 1},  // one value: mid-axis
      {{0}, 0, 2, 1},
      {{}, 0, 40, 5},  // no reading
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    TReadings readings;
    for (std::size_t i = 0; i < c.values.size(); ++i)
      readings.Append(now - std::chrono::seconds(c.values.size() - i), c.values[i]);
    const TChartLayout layout =
        LayOutChart(readings, TSpan::kTenMinutes, TInstant::FromWall(now), 640, 360);
    EXPECT_EQ(layout.CelsiusLow, c.low);
    EXPECT_EQ(layout.CelsiusHigh, c.high);
    EXPECT_EQ(layout.CelsiusStep, c.step);

    const auto& ticks = layout.CelsiusTicks;
    ASSERT_EQ(ticks.size(), std::size_t((c.high - c.low) / c.step + 1));
    EXPECT_EQ(ticks.front().Label.Text, std::to_string(c.low));
    EXPECT_EQ(ticks.back().Label.Text, std::to_string(c.high));
    EXPECT_DOUBLE_EQ(ticks.front().Position, layout.Plot.Bottom());
    EXPECT_DOUBLE_EQ(ticks.back().Position, layout.Plot.Top);
    for (std::size_t i = 1; i < ticks.size(); ++i) {  // labels apart, none overlapping
      EXPECT_LE(ticks[i].Label.Box.Bottom(), ticks[i - 1].Label.Box.Top);
    }
    EXPECT_LE(layout.Unit.Box.Bottom(), ticks.back().Label.Box.Top);
    EXPECT_EQ(layout.Unit.Text, "°C");
  }
}

// ---- the layout in pixels ------------------------------------------------

bool Inside(const TPointF& p, const TRect& r) {
  return std::isfinite(p.X) && std::isfinite(p.Y) && p.X >= r.Left && p.X <= r.Right() &&
         p.Y >= r.Top && p.Y <= r.Bottom();
}

TEST(ChartLayout, MapsTimeAndValueOntoThePlot) {
  const TTime now = Base();
  TReadings readings;
  readings.Append(now - 10min, 20);  // left edge
  readings.Append(now - 10min + 1s, 25);
  readings.Append(now - 1s, 25);
  readings.Append(now, 20);  // right edge
  const TChartLayout layout =
      LayOutChart(readings, TSpan::kTenMinutes, TInstant::FromWall(now), 640, 360);
  // Round values get a step of room: no line runs along the frame.
  ASSERT_EQ(layout.CelsiusLow, 19);
  ASSERT_EQ(layout.CelsiusHigh, 26);
  ASSERT_EQ(layout.Lines.size(), 2u);  // 9 min 58 s without a reading
  const TRect& plot = layout.Plot;
  const auto y = [&](int celsius) {
    return plot.Bottom() - (celsius - 19) * double(plot.Height) / (26 - 19);
  };
  EXPECT_EQ(layout.Lines[0].front(), (TPointF{double(plot.Left), y(20)}));
  EXPECT_DOUBLE_EQ(layout.Lines[0].back().Y, y(25));
  EXPECT_DOUBLE_EQ(layout.Lines[1].front().Y, y(25));
  EXPECT_EQ(layout.Lines[1].back(), (TPointF{double(plot.Right()), y(20)}));
  for (const auto& line : layout.Lines) {
    for (const TPointF& p : line) {
      EXPECT_GT(p.Y, plot.Top);
      EXPECT_LT(p.Y, plot.Bottom());
    }
  }
}

TEST(ChartLayout, DrawsADayInAFewPointsPerColumn) {
  const TTime now = Base();
  TReadings readings;
  for (int i = 86399; i >= 0; --i) readings.Append(now - std::chrono::seconds(i), Noise(i));
  const TChartLayout layout = LayOutChart(readings, TSpan::kAll, TInstant::FromWall(now), 640, 360);
  ASSERT_EQ(layout.Lines.size(), 1u);
  EXPECT_LE(layout.Lines[0].size(), std::size_t(4 * layout.Plot.Width));
  EXPECT_GE(layout.Lines[0].size(), std::size_t(2 * layout.Plot.Width));
  for (const TPointF& p : layout.Lines[0]) ASSERT_TRUE(Inside(p, layout.Plot));
}

TEST(ChartLayout, EmptyOrTinyOrSingleLaysOutSanely) {
  const TTime now = Base();
  TReadings one, two;
  one.Append(now, 23);
  two.Append(now - 3s, 23);
  two.Append(now, 24);
  const TReadings none;
  const struct {
    const char* name;
    const TReadings* readings;
    TSpan span;
    int width, height;
    std::size_t lines;
  } cases[] = {
      {"no reading", &none, TSpan::kOneHour, 640, 360, 0},
      {"no reading, all time", &none, TSpan::kAll, 640, 360, 0},
      {"one reading at now", &one, TSpan::kAll, 640, 360, 1},
      {"one reading, 10 minutes", &one, TSpan::kTenMinutes, 640, 360, 1},
      {"two readings", &two, TSpan::kAll, 640, 360, 1},
      {"zero size", &two, TSpan::kOneHour, 0, 0, 1},
      {"one pixel", &one, TSpan::kOneHour, 1, 1, 1},
      {"small", &two, TSpan::kAll, 40, 30, 1},
      {"large", &two, TSpan::kAll, 3840, 2160, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TChartLayout layout =
        LayOutChart(*c.readings, c.span, TInstant::FromWall(now), c.width, c.height);
    EXPECT_GE(layout.Plot.Width, 1);
    EXPECT_GE(layout.Plot.Height, 1);
    EXPECT_LT(layout.From, layout.To);
    if (c.width >= 640) {
      EXPECT_FALSE(layout.TimeTicks.empty());
    }
    EXPECT_GE(layout.CelsiusTicks.size(), 2u);
    ASSERT_EQ(layout.Lines.size(), c.lines);
    for (const auto& line : layout.Lines) {
      ASSERT_GE(line.size(), 2u);  // a lone reading is a short stroke
      EXPECT_LT(line.front().X, line.back().X);
      for (const TPointF& p : line) EXPECT_TRUE(Inside(p, layout.Plot));
    }
    for (const TTick& t : layout.TimeTicks) EXPECT_TRUE(std::isfinite(t.Position));
    for (const TTick& t : layout.CelsiusTicks) EXPECT_TRUE(std::isfinite(t.Position));
  }
}

// ---- alarm limits and alarm starts ---------------------------------------

// Readings of 20 and 25 °C over the last ten minutes, with the marks of
// each case.  A limit near the readings (within 10 °C here) widens the
// axis and is drawn on its pixel row; one far off leaves the axis as it
// was and is not drawn.  An alarm start is marked when it is within the
// time axis.
TEST(ChartLayout, DrawsTheLimitsOnTheAxisAndMarksTheAlarmStartsInTheSpan) {
  const TTime now = Base();
  TReadings readings;
  readings.Append(now - 10min, 20);
  readings.Append(now - 10min + 1s, 25);
  readings.Append(now - 1s, 25);
  readings.Append(now, 20);
  TReadings wide;  // a spread of 30 °C reaches further than 10
  wide.Append(now - 5min, 10);
  wide.Append(now - 5min + 1s, 40);
  const TReadings none;
  const struct {
    const char* name;
    const TReadings* readings;
    std::optional<int> upper, lower;
    std::vector<std::chrono::seconds> startsAgo;  // negative: after now
    std::vector<int> lines;                       // limits drawn, upper first
    bool axisAsWithout;                           // the axis is as without marks
    std::vector<std::chrono::seconds> markedAgo;
  } cases[] = {
      {"no limit, no start", &readings, {}, {}, {}, {}, true, {}},
      {"an upper limit among the readings", &readings, 24, {}, {}, {24}, true, {}},
      {"an upper limit near the readings widens the axis", &readings, 30, {}, {}, {30}, false, {}},
      {"an upper limit far off is left out", &readings, 80, {}, {}, {}, true, {}},
      {"both limits near", &readings, 30, 15, {}, {30, 15}, false, {}},
      {"a near lower limit, a far upper one", &readings, 90, 12, {}, {12}, false, {}},
      {"a wide spread reaches as far as itself", &wide, 68, {}, {}, {68}, false, {}},
      {"but not beyond", &wide, 90, {}, {}, {}, true, {}},
      {"no reading: a limit is always on the axis", &none, 60, {}, {}, {60}, false, {}},
      {"no reading: limits within 0..40", &none, 30, 10, {}, {30, 10}, true, {}},
      {"an alarm start in the span", &readings, {}, {}, {300s}, {}, true, {300s}},
      {"starts before, at the end of and after the span",
       &readings,
       {},
       {},
       {-5s, 0s, 20min, 600s, 3h},
       {},
       true,
       {600s, 0s}},
      {"a limit and a start", &readings, 26, 18, {90s}, {26, 18}, false, {90s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TChartMarks marks{c.upper, c.lower, {}};
    for (const auto ago : c.startsAgo) marks.AlarmStarts.push_back(now - ago);
    const TInstant at = TInstant::FromWall(now);
    const TChartLayout without = LayOutChart(*c.readings, TSpan::kTenMinutes, at, 640, 360);
    const TChartLayout layout =
        LayOutChart(*c.readings, TSpan::kTenMinutes, at, 640, 360, {}, marks);
    const TRect& plot = layout.Plot;

    // The axis: as without the marks, or widened to hold each limit drawn
    // and still every reading.
    if (c.axisAsWithout) {
      EXPECT_EQ(layout.CelsiusLow, without.CelsiusLow);
      EXPECT_EQ(layout.CelsiusHigh, without.CelsiusHigh);
    } else {
      EXPECT_LE(layout.CelsiusLow, without.CelsiusLow);
      EXPECT_GE(layout.CelsiusHigh, without.CelsiusHigh);
      EXPECT_TRUE(layout.CelsiusLow != without.CelsiusLow ||
                  layout.CelsiusHigh != without.CelsiusHigh);
    }
    EXPECT_EQ(layout.Lines.size(), without.Lines.size());

    std::vector<int> drawn;
    for (const TLimitLine& limit : layout.Limits) {
      drawn.push_back(limit.Celsius);
      EXPECT_GE(limit.Celsius, layout.CelsiusLow);
      EXPECT_LE(limit.Celsius, layout.CelsiusHigh);
      const double y =
          std::round(plot.Bottom() - double(limit.Celsius - layout.CelsiusLow) * plot.Height /
                                         (layout.CelsiusHigh - layout.CelsiusLow));
      EXPECT_EQ(limit.Line.From, (TPointF{double(plot.Left), y}));
      EXPECT_EQ(limit.Line.To, (TPointF{double(plot.Right()), y}));
    }
    EXPECT_EQ(drawn, c.lines);

    ASSERT_EQ(layout.AlarmMarks.size(), c.markedAgo.size());
    for (std::size_t i = 0; i < c.markedAgo.size(); ++i) {
      const TAlarmMark& mark = layout.AlarmMarks[i];
      EXPECT_EQ(mark.Time, now - c.markedAgo[i]);
      const double x =
          std::round(plot.Left + (600.0 - double(c.markedAgo[i].count())) * plot.Width / 600.0);
      EXPECT_EQ(mark.X, x);
      ASSERT_EQ(mark.Triangle.size(), 3u);
      EXPECT_EQ(mark.Triangle[2].X, x);  // the tip points at the time
      EXPECT_GT(mark.Triangle[2].Y, plot.Top + 3);
      for (const TPointF& corner : mark.Triangle) EXPECT_TRUE(Inside(corner, plot));
      EXPECT_EQ(mark.Triangle[0].Y, plot.Top);  // hanging from the top
      EXPECT_EQ(mark.Triangle[1].Y, plot.Top);
    }
  }
}

// ---- another year ----------------------------------------------------------

// A date on the axis of another year than its end (now) says its year;
// this year's say day and month alone.  Readings a minute apart (an hour
// apart over the year), "Всё время" at 640 x 360 in Moscow.
TEST(ChartTicks, DatesOfAnotherYearCarryTheirYear) {
  using namespace std::chrono;
  const TZone moscow("MSK-3");
  const struct {
    const char* name;
    TTime first, last;  // UTC
    minutes every;
    seconds step;
    std::vector<std::string> labels;
  } cases[] = {
      {"a few days over the new year",
       Utc(sys_days(2026y / December / 29) + 12h),
       Utc(sys_days(2027y / January / 2) + 12h),
       1min,
       24h,
       {"30.12.2026", "31.12.2026", "01.01", "02.01"}},
      {"a day and a half over the new year: hours between the dates",
       Utc(sys_days(2026y / December / 30) + 17h),
       Utc(sys_days(2027y / January / 1) + 1h),
       1min,
       6h,
       {"31.12.2026", "06:00", "12:00", "18:00", "01.01"}},
      {"a year",
       Utc(sys_days(2026y / January / 10) + 9h),
       Utc(sys_days(2027y / January / 9) + 9h),
       60min,
       8 * 7 * 24h,
       {"12.02.2026", "09.04.2026", "04.06.2026", "30.07.2026", "24.09.2026", "19.11.2026"}},
      {"within one year, no year",
       Utc(sys_days(2026y / December / 20) + 9h),
       Utc(sys_days(2026y / December / 27) + 9h),
       1min,
       24h,
       {"21.12", "22.12", "23.12", "24.12", "25.12", "26.12", "27.12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReadings readings;
    for (TTime t = c.first; t <= c.last; t += c.every) readings.Append(t, 20);
    const TChartLayout layout =
        LayOutChart(readings, TSpan::kAll, TInstant::FromWall(c.last), 640, 360);
    EXPECT_EQ(layout.TimeStep, c.step);
    EXPECT_EQ(Labels(layout.TimeTicks), c.labels);
    ExpectSaneTimeAxis(layout);
    for (const TTick& tick : layout.TimeTicks) EXPECT_GE(tick.Label.Box.Left, 0);
  }
}

// ---- daylight saving time ------------------------------------------------

// Ticks are local clock times in the offset in force at each: a day of 23
// or 25 hours, a half-hour change, a half-hour zone.  "Всё время" over
// readings a minute apart from first to last, at 640 x 360.
TEST(ChartTicks, LabelTheLocalTimeAtEachTickAcrossClockChanges) {
  using namespace std::chrono;
  const struct {
    const char* zone;
    TTime first, last;  // UTC
    seconds step;
    std::vector<std::string> labels;
  } cases[] = {
      {"Europe/Berlin",  // 25 October has 25 hours
       Utc(sys_days(2026y / October / 22) + 22h),
       Utc(sys_days(2026y / October / 27) + 11h),
       12h,
       {"23.10", "12:00", "24.10", "12:00", "25.10", "12:00", "26.10", "12:00", "27.10", "12:00"}},
      {"Europe/Berlin",  // 02:00 came twice
       Utc(sys_days(2026y / October / 24) + 21h),
       Utc(sys_days(2026y / October / 25) + 3h),
       1h,
       {"23:00", "25.10", "01:00", "02:00", "02:00", "03:00", "04:00"}},
      {"Europe/Berlin",  // 02:00 never came
       Utc(sys_days(2026y / March / 28) + 22h),
       Utc(sys_days(2026y / March / 29) + 3h),
       30min,
       {"23:00", "23:30", "29.03", "00:30", "01:00", "01:30", "03:00", "03:30", "04:00", "04:30",
        "05:00"}},
      {"Australia/Lord_Howe",  // 02:00 went back to 01:30
       Utc(sys_days(2026y / April / 4) + 13h),
       Utc(sys_days(2026y / April / 4) + 17h + 30min),
       30min,
       {"05.04", "00:30", "01:00", "01:30", "01:30", "02:00", "02:30", "03:00", "03:30", "04:00"}},
      {"Australia/Lord_Howe",  // 02:00 went forward to 02:30
       Utc(sys_days(2026y / October / 3) + 11h + 30min),
       Utc(sys_days(2026y / October / 3) + 19h + 30min),
       1h,
       {"22:00", "23:00", "04.10", "01:00", "03:00", "04:00", "05:00", "06:00"}},
      {"Asia/Kolkata",
       Utc(sys_days(2026y / December / 14) + 8h + 30min),
       Utc(sys_days(2026y / December / 15) + 8h + 30min),
       3h,
       {"15:00", "18:00", "21:00", "15.12", "03:00", "06:00", "09:00", "12:00"}},
  };
  for (const auto& c : cases) {
    const TZone zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " from " + IsoLocalTime(c.first));
    TReadings readings;
    for (TTime t = c.first; t <= c.last; t += 1min) readings.Append(t, 20);
    const TChartLayout layout =
        LayOutChart(readings, TSpan::kAll, TInstant::FromWall(c.last), 640, 360);
    EXPECT_EQ(layout.TimeStep, c.step);
    EXPECT_EQ(Labels(layout.TimeTicks), c.labels);

    // Each label reads the local time at its tick; none overlaps the next.
    const double msPerPixel = double(Ms(layout.To) - Ms(layout.From)) / layout.Plot.Width;
    for (std::size_t i = 0; i < layout.TimeTicks.size(); ++i) {
      const TTick& tick = layout.TimeTicks[i];
      const TTime at = layout.From + round<seconds>(milliseconds(std::llround(
                                         (tick.Position - layout.Plot.Left) * msPerPixel)));
      const TLocalTime local = LocalTime(at);
      const bool midnight = local.Hour == 0 && local.Minute == 0 && local.Second == 0;
      EXPECT_EQ(tick.Label.Text, midnight ? DateText(at) : ClockText(at, false))
          << "at " << IsoLocalTime(at);
      if (i > 0) {
        EXPECT_LE(layout.TimeTicks[i - 1].Label.Box.Right(), tick.Label.Box.Left);
      }
    }
  }
}

}  // namespace
}  // namespace btthermo::history::testing
